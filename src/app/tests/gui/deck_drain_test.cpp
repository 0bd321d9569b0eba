// A tile in the tray keeps draining its shell's output: a flood in a
// minimized tile runs to its end and the program's memory does not follow it.

#include "app/tests/gui/app_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tallowin::app::testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// This process's resident set in KiB, from /proc/self/status.
long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The second flood's size in MiB: TALLOWIN_FLOOD_MB, else 16. A pseudo-terminal
// carries a few MB/s on a small virtual machine, so the default keeps the run
// short; TALLOWIN_FLOOD_MB=200 runs the full `yes | head -c 200M`. How fast a
// minimized tile drains is bench/app/minimized_drain_bench.cpp's to say.
long flood_mib() {
    const char* v = std::getenv("TALLOWIN_FLOOD_MB");
    const long n = v ? std::atol(v) : 0;
    return n > 0 ? n : 16;
}

struct Flood {
    bool finished = false;
    long peak_kib = 0;
};

// Runs `yes | head -c <mib>M` in the tab, a MiB at a time, and frames until it
// is done. The shell counts the MiB it has written in `<marker>.mib`: the
// ceiling is on each MiB, so a slow machine takes longer and a stuck drain fails.
Flood flood(Headless& h, TabId id, long mib, const fs::path& marker) {
    const fs::path count = marker.string() + ".mib";
    h.app->tab_deck.find_tab(id)->terminal()->write("i=0; while [ $i -lt " + std::to_string(mib) +
                                                    " ]; do yes | head -c 1M; i=$((i+1)); echo $i > " +
                                                    count.string() + "; done; touch " + marker.string() + "\n");
    Flood out{.peak_kib = resident_kib()};
    std::string written;
    auto last_progress = std::chrono::steady_clock::now();
    while (!(out.finished = fs::exists(marker)) &&
           std::chrono::steady_clock::now() - last_progress < std::chrono::seconds(30)) {
        h.frame();
        out.peak_kib = std::max(out.peak_kib, resident_kib());
        if (std::string now = read_text(count); now != written) {
            written = std::move(now);
            last_progress = std::chrono::steady_clock::now();
        }
    }
    return out;
}

TEST(DeckDrain, MinimizedTileDrainsAFloodWithBoundedMemory) {
    Headless h;
    App& app = h.make(h.fakes());
    h.frame();
    app.new_shell_tab();
    h.frame();
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    const TabId flooded = app.tab_deck.tabs().back().id;
    app.minimize_tile(flooded);
    h.frame();
    ASSERT_FALSE(app.tab_deck.deck().locate(flooded)) << "the tile went into the tray";
    ASSERT_NE(app.tab_deck.active_id(), flooded);

    // The first flood fills the grid and its scrollback; after it the
    // memory must stay flat however much more comes.
    ASSERT_TRUE(flood(h, flooded, 8, h.dir / "first").finished) << "the first flood did not finish";
    const long filled = resident_kib();
    const long mib = flood_mib();
    const Flood second = flood(h, flooded, mib, h.dir / "second");
    ASSERT_TRUE(second.finished) << "yes | head -c " << mib << "M did not finish in a minimized tile";
    EXPECT_FALSE(app.tab_deck.deck().locate(flooded)) << "the tile stayed in the tray";
    EXPECT_LT(second.peak_kib - filled, 4L * 1024)
        << "grew by " << (second.peak_kib - filled) / 1024 << " MiB while " << mib << " MiB went through";
    std::printf("flood: %ld MiB through a minimized tile; resident %ld KiB after the first flood, peak %ld KiB\n", mib,
                filled, second.peak_kib);
}

} // namespace
} // namespace tallowin::app::testing
