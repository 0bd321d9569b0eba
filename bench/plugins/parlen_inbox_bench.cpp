// The chat inbox against a loopback chat service that answers every request
// after 50 ms (its four reads, one page each; aim: at most 0.4x) beside the
// same four reads sent one after another.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/inbox.hpp"
#include "plugins/parlen/lookups.hpp"
#include "plugins/parlen/mentions.hpp"
#include "testing/http_server.hpp"

#include "../support/ratio.hpp"

#include <chrono>
#include <string>

namespace {

namespace pp = tallowin::plugins::parlen;
using testing_support::Response;

// Runs a loopback chat service that holds back each answer for 50 ms, so the waiting far outweighs
// the work. One benchmark asks for the whole inbox in a single call, the other makes the four
// reads in turn. Both go through one static service and its API object.
struct SlowInbox {
    testing_support::HttpServer server;
    // Declared after the server because its initialiser needs the server's address; members are
    // set up in this order.
    pp::ParlenApi api = pp::parlen_api(server.base_url(), "t");

    SlowInbox() {
        server.set_handler([](const testing_support::RecordedRequest& r) {
            std::string body = "[]";
            // Matched by prefix, so a query after the path still gets a mention. The two counts
            // must match exactly, and other targets, the conversation list among them, get an
            // empty array.
            if (r.target.starts_with("/api/messages/mentions"))
                body = R"([{"messageId":"m","conversationId":"c","senderDisplayName":"Bo","unread":true}])";
            else if (r.target == "/api/threads/unread-count" || r.target == "/api/mailbox/unread")
                body = R"({"count":1})";
            auto answer = Response::json(200, body);
            answer.head_delay = std::chrono::milliseconds(50);
            return answer;
        });
    }
    ~SlowInbox() { server.set_handler({}); }
};

SlowInbox& inbox_service() {
    static SlowInbox service;
    return service;
}

void BM_Inbox(benchmark::State& state) {
    for (auto _ : state) {
        auto answer = pp::inbox(inbox_service().api, 10);
        if (!answer) state.SkipWithError("the inbox failed");
        benchmark::DoNotOptimize(answer);
    }
}
// Waiting uses no CPU, so only real time shows the delay. The count is fixed because one pass is
// already long.
BENCHMARK(BM_Inbox)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SameReadsOneAfterAnother(benchmark::State& state) {
    for (auto _ : state) {
        const auto& api = inbox_service().api;
        // Each call returns before the next starts, so a pass takes at least 4 × 50 = 200 ms.
        benchmark::DoNotOptimize(pp::fetch_mentions(api));
        benchmark::DoNotOptimize(pp::list_all_conversations(api));
        benchmark::DoNotOptimize(pp::thread_list_unread(api));
        benchmark::DoNotOptimize(pp::mailbox_unread(api));
    }
}
BENCHMARK(BM_SameReadsOneAfterAnother)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // At 0.4 the inbox may take about 80 ms against 200, which is out of reach if even two of the
    // reads wait for each other.
    return bench_support::run_with_ratios(argc, argv, {{"BM_Inbox", "BM_SameReadsOneAfterAnother", 0.4}});
}
