// A flood of output into the real window: for each of five streams (plain
// ASCII, dense SGR, cursor-addressed repaint, Unicode with CJK, combining marks
// and emoji, scroll regions) a script in the terminal times `cat` of the stream
// until the terminal answers a cursor-position request. The same script runs in
// xterm, and in alacritty when it is installed, in the same run; the ratios are
// printed.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/ci/bench/window/window_flood build/ci/src/tallowin [megabytes]

#include "../support/child.hpp"
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tallowin::bench::spawn;
using tallowin::bench::stop;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kStreams = {"ascii", "sgr", "repaint", "unicode", "regions"};

// At least `bytes` of one kind of output, ending after a whole line or sequence,
// so the next stream and the position request are read from a clean state.
std::string make_stream(const std::string& kind, std::size_t bytes) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> letter('a', 'z'), len(0, 118), colour(0, 255), row(1, 40), col(1, 110);
    const std::vector<std::string> unicode = {"\xe4\xb8\xad", "\xe6\x96\x87", "e\xcc\x81", "\xf0\x9f\x98\x80", "a", "b", " "};
    std::uniform_int_distribution<std::size_t> pick(0, unicode.size() - 1);
    std::string block;
    while (block.size() < bytes) {
        const int n = len(rng);
        if (kind == "ascii") {
            for (int i = 0; i < n; ++i) block.push_back(static_cast<char>(letter(rng)));
            block += '\n';
        } else if (kind == "sgr") {
            for (int i = 0; i < n / 4; ++i)
                block += fmt::format("\x1b[38;5;{};48;5;{};1m{}{}", colour(rng), colour(rng), static_cast<char>(letter(rng)),
                                     static_cast<char>(letter(rng)));
            block += "\x1b[0m\n";
        } else if (kind == "repaint") {
            block += fmt::format("\x1b[{};{}H", row(rng), col(rng));
            for (int i = 0; i < n / 8; ++i) block.push_back(static_cast<char>(letter(rng)));
        } else if (kind == "unicode") {
            for (int i = 0; i < n / 2; ++i) block += unicode[pick(rng)];
            block += '\n';
        } else { // scroll regions: a region in the middle scrolls while a status line stays
            block += fmt::format("\x1b[5;35r\x1b[35;1H");
            for (int i = 0; i < n; ++i) block.push_back(static_cast<char>(letter(rng)));
            block += fmt::format("\n\x1b[r\x1b[40;1Hstatus {}", n);
        }
    }
    return block;
}

// Seconds per stream as the script inside the terminal measured them; empty when
// the terminal did not finish in time.
std::map<std::string, double> run(const std::vector<std::string>& argv, const fs::path& results) {
    fs::remove(results);
    fs::remove(results.string() + ".part");
    const pid_t pid = spawn(argv);
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    std::map<std::string, double> out;
    int status = 0;
    bool ended = false; // the terminal quit (it could not start, say)
    while (Clock::now() < deadline && out.size() < kStreams.size() && !ended) {
        ended = ::waitpid(pid, &status, WNOHANG) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        out.clear();
        std::ifstream in(results);
        std::string name;
        long long ns = 0;
        while (in >> name >> ns) out[name] = static_cast<double>(ns) / 1e9;
    }
    if (!ended) stop(pid);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_flood <tallowin> [megabytes, default 50]\n");
        return 2;
    }
    const std::size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
    std::string dir_name = (fs::temp_directory_path() / "tallowin-flood-XXXXXX").string();
    if (!::mkdtemp(dir_name.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dir_name;
    for (const auto& kind : kStreams) std::ofstream(dir / kind, std::ios::binary) << make_stream(kind, mb * 1'000'000);
    const fs::path results = dir / "results";
    // The terminal's shell: the streams one after the other, each timed until the
    // terminal answers a cursor-position request, so every byte was taken.
    const fs::path script = dir / "flood.sh";
    {
        std::ofstream s(script);
        s << "#!/bin/bash\nstty -echo\n";
        for (const auto& kind : kStreams)
            s << fmt::format("t0=$(date +%s%N); cat '{0}/{1}'; IFS= read -rsd R -p $'\\e[6n' _; t1=$(date +%s%N); "
                             "printf '\\e[r\\e[0m\\e[2J\\e[H'; "
                             "echo {1} $((t1 - t0)) >> '{2}.part'\n",
                             dir.string(), kind, results.string());
        s << fmt::format("mv '{0}.part' '{0}'\nsleep 600\n", results.string());
    }
    fs::permissions(script, fs::perms::owner_all);
    // A fresh home, and no command bar: its shell would run the script too.
    fs::create_directories(dir / "home/config/tallowin");
    std::ofstream(dir / "home/config/tallowin/config.toml") << "[app]\ncommand_bar = false\nonboarded = true\n";
    ::setenv("TALLOWIN_HOME", (dir / "home").c_str(), 1);
    ::setenv("SHELL", script.c_str(), 1);
    ::unsetenv("ENV");

    struct Terminal {
        std::string name;
        std::vector<std::string> argv;
    };
    std::vector<Terminal> terminals{{"tallowin", {argv[1]}}};
    if (std::system("command -v xterm > /dev/null 2>&1") == 0)
        terminals.push_back({"xterm", {"xterm", "-geometry", "120x40", "-e", script.string()}});
    if (std::system("command -v alacritty > /dev/null 2>&1") == 0)
        terminals.push_back({"alacritty",
                             {"alacritty", "-o", "window.dimensions.columns=120", "-o", "window.dimensions.lines=40",
                              "-e", script.string()}});

    std::vector<std::map<std::string, double>> seconds;
    for (const auto& t : terminals) seconds.push_back(run(t.argv, results));
    fs::remove_all(dir);

    fmt::print("cat of {} MB per stream, MB/s until the terminal answers\n{:<10}", mb, "stream");
    for (const auto& t : terminals) fmt::print(" {:>10}", t.name);
    for (std::size_t i = 1; i < terminals.size(); ++i) fmt::print("  {:>14}", "vs " + terminals[i].name);
    fmt::print("\n");
    for (const auto& kind : kStreams) {
        fmt::print("{:<10}", kind);
        for (const auto& s : seconds) {
            if (auto it = s.find(kind); it != s.end()) fmt::print(" {:>10.1f}", static_cast<double>(mb) / it->second);
            else fmt::print(" {:>10}", "-");
        }
        for (std::size_t i = 1; i < terminals.size(); ++i) {
            const auto ours = seconds[0].find(kind);
            const auto theirs = seconds[i].find(kind);
            if (ours != seconds[0].end() && theirs != seconds[i].end())
                fmt::print("  {:>13.2f}x", theirs->second / ours->second);
            else
                fmt::print("  {:>14}", "-");
        }
        fmt::print("\n");
    }
    return seconds[0].size() == kStreams.size() ? 0 : 1;
}
