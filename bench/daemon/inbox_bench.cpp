// The Daemon's inbox, each part beside a yardstick run in the same process:
// the trigger scanner's rules over a million tile events should cost a few
// µs each, against tab::output_summary of the same chunks; one chat-log
// append (open, write, close) should stay under 0.2 ms, against a plain
// write(2) of the same line; replaying a 100,000-line schedule.jsonl, against
// `jq -c .` over the same file.
#include "daemon/memory/chat_log.hpp"
#include "daemon/tools/schedule.hpp"
#include "daemon/tools/trigger.hpp"
#include "pty/output_scan.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

using namespace tallowin::daemon;

constexpr std::size_t kEvents = 1'000'000;

// A fixed pool of 1,000 chunks, built on first use and cycled through by both output benchmarks.
// The shape comes from i % 5 and a tail of x's from i % 200, so chunk 7 is the compiler error
// followed by seven x's. Because 5 divides 200, chunk 207 is the same text again: 200 different
// chunks, five times each.
const std::vector<std::string>& chunks() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        const char* shapes[] = {"\x1b[32mCompiling crate v0.1.0\x1b[0m\r\n", "test result: ok. 42 passed\n",
                                "error[E0308]: mismatched types\n  --> src/main.rs:4:5\n", "$ ls -la\n",
                                "warning: unused variable `x`\n"};
        for (std::size_t i = 0; i < 1000; ++i) out.emplace_back(shapes[i % 5] + std::string(i % 200, 'x'));
        return out;
    }();
    return all;
}

void ScannerRules(benchmark::State& state) {
    const auto& all = chunks();
    std::vector<std::string> previews;
    // Summaries are made before the timed loop, so it measures the rules alone; making them is
    // what the yardstick below times.
    for (const auto& c : all) previews.push_back(tallowin::tab::output_summary(c));
    TriggerRules rules;
    Instant now{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < kEvents; ++i) {
            // Time is simulated and advances 7 ms per event, so a pass of a million events covers
            // 7,000 seconds, nearly two hours. Both the clock and the rules live outside the loop,
            // so time keeps moving forward from one pass to the next.
            now += std::chrono::milliseconds(7);
            const auto& p = previews[i % previews.size()];
            // There is one preview per chunk, so both indexes agree and each preview goes with the
            // byte count of its own chunk.
            benchmark::DoNotOptimize(rules.on_output(p, all[i % all.size()].size(), now));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}
BENCHMARK(ScannerRules)->Unit(benchmark::kMillisecond);

void YardstickOutputSummary(benchmark::State& state) {
    const auto& all = chunks();
    for (auto _ : state)
        for (std::size_t i = 0; i < kEvents; ++i) benchmark::DoNotOptimize(tallowin::tab::output_summary(all[i % all.size()]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}
BENCHMARK(YardstickOutputSummary)->Unit(benchmark::kMillisecond);

ChatMessage bench_message() {
    ChatMessage m;
    m.id = new_uuid_v4();
    // The cast gives a nanosecond time point whatever tick the library's system_clock uses.
    m.at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    m.speaker = Speaker::Daemon;
    m.body = "The build is green again — the flaky test was a race in the fixture.";
    m.trigger = "user";
    return m;
}

// Opening the log and building the message stay outside the timing. The same message is appended
// each time, so the file grows while the line stays the same.
void ChatLogAppend(benchmark::State& state) {
    testing_support::TempDir dir("inbox-bench");
    auto log = *ChatLog::open(dir.path());
    const ChatMessage m = bench_message();
    for (auto _ : state) log->append(m);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ChatLogAppend)->Unit(benchmark::kMicrosecond);

void YardstickPlainWrite(benchmark::State& state) {
    testing_support::TempDir dir("inbox-bench-write");
    // The line is serialized once up front, and the descriptor stays open for the whole run, so
    // the loop pays for the write alone.
    const std::string line = *chat_line(bench_message()) + "\n";
    const int fd = ::open((dir / "plain.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(YardstickPlainWrite)->Unit(benchmark::kMicrosecond);

// Writes the log in its constructor: 50,000 entries with two lines each make the 100,000 lines.
// The stream is local to the constructor, so it is flushed and closed before a benchmark reads the
// file.
struct ScheduleFile {
    testing_support::TempDir dir{"inbox-bench-schedule"};
    ScheduleFile() {
        std::ofstream out(dir / "schedule.jsonl");
        const auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        for (int i = 0; i < 50'000; ++i) {
            ScheduleEntry e{new_uuid_v4(), t, t, "note", ScheduleKind{ScheduleKind::Reminder{"stretch"}}, std::nullopt,
                            false};
            out << LogEntry{LogEntry::Add{e}}.serialize() << '\n';
            // Follows the Add line of the same id, so a replay meets the entry before the record
            // that it fired.
            out << LogEntry{LogEntry::Fired{e.id, t}}.serialize() << '\n';
        }
    }
};

// Built once and shared by the replay and the jq yardstick, so both read the same file; neither
// may modify it.
ScheduleFile& schedule_file() {
    static ScheduleFile file;
    return file;
}

void ScheduleReplay(benchmark::State& state) {
    auto& file = schedule_file();
    for (auto _ : state) {
        // Open shortens a log that is mostly tombstones; replay a fresh copy each time.
        state.PauseTiming();
        testing_support::TempDir copy("inbox-bench-replay");
        std::filesystem::copy_file(file.dir / "schedule.jsonl", copy / "schedule.jsonl");
        state.ResumeTiming();
        // The result is a temporary destroyed at the end of this statement, before the copied
        // folder goes out of scope.
        benchmark::DoNotOptimize(Schedule::open(copy.path()));
    }
}
BENCHMARK(ScheduleReplay)->Unit(benchmark::kMillisecond);

void YardstickJq(benchmark::State& state) {
    auto& file = schedule_file();
    // Timing includes starting a shell and jq. Compare wall time, since the CPU time of the child
    // process is not charged to the benchmark thread.
    const std::string command = "jq -c . '" + (file.dir / "schedule.jsonl").string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("jq is missing: run scripts/setup");
}
BENCHMARK(YardstickJq)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
