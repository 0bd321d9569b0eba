/*
 * Serves one HTTP request on one browser connection and then shuts the sending side. The head is
 * read under a deadline and judged by the page checks, the body is read under a deadline of its
 * own, and the request is handed to the machine. A pending answer makes the server ask again until
 * the real answer comes or the budget runs out; a stream answer is sent on part by part as chunks.
 * Head and body are taken from one shared buffer, which may start with bytes read before this code
 * got the socket. An error result means the connection failed or ended early, while a refusal that
 * was written counts as served.
 */
#include "zemlar-workload/machine_http/serve.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

namespace zemlar_workload::machine_http {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Served = std::expected<void, ServeError>;

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kBodyReserve = 65536;
// GCC 12 mishandles temporaries inside a co_await expression (string literals
// are refused, objects destroyed twice), so every argument there is named.
constexpr std::string_view kNeedsLength = "a body needs a content-length here";
constexpr std::string_view kNoText;
constexpr std::string_view kNoRequest = "no request";
constexpr std::string_view kBodyEndedEarly = "the body ended early";

ServeError io_error(const std::error_code& ec) { return {ServeError::Kind::io, ec.message()}; }
ServeError write_zero() { return {ServeError::Kind::write_zero, "the write made no progress"}; }

awaitable<void> sleep_until(Clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(use_awaitable);
}

awaitable<void> sleep_for(std::chrono::milliseconds wait) { co_await sleep_until(Clock::now() + wait); }

// The connection with the bytes read ahead of where the request has been taken.
struct Connection {
    tcp::socket socket;
    std::string buffer;
    // Index of the first byte not yet consumed, at most buffer.size(). Consuming only moves this
    // index; the bytes stay in place until the next fill.
    std::size_t taken = 0;
    // Its end was read already: the socket would not say so a second time.
    bool ended = false;

    // The view points into `buffer`, so it must not be used after a fill.
    std::string_view unread() const { return std::string_view(buffer).substr(taken); }

    // Either adds at least one byte or returns an error, so a caller can loop on it without
    // spinning.
    awaitable<std::error_code> fill() {
        if (taken > 0) {
            buffer.erase(0, taken);
            taken = 0;
        }
        // Checked here and not by the callers, so bytes read ahead are still used up before the
        // end is reported.
        if (ended) co_return asio::error::eof;
        std::array<char, kReadBuffer> chunk{};
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(use_awaitable));
        buffer.append(chunk.data(), n);
        // Bytes that arrived count as success even beside an error; a lasting error shows up again
        // at the next read.
        co_return n > 0 ? std::error_code{} : ec;
    }

    // The bytes are not copied, so their owner must live until the write has finished; callers
    // keep them in named locals.
    awaitable<Served> write(std::string_view bytes) {
        if (bytes.empty()) co_return Served{};
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::experimental::as_tuple(use_awaitable));
        if (ec) co_return std::unexpected(io_error(ec));
        if (n < bytes.size()) co_return std::unexpected(write_zero());
        co_return Served{};
    }

    // Shuts only the sending half, which tells the browser the answer is over. A peer that is
    // already gone is no failure here.
    Served close() {
        std::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
        if (ec && ec != asio::error::not_connected) return std::unexpected(io_error(ec));
        return {};
    }

    // Written by the page server itself: a refusal, a redirect or a time-out.
    awaitable<Served> answer_status(std::uint16_t status, std::string_view text, const Headers& extra) {
        const std::string bytes = machine_pages::write_status(status, text, extra);
        co_return co_await answer_whole(bytes);
    }

    awaitable<Served> answer_status(std::uint16_t status, std::string_view text) {
        const Headers none;
        // Awaited here instead of returning the inner awaitable, because the callee holds a
        // reference to `none`, which lives in this frame.
        co_return co_await answer_status(status, text, none);
    }

    awaitable<Served> answer_whole(std::string_view bytes) {
        auto written = co_await write(bytes);
        if (!written) co_return written;
        co_return close();
    }
};

// `lines` is filled only for `done`, and `error` only for `no_request` and `failed`.
struct HeadRead {
    enum class End : std::uint8_t { done, too_large, no_request, failed };
    End end = End::done;
    std::vector<std::string> lines;
    std::error_code error;
};

// Feeds complete lines, newline included, to the reader until it reports the end of the head.
// Bytes behind the head stay unread in the connection, where read_body finds them.
awaitable<HeadRead> read_head(Connection& conn) {
    HeadReader reader;
    std::size_t head_bytes = 0;
    for (;;) {
        for (std::size_t nl; (nl = conn.unread().find('\n')) != std::string_view::npos;) {
            const auto line = conn.unread().substr(0, nl + 1);
            head_bytes += line.size();
            // Moving the index leaves the bytes where they are, so `line` is still valid for the
            // reader below.
            conn.taken += line.size();
            switch (reader.push_line(line)) {
            case HeadReader::Step::done: co_return HeadRead{HeadRead::End::done, reader.lines(), {}};
            case HeadReader::Step::too_large: co_return HeadRead{HeadRead::End::too_large, {}, {}};
            case HeadReader::Step::more: break;
            }
        }
        // The unfinished line counts too. Without it, a client that never sends a newline could
        // make the buffer grow without end.
        if (head_bytes + conn.unread().size() > kMaxHeadBytes) co_return HeadRead{HeadRead::End::too_large, {}, {}};
        const auto ec = co_await conn.fill();
        if (ec == asio::error::eof) {
            // A head the client stopped sending is served with the lines it sent.
            if (!conn.unread().empty()) {
                // Taken before the index moves, since unread() would be empty afterwards.
                const auto rest = conn.unread();
                conn.taken = conn.buffer.size();
                if (reader.push_line(rest) == HeadReader::Step::too_large)
                    co_return HeadRead{HeadRead::End::too_large, {}, {}};
            }
            if (reader.lines().empty()) co_return HeadRead{HeadRead::End::no_request, {}, ec};
            co_return HeadRead{HeadRead::End::done, reader.lines(), {}};
        }
        if (ec) co_return HeadRead{HeadRead::End::failed, {}, ec};
    }
}

struct BodyRead {
    std::vector<std::uint8_t> body;
    std::error_code error;
};

// A length of 0 returns at once without touching the socket. On an error, `body` holds what had
// arrived by then.
awaitable<BodyRead> read_body(Connection& conn, std::uint64_t length) {
    BodyRead out;
    // The length is only what the client declared, so at most 65536 bytes are set aside before any
    // arrive.
    out.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBodyReserve)));
    while (out.body.size() < length) {
        if (conn.unread().empty()) {
            out.error = co_await conn.fill();
            if (out.error) co_return out;
        }
        // Never takes more than the request declared. With a length of 10 and 4 bytes buffered, it
        // takes 4; if the next fill brings 20, it takes 6 and leaves 14 unread.
        const auto take = std::min<std::uint64_t>(conn.unread().size(), length - out.body.size());
        const auto bytes = conn.unread().substr(0, static_cast<std::size_t>(take));
        out.body.insert(out.body.end(), bytes.begin(), bytes.end());
        conn.taken += bytes.size();
    }
    co_return out;
}

// Turns the machine's callback into something a coroutine can await. The callback must come
// exactly once: without it the request waits on, and a second call would resume a handler already
// used up.
awaitable<Answer> ask(PageMachine& machine, Request request) {
    co_return co_await asio::async_initiate<decltype(use_awaitable), void(Answer)>(
        [&machine](auto handler, Request request) {
            using Handler = decltype(handler);
            // The handler can be moved but not copied, so a shared pointer lets the callback and
            // the posted lambda both hold it.
            auto held = std::make_shared<Handler>(std::move(handler));
            machine.ask(std::move(request), [held](Answer answer) {
                auto executor = asio::get_associated_executor(*held);
                // Posting resumes the coroutine on its own executor, whichever thread the machine
                // answers from, and not from inside the machine's call.
                asio::post(executor, [held, answer = std::move(answer)]() mutable { (*held)(std::move(answer)); });
            });
        },
        use_awaitable, std::move(request));
}

// The machine's answer with the page's own headers applied, or the error text.
awaitable<Answer> hand_over(PageMachine& machine, Request request) {
    // First answers, repeated asks and stream parts all pass through here, so none reaches the
    // browser without the page headers applied.
    auto answer = co_await ask(machine, std::move(request));
    if (answer) machine_pages::with_page_headers(answer->headers);
    co_return answer;
}

std::string text_answer(std::uint16_t status, std::string text) {
    text += '\n';
    return http::write_response(status, {{"content-type", "text/plain"}},
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Headers redirect_headers(const machine_pages::Redirect& redirect) {
    return {{"location", redirect.location}, {"set-cookie", redirect.cookie}};
}

std::string too_long(std::uint64_t length, std::uint64_t cap) {
    return fmt::format("the request body is {} bytes; the cap is {}", length, cap);
}

// The budget is cut to whole seconds for the text: 1500 ms reads as "1 s".
std::string not_begun(std::chrono::milliseconds budget) {
    return text_answer(504, fmt::format("this machine had not begun its answer after {} s",
                                        std::chrono::duration_cast<std::chrono::seconds>(budget).count()));
}

ServeError ended_early(std::string_view what) { return {ServeError::Kind::unexpected_eof, std::string(what)}; }

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(Clock::now() - start, Clock::duration::zero()));
}

// Writes the head and the first part, then asks the machine again with each new cursor until an
// answer brings none. Only that ending sends the last chunk, which is how the browser tells a
// complete body from a broken one.
awaitable<Served> stream(Connection& conn, PageMachine& machine, const Request& first, const Response& answer,
                         const std::pair<std::string, std::chrono::milliseconds>& cursor, Clock::time_point start,
                         const ServeLimits& limits) {
    Headers headers = answer.headers;
    http::strip_reserved(headers);
    // An answer to HEAD and the statuses 204 and 304 carry no body in HTTP, so only the head goes
    // out and the cursor is not followed.
    const bool chunked = first.method != "HEAD" && answer.status != 204 && answer.status != 304;
    const std::string head = http::write_stream_head(answer.status, headers, chunked);
    if (auto written = co_await conn.write(head); !written) co_return written;
    if (!chunked) co_return conn.close();
    const std::string first_part = http::chunk(answer.body);
    if (auto written = co_await conn.write(first_part); !written) co_return written;
    for (std::optional<std::pair<std::string, std::chrono::milliseconds>> next = cursor; next;) {
        // Both ends leave the browser with an unfinished body, which it reports.
        if (since(start) + next->second >= limits.stream_limit) co_return conn.close();
        // The limit check above already counts this wait. With a limit of 60 s, 59.5 s gone and a
        // wait of 500 ms, the sum reaches the limit and the stream closes without sleeping.
        co_await sleep_for(next->second);
        Request again = http::ask_again(first, next->first);
        auto part = co_await hand_over(machine, std::move(again));
        // The status line has already gone out, so a failure here can no longer become a 500.
        if (!part) co_return conn.close();
        const std::string bytes = http::chunk(part->body);
        // The next ask waits for this write, so a slow browser slows the asking and parts do not
        // pile up here.
        if (auto written = co_await conn.write(bytes); !written) co_return written;
        next = http::wake_header(part->headers, kStream, limits.stream_floor_ms);
    }
    if (auto written = co_await conn.write(kLastChunk); !written) co_return written;
    co_return conn.close();
}

awaitable<Served> serve_request(Connection& conn, PageMachine& machine, const machine_pages::PageServer& server,
                                const ServeLimits& limits) {
    const auto head_deadline = Clock::now() + limits.head_time;
    // The side that finishes first cancels the other; index 0 is the head, index 1 the timer. Once
    // this returns no read is left running on the connection, so the time-out answer can be
    // written to it.
    auto raced = co_await (read_head(conn) || sleep_until(head_deadline));
    // Built ahead of the branch because the body's time-out below sends the same text.
    const std::string late = http::error_body({HttpError::Kind::Timeout});
    if (raced.index() == 1) co_return co_await conn.answer_status(408, late);
    auto& read = std::get<0>(raced);
    if (read.end == HeadRead::End::too_large) {
        const std::string text = http::error_body(HttpError{HttpError::Kind::HeadTooLarge, {}});
        co_return co_await conn.answer_status(431, text);
    }
    // The client left without sending a line, so no answer is written.
    if (read.end == HeadRead::End::no_request) co_return std::unexpected(ended_early(kNoRequest));
    if (read.end == HeadRead::End::failed) co_return std::unexpected(io_error(read.error));

    auto head = http::parse_request(read.lines);
    if (!head) {
        const std::string text = http::error_body(HttpError{HttpError::Kind::Bad, head.error()});
        co_return co_await conn.answer_status(400, text);
    }
    // read_body counts by content-length alone and could not find the end of a chunked body.
    if (head->chunked) co_return co_await conn.answer_status(411, kNeedsLength);

    // Runs before the size check and the body read, so a refused or redirected request has no body
    // read for it. It also scrubs `head` in place, and the request built later must use those
    // scrubbed headers.
    const auto verdict = machine_pages::check_request(*head, server);
    if (const auto* refuse = std::get_if<machine_pages::Refuse>(&verdict))
        co_return co_await conn.answer_status(403, refuse->message);
    if (const auto* redirect = std::get_if<machine_pages::Redirect>(&verdict)) {
        const Headers extra = redirect_headers(*redirect);
        co_return co_await conn.answer_status(303, kNoText, extra);
    }
    // Judged by the declared length, before any of the body is awaited; a length equal to the cap
    // still passes.
    if (head->content_length > limits.body_cap) {
        const std::string text = too_long(head->content_length, limits.body_cap);
        co_return co_await conn.answer_status(413, text);
    }

    // The body's time starts only now, so a slow head takes nothing from it.
    const auto body_deadline = Clock::now() + limits.body_time;
    auto body_raced = co_await (read_body(conn, head->content_length) || sleep_until(body_deadline));
    if (body_raced.index() == 1) co_return co_await conn.answer_status(408, late);
    auto& body = std::get<0>(body_raced);
    // The end came before content-length bytes had arrived, so the machine is not asked with half
    // a body.
    if (body.error == asio::error::eof)
        co_return std::unexpected(ended_early(kBodyEndedEarly));
    if (body.error) co_return std::unexpected(io_error(body.error));

    // Moves the headers out of `head`; only its method and target are still intact after this.
    Request request{head->method, head->target, std::move(head->headers), std::move(body.body)};
    http::mark_request(request);
    // Copied after the marking, so repeated asks build on the marked request. The body is cleared
    // because it goes to the machine only with the first ask.
    Request first = request;
    first.body.clear();

    // Set once: the pending budget and the stream limit both count from here, so time spent
    // pending also shortens a stream.
    const auto start = Clock::now();
    auto answer = co_await hand_over(machine, std::move(request));
    for (;;) {
        // Stands at the top of the loop so that a failure of the first ask and of a repeated one
        // take the same way out. Nothing has been written yet, so a 500 is still possible.
        if (!answer) {
            const std::string failed = text_answer(500, answer.error());
            co_return co_await conn.answer_whole(failed);
        }
        const auto pending = http::wake_header(answer->headers, kPending, limits.pending_floor_ms);
        if (!pending) break;
        // Gives up before a wait that would use up the budget: with 30 s allowed, 29.8 s gone and
        // 300 ms to wait, the 504 goes out now.
        if (since(start) + pending->second >= limits.pending_budget) {
            const std::string late_answer = not_begun(limits.pending_budget);
            co_return co_await conn.answer_whole(late_answer);
        }
        co_await sleep_for(pending->second);
        Request again = http::ask_again(first, pending->first);
        answer = co_await hand_over(machine, std::move(again));
    }

    // Looked at only once no pending header is left, so an answer carrying both is treated as
    // pending first.
    if (auto cursor = http::wake_header(answer->headers, kStream, limits.stream_floor_ms))
        co_return co_await stream(conn, machine, first, *answer, *cursor, start, limits);

    Headers headers = std::move(answer->headers);
    // Done before write_response builds the head, so reserved headers from the machine do not get
    // into it.
    http::strip_reserved(headers);
    std::string whole = http::write_response(answer->status, headers, answer->body);
    // A HEAD answer says how long the body is without sending it.
    if (first.method == "HEAD") whole.resize(whole.size() - answer->body.size());
    co_return co_await conn.answer_whole(whole);
}

// Takes its arguments by value so that this frame owns the socket, the machine and the page server
// until the request is served; the coroutines below only hold references into it.
awaitable<Served> serve_connection(tcp::socket connection, std::shared_ptr<PageMachine> machine,
                                   std::shared_ptr<const machine_pages::PageServer> server, ServeLimits limits,
                                   std::string read_ahead, bool read_to_end) {
    // The bytes read ahead become the start of the buffer with nothing taken, so they are parsed
    // before the socket is read. `read_to_end` sets `ended`, which keeps fill from waiting for an
    // end that was already seen.
    Connection conn{std::move(connection), std::move(read_ahead), 0, read_to_end};
    conn.buffer.reserve(kReadBuffer);
    co_return co_await serve_request(conn, *machine, *server, limits);
}

} // namespace

// Not a coroutine itself: the frame that holds the connection stays private.
awaitable<Served> MachineHttp::serve(tcp::socket connection, std::shared_ptr<PageMachine> machine,
                                     std::shared_ptr<const machine_pages::PageServer> server, ServeLimits limits,
                                     std::string read_ahead, bool read_to_end) {
    return serve_connection(std::move(connection), std::move(machine), std::move(server), limits,
                            std::move(read_ahead), read_to_end);
}

} // namespace zemlar_workload::machine_http
