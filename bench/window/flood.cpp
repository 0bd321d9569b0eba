// A flood of output into the real window: for each of five streams (plain
// ASCII, dense SGR, cursor-addressed repaint, Unicode with CJK, combining marks
// and emoji, scroll regions) a script in the terminal times `cat` of the stream
// until the terminal answers a cursor-position request. The same script runs in
// xterm, and in alacritty when it is installed, in the same run; the ratios are
// printed, then each terminal's CPU time, time waiting for a CPU and context
// switches by thread.
// Beside them each stream gets a yardstick from the same run: `cat` of the same
// file into a pseudo-terminal drained by a plain read() loop, the kernel's own
// ceiling for that stream; each terminal's MB/s is also shown as a share of it,
// so a stream near 100 % has nothing left to win in the terminal.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/ci/bench/window/window_flood build/ci/src/tallowin [megabytes]
//
// FLOOD_TERMINALS=tallowin,alacritty runs only those; FLOOD_LP_THREADS=2,4 adds
// runs of tallowin with Mesa's software renderer held to that many threads;
// FLOOD_STREAMS=unicode,sgr runs only those streams (to profile one, say);
// FLOOD_BASELINE=<another tallowin> runs that build too, as "baseline", for a
// before/after in one run; FLOOD_ROUNDS=5 runs every terminal five times,
// turn about, and shows the medians. FLOOD_SETTLE=1 starts the first stream
// only once the terminal has answered a first request: without it the first
// stream also pays for the terminal's start-up. The agents panel and the dock
// are shown beside the tab; FLOOD_PANELS=0 leaves them folded on their rails.
// Every terminal gets a grid of 120 × 40 cells; FLOOD_GRID=243x72 gives them
// another (columns x rows), the read loop's pseudo-terminal too.

#include "../support/child.hpp"
#include "../support/streams.hpp"
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tallowin::bench::spawn;
using tallowin::bench::stop;
using tallowin::bench::kAllStreams;
using tallowin::bench::make_stream;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What one kind of thread (its name without a trailing number) spent.
struct ThreadUse {
    int threads = 0;
    double cpu_s = 0;
    double wait_s = 0; // runnable but not running: the time others held its CPU
    long long voluntary = 0, involuntary = 0;
    long long page_faults = 0; // minor ones: pages touched for the first time

    ThreadUse& operator+=(const ThreadUse& o) {
        threads += o.threads;
        cpu_s += o.cpu_s;
        wait_s += o.wait_s;
        voluntary += o.voluntary;
        involuntary += o.involuntary;
        page_faults += o.page_faults;
        return *this;
    }
    // What was spent since `before` was read, by the same threads.
    [[nodiscard]] ThreadUse since(const ThreadUse& before) const {
        ThreadUse d = *this;
        d.cpu_s -= before.cpu_s;
        d.wait_s -= before.wait_s;
        d.voluntary -= before.voluntary;
        d.involuntary -= before.involuntary;
        d.page_faults -= before.page_faults;
        return d;
    }
};
using ThreadUses = std::map<std::string, ThreadUse>;

// The scheduler's counts for one thread, /proc/<pid>/task/<tid> or /proc/thread-self.
ThreadUse task_use(const fs::path& task) {
    ThreadUse use;
    use.threads = 1;
    long long ns = 0, waited_ns = 0;
    if (std::ifstream(task / "schedstat") >> ns >> waited_ns) {
        use.cpu_s = static_cast<double>(ns) / 1e9;
        use.wait_s = static_cast<double>(waited_ns) / 1e9;
    }
    // The fields after the name, which ends at the last ')': state is the first, minflt the eighth.
    std::string stat;
    std::getline(std::ifstream(task / "stat"), stat);
    if (const auto name_end = stat.rfind(')'); name_end != std::string::npos) {
        std::istringstream fields(stat.substr(name_end + 1));
        std::string field;
        for (int i = 0; i < 8 && fields >> field; ++i)
            if (i == 7) use.page_faults = std::atoll(field.c_str());
    }
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        long long n = 0;
        fields >> key >> n;
        if (key == "voluntary_ctxt_switches:") use.voluntary = n;
        if (key == "nonvoluntary_ctxt_switches:") use.involuntary = n;
    }
    return use;
}

// The scheduler's counts for every thread of `pid` (read while it still runs).
ThreadUses thread_uses(pid_t pid) {
    ThreadUses out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-' ||
                                 name.back() == ':'))
            name.pop_back();
        out[name] += task_use(task.path());
    }
    return out;
}

// MB/s of `cat file` into a fresh pseudo-terminal of the window's size, with the
// terminal's usual settings (so "\n" goes out as "\r\n"), drained by a plain
// read() loop in blocks as large as a terminal tab reads; 0 when it fails.
// `use` gets what the loop's thread spent, `cat_cpu_s` the CPU time of `cat`.
// The grid every terminal is given.
struct Grid {
    int cols = 120, rows = 40;
};

// FLOOD_GRID as columns x rows; 120 x 40 when unset, none when it is not a grid.
std::optional<Grid> grid_from_env() {
    const char* text = std::getenv("FLOOD_GRID");
    if (!text || !*text) return Grid{};
    Grid g;
    char x = 0;
    std::istringstream in(text);
    if (!(in >> g.cols >> x >> g.rows) || x != 'x' || g.cols < 2 || g.rows < 2 || g.cols > 1000 || g.rows > 1000)
        return std::nullopt;
    return g;
}

double pty_read_loop(const fs::path& file, std::size_t bytes, Grid grid, ThreadUse& use, double& cat_cpu_s) {
    int master = -1, slave = -1;
    winsize size{static_cast<unsigned short>(grid.rows), static_cast<unsigned short>(grid.cols), 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 0;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    std::fflush(stdout);
    const ThreadUse before = task_use("/proc/thread-self");
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 1);
        ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave); // or the read loop never sees cat's side close
    std::vector<char> buffer(128u << 10);
    while (true) {
        const ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break; // EIO once cat has closed its side
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    use = task_use("/proc/thread-self").since(before);
    int status = 0;
    rusage cat_use{};
    ::wait4(pid, &status, 0, &cat_use);
    cat_cpu_s = static_cast<double>(cat_use.ru_utime.tv_sec + cat_use.ru_stime.tv_sec) +
                static_cast<double>(cat_use.ru_utime.tv_usec + cat_use.ru_stime.tv_usec) / 1e6;
    ::close(master);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct RunResult {
    std::map<std::string, double> seconds; // per stream
    ThreadUses threads;
    std::vector<double> cat_cpu_s; // per stream, in the order run
    ThreadUse x_server;             // what the X server spent meanwhile
};

// The X server of $DISPLAY when this machine runs it (an Xvfb or Xorg whose
// arguments name the display), else 0: the window's pictures cost its CPU too.
pid_t x_server_pid() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::string cmdline;
        std::getline(std::ifstream(entry.path() / "cmdline"), cmdline, '\0');
        const std::string program = fs::path(cmdline).filename().string();
        if (program != "Xvfb" && program != "Xorg") continue;
        std::ifstream args(entry.path() / "cmdline");
        for (std::string arg; std::getline(args, arg, '\0');)
            if (arg == display) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// Every thread of `pid` together.
ThreadUse process_use(pid_t pid) {
    ThreadUse all;
    for (const auto& [name, use] : thread_uses(pid)) all += use;
    return all;
}

// Seconds of "XmY.YYYs" as bash's `times` prints them.
double times_seconds(const std::string& text) {
    const auto m = text.find('m');
    if (m == std::string::npos) return 0;
    return std::strtod(text.c_str(), nullptr) * 60 + std::strtod(text.c_str() + m + 1, nullptr);
}

// CPU seconds of the script's children between its `times` reports: the shell's
// line, then its children's, once before the first stream and after each.
std::vector<double> children_cpu(const fs::path& times_file) {
    std::vector<double> totals;
    std::ifstream in(times_file);
    for (std::string shell, children; std::getline(in, shell) && std::getline(in, children);) {
        std::istringstream fields(children);
        std::string user, system;
        fields >> user >> system;
        totals.push_back(times_seconds(user) + times_seconds(system));
    }
    std::vector<double> out;
    for (std::size_t i = 1; i < totals.size(); ++i) out.push_back(totals[i] - totals[i - 1]);
    return out;
}

// Seconds per stream as the script inside the terminal measured them (empty when
// the terminal did not finish in time), and what its threads spent.
RunResult run(const std::vector<std::string>& argv, const fs::path& results, std::size_t streams) {
    fs::remove(results);
    fs::remove(results.string() + ".part");
    fs::remove(results.string() + ".cpu");
    const pid_t x_server = x_server_pid();
    const ThreadUse x_before = x_server ? process_use(x_server) : ThreadUse{};
    const pid_t pid = spawn(argv);
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    std::map<std::string, double> out;
    int status = 0;
    bool ended = false; // the terminal quit (it could not start, say)
    while (Clock::now() < deadline && out.size() < streams && !ended) {
        ended = ::waitpid(pid, &status, WNOHANG) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        out.clear();
        std::ifstream in(results);
        std::string name;
        long long ns = 0;
        while (in >> name >> ns) out[name] = static_cast<double>(ns) / 1e9;
    }
    RunResult result{std::move(out), {}, children_cpu(results.string() + ".cpu"), {}};
    if (x_server) result.x_server = process_use(x_server).since(x_before);
    if (!ended) {
        result.threads = thread_uses(pid);
        stop(pid);
    }
    return result;
}

// Puts a session holding only a window of `size` points in tallowin's config
// folder, so its next start opens that window and one fresh shell tab.
void write_window(const fs::path& config, std::pair<double, double> size) {
    std::ofstream(config / "session.json")
        << fmt::format("{{\"window\": {{\"size\": [{:.1f}, {:.1f}], \"pos\": null, \"pixels_per_point\": null}}}}\n",
                       size.first, size.second);
}

// The rows and columns of the shell tab tallowin opens in a window of `size`
// points, as `stty size` tells them inside it; none when it did not answer.
std::optional<std::pair<int, int>> probe_grid(const std::string& tallowin, const fs::path& dir, const fs::path& config,
                                              std::pair<double, double> size) {
    const fs::path answer = dir / "probe";
    const fs::path script = dir / "probe.sh";
    fs::remove(answer);
    // The tab starts at 30 × 100 and takes the tile's size with the first frame.
    std::ofstream(script) << fmt::format(
        "#!/bin/sh\ni=0\nwhile [ \"$(stty size)\" = '30 100' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
        "sleep 0.3\nstty size > '{0}.part' && mv '{0}.part' '{0}'\nsleep 600\n",
        answer.string());
    fs::permissions(script, fs::perms::owner_all);
    const std::string shell = std::getenv("SHELL") ? std::getenv("SHELL") : "";
    ::setenv("SHELL", script.c_str(), 1);
    write_window(config, size);
    const pid_t pid = spawn({tallowin});
    std::optional<std::pair<int, int>> grid;
    for (const auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline && !grid;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int rows = 0, cols = 0;
        if (std::ifstream(answer) >> rows >> cols) grid = std::pair{rows, cols};
    }
    stop(pid);
    ::setenv("SHELL", shell.c_str(), 1);
    return grid;
}

// A window size in points whose shell tab is exactly `cols` × `rows` cells, as
// the other terminals are given: two sizes tell the cell and what the window
// keeps around the grid, then the size is mended until the grid is exact.
std::optional<std::pair<double, double>> window_for_grid(const std::string& tallowin, const fs::path& dir,
                                                         const fs::path& config, int cols, int rows) {
    const std::pair<double, double> small{1100, 720}, large{1300, 920};
    const auto a = probe_grid(tallowin, dir, config, small);
    const auto b = probe_grid(tallowin, dir, config, large);
    if (!a || !b || b->first <= a->first || b->second <= a->second) return std::nullopt;
    const double cell_w = (large.first - small.first) / (b->second - a->second);
    const double cell_h = (large.second - small.second) / (b->first - a->first);
    std::pair<double, double> size{small.first + (cols - a->second + 0.5) * cell_w,
                                   small.second + (rows - a->first + 0.5) * cell_h};
    for (int tries = 0; tries < 4; ++tries) {
        const auto got = probe_grid(tallowin, dir, config, size);
        if (!got) return std::nullopt;
        if (got->first == rows && got->second == cols) return size;
        size.first += (cols - got->second) * cell_w;
        size.second += (rows - got->first) * cell_h;
    }
    return std::nullopt;
}

// The comma-separated items of an environment variable; empty when unset.
std::vector<std::string> env_list(const char* name) {
    std::vector<std::string> out;
    const char* value = std::getenv(name);
    std::istringstream in(value ? value : "");
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_flood <tallowin> [megabytes, default 50]\n");
        return 2;
    }
    const std::size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
    const std::optional<Grid> grid = grid_from_env();
    if (!grid) {
        std::fprintf(stderr, "FLOOD_GRID is not a grid of columns x rows, such as 134x36\n");
        return 2;
    }
    std::vector<std::string> streams = kAllStreams;
    if (const auto only = env_list("FLOOD_STREAMS"); !only.empty())
        std::erase_if(streams, [&](const std::string& s) { return std::find(only.begin(), only.end(), s) == only.end(); });
    if (streams.empty()) {
        std::fprintf(stderr, "FLOOD_STREAMS names none of: ascii, sgr, repaint, unicode, regions\n");
        return 2;
    }
    std::string dir_name = (fs::temp_directory_path() / "tallowin-flood-XXXXXX").string();
    if (!::mkdtemp(dir_name.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dir_name;
    for (const auto& kind : streams) std::ofstream(dir / kind, std::ios::binary) << make_stream(kind, mb * 1'000'000);
    // Written out now, or the first terminal's run would share the machine with the writeback.
    ::sync();
    // The read loop runs before each terminal and once after the last, and its
    // median is the stream's yardstick: the load of other work on the machine
    // then weighs on it as on the terminals.
    std::map<std::string, std::vector<double>> read_loops;
    std::map<std::string, ThreadUse> read_loop_uses; // the last run of each
    std::map<std::string, double> cat_cpu;           // the same
    auto measure_read_loops = [&] {
        for (const auto& kind : streams)
            if (const double v = pty_read_loop(dir / kind, mb * 1'000'000, *grid, read_loop_uses[kind], cat_cpu[kind]);
                v > 0)
                read_loops[kind].push_back(v);
    };
    const fs::path results = dir / "results";
    const char* settle_text = std::getenv("FLOOD_SETTLE");
    const bool settle = settle_text && *settle_text && std::string(settle_text) != "0";
    // The terminal's shell: the streams one after the other, each timed until the
    // terminal answers a cursor-position request, so every byte was taken.
    const fs::path script = dir / "flood.sh";
    {
        std::ofstream s(script);
        s << "#!/bin/bash\nstty -echo\n";
        // The terminal answers once it is up: from then on only throughput is timed.
        if (settle) s << "IFS= read -rsd R -p $'\\e[6n' _\n";
        s << fmt::format("times >> '{}.cpu'\n", results.string());
        // The shell's own clock, in microseconds: a `date` on each side would add
        // the end of one program and the start of another (1.5 ms here) that the
        // read loop does not pay, near 2 % of the fastest stream's time.
        for (const auto& kind : streams)
            s << fmt::format("t0=${{EPOCHREALTIME//[^0-9]/}}; cat '{0}/{1}'; IFS= read -rsd R -p $'\\e[6n' _; "
                             "t1=${{EPOCHREALTIME//[^0-9]/}}; printf '\\e[r\\e[0m\\e[2J\\e[H'; "
                             "times >> '{2}.cpu'; echo {1} $(((t1 - t0) * 1000)) >> '{2}.part'\n",
                             dir.string(), kind, results.string());
        s << fmt::format("mv '{0}.part' '{0}'\nsleep 600\n", results.string());
    }
    fs::permissions(script, fs::perms::owner_all);
    // A fresh home, and no command bar: its shell would run the script too.
    fs::create_directories(dir / "home/config/tallowin");
    // The agents panel and the dock are shown unless FLOOD_PANELS=0 folds them,
    // as a window of this size would start.
    const char* panels_text = std::getenv("FLOOD_PANELS");
    const bool panels = !panels_text || std::string(panels_text) != "0";
    std::ofstream(dir / "home/config/tallowin/config.toml")
        << "[app]\ncommand_bar = false\nonboarded = true\n"
        << (panels ? "agents_collapsed = false\ndock_collapsed = false\n" : "");
    ::setenv("TALLOWIN_HOME", (dir / "home").c_str(), 1);
    ::setenv("SHELL", script.c_str(), 1);
    ::unsetenv("ENV");
    // Tallowin's window gets the grid the others are given.
    const fs::path config = dir / "home/config/tallowin";
    const auto window = window_for_grid(argv[1], dir, config, grid->cols, grid->rows);
    if (window)
        fmt::print("tallowin: a window of {:.0f} x {:.0f} points holds a {} x {} grid\n", window->first, window->second,
                   grid->cols, grid->rows);
    else
        fmt::print("tallowin: no window size gave a {} x {} grid; its default size is used\n", grid->cols, grid->rows);

    struct Terminal {
        std::string name;
        std::vector<std::string> argv;
        std::string lp_threads; // LP_NUM_THREADS for this run only; empty leaves it as it is
    };
    std::vector<Terminal> terminals{{"tallowin", {argv[1]}, {}}};
    for (const auto& n : env_list("FLOOD_LP_THREADS")) terminals.push_back({"tallowin-lp" + n, {argv[1]}, n});
    if (const char* baseline = std::getenv("FLOOD_BASELINE"); baseline && *baseline)
        terminals.push_back({"baseline", {baseline}, {}});
    if (std::system("command -v xterm > /dev/null 2>&1") == 0)
        terminals.push_back(
            {"xterm", {"xterm", "-geometry", fmt::format("{}x{}", grid->cols, grid->rows), "-e", script.string()}, {}});
    if (std::system("command -v alacritty > /dev/null 2>&1") == 0)
        terminals.push_back({"alacritty",
                             {"alacritty", "-o", fmt::format("window.dimensions.columns={}", grid->cols), "-o",
                              fmt::format("window.dimensions.lines={}", grid->rows),
                              "-e", script.string()},
                             {}});
    if (const auto only = env_list("FLOOD_TERMINALS"); !only.empty())
        std::erase_if(terminals, [&](const Terminal& t) {
            return t.name != "tallowin" && std::find(only.begin(), only.end(), t.name) == only.end() &&
                   t.lp_threads.empty();
        });

    // Every terminal runs once a round, the rounds one after the other, so a
    // spell of load from other work weighs on each alike; the median is kept.
    const char* rounds_text = std::getenv("FLOOD_ROUNDS");
    const std::size_t rounds = rounds_text ? std::max(1ul, std::strtoul(rounds_text, nullptr, 10)) : 1;
    std::vector<std::map<std::string, std::vector<double>>> round_seconds(terminals.size());
    std::vector<ThreadUses> uses(terminals.size());
    std::vector<std::vector<double>> cat_uses(terminals.size());
    std::vector<ThreadUse> x_uses(terminals.size());
    const char* user_lp = std::getenv("LP_NUM_THREADS");
    const std::string user_lp_value = user_lp ? user_lp : "";
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < terminals.size(); ++i) {
            const auto& t = terminals[i];
            measure_read_loops();
            // Each tallowin run starts from the sized window and one fresh tab.
            if (t.argv.size() == 1) {
                if (window) write_window(config, *window);
                else fs::remove(config / "session.json");
            }
            if (!t.lp_threads.empty()) ::setenv("LP_NUM_THREADS", t.lp_threads.c_str(), 1);
            auto r = run(t.argv, results, streams.size());
            if (!t.lp_threads.empty()) {
                if (user_lp) ::setenv("LP_NUM_THREADS", user_lp_value.c_str(), 1);
                else ::unsetenv("LP_NUM_THREADS");
            }
            for (const auto& [kind, s] : r.seconds) round_seconds[i][kind].push_back(s);
            uses[i] = std::move(r.threads);
            cat_uses[i] = std::move(r.cat_cpu_s);
            x_uses[i] = r.x_server;
        }
    }
    measure_read_loops();
    std::vector<std::map<std::string, double>> seconds(terminals.size());
    for (std::size_t i = 0; i < terminals.size(); ++i)
        for (const auto& [kind, runs] : round_seconds[i])
            // A stream a round did not finish is left out of every round.
            if (runs.size() == rounds) seconds[i][kind] = median(runs);
    std::map<std::string, double> ceiling; // MB/s of the plain read loop, per stream
    for (const auto& [kind, runs] : read_loops) ceiling[kind] = median(runs);
    fs::remove_all(dir);

    fmt::print("cat of {} MB per stream, MB/s until the terminal answers (median of {} rounds)\n{:<10} {:>10}", mb,
               rounds, "stream", "read loop");
    for (const auto& t : terminals) fmt::print(" {:>10}", t.name);
    for (std::size_t i = 1; i < terminals.size(); ++i) fmt::print("  {:>14}", "vs " + terminals[i].name);
    fmt::print("\n");
    for (const auto& kind : streams) {
        fmt::print("{:<10} {:>10.1f}", kind, ceiling[kind]);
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
    fmt::print("\nas a share of the read loop (the pseudo-terminal's ceiling for the stream)\n{:<10}", "stream");
    for (const auto& t : terminals) fmt::print(" {:>10}", t.name);
    fmt::print("\n");
    for (const auto& kind : streams) {
        fmt::print("{:<10}", kind);
        for (const auto& s : seconds) {
            const auto it = s.find(kind);
            if (it != s.end() && ceiling[kind] > 0)
                fmt::print(" {:>9.0f}%", 100 * static_cast<double>(mb) / it->second / ceiling[kind]);
            else
                fmt::print(" {:>10}", "-");
        }
        fmt::print("\n");
    }
    fmt::print("\nread loop: CPU s, s waiting for a CPU, context switches (voluntary / involuntary), and cat's "
               "CPU s, last run\n");
    for (const auto& kind : streams) {
        const ThreadUse& use = read_loop_uses[kind];
        fmt::print("  {:<28} {:8.2f} s {:8.2f} s {:10} {:10} {:8.2f} s\n", kind, use.cpu_s, use.wait_s, use.voluntary,
                   use.involuntary, cat_cpu[kind]);
    }
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        fmt::print("\n{}: CPU s, s runnable but waiting for a CPU, context switches (voluntary / involuntary) "
                   "and page faults by thread, last round\n",
                   terminals[i].name);
        for (const auto& [name, use] : uses[i])
            if (use.cpu_s >= 0.05)
                fmt::print("  {:<24} x{:<3} {:8.2f} s {:8.2f} s {:10} {:10} {:10}\n", name, use.threads, use.cpu_s,
                           use.wait_s, use.voluntary, use.involuntary, use.page_faults);
        if (x_uses[i].threads > 0)
            fmt::print("  {:<24} x{:<3} {:8.2f} s {:8.2f} s {:10} {:10} {:10}\n", "X server", x_uses[i].threads,
                       x_uses[i].cpu_s, x_uses[i].wait_s, x_uses[i].voluntary, x_uses[i].involuntary,
                       x_uses[i].page_faults);
        for (std::size_t k = 0; k < cat_uses[i].size() && k < streams.size(); ++k)
            fmt::print("  cat of {:<17}      {:8.2f} s\n", streams[k], cat_uses[i][k]);
    }
    return seconds[0].size() == streams.size() ? 0 : 1;
}
