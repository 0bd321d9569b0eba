// Starting the Daemon on a lived-in folder (a 200-line chat, a 1,000-line
// schedule) beside the yardstick of reading and splitting the same two files;
// recording one chat line beside a plain write(2) of it (aim: ≤ 0.2 ms).
#include "base/files.hpp"
#include "base/log.hpp"
#include "daemon/daemon.hpp"
#include "daemon/tools/schedule.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <ranges>
#include <string>

namespace {

using namespace tallowin::daemon;

// A data folder filled once per benchmark, before its timed loop. Both members are initialised
// before the constructor body runs, so the body can use dir to set the paths in config.
struct Folder {
    Folder() {
        config.enabled = true;
        config.data_dir = dir.path() / "daemon";
        config.daemon_md_path = dir.path() / "daemon.md";
        (void)base::create_private_folders(config.data_dir);
        ChatLog log(config.data_dir / "chat.jsonl");
        // Goes through ChatLog itself, so the file has the form that the Daemon writes.
        for (int i = 0; i < 200; ++i) log.append(new_line(Speaker::User, "line " + std::to_string(i)));
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        for (int i = 0; i < 1000; ++i) {
            // Each entry gets its own id and a time one hour ahead of now. Entries are appended
            // one at a time as Add records, giving 1,000 lines.
            ScheduleEntry e{new_uuid_v4(), now + std::chrono::hours(1), now, "note", ScheduleKind{ScheduleKind::Reminder{"x"}},
                            std::nullopt, true};
            (void)append_log_entry(config.data_dir / "schedule.jsonl", LogEntry{LogEntry::Add{e}});
        }
    }
    StartOptions options() const {
        StartOptions o;
        // The lambda holds its own copy of config, so the options don't refer back to the Folder
        // they came from.
        o.load_config = [c = config] { return c; };
        // The AI settings are made in memory, which keeps the reading of a settings file out of
        // the start time.
        o.load_ai = [] {
            tallowin::ai::AiSettings ai;
            ai.provider.provider = "anthropic";
            ai.provider.anthropic_api_key = "";
            ai.role(tallowin::ai::AiRole::Gate) = {"none", {}, {}};
            return ai;
        };
        return o;
    }
    testing_support::TempDir dir{"start-bench"};
    DaemonConfig config;
};

void Start(benchmark::State& state) {
    // Keeps log lines below error level from adding to the measured time.
    base::log::set_filter("error");
    Folder f;
    // All iterations start on the same folder. The options are built inside the timed statement,
    // and the result is destroyed at its end, so both are part of the figure.
    for (auto _ : state) benchmark::DoNotOptimize(Daemon::start([] {}, f.options()));
}
BENCHMARK(Start)->Unit(benchmark::kMillisecond);

void ReadAndSplitYardstick(benchmark::State& state) {
    Folder f;
    for (auto _ : state) {
        for (const char* name : {"chat.jsonl", "schedule.jsonl"}) {
            auto text = base::read_file(f.config.data_dir / name);
            std::size_t lines = 0;
            // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last newline;
            // skipping empty pieces makes the count 2, the number of lines.
            for (auto line : std::views::split(*text, '\n')) lines += !line.empty();
            benchmark::DoNotOptimize(lines);
        }
    }
}
BENCHMARK(ReadAndSplitYardstick)->Unit(benchmark::kMillisecond);

void RecordChat(benchmark::State& state) {
    base::log::set_filter("error");
    Folder f;
    // Started once, outside the loop, so the figure covers only making a line and recording it.
    auto d = Daemon::start([] {}, f.options());
    for (auto _ : state) d->record_chat(new_line(Speaker::User, "a typical line of chat"));
}
BENCHMARK(RecordChat)->Unit(benchmark::kMicrosecond);

void PlainWriteYardstick(benchmark::State& state) {
    Folder f;
    // Encoded once before the loop, so the yardstick pays for no JSON work, only for the system
    // calls.
    const std::string line = *chat_line(new_line(Speaker::User, "a typical line of chat")) + "\n";
    const auto path = f.dir.path() / "plain.jsonl";
    for (auto _ : state) {
        // Opening and closing are timed with the write. O_APPEND puts each line at the end of the
        // file, and the file is created readable and writable by its owner alone.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::close(fd);
    }
}
BENCHMARK(PlainWriteYardstick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
