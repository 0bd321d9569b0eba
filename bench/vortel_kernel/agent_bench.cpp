// Reading agent runs inside a machine against doing it by hand, pair by pair
// in the same process:
// - the last 100 events of a 100 MiB log through the run store vs pread() of
//   the log's last 256 KiB (aim 3x);
// - the kernel's JSON reader over 10,000 run.json texts vs nlohmann::json (aim 1.5x).

#include "../support/ratio.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/agent/store.hpp"
#include "vortel-kernel/json.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using vortel_kernel::Vfs;

// Writes one event log twice, through a Vfs and as a plain file, and times reading its end from
// each. The log is built by whichever benchmark asks for it first, before its loop starts, and is
// then shared. A second pair parses the same run records with two JSON readers. In main, each pair
// gets its own allowed ratio.
constexpr std::uint64_t kLogBytes = 100ULL << 20;
constexpr std::string_view kBenchRun = "r00000000beef";
constexpr std::size_t kTailRead = 256 << 10;
constexpr int kRecords = 10000;

// One line of the log. With a six-digit number it is 174 bytes long, so the last 100 events take
// about 17 KB, well within the 256 KiB tail.
std::string bench_event(std::uint64_t seq) {
    return fmt::format(R"({{"seq":{},"kind":"tool","tool":"shell","text":"{}"}})", seq, std::string(120, 'e')) + "\n";
}

// The log, written once, in the store and in a plain file beside it.
struct BigLog {
    std::shared_ptr<zemlar_workload::FileDisk> disk = *zemlar_workload::FileDisk::open(std::nullopt, 2 * kLogBytes);
    std::optional<Vfs> vfs;
    std::optional<testing_support::TempDir> dir;
    fs::path plain;
    // Number of the newest event. It is raised before use, so the first event is number 1.
    std::uint64_t last = 0;

    BigLog() {
        auto opened = Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 1);
        vfs.emplace(std::move(opened->vfs));
        const auto path = fmt::format("{}/{}/events.jsonl", vortel_kernel::kRunsFolder, kBenchRun);
        (void)vfs->make_dirs("/", fmt::format("{}/{}", vortel_kernel::kRunsFolder, kBenchRun), 1);
        // Done before the temporary folder is made, so that the setting can count there. The final
        // 0 leaves a TMPDIR that is already set as it is.
        if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
        dir.emplace("agent-bench");
        plain = *dir / "events.jsonl";
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string piece;
        std::uint64_t written = 0;
        // Pieces are filled with whole events until they reach 1 MiB, so no event is split between
        // writes and the log ends slightly above 100 MiB.
        while (written < kLogBytes) {
            piece.clear();
            while (piece.size() < (1 << 20)) piece += bench_event(++last);
            if (auto added = vfs->write_at("/", path, written, vortel_kernel::to_bytes(piece), 1,
                                          vortel_kernel::kMaxFileBytes); !added) {
                fmt::print(stderr, "the log could not be written: {}\n", added.error().text());
                // Without the full log neither reading benchmark has anything to measure, so the
                // run stops here.
                std::abort();
            }
            (void)::write(fd, piece.data(), piece.size());
            // Also the offset of the next write into the store, so pieces follow each other
            // without gaps.
            written += piece.size();
        }
        ::close(fd);
    }
};

BigLog& big_log() {
    static BigLog log;
    return log;
}

void BM_EventsSinceLast100(benchmark::State& state) {
    auto& log = big_log();
    vortel_kernel::AgentStore store(*log.vfs);
    for (auto _ : state) {
        // Asks for what follows last - 100: if last were 600000, that would be events 599901 to
        // 600000.
        const auto page = store.events_since(kBenchRun, log.last - 100, vortel_kernel::kEventPageBudget);
        // A page that stops early would make the read look cheaper than it is, so the benchmark
        // reports an error instead. An empty page.last also counts as a mismatch and is printed as
        // 0.
        if (page.last != log.last) {
            state.SkipWithError(fmt::format("the page ended at {} of {}", page.last.value_or(0), log.last).c_str());
            break;
        }
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_EventsSinceLast100)->Unit(benchmark::kMicrosecond);

void BM_PreadLast256KiB(benchmark::State& state) {
    auto& log = big_log();
    const int fd = ::open(log.plain.c_str(), O_RDONLY);
    const auto size = static_cast<off_t>(fs::file_size(log.plain));
    for (auto _ : state) {
        // Allocated and zeroed anew in each turn, so the yardstick includes the cost of a fresh
        // buffer.
        std::vector<char> out(kTailRead);
        // The log is far longer than the tail, so this offset cannot become negative.
        benchmark::DoNotOptimize(::pread(fd, out.data(), kTailRead, size - static_cast<off_t>(kTailRead)));
    }
    ::close(fd);
}
BENCHMARK(BM_PreadLast256KiB)->Unit(benchmark::kMicrosecond);

std::vector<std::string> run_texts() {
    std::vector<std::string> texts;
    for (int i = 0; i < kRecords; ++i)
        texts.push_back(fmt::format(
            R"({{"schema":1,"id":"r{:012x}","state":"completed","as":"agent","name":"helper-{}","tools":["shell","read_file"],)"
            R"("cwd":"/home/ann/work","home":"/home/ann","native":false,"model":"m-large","context_len":200000,)"
            R"("goal":"Tidy the notes folder and write a summary of what changed \u00e9","max_steps":50,"steps":{},)"
            R"("tokens_in":{},"tokens_out":{},"started_at":1700000000{},"order":"{}","next_seq":{}}})",
            i, i % 9, i % 50, i * 31, i * 7, i % 1000, i, i + 1));
    return texts;
}

void BM_KernelJsonRunRecords(benchmark::State& state) {
    const auto texts = run_texts();
    // One turn parses all 10,000 texts, so the reported time is for the whole batch.
    for (auto _ : state)
        for (const auto& text : texts) benchmark::DoNotOptimize(vortel_kernel::json::parse(text));
}
BENCHMARK(BM_KernelJsonRunRecords)->Unit(benchmark::kMillisecond);

void BM_NlohmannRunRecords(benchmark::State& state) {
    const auto texts = run_texts();
    for (auto _ : state)
        for (const auto& text : texts) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_NlohmannRunRecords)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_EventsSinceLast100", "BM_PreadLast256KiB", 3.0},
                                           {"BM_KernelJsonRunRecords", "BM_NlohmannRunRecords", 1.5}});
}
