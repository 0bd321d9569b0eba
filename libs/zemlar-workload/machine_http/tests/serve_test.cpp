// One connection of a machine's page server on a real loopback socket: the
// client writes raw bytes, a scripted machine answers.

#include "zemlar-workload/machine_http/serve.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace zemlar_workload;
using namespace zemlar_workload::machine_http;
using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long exchange waits for each of its two results before it records a failure.
constexpr auto kCeiling = 30s;

Response answer(std::uint16_t status, Headers headers, std::string_view body) {
    return {status, std::move(headers), std::vector<std::uint8_t>(body.begin(), body.end())};
}

// Answers from a script; the last answer repeats once the script runs out.
class ScriptedMachine final : public PageMachine {
  public:
    explicit ScriptedMachine(std::deque<Answer> script) : script_(std::move(script)) {}

    // Calls done on the caller's own thread before returning, so serving is also tested with an
    // answer that arrives inside ask. An empty script gives a default Response.
    void ask(Request request, std::function<void(Answer)> done) override {
        Answer next = Response{};
        {
            // The lock ends with this block, before done runs. The mutex is not recursive, so a
            // callback that led to another ask on the same thread would otherwise lock it twice.
            const std::lock_guard lock(mutex_);
            asked_.push_back(std::move(request));
            times_.push_back(Clock::now());
            if (!script_.empty()) {
                next = script_.front();
                // Popping only while more than one answer is left is what makes the last one
                // repeat: with two answers, the first ask removes one and later asks keep getting
                // the second.
                if (script_.size() > 1) script_.pop_front();
            }
        }
        done(std::move(next));
    }
    // Returns a copy made under the lock, because the test's thread reads while the io thread may
    // be adding a request.
    std::vector<Request> asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    std::vector<Clock::time_point> times() const {
        const std::lock_guard lock(mutex_);
        return times_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    std::vector<Request> asked_;
    std::vector<Clock::time_point> times_;
};

// Both ends of one connection: what the client read until the server closed, and what serve
// returned. A refusal that was written out still counts as served.
struct Exchange {
    std::string received;
    std::expected<void, ServeError> served;
};

// Server and client share one io_context run by a single extra thread; the test's own thread only
// starts the work and waits on futures. The scripted machine is therefore asked on the io thread.
class PageServe : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, which is read back before the thread starts, since
    // host, cookie and the server value are built from it.
    PageServe() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        runner_ = std::thread([this] { io_.run(); });
    }
    // The thread must be joined before the members it uses are destroyed, and a std::thread
    // destroyed while still joinable ends the program. Stopping the context drops handlers still
    // waiting, so run returns.
    ~PageServe() override {
        work_.reset();
        io_.stop();
        runner_.join();
    }

    std::string host() const { return fmt::format("127.0.0.1:{}", port_); }
    std::string cookie() const { return fmt::format("tallowin_page_{}=tok", port_); }
    // Header lines passed as extra must each end in a line break, because the final one in the
    // format is the blank line that closes the head. A body is appended by the caller.
    std::string get(std::string_view method, std::string_view target, std::string_view extra = "") const {
        return fmt::format("{} {} HTTP/1.1\r\nhost: {}\r\ncookie: {}\r\n{}\r\n", method, target, host(), cookie(), extra);
    }

    // Serves one connection the client writes `bytes` into; `close_after`
    // ends the client's sending side once they are written.
    Exchange exchange(std::string bytes, std::deque<Answer> script = {}, bool close_after = false,
                      ServeLimits limits = {}) {
        // Replaced on each call, so asked() and times() describe the latest exchange only. Look at
        // them before starting the next one.
        machine_ = std::make_shared<ScriptedMachine>(std::move(script));
        auto server = std::make_shared<const machine_pages::PageServer>(machine_pages::PageServer{port_, "tok", "⌘K"});
        std::promise<std::expected<void, ServeError>> served;
        // The callbacks hold the two promises by reference. That works because the get() calls at
        // the end keep this function from returning until both values are set.
        acceptor_.async_accept([&, server, limits](std::error_code ec, tcp::socket socket) {
            ASSERT_FALSE(ec) << ec.message();
            asio::co_spawn(io_, MachineHttp::serve(std::move(socket), machine_, server, limits),
                           [&served](std::exception_ptr error, std::expected<void, ServeError> result) {
                               // An exception that escapes serve is turned into an io error, so it
                               // shows up as a failed result in the test instead of being lost.
                               if (error) result = std::unexpected(ServeError{ServeError::Kind::io, "threw"});
                               served.set_value(std::move(result));
                           });
        });
        std::promise<std::string> received;
        // The socket and both strings are shared pointers captured by each callback, since asio
        // buffers only refer to memory and do not keep it alive during an operation.
        auto client = std::make_shared<tcp::socket>(io_);
        auto text = std::make_shared<std::string>(std::move(bytes));
        auto into = std::make_shared<std::string>();
        client->async_connect(acceptor_.local_endpoint(), [&, client, text, into, close_after](std::error_code ec) {
            ASSERT_FALSE(ec) << ec.message();
            asio::async_write(*client, asio::buffer(*text), [&, client, text, into, close_after](std::error_code, std::size_t) {
                // Closes the sending half only: the server sees the end of the request while the
                // client can still read the answer.
                if (close_after) client->shutdown(tcp::socket::shutdown_send);
                // With no completion condition this reads until an error, normally the end of file
                // when the server closes. The error code is ignored for that reason, and a server
                // that left the connection open would never complete it.
                asio::async_read(*client, asio::dynamic_buffer(*into), [&, client, into](std::error_code, std::size_t) {
                    received.set_value(*into);
                });
            });
        });
        auto got_served = served.get_future();
        auto got_received = received.get_future();
        EXPECT_EQ(got_served.wait_for(kCeiling), std::future_status::ready);
        EXPECT_EQ(got_received.wait_for(kCeiling), std::future_status::ready);
        return {got_received.get(), got_served.get()};
    }

    asio::io_context io_;
    // Keeps run() from returning while no connection is in progress, such as before the first
    // exchange and between two of them.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread runner_;
    std::shared_ptr<ScriptedMachine> machine_;
};

// Returns an empty string both for an empty body and for an answer without a complete head, so an
// empty result alone does not show that an answer came.
std::string body_of(std::string_view received) {
    const auto end = received.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(received.substr(end + 4));
}

std::string status_line(std::string_view received) { return std::string(received.substr(0, received.find("\r\n"))); }

// Returns the first match as a pointer into the given headers, which must outlive it, or null when
// the name is absent.
const std::string* header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (http::same_name(n, name)) return &v;
    return nullptr;
}

TEST_F(PageServe, RefusalsAreAnsweredBeforeTheMachineIsAsked) {
    // The value alone is as long as the whole head may be, so its name and the request line push
    // it over the cap.
    const std::string big_line = "x-filler: " + std::string(kMaxHeadBytes, 'a') + "\r\n";
    struct Case {
        std::string request;
        std::string status;
        std::string body;
    };
    // Several rows break more than one rule, which fixes the order of the checks. The chunked POST
    // has no Origin and still gets 411 rather than 403, and the HTTP/2 request has no cookie and
    // gets 400. The 413 row is one byte over the cap and is refused on its content-length alone,
    // as no body is sent.
    const Case cases[] = {
        {"GET / HTTP/2\r\nhost: " + host() + "\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "bad request: \"HTTP/2\" is not an HTTP/1.x version\n"},
        {get("POST", "/", "transfer-encoding: chunked\r\n"), "HTTP/1.1 411 Length Required",
         "a body needs a content-length here\n"},
        {get("GET", "/", "content-length: 10485761\r\n"), "HTTP/1.1 413 Payload Too Large",
         "the request body is 10485761 bytes; the cap is 10485760\n"},
        {"GET / HTTP/1.1\r\nhost: " + host() + "\r\n\r\n", "HTTP/1.1 403 Forbidden",
         "Open this machine's pages from tallowin: ⌘K → \"Open this machine's page\".\n"},
        {"GET / HTTP/1.1\r\nhost: example.com\r\ncookie: " + cookie() + "\r\n\r\n", "HTTP/1.1 403 Forbidden",
         "This machine's pages answer only at their own address on this computer.\n"},
        {"GET / HTTP/1.1\r\n" + big_line + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large",
         "request headers are capped at 65536 bytes\n"},
    };
    for (const auto& c : cases) {
        const auto got = exchange(c.request);
        EXPECT_EQ(status_line(got.received), c.status) << c.request.substr(0, 60);
        EXPECT_EQ(body_of(got.received), c.body);
        EXPECT_NE(got.received.find("\r\nconnection: close\r\n"), std::string::npos);
        EXPECT_TRUE(got.served);
        EXPECT_TRUE(machine_->asked().empty());
    }
}

TEST_F(PageServe, ThePageKeyIsExchangedForTheCookie) {
    // Sends no cookie: the key alone earns the redirect, which comes from the page server itself
    // without an ask.
    const auto got = exchange(fmt::format("GET /p?tallowin_key=tok&a=1 HTTP/1.1\r\nhost: {}\r\n\r\n", host()));
    EXPECT_EQ(status_line(got.received), "HTTP/1.1 303 See Other");
    EXPECT_NE(got.received.find("\r\nlocation: /p?a=1\r\n"), std::string::npos);
    EXPECT_NE(got.received.find(fmt::format("\r\nset-cookie: tallowin_page_{}=tok; Path=/; HttpOnly; SameSite=Strict\r\n", port_)),
              std::string::npos);
    EXPECT_TRUE(machine_->asked().empty());
}

TEST_F(PageServe, SlowSilentAndShortClients) {
    // Shortens the waits from 10 s for the head and 30 s for the body, so the timeouts are reached
    // quickly.
    ServeLimits quick;
    quick.head_time = 200ms;
    quick.body_time = 200ms;

    // The client stays connected and says nothing, so there is still someone to send a 408 to.
    auto silent = exchange("", {}, false, quick);
    EXPECT_EQ(status_line(silent.received), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(body_of(silent.received), "the request did not arrive in time\n");

    // Here the client ends its side without a byte. Nothing is written back, and serve reports an
    // error instead of an answer.
    auto gone = exchange("", {}, true);
    EXPECT_EQ(gone.received, "");
    ASSERT_FALSE(gone.served);
    EXPECT_EQ(gone.served.error().kind, ServeError::Kind::unexpected_eof);
    EXPECT_EQ(gone.served.error().message, "no request");

    // Five of ten promised bytes followed by the end of input: the body can no longer be
    // completed, so the connection ends without an answer.
    auto short_body = exchange(get("POST", "/", "origin: http://" + host() + "\r\ncontent-length: 10\r\n") + "12345", {},
                               true);
    EXPECT_EQ(short_body.received, "");
    ASSERT_FALSE(short_body.served);
    EXPECT_EQ(short_body.served.error().message, "the body ended early");

    // The same five bytes with the sending side left open. More could still come, so it is the
    // body time that ends the wait, and the client gets a 408.
    auto slow_body = exchange(get("POST", "/", "origin: http://" + host() + "\r\ncontent-length: 10\r\n") + "12345", {},
                              false, quick);
    EXPECT_EQ(status_line(slow_body.received), "HTTP/1.1 408 Request Timeout");

    // A request line and headers but no blank line before the client stops.
    auto unfinished = exchange(fmt::format("GET /u HTTP/1.1\r\nhost: {}\r\ncookie: {}\r\n", host(), cookie()),
                               {answer(200, {}, "ok")}, true);
    // The end of input stands in for the missing blank line: the headers read so far are taken as
    // the whole head, and the request is asked as usual.
    EXPECT_EQ(status_line(unfinished.received), "HTTP/1.1 200 OK");
    ASSERT_EQ(machine_->asked().size(), 1U);
    EXPECT_EQ(machine_->asked()[0].path, "/u");
    EXPECT_TRUE(silent.served);
    EXPECT_TRUE(slow_body.served);
}

TEST_F(PageServe, AWholeAnswerCarriesTheMachinesHeadersButNotItsFraming) {
    // The content-length of 3 decides where the body stops, so the machine sees "abc" and the
    // bytes behind it are left out.
    const auto got = exchange(
        get("POST", "/form?q=1", "origin: http://" + host() + "\r\nx-obrixnet-since: forged\r\nreferer: http://x/\r\ncontent-length: 3\r\n") +
            "abcTRAILING",
        {answer(201,
                {{"content-type", "text/html"}, {"content-length", "999"}, {"connection", "keep-alive"},
                 {"transfer-encoding", "chunked"}, {"x-obrixnet-wake-ms", "5"}, {"referrer-policy", "unsafe-url"},
                 {"set-cookie", "tallowin_page_1=x"}, {"set-cookie", "theme=dark"}},
                "<p>made</p>")});
    const auto asked = machine_->asked();
    ASSERT_EQ(asked.size(), 1U);
    const Request& seen = asked[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/form?q=1");
    EXPECT_EQ(std::string(seen.body.begin(), seen.body.end()), "abc");
    EXPECT_EQ(header(seen.headers, "x-obrixnet-since"), nullptr);
    EXPECT_EQ(header(seen.headers, "referer"), nullptr);
    // The page cookie was the only one sent, so the header is gone altogether.
    EXPECT_EQ(header(seen.headers, "cookie"), nullptr);
    ASSERT_NE(header(seen.headers, "x-obrixnet-accepts"), nullptr);
    EXPECT_EQ(*header(seen.headers, "x-obrixnet-accepts"), "pending, stream");

    // The machine's own length, connection and transfer-encoding are replaced by ones that match
    // what is sent: 11 is the size of the body, not the 999 it claimed. Its wake header and the
    // page cookie it tried to set are gone, while the theme cookie stays.
    EXPECT_EQ(got.received, "HTTP/1.1 201 Created\r\ncontent-type: text/html\r\nset-cookie: theme=dark\r\n"
                            "referrer-policy: no-referrer\r\ncontent-length: 11\r\nconnection: close\r\n\r\n<p>made</p>");
}

TEST_F(PageServe, HeadAnswersAndMachineErrors) {
    const auto head = exchange(get("HEAD", "/"), {answer(200, {{"content-type", "text/plain"}}, "twelve bytes")});
    EXPECT_EQ(status_line(head.received), "HTTP/1.1 200 OK");
    // The length is that of the body a GET would have had, 12 bytes, although a HEAD answer
    // carries none of it.
    EXPECT_NE(head.received.find("\r\ncontent-length: 12\r\n"), std::string::npos);
    EXPECT_EQ(body_of(head.received), "");

    // Error text instead of a Response becomes the body of a 500: 26 characters and an added
    // newline make the length of 27.
    const auto failed = exchange(get("GET", "/"), {std::unexpected(std::string("the machine is not running"))});
    EXPECT_EQ(failed.received, "HTTP/1.1 500 Internal Server Error\r\ncontent-type: text/plain\r\ncontent-length: 27\r\n"
                               "connection: close\r\n\r\nthe machine is not running\n");
}

TEST_F(PageServe, PendingAnswersAreAskedAgainUntilTheyBeginOrTheBudgetEnds) {
    // The 202 and its body stay between server and machine; the client sees only the answer that
    // follows.
    const auto got = exchange(get("GET", "/slow", "x-obrixnet-pending: forged\r\n"),
                              {answer(202, {{"x-obrixnet-pending", "c1"}, {"x-obrixnet-wake-ms", "1"}}, "ignored"),
                               answer(200, {}, "ready")});
    EXPECT_EQ(status_line(got.received), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(got.received), "ready");
    const auto asked = machine_->asked();
    const auto times = machine_->times();
    ASSERT_EQ(asked.size(), 2U);
    // The machine asked to be woken after 1 ms, but the floor for pending answers raises that to
    // 10 ms.
    EXPECT_GE(times[1] - times[0], 10ms);
    // The second ask must equal the first with the cursor added as its last header, so method,
    // path and remaining headers are carried over unchanged.
    Request expected = asked[0];
    expected.headers.emplace_back("x-obrixnet-since", "c1");
    EXPECT_EQ(asked[1], expected);
    EXPECT_EQ(header(asked[0].headers, "x-obrixnet-pending"), nullptr);

    // A wake time of 60 s lies beyond the 30 s budget, so there is no second ask and the client
    // gets a 504. The limit named in the text is the pending budget.
    const auto late = exchange(get("GET", "/"), {answer(202, {{"x-obrixnet-pending", "c"}, {"x-obrixnet-wake-ms", "60000"}}, "")});
    EXPECT_EQ(status_line(late.received), "HTTP/1.1 504 ");
    EXPECT_EQ(body_of(late.received), "this machine had not begun its answer after 30 s\n");
    EXPECT_EQ(machine_->asked().size(), 1U);
}

TEST_F(PageServe, StreamedAnswersGoOutInChunks) {
    // The first answer settles the status and headers for the whole stream, so the 299 in the
    // second has no effect. Its empty body writes no chunk either, since a chunk of size zero
    // would end the stream. The third ends the stream, but its body is still sent first.
    const std::deque<Answer> three = {
        answer(200, {{"content-type", "text/event-stream"}, {"x-obrixnet-stream", "s1"}, {"x-obrixnet-wake-ms", "1"}}, "first"),
        answer(299, {{"x-obrixnet-stream", "s2"}, {"x-obrixnet-wake-ms", "1"}}, ""),
        answer(200, {{"x-obrixnet-stream", "end"}}, "last")};
    const auto got = exchange(get("GET", "/events"), three);
    EXPECT_EQ(got.received, "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nreferrer-policy: no-referrer\r\n"
                            "transfer-encoding: chunked\r\nconnection: close\r\n\r\n5\r\nfirst\r\n4\r\nlast\r\n0\r\n\r\n");
    const auto asked = machine_->asked();
    ASSERT_EQ(asked.size(), 3U);
    // Each repeated ask carries the cursor of the answer just before it, not the one that opened
    // the stream.
    EXPECT_EQ(*header(asked[1].headers, "x-obrixnet-since"), "s1");
    EXPECT_EQ(*header(asked[2].headers, "x-obrixnet-since"), "s2");
    // Streams have a higher floor than pending answers: 1 ms becomes 100 ms here.
    EXPECT_GE(machine_->times()[1] - machine_->times()[0], 100ms);

    struct Case {
        std::string method;
        std::uint16_t status;
        bool chunked;
    };
    // HEAD, 204 and 304 answers have no body, so the stream is not followed and the machine is
    // asked once. Methods are case-sensitive, so "head" is an ordinary method and gets the chunks.
    for (const auto& c : {Case{"HEAD", 200, false}, Case{"GET", 204, false}, Case{"GET", 304, false}, Case{"head", 200, true}}) {
        const auto one = exchange(get(c.method, "/"), {answer(c.status, {{"x-obrixnet-stream", "s"}}, "part"),
                                                        answer(200, {{"x-obrixnet-stream", "end"}}, "")});
        EXPECT_EQ(one.received.find("transfer-encoding: chunked") != std::string::npos, c.chunked) << c.method << c.status;
        EXPECT_EQ(body_of(one.received), c.chunked ? "4\r\npart\r\n0\r\n\r\n" : "") << c.method << c.status;
        EXPECT_EQ(machine_->asked().size(), c.chunked ? 2U : 1U) << c.method << c.status;
    }
}

TEST_F(PageServe, AStreamCutOffEndsWithoutTheLastChunk) {
    ServeLimits limits;
    // The limit runs out before the 100 ms wake time, so the stream is cut after its first part.
    limits.stream_limit = 50ms;
    const auto got = exchange(get("GET", "/"), {answer(200, {{"x-obrixnet-stream", "s"}, {"x-obrixnet-wake-ms", "100"}}, "a")},
                              false, limits);
    // The closing zero chunk is missing on purpose: it is how a client tells a stream that was cut
    // off from one that finished.
    EXPECT_EQ(body_of(got.received), "1\r\na\r\n");
    EXPECT_TRUE(got.served);
    // By the time the machine fails, the 200 has already gone out, so the error cannot become a
    // 500. The stream just stops, again without its last chunk.
    const auto failed = exchange(get("GET", "/"), {answer(200, {{"x-obrixnet-stream", "s"}}, "a"),
                                                   std::unexpected(std::string("gone"))});
    EXPECT_EQ(body_of(failed.received), "1\r\na\r\n");
}

} // namespace
