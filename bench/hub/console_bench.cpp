// One console exchange on loopback (request body, bearer, reply decoded into a
// frame) beside a bare one-shot exchange of the same request and answer
// (aim: at most 1.2×).

#include "hub/console_link.hpp"

#include "halvane/http_once.hpp"
#include "testing/http_server.hpp"

#include "../support/ratio.hpp"

namespace {

using namespace tallowin;

constexpr const char* kAnswer = R"({"output":"bHMNCnJlYWR5JCA=","cursor":42,"state":"ok","message":null})";

// One loopback server and one session serve both benchmarks. The session takes its address from
// the server, so the server has to exist first.
struct Fixture {
    testing_support::HttpServer server;
    std::shared_ptr<hub::HubSession> session = std::make_shared<hub::HubSession>();
    Fixture() {
        // The request is ignored and the answer is fixed, so both sides receive the same bytes
        // whatever path or body they send.
        server.set_handler([](const testing_support::RecordedRequest&) {
            return testing_support::Response::json(200, kAnswer);
        });
        session->base_url = server.base_url();
        session->token = "meridel-token";
    }
};

// Created on first use inside a benchmark, not before main, and then kept, so starting the server
// is not repeated between runs.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ConsoleExchange(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // These arguments must stay equal to those given to console_exchange_body in the bare
        // benchmark; otherwise the two would send different bodies.
        auto frame = hub::console_exchange(*f.session, "m1", "ls\r", 40, 80, 24);
        if (!frame) state.SkipWithError(frame.error().c_str());
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ConsoleExchange)->Unit(benchmark::kMillisecond);

void BM_BarePerformOnce(benchmark::State& state) {
    Fixture& f = fixture();
    // The request is put together once, before the loop, so the yardstick times the exchange and
    // not the building of its strings. The bearer header repeats the fixture's token by hand, so a
    // change to one needs the same change to the other.
    halvane::http::Request request;
    request.url = f.server.base_url() + "/gantrel/api/machines/m1/console";
    request.headers = {{"accept", "application/json"},
                       {"authorization", "Bearer meridel-token"},
                       {"content-type", "application/json"}};
    request.body = hub::console_exchange_body("ls\r", 40, 80, 24);
    halvane::http::OnceLimits limits;
    // Bounds an exchange that gets stuck; one on loopback normally ends long before this.
    limits.timeout = std::chrono::seconds(40);
    for (auto _ : state) {
        auto answer = halvane::http::perform_once(request, limits);
        if (!answer) state.SkipWithError(answer.error().text.c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_BarePerformOnce)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // With 1.2, a bare exchange of 0.50 ms corresponds to 0.60 ms for the console exchange.
    return bench_support::run_with_ratios(argc, argv, {{"BM_ConsoleExchange", "BM_BarePerformOnce", 1.2}});
}
