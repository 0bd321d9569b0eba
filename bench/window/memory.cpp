// Resident memory of the window over a life: a first start on a fresh home at
// the default 1100 x 720 window, read 35 s after the launch; then a second
// start on the same home, the yardstick of what a start needs once the first
// start's caches are made, read 35 s after its launch and again while idle (10
// min after the launch by default), which must match; one pass of plain ASCII
// lines through its shell, which fills the history a user keeps (2000 lines
// at the default setting; the reading 30 s after it is what a full history
// and the first screens drawn of it hold); one pass of
// mixed-script text (CJK, Hangul, Arabic, Hebrew, Cyrillic, emoji, combining
// marks) over that history, read 30 s after it against the idle window: what
// the fallback and colour fonts and their glyphs keep once the burst is over;
// then the flood for two minutes, read 30 s after it ends against the reading
// before it: what the flood left behind.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/ci/bench/window/window_memory build/ci/src/tallowin
//
// MEMORY_IDLE=<seconds> reads the idle window that long after the launch (600
// by default); MEMORY_FLOOD=<seconds> floods that long (120 by default).
// Each reading gives VmRSS and its anonymous part (RssAnon); each of the second
// start's, the pages by what holds them (its mappings), and the end the stages'
// differences so: which part a stage left resident.
// MEMORY_SMAPS=<folder> also copies /proc/PID/smaps there at each of those
// readings (idle.smaps, history.smaps, mixed.smaps, flood.smaps).

#include "../support/child.hpp"
#include "vt/utf8.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tallowin::bench::spawn;
using tallowin::bench::stop;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Resident {
    long rss_kib = -1;
    long anon_kib = -1;
};

Resident resident(pid_t pid) {
    Resident r;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) r.rss_kib = std::atol(line.c_str() + 6);
        if (line.rfind("RssAnon:", 0) == 0) r.anon_kib = std::atol(line.c_str() + 8);
    }
    return r;
}

// The resident pages of a process by what holds them, in KiB.
struct Parts {
    enum Part { Anonymous, Program, Driver, Fonts, Shared, Libraries, kCount };
    static constexpr const char* kNames[kCount] = {"anonymous", "program", "GL driver", "fonts", "shared memory",
                                                   "other files"};
    std::array<long, kCount> kib{};
};

// Which part a file mapping's pages are: the program's own file, the GL
// driver's (llvmpipe under Xvfb: its code and the code it compiles), font
// files and fontconfig's caches, shared memory (the window's image shared
// with the X server), or any other file (libraries).
Parts::Part part_of(const std::string& path, const fs::path& program) {
    const auto has = [&](std::string_view what) { return path.find(what) != std::string::npos; };
    if (path == program.string()) return Parts::Program;
    if (has("/dri/") || has("libLLVM") || has("libgallium") || has("mesa_shader_cache")) return Parts::Driver;
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".ttf" || ext == ".otf" || ext == ".ttc" || has("fontconfig/") || has(".cache-")) return Parts::Fonts;
    if (path.rfind("/SYSV", 0) == 0 || path.rfind("/memfd:", 0) == 0 || path.rfind("/dev/shm/", 0) == 0)
        return Parts::Shared;
    return Parts::Libraries;
}

Parts parts(pid_t pid, const fs::path& program) {
    Parts out;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    Parts::Part part = Parts::Libraries;
    bool file = false;
    long rss = 0;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's first line: "start-end perms offset dev inode [path]".
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, path);
            file = inode != "0" || path.rfind("/SYSV", 0) == 0;
            part = file ? part_of(path, program) : Parts::Anonymous;
        } else if (line.rfind("Rss:", 0) == 0) {
            rss = std::atol(line.c_str() + 4);
        } else if (line.rfind("Anonymous:", 0) == 0) {
            // A file mapping's anonymous pages are its private copies: counted as anonymous.
            const long anon = std::atol(line.c_str() + 10);
            out.kib[Parts::Anonymous] += anon;
            if (file) out.kib[part] += rss - anon;
            else out.kib[Parts::Anonymous] += rss - anon;  // shared anonymous pages
        }
    }
    return out;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The parts as a list; a difference's parts with their signs.
std::string parts_text(const Parts& p, bool difference) {
    std::string out;
    for (int i = 0; i < Parts::kCount; ++i)
        out += difference ? fmt::format("{}{} {:+.1f}", i ? ", " : "", Parts::kNames[i], mib(p.kib[i]))
                          : fmt::format("{}{} {:.1f}", i ? ", " : "", Parts::kNames[i], mib(p.kib[i]));
    return out + " MiB";
}

Parts minus(const Parts& a, const Parts& b) {
    Parts out;
    for (int i = 0; i < Parts::kCount; ++i) out.kib[i] = a.kib[i] - b.kib[i];
    return out;
}

// The parts at a reading of the second start, printed under it; with a copy of
// the mappings when a folder was named for them.
Parts read_parts(pid_t pid, const fs::path& program, const char* name) {
    const Parts p = parts(pid, program);
    fmt::print("    {}\n", parts_text(p, false));
    std::fflush(stdout);
    if (const char* folder = std::getenv("MEMORY_SMAPS"); folder && *folder) {
        std::ifstream from("/proc/" + std::to_string(pid) + "/smaps", std::ios::binary);
        std::ofstream(fs::path(folder) / fmt::format("{}.smaps", name), std::ios::binary) << from.rdbuf();
    }
    return p;
}

void print(const std::string& what, const Resident& r) {
    fmt::print("{:<44} {:8.1f} MiB  (anonymous {:6.1f} MiB)\n", what, mib(r.rss_kib), mib(r.anon_kib));
    std::fflush(stdout);
}

// Output the way programs flood a terminal: plain lines, dense colours,
// cursor-addressed repaints and wide and combined characters, in turns.
std::string flood_text() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter('a', 'z'), len(0, 118), colour(0, 255), row(1, 40), col(1, 110);
    const char* const unicode[] = {"\xe4\xb8\xad", "\xe6\x96\x87", "e\xcc\x81", "\xf0\x9f\x98\x80", "a", " "};
    std::uniform_int_distribution<int> pick(0, 5);
    std::string out;
    for (int line = 0; out.size() < (8u << 20); ++line) {
        const int n = len(rng);
        switch (line % 4) {
        case 0:
            for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(letter(rng)));
            break;
        case 1:
            for (int i = 0; i < n / 4; ++i)
                out += fmt::format("\x1b[38;5;{};48;5;{}m{}", colour(rng), colour(rng), static_cast<char>(letter(rng)));
            out += "\x1b[0m";
            break;
        case 2:
            out += fmt::format("\x1b[{};{}H", row(rng), col(rng));
            for (int i = 0; i < n / 8; ++i) out.push_back(static_cast<char>(letter(rng)));
            break;
        default:
            for (int i = 0; i < n / 2; ++i) out += unicode[pick(rng)];
        }
        out += '\n';
    }
    return out;
}

// Plain lines of letters, as a build log fills a history.
std::string ascii_text() {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> letter('a', 'z'), len(0, 118);
    std::string out;
    while (out.size() < (2u << 20)) {
        for (int i = len(rng); i > 0; --i) out.push_back(static_cast<char>(letter(rng)));
        out += '\n';
    }
    return out;
}

// Words of several scripts on each line, a few hundred characters beyond the
// built-in faces among them: what a chat log or a translated page shows.
std::string mixed_script_text() {
    struct Script {
        char32_t first;
        int count;
    };
    static constexpr Script kScripts[] = {
        {0x4E00, 400},  // CJK ideographs
        {0x3041, 80},   // Hiragana
        {0xAC00, 120},  // Hangul syllables
        {0x0627, 36},   // Arabic letters
        {0x05D0, 27},   // Hebrew letters
        {0x0410, 64},   // Cyrillic
        {0x1F600, 80},  // emoji
        {0x1F300, 40},  // pictographs
    };
    std::mt19937 rng(13);
    std::uniform_int_distribution<std::size_t> script(0, std::size(kScripts) - 1);
    std::uniform_int_distribution<int> word(1, 6), words(2, 12);
    std::string out;
    while (out.size() < (2u << 20)) {
        for (int w = words(rng); w > 0; --w) {
            const Script& s = kScripts[script(rng)];
            std::uniform_int_distribution<int> pick(0, s.count - 1);
            for (int i = word(rng); i > 0; --i) vt::append_utf8(out, s.first + static_cast<char32_t>(pick(rng)));
            if (w % 5 == 0) out += "e\xcc\x81";
            out += ' ';
        }
        out += '\n';
    }
    return out;
}

int seconds_from(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

bool wait_for(const fs::path& file, std::chrono::seconds ceiling) {
    for (const auto deadline = Clock::now() + ceiling; Clock::now() < deadline;) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_memory <tallowin>\n");
        return 2;
    }
    const int idle_s = seconds_from("MEMORY_IDLE", 600);
    const int flood_s = seconds_from("MEMORY_FLOOD", 120);
    constexpr int kSettle = 35;
    std::string dir_name = (fs::temp_directory_path() / "tallowin-memory-XXXXXX").string();
    if (!::mkdtemp(dir_name.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dir_name;
    std::ofstream(dir / "flood", std::ios::binary) << flood_text();
    std::ofstream(dir / "ascii", std::ios::binary) << ascii_text();
    std::ofstream(dir / "mixed", std::ios::binary) << mixed_script_text();
    // The first shell to start runs the flood once told; any other only waits.
    const fs::path script = dir / "shell.sh";
    std::ofstream(script) << fmt::format(
        "#!/bin/bash\nstty -echo\nmkdir '{0}/claimed' 2>/dev/null || exec sleep 100000\n"
        "answer() {{ IFS= read -rsd R -p $'\\e[6n' _; printf '\\e[0m\\e[2J\\e[H'; }}\n"
        "while [ ! -e '{0}/fill' ]; do sleep 0.2; done\ncat '{0}/ascii'; answer; touch '{0}/filled'\n"
        "while [ ! -e '{0}/mix' ]; do sleep 0.2; done\ncat '{0}/mixed'; answer; touch '{0}/mixed-done'\n"
        "while [ ! -e '{0}/go' ]; do sleep 0.2; done\n"
        "end=$((SECONDS + {1})); while [ $SECONDS -lt $end ]; do cat '{0}/flood'; done\n"
        "answer; touch '{0}/done'; exec sleep 100000\n",
        dir.string(), flood_s);
    fs::permissions(script, fs::perms::owner_all);
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("TALLOWIN_HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "xdg-cache").c_str(), 1);
    ::setenv("SHELL", script.c_str(), 1);
    ::unsetenv("ENV");

    // The first start only makes the home's caches and is read once; the
    // second, the window as a user meets it every day, is read at every stage.
    int status = 0;
    // As the kernel names the program's mapping.
    std::error_code no_path;
    fs::path program = fs::canonical(argv[1], no_path);
    if (no_path) program = argv[1];
    const pid_t first = spawn({argv[1]}, dir / "first.log");
    std::this_thread::sleep_for(std::chrono::seconds(kSettle));
    const Resident settled = resident(first);
    print("first start, 35 s after the launch", settled);
    stop(first);
    fs::remove(dir / "claimed");

    const auto launched = Clock::now();
    const pid_t second = spawn({argv[1]}, dir / "second.log");
    std::this_thread::sleep_for(std::chrono::seconds(kSettle));
    const Resident again = resident(second);
    print("second start, 35 s after the launch", again);
    std::this_thread::sleep_until(launched + std::chrono::seconds(idle_s));
    const Resident idle = resident(second);
    print(fmt::format("idle, {} s after the launch", idle_s), idle);
    const Parts idle_parts = read_parts(second, program, "idle");
    std::ofstream(dir / "fill") << "";
    const bool filled = wait_for(dir / "filled", std::chrono::seconds(120));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const Resident full = resident(second);
    print("30 s after an ASCII history was filled", full);
    const Parts full_parts = read_parts(second, program, "history");
    std::ofstream(dir / "mix") << "";
    const bool mixed = filled && wait_for(dir / "mixed-done", std::chrono::seconds(120));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const Resident burst = resident(second);
    print("30 s after mixed-script text over it", burst);
    const Parts burst_parts = read_parts(second, program, "mixed");
    std::ofstream(dir / "go") << "";
    const bool flooded = mixed && wait_for(dir / "done", std::chrono::seconds(flood_s + 120));
    if (!flooded) fmt::print("the flood did not end in time\n");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const Resident after = resident(second);
    print(fmt::format("30 s after a flood of {} s", flood_s), after);
    const Parts after_parts = read_parts(second, program, "flood");
    const bool second_ran = ::waitpid(second, &status, WNOHANG) == 0;
    stop(second);
    fs::remove_all(dir);

    fmt::print("\nfirst start - second start  {:+7.1f} MiB\n", mib(settled.rss_kib - again.rss_kib));
    fmt::print("idle - 35 s after the start {:+7.1f} MiB\n", mib(idle.rss_kib - again.rss_kib));
    fmt::print("the history filled - idle   {:+7.1f} MiB\n", mib(full.rss_kib - idle.rss_kib));
    fmt::print("mixed-script text - idle    {:+7.1f} MiB  (anonymous {:+6.1f} MiB; aim: at most +12)\n",
               mib(burst.rss_kib - idle.rss_kib), mib(burst.anon_kib - idle.anon_kib));
    fmt::print("after the flood - before it {:+7.1f} MiB\n", mib(after.rss_kib - burst.rss_kib));
    fmt::print("\nby part:\n");
    fmt::print("the history filled - idle        {}\n", parts_text(minus(full_parts, idle_parts), true));
    fmt::print("mixed-script text - the history  {}\n", parts_text(minus(burst_parts, full_parts), true));
    fmt::print("after the flood - before it      {}\n", parts_text(minus(after_parts, burst_parts), true));
    return second_ran && flooded ? 0 : 1;
}
