// The local kestrin source, each cost beside its yardstick in the same run:
// - a burst of 1,000 writes to a watched kestrin's manifest, in a listed
//   folder: how many reloads and rescans it gives (aim: one each) and how
//   long after the last write the reload comes, beside writing the burst;
// - scanning 200 kestrin folders beside a plain recursive walk of the tree;
// - the CPU time the quiet watcher takes over 5 s (aim: none; it blocks).

#include "kestrin/source/local.hpp"

#include "base/log.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

namespace {

using namespace tallowin::kestrin::source;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kModule("\0asm\x01\0\0\0", 8);

std::string manifest(int n, int version = 0) {
    return fmt::format(R"({{"slug":"k{}","version":"1.0.{}","title":"Kestrin {}"}})", n, version, n);
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double process_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Running {
    base::ChannelPtr<SourceMessage> inbox = base::make_channel<SourceMessage>(kSourceChannelCapacity);
    base::ChannelPtr<SourceEvent> events = base::make_channel<SourceEvent>(kSourceChannelCapacity);
    Running() {
        if (spawn_local_sources(inbox, events, {})) std::abort();
    }
    ~Running() { (void)inbox->send(SourceCommand{Stop{}}); }
};

void burst(const testing_support::TempDir& dir) {
    dir.write("g/app/kestrin.json", manifest(0));
    dir.write("g/app/k0.wasm", kModule);
    const WatchKey key{.folder = fs::canonical(dir / "g/app"), .module = std::nullopt};
    Running source;
    (void)source.inbox->send(SourceCommand{SetFolders{{fs::canonical(dir / "g")}}});
    (void)source.inbox->send(SourceCommand{SetWatched{{key}}});
    (void)source.inbox->send(SourceCommand{Load{key}});
    for (int seen = 0; seen < 2;)
        if (source.events->recv_for(30s)) ++seen;
    std::this_thread::sleep_for(1100ms); // past the spacing after that load

    const auto start = Clock::now();
    for (int i = 1; i <= 1000; ++i) std::ofstream(dir / "g/app/kestrin.json") << manifest(0, i);
    const double write_ms = ms_since(start);
    const auto written = Clock::now();
    int reloads = 0, rescans = 0;
    double settled_ms = 0;
    // Whatever comes within two seconds of the last write belongs to the burst.
    while (auto event = source.events->recv_for(2s)) {
        if (std::holds_alternative<Built>(*event)) ++reloads;
        else ++rescans;
        settled_ms = ms_since(written);
    }
    fmt::print("1,000 writes to kestrin.json     {:8.1f} ms to write\n", write_ms);
    fmt::print("  gave {} reload(s), {} rescan(s) (aim 1, 1); the last {:.1f} ms after the last write (settle 150 ms)\n",
               reloads, rescans, settled_ms);
}

void scan_walk(const testing_support::TempDir& dir) {
    for (int i = 0; i < 200; ++i) {
        dir.write(fmt::format("many/k{:03}/kestrin.json", i), manifest(i));
        dir.write(fmt::format("many/k{:03}/k{}.wasm", i, i), kModule);
        dir.write(fmt::format("many/k{:03}/assets/logo.png", i), "png");
    }
    const std::vector<fs::path> folders{dir / "many"};
    const auto best = [](auto run) {
        double best_ms = 1e300;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            run();
            best_ms = std::min(best_ms, ms_since(start));
        }
        return best_ms;
    };
    const double scan_ms = best([&] {
        if (scan(folders).size() != 200) std::abort();
    });
    const double walk_ms = best([&] {
        std::size_t n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "many")) n += entry.is_regular_file() ? 1 : 0;
        if (n != 600) std::abort();
    });
    fmt::print("scan of 200 kestrin folders      {:8.3f} ms\n", scan_ms);
    fmt::print("recursive walk of the same tree  {:8.3f} ms   ratio {:.1f}x\n", walk_ms, scan_ms / walk_ms);
}

void quiet(const testing_support::TempDir& dir) {
    std::vector<WatchKey> keys;
    for (int i = 0; i < 20; ++i) keys.push_back({.folder = dir / fmt::format("many/k{:03}", i), .module = std::nullopt});
    Running source;
    (void)source.inbox->send(SourceCommand{SetFolders{{dir / "many"}}});
    (void)source.inbox->send(SourceCommand{SetWatched{keys}});
    for (const auto& key : keys) (void)source.inbox->send(SourceCommand{Load{key}});
    for (int seen = 0; seen < 21;)
        if (source.events->recv_for(30s)) ++seen;
    // The syncs after the last load finish first.
    std::this_thread::sleep_for(1s);
    const double before = process_cpu_ms();
    std::this_thread::sleep_for(5s);
    fmt::print("quiet watcher over 5 s           {:8.3f} ms of CPU (aim 0; 20 kestrins, 200 folders listed)\n",
               process_cpu_ms() - before);
}

} // namespace

int main() {
    base::log::set_filter("warn");
    testing_support::TempDir dir("kestrin-source-bench");
    burst(dir);
    scan_walk(dir);
    quiet(dir);
    return 0;
}
