// A chat reply of 1,000 conversations (about 1 MB) read into records (aim: at
// most 1.5x) beside nlohmann::json parsing the same bytes into its document.

#include "plugins/parlen/records.hpp"

#include "../support/ratio.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace {

namespace pp = tallowin::plugins::parlen;

// Builds one JSON array of 1,000 chat conversations and times two readers on it: the plug-in's
// own, which fills typed records, and nlohmann's general parser. Both get the same static string,
// so their times and byte rates compare directly. The records mix escapes, nulls, numbers, flags,
// two time formats and a nested object.
const std::string& reply() {
    static const std::string text = [] {
        std::string out = "[";
        for (int i = 0; i < 1'000; ++i) {
            if (i) out += ',';
            // Padded with zeros to the 12 digits of an id's last group: 42 becomes 000000000042,
            // so each id is distinct and of full length.
            const auto n = std::to_string(i);
            out += R"({"id":"6f1c2b7a-11aa-4a2b-9c3d-)" + std::string(12 - n.size(), '0') + n +
                   R"(","kind":"CHANNEL","spaceId":"a1b2c3d4-0000-4000-8000-00000000000e","name":"channel )" + n +
                   R"(","slug":"channel-)" + n + R"(","topic":"What the team talks about \u00e9 this week",)" +
                   R"("archived":false,"visibility":"PUBLIC","lastMessageAt":"2026-03-01T07:15:00.250+02:00",)" +
                   R"("lastMessageId":"7a1c2b7a-11aa-4a2b-9c3d-0123456789ab","lastMessagePreview":")" +
                   std::string(560, 'p') + R"(","lastMessageSenderName":"Ana Lima","messageCount":)" +
                   std::to_string(i * 37) + R"(,"participantCount":12,"myUnreadCount":)" + std::to_string(i % 5) +
                   R"(,"counterpartIdentityId":null,"counterpartDisplayName":null,)" +
                   R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2026-03-01T07:15:00Z","joined":true,)" +
                   R"("myNotificationPreference":"ALL","myMutedUntil":null,"extra":{"pinned":[1,2,3]}})";
        }
        return out + "]";
    }();
    return text;
}

void BM_ReadConversations(benchmark::State& state) {
    for (auto _ : state) {
        auto list = pp::read_conversations(reply());
        // The count is checked as well as success, since a reader that dropped records would look
        // faster than it is.
        if (!list || !*list || (*list)->size() != 1'000) state.SkipWithError("the reply did not read");
        benchmark::DoNotOptimize(list);
    }
    // Bytes over all passes, which lets the report show a rate beside the time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ReadConversations)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(reply()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The last number is the largest ratio aimed at: if parsing takes 4 ms, reading may take 6.
    return bench_support::run_with_ratios(argc, argv, {{"BM_ReadConversations", "BM_NlohmannParse", 1.5}});
}
