// The answer of a page of 100 messages of 20 KB each (aim: under 2 ms, at
// most 1.5x) beside folding the same 100 bodies onto one line each.

#include "plugins/parlen/messages.hpp"
#include "plugins/util/text.hpp"

#include "../support/ratio.hpp"

#include <string>
#include <vector>

namespace {

namespace pp = tallowin::plugins::parlen;

// Builds a page of 100 long messages once and times two uses of it: making the full answer to a
// read, and only folding each body onto one line. The second is part of the kind of work the first
// has to do, so the ratio shows what the rest of the answer adds. Both only read the shared page.
const std::vector<pp::Message>& page() {
    static const std::vector<pp::Message> messages = [] {
        std::vector<pp::Message> out;
        for (int i = 0; i < 100; ++i) {
            pp::Message m;
            const auto n = std::to_string(i);
            m.id = "7a1c2b7a-11aa-4a2b-9c3d-" + std::string(12 - n.size(), '0') + n;
            m.sender_kind = "HUMAN";
            m.sender_display_name = "Ana Lima";
            // Minutes wrap at 60, so messages 15 and 75 both get 07:15; the ids stay distinct.
            m.created_at = "2026-03-01T07:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00Z";
            std::string body;
            // Each round adds a two-byte letter, a double space and a line break, so folding has
            // work all through the body. A round is 31 bytes for a one-digit n and 32 for two
            // digits, so bodies end at 20,026 or exactly 20,000 bytes.
            while (body.size() < 20'000)
                body += "A word \u00e9 and  another,\nline " + n + " ";
            m.body_text = std::move(body);
            m.thread_count = i % 3;
            m.reactions = {{"\U0001F44D", 3}};
            out.push_back(std::move(m));
        }
        return out;
    }();
    return messages;
}

void BM_Read(benchmark::State& state) {
    // Made once outside the loop, so only the answer is timed.
    const pp::ResolvedConversation conversation{
        pp::Conversation{.id = "6f1c2b7a-11aa-4a2b-9c3d-0123456789ab", .kind = "CHANNEL", .name = "general"},
        std::nullopt, std::nullopt};
    for (auto _ : state)
        benchmark::DoNotOptimize(pp::read(conversation, page(), 100, std::nullopt));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_OneLine(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& m : page())
            benchmark::DoNotOptimize(tallowin::plugins::util::one_line(m.body_text, 280));
}
BENCHMARK(BM_OneLine)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::run_with_ratios(argc, argv, {{"BM_Read", "BM_OneLine", 1.5}}); }
