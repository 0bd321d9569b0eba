// Start-up time and idle memory: launches the program under test on the
// current X display again and again, and beside it xterm and alacritty when
// they are installed, the same way in the same run. The programs take turns,
// one launch each per round, so a change in the machine's load falls on all of
// them alike. For each it reports the median and range of launch → window
// mapped; for tallowin also launch → first frame presented, the processor time
// of all its threads by then and how much of it came before main (the dynamic
// loader's), and launch → first shell output drawn (from its
// start-up trace); then the resident size of each after 10 s.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/startup/startup_bench
//       build/release/src/tallowin [runs] [saved shells]
//
// Each program has a home of its own, and its XDG cache folder in it (where
// Mesa keeps its compiled shaders). The first round starts from empty ones
// (tallowin: fonts baked, no session; every program: no shader cache) and is
// reported on its own; the medians are over the warm rounds after it. The
// times come from the stamps on tallowin's log lines, so how often the log is
// read does not count.
//
// With saved shells, every run starts with that many shell tabs in its session.
// STARTUP_BASELINE=<another tallowin> measures that build too, the same way.
// The row "daemon on" is the same program with the Daemon enabled in its
// config.toml: its first frame must come no later than the first row's.

#include "../support/child.hpp"
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tallowin::bench::spawn;
using tallowin::bench::stop;

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using Ms = std::chrono::duration<double, std::milli>;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The time stamp the logger puts first on the line holding `marker`
// ("2026-12-17T19:28:33.930484Z"), as a point on the system clock.
std::optional<Clock::time_point> stamp_of(const std::string& log, const std::string& marker) {
    const auto at = log.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto line = log.rfind('\n', at);
    const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 27);
    std::tm tm{};
    int micros = 0;
    if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &micros) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return Clock::from_time_t(::timegm(&tm)) + std::chrono::microseconds(micros);
}

// The processor time the trace gives on the line holding `marker`
// ("… at 123.4 ms (98.7 ms of processor time)"): the work of every thread so
// far, which a loaded machine does not stretch as it does the wait.
std::optional<double> processor_ms_of(const std::string& log, const std::string& marker) {
    const auto at = log.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto open = line.rfind(" (");
    if (open == std::string::npos || line.find("ms of processor time)", open) == std::string::npos)
        return std::nullopt;
    return std::atof(line.c_str() + open + 2);
}

// The processor time the trace gives for loading and linking the libraries
// ("startup :: 18.2 ms of processor time before main (…)").
std::optional<double> before_main_ms_of(const std::string& log) {
    const std::string marker = "ms of processor time before main";
    const auto at = log.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto start = log.rfind(":: ", at);
    if (start == std::string::npos) return std::nullopt;
    return std::atof(log.c_str() + start + 3);
}

// Waits for the next top-level window to be mapped; none after the ceiling.
std::optional<Clock::time_point> next_map(Display* x, std::chrono::seconds ceiling) {
    const auto end = std::chrono::steady_clock::now() + ceiling;
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(x) > 0) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == MapNotify && !e.xmap.override_redirect) return Clock::now();
        }
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return std::nullopt;
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct Series {
    std::vector<double> ms;
    void add(std::optional<Clock::time_point> at, Clock::time_point start) {
        if (at) ms.push_back(Ms(*at - start).count());
    }
    void add(std::optional<double> value) {
        if (value) ms.push_back(*value);
    }
    // The median, or the one run's figure; none without runs.
    [[nodiscard]] std::optional<double> median() const {
        if (ms.empty()) return std::nullopt;
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    // One run's figure alone when `single`, else the median and range.
    [[nodiscard]] std::string text(bool single = false) const {
        if (ms.empty()) return "n/a";
        if (single) {
            char one[32];
            std::snprintf(one, sizeof one, "%.1f ms", ms.front());
            return one;
        }
        const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
        char out[128];
        std::snprintf(out, sizeof out, "median %7.1f ms  range %7.1f – %7.1f ms  (%zu runs)", *median(), *low, *high,
                      ms.size());
        return out;
    }
};

struct Program {
    std::string label;
    std::vector<std::string> argv;
    bool traced = false;
    std::string config; // config.toml of its home, when not empty
    fs::path home;
    Series mapped, first_frame, first_output, first_frame_cpu, before_main_cpu;
    Series cold_mapped, cold_frame, cold_output;
    long rss = -1;
};

void write_session(const fs::path& home, int shells) {
    const fs::path folder = home / "config" / "tallowin";
    fs::create_directories(folder);
    std::ofstream out(folder / "session.json");
    out << "{\"version\": 1, \"tabs\": [";
    for (int i = 0; i < shells; ++i) out << (i ? "," : "") << "{\"kind\": \"shell\"}";
    out << "]}";
}

// One launch: timed unless `idle_run`, which instead stays 10 s for the resident size.
void launch(Display* x, Program& program, bool cold, bool idle_run, int shells) {
    const fs::path log = program.home / "log";
    ::setenv("TALLOWIN_HOME", program.home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (program.home / "xdg-cache").c_str(), 1);
    if (program.traced && shells > 0) write_session(program.home, shells);
    XSync(x, True);
    const auto start = Clock::now();
    const pid_t pid = spawn(program.argv, log);
    const auto map = next_map(x, std::chrono::seconds(60));
    if (!idle_run) (cold ? program.cold_mapped : program.mapped).add(map, start);
    if (program.traced) {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            text = read_text(log);
            if (text.find("first shell output drawn") != std::string::npos &&
                text.find("first frame presented") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!idle_run) {
            (cold ? program.cold_frame : program.first_frame).add(stamp_of(text, "first frame presented"), start);
            if (!cold) program.first_frame_cpu.add(processor_ms_of(text, "first frame presented"));
            if (!cold) program.before_main_cpu.add(before_main_ms_of(text));
            (cold ? program.cold_output : program.first_output)
                .add(stamp_of(text, "first shell output drawn"), start);
        }
    }
    if (idle_run) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        program.rss = rss_kib(pid);
    }
    stop(pid);
}

} // namespace

int main(int argc, char** argv) {
    Display* x = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    if (argc < 2 || !x) {
        std::fprintf(stderr, "usage (with an X display): startup_bench <tallowin> [runs] [saved shells]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const int shells = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, True);

    std::string root = (fs::temp_directory_path() / "tallowin-startup-XXXXXX").string();
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("TALLOWIN_LOG", "info,tallowin::startup=debug", 1);
    // Every terminal runs the same quiet shell.
    ::setenv("SHELL", "/bin/sh", 1);
    ::unsetenv("ENV");

    std::vector<Program> programs;
    programs.push_back({.label = "tallowin", .argv = {argv[1]}, .traced = true});
    programs.push_back(
        {.label = "daemon on", .argv = {argv[1]}, .traced = true, .config = "[daemon]\nenabled = true\n"});
    // Another build to compare with in the same run, measured the same way.
    if (const char* baseline = std::getenv("STARTUP_BASELINE"); baseline && *baseline)
        programs.push_back({.label = "baseline", .argv = {baseline}, .traced = true});
    for (const char* other : {"alacritty", "xterm"})
        if (std::system((std::string("command -v ") + other + " > /dev/null 2>&1").c_str()) == 0)
            programs.push_back({.label = other, .argv = {other}});
        else
            std::printf("%s is not installed; it is left out\n", other);
    for (Program& program : programs) {
        program.home = fs::path(root) / program.label;
        fs::create_directories(program.home);
        if (!program.config.empty()) {
            fs::create_directories(program.home / "config" / "tallowin");
            std::ofstream(program.home / "config" / "tallowin" / "config.toml") << program.config;
        }
    }

    std::printf("%d warm runs each after a cold one, %d saved shell(s), programs taking turns\n\n", runs, shells);
    // The round after the timed ones stays 10 s for the resident size.
    for (int run = 0; run <= runs + 1; ++run)
        for (Program& program : programs) launch(x, program, run == 0, run == runs + 1, shells);

    for (const Program& program : programs) {
        if (program.traced) {
            // The phases in the order they came (by their medians); those that never came last.
            struct Phase {
                const char* name;
                const Series* warm;
                const Series* cold;
                const Series* cpu; // processor time by then, when measured
                const Series* before_main = nullptr; // of it, loading the libraries
            };
            std::vector<Phase> phases = {{"window mapped", &program.mapped, &program.cold_mapped, nullptr},
                                         {"first frame", &program.first_frame, &program.cold_frame,
                                          &program.first_frame_cpu, &program.before_main_cpu},
                                         {"first shell output", &program.first_output, &program.cold_output, nullptr}};
            auto in_order = [](std::vector<Phase> list, const Series* Phase::*series) {
                std::stable_sort(list.begin(), list.end(), [&](const Phase& a, const Phase& b) {
                    return (a.*series)->median().value_or(1e300) < (b.*series)->median().value_or(1e300);
                });
                return list;
            };
            const char* label = program.label.c_str();
            for (const Phase& phase : in_order(phases, &Phase::warm)) {
                std::printf("%-10s %-20s %s\n", label, (std::string(phase.name) + ":").c_str(), phase.warm->text().c_str());
                if (phase.cpu) std::printf("%-10s  %-19s %s\n", "", "processor time:", phase.cpu->text().c_str());
                if (phase.cpu && phase.before_main)
                    std::printf("%-10s  %-19s %s\n", "", "of it before main:", phase.before_main->text().c_str());
                label = "";
            }
            std::string cold;
            for (const Phase& phase : in_order(phases, &Phase::cold))
                cold += (cold.empty() ? "" : ", ") + std::string(phase.name) + " " + phase.cold->text(true);
            std::printf("%-10s cold (first run):    %s\n", "", cold.c_str());
        } else {
            std::printf("%-10s window mapped:       %s\n", program.label.c_str(), program.mapped.text().c_str());
            std::printf("%-10s cold (first run):    window mapped %s\n", "", program.cold_mapped.text(true).c_str());
        }
        std::printf("%-10s resident after 10 s: %.1f MiB\n\n", "", static_cast<double>(program.rss) / 1024.0);
    }
    XCloseDisplay(x);
    fs::remove_all(root);
    return 0;
}
