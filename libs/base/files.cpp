#include "base/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <expected>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace base {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempEnding = ".tmp";

std::string errno_text(int err) { return std::strerror(err); }

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<void> sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail("could not open folder `" + folder.string() + "`: " + errno_text(errno));
    if (::fsync(dir.fd) != 0 && errno != EINVAL)
        return fail("could not sync folder `" + folder.string() + "`: " + errno_text(errno));
    return {};
}

// ".<name>.<pid>.<counter>.<8 hex>.tmp": the pid says whose it is, the counter
// and the random part keep two writes of one process apart.
std::string temporary_name(const fs::path& path) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rng()));
    std::string name = path.filename().string();
    if (name.empty()) name = "file";
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." + hex +
           std::string(kTempEnding);
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the process with this id still runs (a process we may not signal runs too).
bool process_running(std::uint32_t pid) {
    if (pid == 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string local_stamp(std::chrono::system_clock::time_point now) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// rename without replacing: false with EEXIST when `to` exists.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A file system without the flag: the check and the rename are not one step.
    struct stat st{};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

Result<void> write_file_atomic(const fs::path& path, std::span<const std::byte> bytes, const WriteOptions& options) {
    fs::path temp = path;
    if (options.part_beside)
        temp += ".part";
    else
        temp = temporary_beside(path);
    // The file being replaced lends its mode and owner to the new one, so a
    // private file stays private whatever the default.
    struct stat old{};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing && options.refuse_read_only &&
        ((old.st_mode & S_IWUSR) == 0 || (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)))
        return fail("`" + path.string() + "` is read-only", std::string(kReadOnly));
    const mode_t mode = options.private_file ? 0600
                        : replacing          ? (old.st_mode & 07777)
                                             : static_cast<mode_t>(options.mode);
    {
        if (options.part_beside) ::unlink(temp.c_str()); // a crash's leftover; its mode must not carry over
        Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.fd < 0)
            return fail("could not write `" + temp.string() + "`: " + errno_text(errno), std::string(kCreateFailed));
        auto give_up = [&](std::string_view what, int err, std::string_view code) {
            ::unlink(temp.c_str());
            return fail("could not " + std::string(what) + " `" + temp.string() + "`: " + errno_text(err),
                        std::string(code));
        };
        // The owner first: changing it may clear set-id bits the mode then restores.
        if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            (void)::fchown(out.fd, old.st_uid, old.st_gid);  // only root may give a file away
        if (::fchmod(out.fd, mode) != 0) return give_up("set the mode of", errno, kCreateFailed);
        const auto* data = reinterpret_cast<const char*>(bytes.data());
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(out.fd, data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return give_up("write", errno, kWriteFailed);
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(out.fd) != 0) return give_up("flush", errno, kFlushFailed);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail("could not replace `" + path.string() + "`: " + errno_text(err), std::string(kReplaceFailed));
    }
    return sync_folder(path.parent_path());
}

Result<void> write_file_atomic(const fs::path& path, std::string_view text, const WriteOptions& options) {
    return write_file_atomic(path, std::as_bytes(std::span(text.data(), text.size())), options);
}

fs::path temporary_beside(const fs::path& path) { return path.parent_path() / temporary_name(path); }

std::optional<std::uint32_t> temporary_writer(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kTempEnding)) return std::nullopt;
    name.remove_suffix(kTempEnding.size());
    auto take_last = [&name]() -> std::string_view {
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos) return {};
        std::string_view part = name.substr(dot + 1);
        name = name.substr(0, dot);
        return part;
    };
    const std::string_view hex = take_last();
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    if (!all_digits(take_last())) return std::nullopt;
    const std::string_view pid = take_last();
    if (!all_digits(pid) || name.size() < 2) return std::nullopt;  // "." and at least one character of the name
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (ec != std::errc() || end != pid.data() + pid.size()) return std::nullopt;
    return value;
}

std::uint32_t this_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::size_t remove_stale_temporaries(const fs::path& folder) {
    std::error_code ec;
    std::size_t removed = 0;
    const auto self = this_process_id();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto writer = temporary_writer(entry.path().filename().string());
        // This process's own may be in the middle of a save.
        if (!writer || *writer == self || process_running(*writer)) continue;
        std::error_code symlink_ec;
        if (!entry.is_regular_file(symlink_ec) || entry.is_symlink(symlink_ec)) continue;
        std::error_code remove_ec;
        if (fs::remove(entry.path(), remove_ec)) ++removed;
    }
    return removed;
}

std::size_t remove_stale_temporaries_below(const fs::path& folder) {
    std::size_t removed = remove_stale_temporaries(folder);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        // A link may lead out of the program's folders: it is not followed.
        if (!it->is_symlink(kind_ec) && it->is_directory(kind_ec)) removed += remove_stale_temporaries(it->path());
    }
    return removed;
}

Result<void> create_private_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail("could not create `" + folder.string() + "`: a file of that name is in the way");
    }
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("could not create `" + folder.string() + "`: " + errno_text(errno));
    return {};
}

Result<void> create_private_folder(const fs::path& folder) {
    if (auto made = create_private_folders(folder); !made) return made;
    struct stat st{};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0)
        return {};
    if (::chmod(folder.c_str(), (st.st_mode & 07700) | 0700) != 0)
        return fail("could not make `" + folder.string() + "` private: " + errno_text(errno));
    return {};
}

Result<fs::path> set_aside_unreadable(const fs::path& path, std::chrono::system_clock::time_point now) {
    const std::string stem = path.filename().string() + ".unreadable-" + local_stamp(now);
    for (int n = 1; n < 1000; ++n) {
        const fs::path aside = path.parent_path() / (n == 1 ? stem : stem + "-" + std::to_string(n));
        if (rename_no_replace(path, aside)) return aside;
        if (errno != EEXIST) return fail("could not set `" + path.string() + "` aside: " + errno_text(errno));
    }
    return fail("could not set `" + path.string() + "` aside: every name for the copy is taken");
}

namespace {

std::string_view file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

} // namespace

namespace {

// Opens a regular file for reading into `in` and gives its size.
Result<std::uint64_t> open_regular(const fs::path& path, Fd& in) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    in.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in.fd < 0) {
        int err = errno;
        return fail("could not open `" + path.string() + "`: " + errno_text(err),
                    err == ENOENT ? std::string(kNotFound) : std::string());
    }
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) return fail("could not read `" + path.string() + "`: " + errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return fail("could not read `" + path.string() + "`: it is " + std::string(file_kind(st.st_mode)) +
                        ", not a file",
                    std::string(kNotRegular));
    return static_cast<std::uint64_t>(st.st_size);
}

// Reads `size` bytes into `into` from byte `offset`, or fewer when the file
// ends sooner: how many it read, or the errno of a read that failed.
std::expected<std::size_t, int> pread_all(int fd, char* into, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Up to `length` bytes of an open file from byte `offset`; fewer when it ends sooner.
Result<std::string> read_at(const Fd& in, const fs::path& path, std::uint64_t offset, std::uint64_t length) {
    std::string data(length, '\0');
    const auto got = pread_all(in.fd, data.data(), data.size(), offset);
    if (!got) return fail("could not read `" + path.string() + "`: " + errno_text(got.error()));
    data.resize(*got);
    return data;
}

} // namespace

Result<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes) {
    auto too_large = [&] {
        // GCC 12 at -O3 sees overlapping copies in the inlined string concatenation
        // (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        return fail("`" + path.string() + "` is larger than " + std::to_string(max_bytes) + " bytes",
                    std::string(kTooLarge));
#pragma GCC diagnostic pop
    };
    Fd in(-1);
    const std::uint64_t size = TALLOWIN_TRY(open_regular(path, in));
    if (size > max_bytes) return too_large();
    std::string data;
    // The size it has read straight into the string, grown once: through a
    // buffer every byte would be copied twice, and by doubling over and over.
    int error = 0;
    data.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* p, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(in.fd, p + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) error = errno;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    });
    if (error != 0) return fail("could not read `" + path.string() + "`: " + errno_text(error));
    // What a file that grows while it is read has more.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("could not read `" + path.string() + "`: " + errno_text(errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // A file that grows while it is read.
        if (data.size() > max_bytes) return too_large();
    }
    return data;
}

Result<ReadableFile> ReadableFile::open(const fs::path& path) {
    Fd in(-1);
    const std::uint64_t size = TALLOWIN_TRY(open_regular(path, in));
    return ReadableFile(path, std::exchange(in.fd, -1), size);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

ReadableFile::~ReadableFile() {
    if (m_fd >= 0) ::close(m_fd);
}

Result<void> ReadableFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
    const auto got = pread_all(m_fd, reinterpret_cast<char*>(into.data()), into.size(), offset);
    if (!got) return fail("could not read `" + m_path.string() + "`: " + errno_text(got.error()));
    if (*got < into.size()) return fail("could not read `" + m_path.string() + "`: it ended sooner than it did when opened");
    return {};
}

Result<std::string> read_file_range(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
    Fd in(-1);
    const std::uint64_t size = TALLOWIN_TRY(open_regular(path, in));
    return read_at(in, path, offset, offset >= size ? 0 : std::min(length, size - offset));
}

Result<bool> drop_cut_short_line(const fs::path& path, bool (*is_record)(std::string_view line)) {
    // Only the end is read: a line longer than this is left for the reader to refuse.
    constexpr std::uint64_t kTail = std::uint64_t(1) << 20;
    // Never through a link, as the logs' appends never write through one.
    Fd log(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (log.fd < 0) {
        if (errno == ENOENT || errno == ELOOP) return false;
        return fail("could not open `" + path.string() + "`: " + errno_text(errno));
    }
    struct stat st{};
    if (::fstat(log.fd, &st) != 0) return fail("could not read `" + path.string() + "`: " + errno_text(errno));
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t from = size > kTail ? size - kTail : 0;
    const std::string tail = TALLOWIN_TRY(read_at(log, path, from, size - from));
    if (tail.empty() || tail.back() == '\n') return false;
    const auto newline = tail.rfind('\n');
    if (newline == std::string::npos && from > 0) return false;
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    if (is_record(std::string_view(tail).substr(start))) return false;
    if (::ftruncate(log.fd, static_cast<off_t>(from + start)) != 0)
        return fail("could not shorten `" + path.string() + "`: " + errno_text(errno));
    return true;
}

} // namespace base
