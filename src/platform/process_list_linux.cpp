#include "platform/process_list.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace tallowin::platform {
namespace {

struct StatLine {
    std::string_view name;
    std::uint32_t parent_pid = 0;
    std::uint64_t start_ticks = 0;
};

std::optional<std::uint32_t> parse_pid(std::string_view s) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

// "pid (name) state ppid ...": the name may hold blanks and ')', so it ends at the last ')'.
std::optional<StatLine> parse_stat(std::string_view line) {
    std::size_t open = line.find('(');
    std::size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatLine out;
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
        ++field;
        std::string_view value = rest.substr(start, i - start);
        if (field == 4) {
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out.parent_pid);
            if (ec != std::errc()) return std::nullopt;
        } else if (field == 22) {
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out.start_ticks);
            if (ec != std::errc()) return std::nullopt;
            return out;
        }
    }
    return field >= 4 ? std::optional(out) : std::nullopt;
}

// Reads <dir>/<pid>/stat into `buffer`; empty when the process has gone.
std::string_view read_stat(int dir_fd, std::string_view pid, char (&buffer)[1024]) {
    char name[32];
    if (pid.size() > 20) return {};
    std::copy(pid.begin(), pid.end(), name);
    std::copy_n("/stat", 6, name + pid.size());
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view{};
}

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
    int dir_fd = ::dirfd(proc.dir);
    std::vector<ProcessInfo> out;
    out.reserve(896);
    char buffer[1024];
    while (dirent* entry = ::readdir(proc.dir)) {
        std::string_view name(entry->d_name);
        auto pid = parse_pid(name);
        if (!pid) continue;
        std::string_view line = read_stat(dir_fd, name, buffer);
        auto stat = parse_stat(line);
        if (!stat) continue; // ended between the listing and the read
        out.push_back(ProcessInfo{*pid, stat->parent_pid, std::string(stat->name)});
    }
    return out;
}

std::uint64_t process_creation_time(std::uint32_t pid, const std::filesystem::path& proc_root) {
    int dir_fd = ::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    char buffer[1024];
    auto stat = parse_stat(read_stat(dir_fd, std::to_string(pid), buffer));
    ::close(dir_fd);
    if (!stat) return 0;
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return 0;
    return stat->start_ticks * (10'000'000ull / static_cast<std::uint64_t>(ticks_per_second));
}

} // namespace tallowin::platform
