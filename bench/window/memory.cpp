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
// before it: what the flood left behind; last, 5000 distinct CJK characters
// and 500 distinct emoji through a new tab, read while shown and 30 s after
// that tab is closed (its keys sent with xdotool). Each text is left on the
// screen it was written to, as a user sees it. The readings after text beyond
// the built-in faces also give what the colour glyphs (emoji) hold, as the
// window tells it in its log.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/ci/bench/window/window_memory build/ci/src/tallowin
//
// MEMORY_IDLE=<seconds> reads the idle window that long after the launch (600
// by default); MEMORY_FLOOD=<seconds> floods that long (120 by default).
// Each reading gives VmRSS and its anonymous part (RssAnon); each of the second
// start's, the pages by what holds them (its mappings), and the end the stages'
// differences so: which part a stage left resident.
// MEMORY_SMAPS=<folder> also copies /proc/PID/smaps there at each of those
// readings (idle.smaps, history.smaps, mixed.smaps, flood.smaps, many.smaps,
// closed.smaps).
// Another terminal (alacritty) can be read the same way: its log tells no
// colour glyphs, and the tab stage is left out when no new tab answers.

#include "../support/child.hpp"
#include "vt/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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

// `chars` 40 to a line.
std::string lines_of(const std::vector<char32_t>& chars) {
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        vt::append_utf8(out, chars[i]);
        if (i % 40 == 39 || i + 1 == chars.size()) out += '\n';
    }
    return out;
}

// Each of 5000 CJK ideographs once, in a random order.
std::string many_cjk_text() {
    std::vector<char32_t> chars;
    for (char32_t ch = 0x4E00; ch < 0x4E00 + 5000; ++ch) chars.push_back(ch);
    std::shuffle(chars.begin(), chars.end(), std::mt19937(17));
    return lines_of(chars);
}

// Each of 500 emoji once, from blocks a colour font draws whole: animals and
// objects, faces, transport, people and food. One screen shows them all.
std::string many_emoji_text() {
    static constexpr std::pair<char32_t, char32_t> kEmoji[] = {
        {0x1F400, 0x1F4FC}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F90C, 0x1F93A}, {0x1F947, 0x1F9FF}};
    std::vector<char32_t> chars;
    for (const auto& [first, last] : kEmoji)
        for (char32_t ch = first; ch <= last && chars.size() < 500; ++ch) chars.push_back(ch);
    return lines_of(chars);
}

// What the window last told of its colour glyphs in its log, or nothing.
std::string colour_glyphs_told(const fs::path& log) {
    std::ifstream in(log);
    constexpr std::string_view kTold = "colour glyphs hold ";
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find(kTold); at != std::string::npos) last = line.substr(at + kTold.size());
    return last;
}

// The part the colour glyphs hold at a reading, when the window told it.
void print_colour_glyphs(const fs::path& log) {
    const std::string told = colour_glyphs_told(log);
    fmt::print("    colour glyphs: {}\n", told.empty() ? "none told" : told);
    std::fflush(stdout);
}

// A command's exit status; its output is not kept.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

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
    std::ofstream(dir / "many-cjk", std::ios::binary) << many_cjk_text();
    std::ofstream(dir / "many-emoji", std::ios::binary) << many_emoji_text();
    // The first shell to start runs the passes once told; the next (a new tab's)
    // writes the many distinct characters; any other only waits. A pass is
    // done once the terminal answers after it; its text stays on the screen.
    const fs::path script = dir / "shell.sh";
    std::ofstream(script) << fmt::format(
        "#!/bin/bash\nstty -echo\n"
        "answered() {{ IFS= read -rsd R -p $'\\e[6n' _; }}\n"
        "if ! mkdir '{0}/claimed' 2>/dev/null; then\n"
        "  mkdir '{0}/claimed-many' 2>/dev/null || exec sleep 100000\n"
        "  cat '{0}/many-cjk'\n"
        "  while IFS= read -r line; do printf '%s\\n' \"$line\"; sleep 0.02; done < '{0}/many-emoji'\n"
        "  answered; touch '{0}/many-done'; exec sleep 100000\nfi\n"
        "while [ ! -e '{0}/fill' ]; do sleep 0.2; done\ncat '{0}/ascii'; answered; touch '{0}/filled'\n"
        "while [ ! -e '{0}/mix' ]; do sleep 0.2; done\ncat '{0}/mixed'; answered; touch '{0}/mixed-done'\n"
        "while [ ! -e '{0}/go' ]; do sleep 0.2; done\n"
        "end=$((SECONDS + {1})); while [ $SECONDS -lt $end ]; do cat '{0}/flood'; done\n"
        "answered; touch '{0}/done'; exec sleep 100000\n",
        dir.string(), flood_s);
    fs::permissions(script, fs::perms::owner_all);
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("TALLOWIN_HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "xdg-cache").c_str(), 1);
    ::setenv("SHELL", script.c_str(), 1);
    ::unsetenv("ENV");
    // The window tells what its colour glyphs hold at debug level.
    const char* log_filter = std::getenv("TALLOWIN_LOG");
    ::setenv("TALLOWIN_LOG",
             fmt::format("{},tallowin::app::fonts=debug", log_filter && *log_filter ? log_filter : "info").c_str(), 1);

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
    fs::remove(dir / "claimed-many");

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
    print_colour_glyphs(dir / "second.log");
    std::ofstream(dir / "go") << "";
    const bool flooded = mixed && wait_for(dir / "done", std::chrono::seconds(flood_s + 120));
    if (!flooded) fmt::print("the flood did not end in time\n");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const Resident after = resident(second);
    print(fmt::format("30 s after a flood of {} s", flood_s), after);
    const Parts after_parts = read_parts(second, program, "flood");
    print_colour_glyphs(dir / "second.log");
    // A new tab writes the CJK through, as a program's output goes, then the
    // emoji a line at a time, each drawn as it comes; read while the last
    // screen shows them all (a few seconds on), then 30 s after the tab is closed.
    const std::string window = "$(xdotool search --pid " + std::to_string(second) + " --onlyvisible | head -1)";
    const auto key = [&](const char* keys) { return sh("xdotool windowfocus --sync " + window + " key " + keys) == 0; };
    std::optional<Resident> shown, closed;
    Parts shown_parts, closed_parts;
    if (flooded && key("ctrl+shift+t") && wait_for(dir / "many-done", std::chrono::seconds(60))) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        shown = resident(second);
        print("5000 CJK and 500 emoji shown in a new tab", *shown);
        shown_parts = read_parts(second, program, "many");
        print_colour_glyphs(dir / "second.log");
        (void)key("ctrl+shift+w");
        std::this_thread::sleep_for(std::chrono::seconds(30));
        closed = resident(second);
        print("30 s after their tab was closed", *closed);
        closed_parts = read_parts(second, program, "closed");
        print_colour_glyphs(dir / "second.log");
    } else {
        fmt::print("no new tab wrote the many distinct characters (is xdotool installed?)\n");
    }
    const bool second_ran = ::waitpid(second, &status, WNOHANG) == 0;
    stop(second);
    fs::remove_all(dir);

    fmt::print("\nfirst start - second start  {:+7.1f} MiB\n", mib(settled.rss_kib - again.rss_kib));
    fmt::print("idle - 35 s after the start {:+7.1f} MiB\n", mib(idle.rss_kib - again.rss_kib));
    fmt::print("the history filled - idle   {:+7.1f} MiB\n", mib(full.rss_kib - idle.rss_kib));
    fmt::print("mixed-script text - idle    {:+7.1f} MiB  (anonymous {:+6.1f} MiB; aim: at most +12)\n",
               mib(burst.rss_kib - idle.rss_kib), mib(burst.anon_kib - idle.anon_kib));
    fmt::print("after the flood - before it {:+7.1f} MiB\n", mib(after.rss_kib - burst.rss_kib));
    if (shown && closed) {
        fmt::print("many distinct shown - idle  {:+7.1f} MiB\n", mib(shown->rss_kib - idle.rss_kib));
        fmt::print("their tab closed - idle     {:+7.1f} MiB\n", mib(closed->rss_kib - idle.rss_kib));
    }
    fmt::print("\nby part:\n");
    fmt::print("the history filled - idle        {}\n", parts_text(minus(full_parts, idle_parts), true));
    fmt::print("mixed-script text - the history  {}\n", parts_text(minus(burst_parts, full_parts), true));
    fmt::print("after the flood - before it      {}\n", parts_text(minus(after_parts, burst_parts), true));
    if (shown && closed) {
        fmt::print("many distinct shown - the flood  {}\n", parts_text(minus(shown_parts, after_parts), true));
        fmt::print("their tab closed - the flood     {}\n", parts_text(minus(closed_parts, after_parts), true));
    }
    return second_ran && flooded ? 0 : 1;
}
