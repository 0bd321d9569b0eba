// Claude Code transcripts through the tail, the summary and the item buffer,
// in MB/s. The file grows pass by pass as it would while a session runs.
// Usage: transcript_bench --write FILE MB   writes a synthetic transcript
//        transcript_bench FILE              follows it and prints the rates
// transcript_vs_jq.sh runs both beside `jq -c .` over the same file.

#include "agents/claude/transcript_items.hpp"
#include "agents/claude/transcript_summary.hpp"
#include "agents/claude/transcript_tail.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tallowin::claude;

// Either writes a synthetic transcript or measures three growing stages over an existing one: the
// tail alone, with the summary, and with summary and items. `rate` gives each stage a new
// `TranscriptTail` and lets it see the file in steps, so every stage starts again at the first
// byte. The stages leave their results in variables of `main`, which prints the counts beside the
// speeds. A synthetic round is four lines: a prompt, an assistant message with two tool calls,
// their results and a further assistant line with an edit.
std::string synthetic_round(int i) {
    const std::string n = std::to_string(i);
    const std::string ts = "\"timestamp\":\"2026-12-19T10:00:00.000Z\"";
    std::string out;
    out += "{\"type\":\"user\",\"uuid\":\"u" + n + "\"," + ts +
           ",\"message\":{\"role\":\"user\",\"content\":\"please fix the failing test number " + n + "\"}}\n";
    out += "{\"type\":\"assistant\",\"uuid\":\"a" + n + "\"," + ts + ",\"message\":{\"id\":\"msg_" + n +
           "\",\"model\":\"claude-x\",\"usage\":{\"output_tokens\":120},\"content\":[{\"type\":\"thinking\","
           "\"thinking\":\"Look at the test first.\"},{\"type\":\"text\",\"text\":\"I will read the test and run "
           "it.\"},{\"type\":\"tool_use\",\"id\":\"toolu_r" +
           n +
           "\",\"name\":\"Read\",\"input\":{\"file_path\":"
           "\"/work/src/app/tests/app_test.cpp\"}},{\"type\":\"tool_use\",\"id\":\"toolu_b" +
           n +
           "\",\"name\":"
           "\"Bash\",\"input\":{\"command\":\"cd build && ctest -R app && git commit -am 'fix " +
           n +
           "'\","
           "\"description\":\"Run the tests\"}}]}}\n";
    // The 40,000-byte result makes up nearly the whole round of about 41 KB, so a 1 MB file takes
    // about 25 rounds.
    out += "{\"type\":\"user\",\"uuid\":\"r" + n + "\"," + ts +
           ",\"message\":{\"content\":[{\"type\":\"tool_result\","
           "\"tool_use_id\":\"toolu_r" +
           n + "\",\"content\":\"" + std::string(40'000, 'x') +
           "\"},{\"type\":"
           "\"tool_result\",\"tool_use_id\":\"toolu_b" +
           n +
           "\",\"content\":[{\"type\":\"text\",\"text\":\"100% tests "
           "passed\"}]}]}}\n";
    // Carries the same message id as the assistant line above with a higher token count, 180 after
    // 120. A reader that simply added both would count 300 for one message.
    out += "{\"type\":\"assistant\",\"uuid\":\"e" + n + "\"," + ts + ",\"message\":{\"id\":\"msg_" + n +
           "\",\"usage\":{\"output_tokens\":180},\"content\":[{\"type\":\"tool_use\",\"id\":\"toolu_e" + n +
           "\",\"name\":\"Edit\",\"input\":{\"file_path\":\"/work/src/app/app.cpp\",\"old_string\":\"int x = 1;\","
           "\"new_string\":\"int x = 2;\"}}]}}\n";
    return out;
}

// Writes whole rounds until the target is reached, so the file ends with a complete line and may
// run past the target by less than one round. A megabyte is 1,000,000 bytes here, as in `rate`.
int write_file(const char* path, long mb) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint64_t target = static_cast<std::uint64_t>(mb) * 1'000'000;
    std::uint64_t written = 0;
    for (int i = 0; written < target; ++i) {
        const std::string round = synthetic_round(i);
        out << round;
        written += round.size();
    }
    // A stream stays failed after a failed write, so one test here covers the writes the loop has
    // seen fail.
    return out ? 0 : 1;
}

template <class Pass> double rate(const std::filesystem::path& path, std::uint64_t size, Pass&& pass) {
    constexpr std::uint64_t kStep = 4'000'000; // bytes appended between two passes
    TranscriptTail tail;
    const auto start = std::chrono::steady_clock::now();
    // The size is tested after the pass, so the last, shorter step is read too: a 10 MB file is
    // seen at 4, 8 and 10 MB. An empty file gets a single pass at size 0.
    for (std::uint64_t seen = std::min<std::uint64_t>(kStep, size);; seen = std::min(size, seen + kStep)) {
        pass(tail, path, seen);
        if (seen == size) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate below counts the full size, so it only means something if the tail consumed every
    // byte.
    if (tail.offset != size)
        std::fprintf(stderr, "the tail stopped at %llu\n", static_cast<unsigned long long>(tail.offset));
    return static_cast<double>(size) / 1e6 / seconds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write") return write_file(argv[2], std::atol(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: transcript_bench --write FILE MB | transcript_bench FILE\n");
        return 2;
    }
    const std::filesystem::path path = argv[1];
    // Read once, so all three stages cover the same bytes even if the file grows meanwhile.
    const std::uint64_t size = std::filesystem::file_size(path);
    std::uint64_t lines = 0;
    const double tail_only = rate(path, size, [&](TranscriptTail& tail, const auto& p, std::uint64_t seen) {
        tail.advance(
            p, seen,
            [&](std::string_view block) {
                // Counting newlines makes the tail-only stage look through each block it is
                // handed, and supplies the line count printed at the end.
                lines += static_cast<std::uint64_t>(std::count(block.begin(), block.end(), '\n'));
            },
            nullptr, nullptr);
    });
    TranscriptSummary summary;
    const double with_summary = rate(path, size, [&](TranscriptTail& tail, const auto& p, std::uint64_t seen) {
        tail.advance(
            p, seen, [&](std::string_view block) { feed_summary(summary, block); }, &summary, nullptr);
    });
    // A second summary, because the first has already taken in the whole file; feeding it again
    // would mix two readings in the printed commits and tokens.
    TranscriptSummary summary2;
    TranscriptItems items = TranscriptItems::for_session("bench", {});
    std::uint64_t events = 0;
    const double with_items = rate(path, size, [&](TranscriptTail& tail, const auto& p, std::uint64_t seen) {
        tail.advance(
            p, seen, [&](std::string_view block) { feed_summary_and_items(summary2, items, block); }, &summary2,
            &items);
        // Taken within the timed pass, so handing the events on is part of the rate and they do
        // not pile up until the end.
        events += items.take().size();
    });
    std::printf("%llu lines, %.0f MB; commits %u, output tokens %llu, %llu events handed on\n",
                static_cast<unsigned long long>(lines), static_cast<double>(size) / 1e6, summary2.commits,
                static_cast<unsigned long long>(summary2.output_tokens), static_cast<unsigned long long>(events));
    std::printf("tail %.0f MB/s\ntail+summary %.0f MB/s\ntail+summary+items %.0f MB/s\n", tail_only, with_summary,
                with_items);
    return 0;
}
