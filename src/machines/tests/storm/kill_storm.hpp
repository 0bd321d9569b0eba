#pragma once
// A kill -9 storm over a built-in machine's writes: the machine runs in a
// process of its own (machine_console_host), lines that append to a file are
// typed and acknowledged by the prompt coming back, the process is killed at
// random moments and started again, and after each kill the disk file must
// hold every line acknowledged at least a second before it, in order, and
// nothing it was never told. The benchmark window_kill_storm judges its kills
// of the real program with the same judge_life.

#include "vortel-kernel/vfs/vfs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowin::machines::storm {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a write acknowledged this long before a kill must have reached.
inline constexpr std::chrono::milliseconds kKeptAfter = 1s;

struct StormPlan {
    std::filesystem::path host;   // the machine_console_host program
    std::filesystem::path folder; // the machines folder; the machine is "lab"
    int kills = 200;
    // Each life ends at a moment drawn from [0, longest_life] after its start;
    // every fourth one stops typing after a few lines and ends 1 to 2.5 s
    // after the last.
    std::chrono::milliseconds longest_life{4000};
    std::uint32_t seed = 1;
};

struct StormFigures {
    int kills = 0;
    int typed = 0;        // lines sent
    int acknowledged = 0; // the prompt came back
    int due = 0;          // acknowledged at least kKeptAfter before their kill
    int due_kept = 0;
    int late = 0; // acknowledged less than kKeptAfter before their kill
    int late_kept = 0;
    int unacknowledged_kept = 0; // typed, killed before the prompt came back, yet on the disk
    int booted = 0;              // lives that reached the shell's prompt
    int idle_kills = 0;          // kills at least kKeptAfter after the last acknowledgement, no key since
    int temporaries = 0;         // rewrites' temporaries left by kills (the program's start sweeps them)
    std::vector<std::string> faults;
};

namespace detail {

inline constexpr std::string_view kName = "lab";

// The host's process, its stdin and stdout held by pipes.
class HostProcess {
  public:
    HostProcess(const std::filesystem::path& host, const std::filesystem::path& folder) {
        int keys[2] = {-1, -1}, screen[2] = {-1, -1};
        if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(screen, O_CLOEXEC) != 0) return;
        const std::string program = host.string(), where = folder.string(), name(kName);
        const std::string log = (folder.parent_path() / "host.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(keys[0], 0);
            ::dup2(screen[1], 1);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) ::dup2(err, 2);
            ::execl(program.c_str(), program.c_str(), where.c_str(), name.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(keys[0]);
        ::close(screen[1]);
        keys_ = keys[1];
        screen_ = screen[0];
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() {
        kill();
        if (keys_ >= 0) ::close(keys_);
        if (screen_ >= 0) ::close(screen_);
    }
    [[nodiscard]] bool started() const { return pid_ > 0; }
    void type(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t wrote = ::write(keys_, text.data(), text.size());
            if (wrote <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }
    // Appends what the console said until `until`, or until something came;
    // false once the host's stdout has closed.
    bool read_until(Clock::time_point until, std::string& seen) const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd fd{screen_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return true;
        char buf[4096];
        const ssize_t got = ::read(screen_, buf, sizeof buf);
        if (got <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(got));
        return true;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int keys_ = -1;
    int screen_ = -1;
};

// The appended file's lines as the disk holds them; an error sentence when
// the disk does not open or was set aside as damaged.
inline std::expected<std::vector<std::string>, std::string> lines_on_disk(const std::filesystem::path& folder) {
    const auto path = folder / (std::string(kName) + ".disk");
    if (!std::filesystem::exists(path)) return std::vector<std::string>{};
    auto disk = zemlar_workload::FileDisk::open(path, zemlar_workload::kMachineDiskQuota);
    if (!disk) return std::unexpected("the disk does not open: " + disk.error().text());
    if ((*disk)->set_aside_path())
        return std::unexpected("the disk was set aside as damaged: " + (*disk)->set_aside_path()->string());
    auto fs = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(*disk), {}, 0);
    if (!fs) return std::unexpected(std::string("the disk holds no file system"));
    std::vector<std::string> out;
    auto bytes = fs->vfs.read_file("/", "/home/log");
    if (!bytes) return out; // not written yet
    const std::string text(bytes->begin(), bytes->end());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        if (end == std::string::npos)
            return std::unexpected(fmt::format("the file ends in a line cut short at byte {}", at));
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

} // namespace detail

// A line typed into the shell.
struct Sent {
    int number = 0;
    std::string line; // as the file holds it
    std::optional<Clock::time_point> acknowledged;
};

// Reads the disk after life `life` was killed at `killed` and counts what
// it kept of `sent` into `figures`; `kept` is what the disk held before and
// becomes what it holds now. False when the disk could not be read.
inline bool judge_life(const std::filesystem::path& folder, int life, const std::vector<Sent>& sent,
                       Clock::time_point killed, std::vector<std::string>& kept, StormFigures& figures) {
    auto now_kept = detail::lines_on_disk(folder);
    if (!now_kept) {
        figures.faults.push_back(fmt::format("life {}: {}", life, now_kept.error()));
        return false;
    }
    // What the last life kept, then some first of this life's lines, and nothing else.
    const bool keeps_before =
        now_kept->size() >= kept.size() && std::equal(kept.begin(), kept.end(), now_kept->begin());
    std::size_t reached = 0;
    if (keeps_before)
        while (kept.size() + reached < now_kept->size() && reached < sent.size() &&
               (*now_kept)[kept.size() + reached] == sent[reached].line)
            ++reached;
    if (!keeps_before || kept.size() + reached != now_kept->size())
        figures.faults.push_back(fmt::format("life {}: the disk lost or reordered lines: it held {} lines and now "
                                             "holds {}, of which {} of this life's {} lines",
                                             life, kept.size(), now_kept->size(), reached, sent.size()));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const bool on_disk = keeps_before && i < reached;
        const auto& ack = sent[i].acknowledged;
        if (!ack) {
            figures.unacknowledged_kept += on_disk;
        } else if (killed - *ack >= kKeptAfter) {
            ++figures.due;
            figures.due_kept += on_disk;
            if (!on_disk)
                figures.faults.push_back(fmt::format(
                    "life {}: w{}, acknowledged {} ms before the kill, is not on the disk", life, sent[i].number,
                    std::chrono::duration_cast<std::chrono::milliseconds>(killed - *ack).count()));
        } else {
            ++figures.late;
            figures.late_kept += on_disk;
        }
    }
    kept = std::move(*now_kept);
    figures.temporaries = static_cast<int>(std::ranges::count_if(
        std::filesystem::directory_iterator(folder), [](const auto& e) { return e.path().extension() == ".tmp"; }));
    return true;
}

// The figures in one line, as the benchmarks print them.
inline std::string described(const StormFigures& f) {
    return fmt::format("{} kills: {} lines typed, {} acknowledged; acknowledged >= 1 s before their kill: {} of {} "
                       "kept; acknowledged later: {} of {} kept; unacknowledged yet kept: {}; {} kills while the "
                       "shell waited for a key; {} lives booted; {} rewrite temporaries left; {} faults",
                       f.kills, f.typed, f.acknowledged, f.due_kept, f.due, f.late_kept, f.late, f.unacknowledged_kept,
                       f.idle_kills, f.booted, f.temporaries, f.faults.size());
}

// Runs the storm; `after_kill` sees the figures after each kill's check.
inline StormFigures run_storm(const StormPlan& plan, const std::function<void(const StormFigures&)>& after_kill = {}) {
    StormFigures figures;
    std::mt19937 random(plan.seed);
    const auto draw = [&](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    std::filesystem::create_directories(plan.folder);
    std::vector<std::string> kept; // what the disk held after the last kill
    int next = 0;
    for (int life = 0; life < plan.kills; ++life) {
        // Every fourth life stops typing early, every fourth other types with no pause.
        const bool idle_life = life % 4 == 3, hurried_life = life % 4 == 1;
        const auto born = Clock::now();
        // An idle life's end is drawn once it has stopped typing; a slow machine has 30 s to get there.
        auto dies = born + (idle_life ? std::chrono::milliseconds(30s)
                                      : std::chrono::milliseconds(draw(0, plan.longest_life.count())));
        const int stop_after = idle_life ? static_cast<int>(draw(1, 3)) : -1;
        detail::HostProcess host(plan.host, plan.folder);
        if (!host.started()) {
            figures.faults.push_back("the machine's host could not be started");
            return figures;
        }
        std::vector<Sent> sent;
        std::string seen;
        bool at_prompt = false, open = true;
        std::size_t since = 0; // where the answer to the last line starts in `seen`
        auto next_key = born;
        Clock::time_point last_ack{};
        while (open && Clock::now() < dies) {
            const bool wants_key = at_prompt && (stop_after < 0 || static_cast<int>(sent.size()) < stop_after);
            if (wants_key && Clock::now() >= next_key) {
                // Some lines are long: the file and each change grow, and whole rewrites come often.
                constexpr std::size_t kTails[] = {0, 0, 40, 1500};
                const std::string tail(kTails[draw(0, 3)], 'x');
                sent.push_back(
                    {next, tail.empty() ? fmt::format("w{}", next) : fmt::format("w{} {}", next, tail), std::nullopt});
                ++next;
                host.type(fmt::format("echo {} >> /home/log\r", sent.back().line));
                ++figures.typed;
                at_prompt = false;
                since = seen.size();
                continue;
            }
            open = host.read_until(wants_key ? std::min(next_key, dies) : dies, seen);
            // The prompt after the line's own echo: the shell took it.
            if (!at_prompt && seen.find("\r\n", since) != std::string::npos && seen.ends_with("$ ")) {
                at_prompt = true;
                if (!sent.empty()) {
                    last_ack = Clock::now();
                    sent.back().acknowledged = last_ack;
                    ++figures.acknowledged;
                    if (static_cast<int>(sent.size()) == stop_after)
                        dies =
                            last_ack + std::chrono::milliseconds(draw(kKeptAfter.count(), kKeptAfter.count() + 1500));
                } else {
                    ++figures.booted;
                }
                since = seen.size();
                next_key = Clock::now() + std::chrono::milliseconds(hurried_life ? 0 : draw(0, 120));
            }
        }
        const auto killed = Clock::now();
        host.kill();
        ++figures.kills;
        if (!open) figures.faults.push_back(fmt::format("life {}: the host ended before its kill:\n{}", life, seen));
        if (idle_life && static_cast<int>(sent.size()) < stop_after)
            figures.faults.push_back(
                fmt::format("life {}: the shell took {} lines in 30 s:\n{}", life, sent.size(), seen));
        if (seen.find("damaged") != std::string::npos)
            figures.faults.push_back(fmt::format("life {}: the machine said its disk was damaged:\n{}", life, seen));
        if (!sent.empty() && sent.back().acknowledged && at_prompt && killed - last_ack >= kKeptAfter)
            ++figures.idle_kills;

        if (!judge_life(plan.folder, life, sent, killed, kept, figures)) return figures;
        if (after_kill) after_kill(figures);
    }
    return figures;
}

} // namespace tallowin::machines::storm
