// The HTTP layer on its own: TLS with a test certificate, large bodies that
// outrun the consumer, and connection reuse.
#include "halvane/http.hpp"

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace halvane;
using namespace std::chrono_literals;
namespace ts = testing_support;

namespace {
// Reads a whole answer by polling with a blocking waker.
struct Whole {
    // Stays 0 when the exchange fails before its head arrives.
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Empty when the answer was read to its end. After a failure in the body, the status, the
    // headers and the bytes read so far are still there.
    std::string error;
};
// Drives one exchange from the calling thread: polls for the head, then for the body, and sleeps
// in park whenever a poll has nothing to give. Returns on the end of the body or on the first
// failure in either phase.
Whole fetch(http::Client& client, http::Request request) {
    auto ex = client.start(std::move(request));
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    // The flag is set under the mutex, so a wake that comes between a poll and the following park
    // is not lost: park finds woken already true and returns at once.
    Waker wake = [&] {
        std::lock_guard l(mu);
        woken = true;
        cv.notify_one();
    };
    auto park = [&] {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return woken; });
        // Cleared so that the next park waits for a new wake. A wake left over from an earlier
        // poll costs no more than one extra round of the loop.
        woken = false;
    };
    Whole w;
    for (;;) {
        auto h = ex.poll_head(wake);
        if (h.state == http::Exchange::Head::State::Failed) {
            w.error = h.error;
            return w;
        }
        if (h.state == http::Exchange::Head::State::Ready) {
            w.status = h.status;
            w.headers = h.headers;
            break;
        }
        park();
    }
    for (;;) {
        // Each call appends what has arrived to w.body, so the pieces add up there over the
        // rounds.
        auto b = ex.poll_body(w.body, wake);
        if (b.state == http::Exchange::Body::State::End) return w;
        if (b.state == http::Exchange::Body::State::Failed) {
            w.error = b.error;
            return w;
        }
        // Parks on Pending alone. After a poll that brought bytes the next one follows directly,
        // as more may be buffered already.
        if (b.state == http::Exchange::Body::State::Pending) park();
    }
}
Whole fetch(http::Client& client, std::string url) {
    return fetch(client, http::Request{.url = std::move(url), .headers = {}, .body = "{}"});
}
} // namespace

TEST(HttpClient, TlsTrustsOnlyWhatItIsTold) {
    ts::HttpServer server({.tls = true});
    server.set_handler([](const ts::RecordedRequest&) { return ts::Response::text(200, "over tls"); });
    // The one difference between the two clients is ca_file. With it the server's test certificate
    // can be verified; the client made from defaults below has no reason to accept it and must
    // fail.
    auto trusting = *http::Client::create({.ca_file = server.ca_file()});
    auto w = fetch(*trusting, server.base_url() + "/x");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "over tls");

    auto system_only = *http::Client::create({});
    auto refused = fetch(*system_only, server.base_url() + "/x");
    EXPECT_FALSE(refused.error.empty());
}

TEST(HttpClient, LargeBodyPausesAndResumesWithoutLoss) {
    ts::HttpServer server;
    std::string big;
    // Builds 6144 lines of 1024 bytes, 6,291,456 bytes in all. Neighbouring lines use different
    // letters, so a line that is lost, doubled or swapped with the next shows up in the
    // comparison.
    for (int i = 0; i < 6 * 1024; ++i) big += std::string(1023, static_cast<char>('a' + i % 26)) + "\n";
    server.enqueue(ts::Response::text(200, big));
    auto client = *http::Client::create({});
    auto ex = client->start({.url = server.base_url() + "/big", .headers = {}, .body = ""});
    std::this_thread::sleep_for(200ms); // let the transfer fill its buffer and pause
    std::string got;
    // Atomic because the waker may run on another thread than this loop.
    std::atomic<bool> woken{false};
    Waker wake = [&] { woken = true; };
    while (true) {
        auto b = ex.poll_body(got, wake);
        if (b.state == http::Exchange::Body::State::End) break;
        ASSERT_NE(b.state, http::Exchange::Body::State::Failed) << b.error;
        if (b.state == http::Exchange::Body::State::Pending) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got.size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 6 MiB; the size
    // check before it gives the useful number.
    EXPECT_TRUE(got == big);
}

TEST(HttpClient, HeadersOfTheAnswer) {
    ts::HttpServer server;
    server.enqueue(ts::Response::json(400, "{}").with_header("x-amzn-ErrorType", "ValidationException:http://x"));
    auto client = *http::Client::create({});
    auto w = fetch(*client, server.base_url() + "/");
    EXPECT_EQ(w.status, 400);
    // The name is compared with its case as the server sent it, so the client must not fold it to
    // lower case.
    auto it = std::find_if(w.headers.begin(), w.headers.end(), [](const auto& h) { return h.first == "x-amzn-ErrorType"; });
    ASSERT_NE(it, w.headers.end());
    // The value has colons of its own, so the header line must be split at its first colon and
    // nowhere else.
    EXPECT_EQ(it->second, "ValidationException:http://x");
}

TEST(HttpClient, SequentialRequestsReuseTheConnection) {
    ts::HttpServer server;
    server.set_handler([](const ts::RecordedRequest&) { return ts::Response::json(200, "{}"); });
    auto client = *http::Client::create({});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(*client, server.base_url() + "/").status, 200);
    // Each fetch reads its body to the end before the next one starts, which leaves the connection
    // free to be used again.
    EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, TimeoutIsATransportFailure) {
    ts::HttpServer server;
    // The chunk is held back for 5 s, far beyond the client's limit of 200 ms for the whole
    // request.
    server.enqueue(ts::Response::text(200, "late").with_chunk("r", 5s));
    auto client = *http::Client::create({.request_timeout = 200ms});
    auto w = fetch(*client, server.base_url() + "/");
    EXPECT_FALSE(w.error.empty());
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
    ts::TempDir dir("http-file");
    // The file really exists, so an empty body and an error show that the scheme was refused, not
    // that the file was missing.
    auto secret = dir.write("secret", "not for the network");
    auto client = *http::Client::create({});
    for (std::string url : {"file://" + secret.string(), std::string("ftp://127.0.0.1:1/x"),
                            std::string("gopher://127.0.0.1:1/")}) {
        SCOPED_TRACE(url);
        auto w = fetch(*client, {.url = url, .headers = {}, .body = {}, .get = true});
        EXPECT_NE(w.error, "");
        EXPECT_EQ(w.body, "");
    }
}

TEST(HttpClient, StreamsRunWhileBytesFlowAndEndWhenIdle) {
    // Both limits are 1 s, so the cases below differ by the stream flag and by the pauses of the
    // server.
    auto client = *http::Client::create({.request_timeout = 1s, .idle_timeout = 1s});
    auto trickle = [] {
        ts::Response r;
        r.framing = ts::Response::Framing::Chunked;
        // Eight pieces 300 ms apart take about 2.4 s: longer than the request limit, while each
        // gap stays well below the idle limit.
        for (int i = 0; i < 8; ++i) r.chunks.push_back({"piece " + std::to_string(i) + "\n", 300ms});
        return r;
    };
    ts::HttpServer server;
    server.enqueue(trickle());
    server.enqueue(trickle());
    // A stream outlives the whole-request limit while it keeps sending...
    auto streamed = fetch(*client, {.url = server.base_url(), .headers = {}, .body = "{}", .stream = true});
    EXPECT_EQ(streamed.error, "");
    EXPECT_TRUE(streamed.body.ends_with("piece 7\n")) << streamed.body;
    // ...which still holds a one-shot exchange.
    auto whole = fetch(*client, {.url = server.base_url(), .headers = {}, .body = "{}"});
    EXPECT_NE(whole.error, "");

    // A stream that goes quiet ends with the idle limit.
    server.enqueue(ts::Response::text(200, "").with_framing(ts::Response::Framing::Chunked).with_chunk("a").with_chunk("b", 60s));
    auto idle = fetch(*client, {.url = server.base_url(), .headers = {}, .body = "{}", .stream = true});
    EXPECT_EQ(idle.error, "the server sent nothing for 1 s: the stream timed out");
}

TEST(HttpClient, LastReferenceDroppedByAWakerOnTheCurlThread) {
    // The exchange and the client are both let go inside the waker, on the
    // curl thread itself: the thread must keep what it still uses (run under
    // the address sanitizer to see a use after free).
    ts::HttpServer server;
    server.enqueue(ts::Response::text(200, "").with_framing(ts::Response::Framing::Chunked).with_chunk("late", 100ms));
    struct Held {
        std::shared_ptr<http::Client> client;
        http::Exchange exchange;
    };
    // The waker holds its own reference to this struct, so it stays valid while the waker runs.
    // Letting go therefore means emptying the two members, not dropping the struct.
    auto held = std::make_shared<Held>();
    held->client = *http::Client::create({});
    // Watches the client without keeping it alive.
    std::weak_ptr<http::Client> watch = held->client;
    held->exchange = held->client->start({.url = server.base_url(), .headers = {}, .body = "{}"});
    std::mutex mu;
    std::condition_variable cv;
    bool dropped = false;
    Waker drop = [&, held] {
        held->exchange = {};
        held->client.reset();
        // The flag is set after both members are released, so when the test thread sees it, the
        // check on watch below cannot run too early.
        std::lock_guard l(mu);
        dropped = true;
        cv.notify_one();
    };
    // Pending means the waker has been taken and will be called later; any other state would leave
    // it unused and the test would prove nothing.
    ASSERT_EQ(held->exchange.poll_head(drop).state, http::Exchange::Head::State::Pending);
    {
        std::unique_lock l(mu);
        // The bound turns a wake that never comes into a failure instead of a hang.
        ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return dropped; }));
    }
    EXPECT_TRUE(watch.expired());
    // Nothing can be waited on: the detached thread winds down by itself. This
    // only gives it time to do so while the sanitizer is watching.
    std::this_thread::sleep_for(200ms);
}
