/*
 * Reads process records under a proc folder and follows chosen processes through kernel handles. A
 * record's text is read into the caller's buffer, and parse_stat then cuts the name, state, parent
 * and start ticks out of it. The listing first collects the process numbers, then reads their
 * records, on several threads when there are many. ProcessFollower reads a record when it begins
 * to follow a process and answers later calls by polling the handle.
 */
#include "platform/process_list.hpp"

#include "base/thread.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace tallowin::platform {
namespace {

constexpr std::size_t kTypicalProcessCount = 896;
// Below this many processes one thread is quicker than starting helpers.
constexpr std::size_t kParallelScanFrom = 256;
constexpr std::size_t kMaxScanThreads = 4;

// `name` points into the buffer the line was read into, so it must be used or copied before that
// buffer is filled again.
struct StatLine {
    std::string_view name;
    char state = '?';
    std::uint32_t parent_pid = 0;
    std::uint64_t start_ticks = 0;
};

std::optional<std::uint32_t> parse_pid(std::string_view s) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be a number that fits: "self", "12a" and an empty name are refused,
    // which sorts the process folders from the rest of the proc folder.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

// "pid (name) state ppid ...": the name may hold blanks and ')', so it ends at the last ')'.
std::optional<StatLine> parse_stat(std::string_view line) {
    std::size_t open = line.find('(');
    std::size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatLine out;
    // For "42 (a) b) S 7" this is "a) b", and the fields that follow start at " S 7".
    out.name = line.substr(open + 1, close - open - 1);
    std::string_view rest = line.substr(close + 1);
    // Fields after the name: 3 state, 4 ppid, ..., 22 starttime.
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
        if (start == i) break;
        // Counted before it is compared, so the first value after the name is field 3.
        ++field;
        std::string_view value = rest.substr(start, i - start);
        if (field == 3) {
            out.state = value.front();
        } else if (field == 4) {
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out.parent_pid);
            if (ec != std::errc()) return std::nullopt;
        } else if (field == 22) {
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out.start_ticks);
            if (ec != std::errc()) return std::nullopt;
            return out;
        }
    }
    // A line that stops before field 22 still serves for its name, state and parent; its start
    // ticks stay 0.
    return field >= 4 ? std::optional(out) : std::nullopt;
}

// Reads a stat file into `buffer`; empty when the process has gone.
std::string_view read_stat_file(int dir_fd, const char* name, char (&buffer)[1024]) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view{};
}

// Reads <dir>/<pid>/stat into `buffer`; empty when the process has gone.
std::string_view read_stat(int dir_fd, std::string_view pid, char (&buffer)[1024]) {
    char name[32];
    if (pid.size() > 20) return {};
    std::copy(pid.begin(), pid.end(), name);
    // Six characters, as the terminating zero is copied too; with at most 20 before them, the
    // 32-byte name has room.
    std::copy_n("/stat", 6, name + pid.size());
    return read_stat_file(dir_fd, name, buffer);
}

// One process's stat line. Asked for every Claude Code session each pass: the
// file is opened by its path, without opening the proc folder first.
std::optional<StatLine> stat_of(std::uint32_t pid, const std::filesystem::path& proc_root, char (&buffer)[1024]) {
    // No process has the number 0, so no file is looked for.
    if (pid == 0) return std::nullopt;
    const std::filesystem::path file = proc_root / std::to_string(pid) / "stat";
    return parse_stat(read_stat_file(AT_FDCWD, file.c_str(), buffer));
}

// 100-ns units since boot.
std::uint64_t creation_of(const StatLine& stat) {
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return 0;
    // At 100 ticks a second one tick is 100,000 units, so 250 ticks give 25,000,000, or 2.5
    // seconds. Dividing first keeps the product small.
    return stat.start_ticks * (10'000'000ull / static_cast<std::uint64_t>(ticks_per_second));
}

// Owns the open folder. The descriptor taken from it with dirfd belongs to it as well, so it must
// outlive the reads made through that descriptor.
struct Dir {
    DIR* dir;
    explicit Dir(const std::filesystem::path& path) : dir(::opendir(path.c_str())) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (dir != nullptr) ::closedir(dir);
    }
};

} // namespace

std::optional<std::vector<ProcessInfo>> list_processes(const std::filesystem::path& proc_root) {
    Dir proc(proc_root);
    if (proc.dir == nullptr) return std::nullopt;
    const int dir_fd = ::dirfd(proc.dir);

    struct Pid {
        std::uint32_t value;
        char name[12];
    };
    std::vector<Pid> pids;
    pids.reserve(kTypicalProcessCount);
    while (dirent* entry = ::readdir(proc.dir)) {
        std::string_view name(entry->d_name);
        auto pid = parse_pid(name);
        // A 32-bit number has at most ten digits, but leading zeros could make a name longer; the
        // check leaves room for the terminating zero that Pid's empty initializer supplies.
        if (!pid || name.size() >= sizeof(Pid::name)) continue;
        Pid p{*pid, {}};
        std::copy(name.begin(), name.end(), p.name);
        pids.push_back(p);
    }

    // Each stat read costs a few system calls; on a busy machine with a thousand
    // processes one thread alone would take longer than a typed line may wait.
    auto read_slice = [&](std::size_t begin, std::size_t end, std::vector<ProcessInfo>& out) {
        char buffer[1024];
        for (std::size_t i = begin; i < end; ++i) {
            auto stat = parse_stat(read_stat(dir_fd, pids[i].name, buffer));
            if (!stat) continue; // ended between the listing and the read
            // The name is copied here because the next pass overwrites the buffer it points into.
            out.push_back(ProcessInfo{pids[i].value, stat->parent_pid, std::string(stat->name)});
        }
    };
    std::size_t workers = 1;
    if (pids.size() >= kParallelScanFrom)
        workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxScanThreads);
    // Each worker fills a vector of its own and only reads `pids`, so no lock is needed.
    std::vector<std::vector<ProcessInfo>> parts(workers);
    {
        // The helpers are joined when this block ends, so the parts are complete before they are
        // merged below.
        std::vector<std::jthread> helpers;
        for (std::size_t w = 1; w < workers; ++w) {
            helpers.push_back(base::spawn_named("tallowin-proc-scan", [&, w](std::stop_token) {
                // Neighbouring slices share a bound, so none is missed or read twice: 1001
                // processes and 4 workers give 0-250, 250-500, 500-750 and 750-1001, the first
                // read by the calling thread.
                read_slice(pids.size() * w / workers, pids.size() * (w + 1) / workers, parts[w]);
            }));
        }
        parts[0].reserve(pids.size());
        read_slice(0, pids.size() / workers, parts[0]);
    }
    // Joined in slice order, which keeps the order of the folder listing.
    for (std::size_t w = 1; w < workers; ++w) parts[0].insert(parts[0].end(), parts[w].begin(), parts[w].end());
    return std::move(parts[0]);
}

std::uint64_t process_creation_time(std::uint32_t pid, const std::filesystem::path& proc_root) {
    char buffer[1024];
    const auto stat = stat_of(pid, proc_root, buffer);
    return stat ? creation_of(*stat) : 0;
}

std::optional<std::chrono::sys_seconds> boot_time(const std::filesystem::path& proc_root) {
    int fd = ::open((proc_root / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    // Read to its end in pieces, since this file grows with the number of processors and may not
    // fit one buffer.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The line feed ties the match to the start of a line; the 7 added below is the length of this
    // search text.
    const std::size_t at = text.find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    std::int64_t seconds = 0;
    const char* first = text.data() + at + 7;
    if (std::from_chars(first, text.data() + text.size(), seconds).ec != std::errc() || seconds <= 0)
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

std::optional<std::uint64_t> live_process(std::uint32_t pid, const std::filesystem::path& proc_root) {
    char buffer[1024];
    const auto stat = stat_of(pid, proc_root, buffer);
    // A zombie still has a record, so finding one is not enough to call the process live.
    if (!stat || stat->state == 'Z') return std::nullopt;
    return creation_of(*stat);
}

bool process_alive(std::uint32_t pid, const std::filesystem::path& proc_root) {
    return live_process(pid, proc_root).has_value();
}

namespace {

constexpr auto kLetGoAfter = std::chrono::minutes(1);

int open_process_handle(std::uint32_t pid) {
    // Gives -1 when the kernel has no such call or the process is gone; `live` then relies on the
    // record alone.
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

} // namespace

// `handles_` is worked out from `proc_root_` after the argument was moved into it, so `proc_root_`
// must stay declared first. Handles name the running system's processes, so they would not match
// records under another root.
ProcessFollower::ProcessFollower(std::filesystem::path proc_root)
    : proc_root_(std::move(proc_root)), handles_(proc_root_ == "/proc"), swept_(std::chrono::steady_clock::now()) {}

ProcessFollower::~ProcessFollower() {
    for (const auto& [pid, followed] : followed_) ::close(followed.handle);
}

// Changes the map without a lock, so calls on one follower must not overlap.
std::optional<std::uint64_t> ProcessFollower::live(std::uint32_t pid) {
    if (!handles_ || pid == 0) return live_process(pid, proc_root_);
    const auto now = std::chrono::steady_clock::now();
    // Sweeps happen only on calls and at most once a minute, so an entry can outstay its minute:
    // asked about one second after a sweep, it is 59 seconds old at the next and goes at the one
    // after.
    if (now - swept_ >= kLetGoAfter) let_go_of_unasked(now);
    if (auto it = followed_.find(pid); it != followed_.end()) {
        // The handle reads as ready once its process has ended.
        pollfd ask{.fd = it->second.handle, .events = POLLIN, .revents = 0};
        int ready = 0;
        do ready = ::poll(&ask, 1, 0);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            it->second.asked = now;
            // Still running, so the number cannot have been reused and the start time kept from
            // the first call holds.
            return it->second.created;
        }
        ::close(it->second.handle);
        // Forgotten once it has ended, so a later call with this number starts afresh with
        // whatever process has it then.
        followed_.erase(it);
        return std::nullopt;
    }
    const int handle = open_process_handle(pid);
    // Opened before the record is read: should the number be reused in
    // between, the handle still names the ended process and says so next time.
    const auto created = live_process(pid, proc_root_);
    // Without a handle the answer is still given, but nothing is kept and the next call reads the
    // record again.
    if (handle < 0) return created;
    if (!created) {
        ::close(handle);
        return std::nullopt;
    }
    // The map now owns the handle, which is closed when the process is found ended, is swept out,
    // or the follower is destroyed.
    followed_.emplace(pid, Followed{handle, *created, now});
    return created;
}

void ProcessFollower::let_go_of_unasked(std::chrono::steady_clock::time_point now) {
    swept_ = now;
    std::erase_if(followed_, [&](const auto& item) {
        // Followed does not close its own handle, so it is closed below before the entry is
        // erased.
        if (now - item.second.asked < kLetGoAfter) return false;
        ::close(item.second.handle);
        return true;
    });
}

} // namespace tallowin::platform
