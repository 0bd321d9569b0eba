// The kill -9 storm through the real program: tallowin started in a fresh
// home on the current X display, its built-in machine made from the palette
// once and brought back by the session at every later start, lines typed into
// the machine's tile with xdotool and acknowledged when the log says echo ran,
// the program killed at random moments and started again. Every line
// acknowledged a second or more before a kill must be on the disk after it.
// Exits 1 on any fault.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/ci/bench/machines/window_kill_storm
//       build/ci/src/tallowin [kills] [longest life in ms] [seed]

#include "machines/tests/storm/kill_storm.hpp"

#include "../support/child.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace tallowin::machines::storm;
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run_out(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

void xdotool(const std::string& words) { (void)std::system(("xdotool " + words + " > /dev/null 2>&1").c_str()); }

template <class Pred> bool wait_for(Pred pred, std::chrono::milliseconds most = 30s) {
    const auto end = Clock::now() + most;
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

constexpr std::string_view kRuns = "machine lab :: runs the built-in machine";
constexpr std::string_view kEchoRan = "a machine ran a program from its own disk program=echo ";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fputs("usage (on an X display): window_kill_storm <tallowin> [kills] [longest life in ms] [seed]\n",
                   stderr);
        return 2;
    }
    const std::string binary = argv[1];
    const int kills = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::chrono::milliseconds longest(argc > 3 ? std::atoi(argv[3]) : 4000);
    const std::uint32_t seed =
        argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    const auto draw = [&](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    fmt::print("seed {}, {} kills, lives of up to {} ms after the machine runs\n", seed, kills, longest.count());
    std::fflush(stdout);

    const testing_support::TempDir home("window-kill-storm");
    fs::create_directories(home / "config/tallowin");
    std::ofstream(home / "config/tallowin/config.toml")
        << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n";
    ::setenv("TALLOWIN_HOME", home.path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("TALLOWIN_LOG", "info,zemlar_workload=debug", 1);
    const fs::path machines = home / "data/tallowin/machines", log = home / "log";

    StormFigures figures;
    std::vector<std::string> kept;
    int next = 0;
    const auto started = Clock::now();
    for (int life = 0; life < kills; ++life) {
        const bool idle_life = life % 4 == 3;
        const int stop_after = idle_life ? static_cast<int>(draw(1, 3)) : -1;
        const pid_t pid = tallowin::bench::spawn({binary}, log);
        std::string window;
        if (!wait_for([&] { return !(window = run_out("xdotool search --name '^tallowin$' | head -1")).empty(); })) {
            figures.faults.push_back(fmt::format("life {}: no window came:\n{}", life, read_text(log)));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        if (life == 0) {
            // Palette → "New local machine" → lab, as a user makes it; blanks first, as the field trims them.
            std::this_thread::sleep_for(1s);
            xdotool("windowfocus --sync " + window + " key ctrl+shift+k");
            xdotool("windowfocus --sync " + window + " type --delay 5 'New local machine'");
            xdotool("windowfocus --sync " + window + " key Return");
            std::this_thread::sleep_for(300ms);
            xdotool("windowfocus --sync " + window + " type --delay 5 '   lab'");
            xdotool("windowfocus --sync " + window + " key Return");
        }
        // A machine whose last start a kill cut short waits for a key, which only starts it.
        const bool runs = wait_for([&] { return read_text(log).find(kRuns) != std::string::npos; }, 3s) || [&] {
            xdotool("windowfocus --sync " + window + " key space");
            return wait_for([&] { return read_text(log).find(kRuns) != std::string::npos; });
        }();
        if (runs) ++figures.booted;
        auto dies = Clock::now() + (idle_life ? 30s : std::chrono::milliseconds(draw(0, longest.count())));
        std::vector<Sent> sent;
        Clock::time_point last_ack{};
        while (runs && Clock::now() < dies && (stop_after < 0 || static_cast<int>(sent.size()) < stop_after)) {
            const std::size_t ran = count_of(read_text(log), kEchoRan);
            sent.push_back({next, fmt::format("w{}", next), std::nullopt});
            ++next;
            ++figures.typed;
            xdotool("windowfocus --sync " + window + " type --delay 2 'echo " + sent.back().line + " >> /home/log'");
            xdotool("windowfocus --sync " + window + " key Return");
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(dies - Clock::now());
            if (!wait_for([&] { return count_of(read_text(log), kEchoRan) > ran; },
                          std::max<std::chrono::milliseconds>(left, 0ms)))
                break;
            last_ack = Clock::now();
            sent.back().acknowledged = last_ack;
            ++figures.acknowledged;
            if (static_cast<int>(sent.size()) == stop_after)
                dies = last_ack + std::chrono::milliseconds(draw(kKeptAfter.count(), kKeptAfter.count() + 1500));
            std::this_thread::sleep_for(std::chrono::milliseconds(draw(0, 120)));
        }
        if (Clock::now() < dies) std::this_thread::sleep_until(dies);
        const auto killed = Clock::now();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++figures.kills;
        if (!runs) figures.faults.push_back(fmt::format("life {}: the machine never ran:\n{}", life, read_text(log)));
        if (idle_life && sent.size() > 0 && sent.back().acknowledged && killed - last_ack >= kKeptAfter)
            ++figures.idle_kills;
        // The shells the program started go with its pseudo-terminals; its machine's lock went with it.
        if (!judge_life(machines, life, sent, killed, kept, figures)) break;
        if (figures.kills % 10 == 0 && figures.kills < kills)
            fmt::print("{} in {:.0f} s\n", described(figures),
                       std::chrono::duration<double>(Clock::now() - started).count());
        std::fflush(stdout);
    }
    fmt::print("{} in {:.0f} s\n", described(figures), std::chrono::duration<double>(Clock::now() - started).count());
    for (const auto& fault : figures.faults)
        fmt::print("fault: {}\n", fault);
    return figures.faults.empty() && figures.due_kept == figures.due ? 0 : 1;
}
