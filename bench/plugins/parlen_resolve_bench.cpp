// A conversation name resolved against a loopback chat service that answers
// every request after 50 ms (40 spaces, 10 full pages of the own list; aim:
// at most 0.4x) beside the same 50 reads sent one after another.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/resolve.hpp"
#include "testing/http_server.hpp"

#include "../support/ratio.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace pp = tallowin::plugins::parlen;
using testing_support::Response;

// Serves a made-up chat with 40 spaces and full pages of group conversations, each answer delayed
// by 50 ms, and times finding one conversation by name against sending the reads in turn. The
// handler and the sequential benchmark both form ids with this function, so the spaces asked for
// are the ones served. Its first argument has to be a single digit to keep the id's shape.
std::string uuid(int kind, int n) {
    auto digits = std::to_string(n);
    return "00000000-0000-4000-800" + std::to_string(kind) + "-" + std::string(12 - digits.size(), '0') + digits;
}

// The prefix must end inside the open id string; this adds the id, closes the quote and appends
// the name. From 300 with a count of 100 it gives n300 to n399.
std::string list_of(const std::string& item_prefix, int kind, int from, int count) {
    std::string out = "[";
    for (int i = from; i < from + count; ++i)
        out += (i > from ? "," : "") + item_prefix + uuid(kind, i) + R"(","name":"n)" + std::to_string(i) + "\"}";
    return out + "]";
}

struct SlowChat {
    testing_support::HttpServer server;
    pp::ParlenApi api = pp::parlen_api(server.base_url(), "t");

    SlowChat() {
        server.set_handler([](const testing_support::RecordedRequest& r) {
            std::string body = "[]";
            // Compared whole, so a longer path such as a space's channel list falls through to the
            // empty array.
            if (r.target == "/api/spaces")
                body = list_of(R"({"slug":"s","id":")", 0, 1, 40);
            else if (r.target.starts_with("/api/conversations?page="))
                body = list_of(R"({"kind":"GROUP","id":")", 1, std::stoi(r.target.substr(24)) * 100, 100);
            auto answer = Response::json(200, body);
            answer.head_delay = std::chrono::milliseconds(50);
            return answer;
        });
    }
    ~SlowChat() { server.set_handler({}); }
};

SlowChat& chat() {
    static SlowChat c;
    return c;
}

void BM_ResolveByName(benchmark::State& state) {
    for (auto _ : state) {
        // n5 is the sixth item of page 0.
        auto found = pp::resolve_conversation(chat().api, "n5", false);
        if (!found) state.SkipWithError("the name did not resolve");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ResolveByName)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SameReadsOneAfterAnother(benchmark::State& state) {
    for (auto _ : state) {
        // 1 read of the spaces, 40 of channels and 9 pages make the 50 reads, at least 2.5 s a
        // pass.
        auto spaces = pp::get_spaces(chat().api);
        for (int i = 1; i <= 40; ++i)
            benchmark::DoNotOptimize(pp::get_space_channels(chat().api, uuid(0, i)));
        for (std::uint64_t p = 0; p < 9; ++p)
            benchmark::DoNotOptimize(pp::get_conversations_page(chat().api, p));
        benchmark::DoNotOptimize(spaces);
    }
}
BENCHMARK(BM_SameReadsOneAfterAnother)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // At 0.4 a lookup may take about 1 s against those 2.5 s.
    return bench_support::run_with_ratios(argc, argv, {{"BM_ResolveByName", "BM_SameReadsOneAfterAnother", 0.4}});
}
