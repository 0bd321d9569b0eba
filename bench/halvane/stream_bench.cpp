// 50 MB of streamed answer from a loopback server, read several ways: a raw
// libcurl receive that only counts bytes (the yardstick); the SSE reader on
// that same receive, and on the library's HTTP client (its thread and
// hand-off included), which together are the cost of reading the stream; and
// the provider's whole path (reader plus event mapping, which parses every
// event's JSON) for SSE (OpenAI) and NDJSON (Ollama). "allocs/event"
// counts heap allocations per event on the whole process while streaming.
// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "../support/counting_alloc.hpp"
#include "halvane/http.hpp"
#include "halvane/http_call.hpp"
#include "halvane/sse.hpp"
#include "halvane/ollama.hpp"
#include "halvane/openai.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <new>

namespace {


// 50 MiB, or 52,428,800 bytes, before the closing record that each body adds.
constexpr std::size_t kBodyBytes = 50u << 20;
// Used both as the chunk size on the wire and as the piece size when a decoder is fed from memory.
constexpr std::size_t kChunkBytes = 64u << 10;

// Fills the body with chat deltas and sets events to their number. The closing [DONE] is an event
// to an SSE reader but isn't counted here, which is why the readers below expect events + 1. The
// 256 spare bytes hold the last delta's overshoot and that ending, so the string doesn't regrow.
std::string sse_body(std::size_t& events) {
    std::string body;
    body.reserve(kBodyBytes + 256);
    events = 0;
    while (body.size() < kBodyBytes) {
        body += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,"model":"gpt-x",)"
                R"("choices":[{"index":0,"delta":{"content":"token )" +
                std::to_string(events % 1000) + R"( and more"},"finish_reason":null}]})"
                                                "\n\n";
        ++events;
    }
    body += "data: [DONE]\n\n";
    return body;
}

// The same content with one JSON object per line. The final object, with "done":true and the token
// counts, isn't included in events.
std::string ndjson_body(std::size_t& events) {
    std::string body;
    body.reserve(kBodyBytes + 256);
    events = 0;
    while (body.size() < kBodyBytes) {
        body += R"({"model":"llama-x","created_at":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":"token )" +
                std::to_string(events % 1000) + R"( and more"},"done":false})"
                                                "\n";
        ++events;
    }
    body += R"({"model":"llama-x","message":{"role":"assistant","content":""},"done":true,"prompt_eval_count":1,"eval_count":2})"
            "\n";
    return body;
}

// A loopback server that answers every request with one prebuilt, chunked
// response, written straight from memory: the server must not be the
// bottleneck of a throughput measurement.
class BlastServer {
public:
    // Lays out the whole HTTP response in memory, chunk framing included, then opens the socket.
    // Nothing is formatted while a client is being timed.
    BlastServer(const std::string& body, const char* type) {
        response_ = std::string("HTTP/1.1 200 OK\r\ncontent-type: ") + type + "\r\ntransfer-encoding: chunked\r\n\r\n";
        char size[32];
        for (std::size_t i = 0; i < body.size(); i += kChunkBytes) {
            std::size_t n = std::min(kChunkBytes, body.size() - i);
            // Chunk sizes are written in hexadecimal: a full chunk of 65,536 bytes is announced as
            // 10000, and the last one by whatever remains.
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            response_ += size;
            response_.append(body, i, n);
            response_ += "\r\n";
        }
        // The empty chunk marks the end of the body. With it the client knows the response is
        // complete and can keep the connection for its next request.
        response_ += "0\r\n\r\n";
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 8);
        // The address was left with port 0, so the system picked a free port during bind. Asking
        // for the name afterwards is the way to learn which.
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because serve() reads the response and the listening socket without a
        // lock; neither changes while it is serving.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listening socket down makes a waiting accept fail, which ends serve() and lets
    // the join return. A connection still open holds the thread in its inner loop, so clients must
    // have closed theirs by then.
    ~BlastServer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Handles one connection at a time on a single thread. A second client waits in the listen
    // queue until the first one closes, so each benchmark has to let go of its connection before
    // the next can be served.
    void serve() {
        for (;;) {
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            std::string head;
            char buf[4096];
            // Keep-alive: answer each request (head plus a small body) in turn.
            for (;;) {
                // Set by the loop condition below. It is still npos after the loop only when the
                // client closed or the read failed, and then the connection is given up.
                std::size_t end;
                while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                    long n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                if (end == std::string::npos) break;
                // The search text leaves out the first letter, so it matches both "Content-Length"
                // and "content-Length". It is 15 characters long, hence the step to the digits.
                // Only a match before the end of the head counts; without one the length stays 0.
                std::size_t body = 0;
                if (auto cl = head.find("ontent-Length: "); cl != std::string::npos && cl < end)
                    body = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
                // The request is complete at head, blank line and body together: with end at 150
                // and a body of 2, that is 150 + 4 + 2 = 156 bytes.
                while (head.size() < end + 4 + body) {
                    long n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                // Removes only the request just read, so bytes of a following one that came in the
                // same read stay for the next round.
                head.erase(0, end + 4 + body);
                std::string_view rest = response_;
                // A send may take only part of the data, so the view is moved on by what was
                // accepted. MSG_NOSIGNAL turns a closed peer into an error result; a SIGPIPE would
                // end the whole process.
                while (!rest.empty()) {
                    long n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                    if (n <= 0) break;
                    rest.remove_prefix(static_cast<std::size_t>(n));
                }
            }
            ::close(fd);
        }
    }
    std::string response_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Pairs a running server with what a client should receive from it. bytes is the size of the body
// without chunk framing, since HTTP clients strip that before handing data on. The body string
// itself can go after construction, as the server has copied it into its response.
struct Fixture {
    std::size_t events = 0;
    std::size_t bytes = 0;
    std::unique_ptr<BlastServer> server;
    explicit Fixture(bool sse) {
        std::string body = sse ? sse_body(events) : ndjson_body(events);
        bytes = body.size();
        server = std::make_unique<BlastServer>(body, sse ? "text/event-stream" : "application/x-ndjson");
    }
};

// Made on first use and kept until the process ends, so the benchmarks of one format share a
// server and a body, and a filtered run doesn't build the other format.
Fixture& sse_fixture() {
    static Fixture f(true);
    return f;
}
Fixture& ndjson_fixture() {
    static Fixture f(false);
    return f;
}

// libcurl takes any return value other than the full size as a failure and aborts the transfer, so
// the whole count is returned.
std::size_t discard(char*, std::size_t size, std::size_t n, void* counter) {
    *static_cast<std::size_t*>(counter) += size * n;
    return size * n;
}

// One handle serves all iterations, so libcurl can reuse the connection. The path makes no
// difference to this server, which gives the same response to every request.
void raw_curl(benchmark::State& state, Fixture& f, const char* path) {
    CURL* easy = curl_easy_init();
    std::string url = f.server->base_url() + path;
    for (auto _ : state) {
        // Fresh for each pass, which is why its address is handed to libcurl again inside the
        // loop.
        std::size_t got = 0;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // Setting post data turns the request into a POST with a two-byte body, which the server
        // has to read before it answers.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
        // Both the transfer result and the exact byte count are checked, so a short answer can't
        // pass for a fast one.
        if (curl_easy_perform(easy) != CURLE_OK || got != f.bytes) state.SkipWithError("raw receive failed");
    }
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// Drives a provider as a caller would and counts what comes out. The first request's allocations
// up to the return of chat_stream fall outside the count, as they do for later ones; the time of
// that call is included.
void through_provider(benchmark::State& state, Fixture& f, const std::shared_ptr<halvane::ChatProvider>& provider) {
    halvane::ChatRequest request;
    request.messages.push_back(halvane::RequestMessage::user("go"));
    std::uint64_t allocations = 0, events = 0;
    for (auto _ : state) {
        auto stream = provider->chat_stream(request);
        std::size_t n = 0;
        bool done = false;
        std::uint64_t before = bench_support::allocations();
        // next() gives nothing at the end of the stream; otherwise it gives either an event or an
        // error. An error is reported and ends this pass.
        while (auto item = stream.next()) {
            if (!*item) {
                state.SkipWithError(item->error().text().c_str());
                break;
            }
            // Overwritten by each item, so it is true after the loop only if the very last item
            // was the Done event. A stream that stops early is reported that way.
            done = (*item)->as<halvane::StreamEvent::Done>() != nullptr;
            ++n;
        }
        allocations += bench_support::allocations() - before;
        events += n;
        if (!done) state.SkipWithError("stream ended without its final event");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
    state.counters["events"] = static_cast<double>(f.events);
    // Divides by the items actually received over all iterations, whereas "events" above shows the
    // number built into one body. The test avoids dividing by zero when nothing arrived.
    state.counters["allocs/event"] = events ? static_cast<double>(allocations) / static_cast<double>(events) : 0;
}

// Events of the SSE reader over a byte stream, counted.
struct SseCount {
    halvane::SseReader reader;
    std::size_t events = 0;
    bool failed = false;
    // Takes out every finished event after each piece, so events don't pile up in the reader over
    // a 50 MiB body.
    void feed(std::string_view bytes) {
        reader.feed(bytes);
        drain();
    }
    // Runs until the reader has no further event to give. An error is remembered in failed and
    // never cleared, so it is enough to look at the flag once, after the last piece.
    void drain() {
        for (;;) {
            auto step = reader.next();
            if (step == halvane::SseReader::Step::Event) {
                benchmark::DoNotOptimize(reader.event().data.data());
                ++events;
            } else {
                failed = failed || step == halvane::SseReader::Step::Error;
                return;
            }
        }
    }
};

// The write callback that hands libcurl's buffer straight to the reader, without a copy in
// between. It returns the full size for the same reason as discard.
std::size_t into_reader(char* data, std::size_t size, std::size_t n, void* count) {
    static_cast<SseCount*>(count)->feed(std::string_view(data, size * n));
    return size * n;
}

void BM_CurlSseReader(benchmark::State& state) {
    Fixture& f = sse_fixture();
    CURL* easy = curl_easy_init();
    std::string url = f.server->base_url() + "/v1/chat/completions";
    for (auto _ : state) {
        // A new reader for each pass, so no state is carried from one response into the next.
        SseCount count;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, into_reader);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &count);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
        bool ok = curl_easy_perform(easy) == CURLE_OK;
        // finish() tells the reader that no more input will come, so it must precede the last
        // drain, which picks up anything the reader gives only then.
        count.reader.finish();
        count.drain();
        // The expected number is one above f.events because of the closing [DONE], which the
        // reader delivers like any other event.
        if (!ok || count.failed || count.events != f.events + 1) state.SkipWithError("reading the stream failed");
    }
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// Sleeps until a waker fires.
struct Parking {
    std::mutex mu;
    std::condition_variable cv;
    // Keeps a wake-up that comes before anyone waits. Without the flag, a notify between a Pending
    // result and the wait would be lost, and the wait could hang.
    bool woken = false;
    halvane::Waker waker() {
        return [this] {
            // Sets the flag under the same mutex that the waiter tests it with, so the change
            // can't slip in between its test and its sleep.
            std::lock_guard lock(mu);
            woken = true;
            cv.notify_one();
        };
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return woken; });
        // Used up here, so the next wait needs a new wake-up. Several wakes before one wait count
        // as one; the callers poll again after each wait, so they lose nothing.
        woken = false;
    }
};

// The same request and reader as the libcurl variant, but through the library's client. This
// thread polls, and sleeps in Parking whenever nothing is ready, so the gap between the two
// figures is the client's own cost.
void BM_HttpClientSseReader(benchmark::State& state) {
    Fixture& f = sse_fixture();
    auto client = *halvane::http::Client::create({});
    for (auto _ : state) {
        halvane::http::Request request;
        request.url = f.server->base_url() + "/v1/chat/completions";
        request.body = "{}";
        request.stream = true;
        auto exchange = client->start(std::move(request));
        Parking parking;
        auto wake = parking.waker();
        while (exchange.poll_head(wake).state == halvane::http::Exchange::Head::State::Pending) parking.wait();
        SseCount count;
        std::string piece;
        // Data is fed on, and Pending sleeps until the waker fires. Any other state ends the loop
        // without a check of its own; a body cut short shows up below as a wrong event count. The
        // string is emptied and reused, so its memory isn't allocated anew for each piece.
        for (bool more = true; more;) {
            piece.clear();
            auto body = exchange.poll_body(piece, wake);
            switch (body.state) {
            case halvane::http::Exchange::Body::State::Data: count.feed(piece); break;
            case halvane::http::Exchange::Body::State::Pending: parking.wait(); break;
            default: more = false;
            }
        }
        count.reader.finish();
        count.drain();
        if (count.failed || count.events != f.events + 1) state.SkipWithError("reading the stream failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_RawCurl_Sse(benchmark::State& state) { raw_curl(state, sse_fixture(), "/v1/chat/completions"); }
void BM_OpenAiStream(benchmark::State& state) {
    halvane::ProviderConfig config("gpt-x", halvane::ProviderCredentials::api_key("k"));
    // Points the provider at the loopback server, so its ordinary request path runs without
    // leaving the machine.
    config.base_url = sse_fixture().server->base_url();
    std::shared_ptr<halvane::ChatProvider> p = *halvane::OpenAiProvider::create(config);
    through_provider(state, sse_fixture(), p);
}
void BM_RawCurl_Ndjson(benchmark::State& state) { raw_curl(state, ndjson_fixture(), "/api/chat"); }
void BM_OllamaStream(benchmark::State& state) {
    halvane::ProviderConfig config("llama-x", halvane::ProviderCredentials::none());
    config.base_url = ndjson_fixture().server->base_url();
    std::shared_ptr<halvane::ChatProvider> p = *halvane::OllamaProvider::create(config);
    through_provider(state, ndjson_fixture(), p);
}

// The reader and mapping alone, fed from memory in 64 KiB pieces: the share
// of the whole path that is ours.
void BM_OpenAiDecodeOnly(benchmark::State& state) {
    static std::size_t events = 0; // set once, with the body
    // Built here and not taken from the fixture, so this benchmark starts no server and its time
    // holds no socket work.
    static const std::string body = sse_body(events);
    for (auto _ : state) {
        halvane::detail::SseDecoder<halvane::openai::StreamMapper> decoder;
        halvane::ItemQueue out;
        std::size_t n = 0;
        for (std::size_t i = 0; i < body.size(); i += kChunkBytes) {
            decoder.feed(std::string_view(body).substr(i, kChunkBytes));
            // Drains again and again until a drain adds nothing, so it doesn't matter whether one
            // call delivers all the finished items or only some of them.
            for (;;) {
                decoder.drain(out);
                if (out.empty()) break;
                while (!out.empty()) {
                    benchmark::DoNotOptimize(out.take_front());
                    ++n;
                }
            }
        }
        // Ends the input after the last piece. Items added at this point are left in the queue and
        // not included in n.
        decoder.finish(out);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The SSE reader alone, fed from memory in 64 KiB pieces.
void BM_SseReaderOnly(benchmark::State& state) {
    static std::size_t events = 0; // set once, with the body
    static const std::string body = sse_body(events);
    for (auto _ : state) {
        SseCount count;
        for (std::size_t i = 0; i < body.size(); i += kChunkBytes) count.feed(std::string_view(body).substr(i, kChunkBytes));
        count.reader.finish();
        count.drain();
        // Compares with the count from sse_body plus one for [DONE], the same test as in the
        // network variants.
        if (count.failed || count.events != events + 1) state.SkipWithError("reading the stream failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The yardstick and the readers on it five times over, so a busy machine's slow moments
// show in the spread and not in the median.
BENCHMARK(BM_SseReaderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAiDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall time is used because the thread spends part of the transfer waiting on the socket, which
// processor time would leave out. Five repetitions of three iterations receive the body 15 times,
// and only the aggregates are printed.
BENCHMARK(BM_RawCurl_Sse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlSseReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HttpClientSseReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
// Run once with three iterations and no repetitions, so this figure comes without a spread, unlike
// the three above.
BENCHMARK(BM_OpenAiStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawCurl_Ndjson)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OllamaStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
