#pragma once
// A small file system of its own for one test: a tmpfs of a few hundred
// kilobytes, mounted in a user and mount namespace the test makes itself, so
// that "No space left on device" is the system's own answer and no root is
// needed. The test body runs in a child: this test program run again, in the
// namespace, with only the body's (disabled) test selected.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support::small_fs {

inline constexpr const char* kWhereVariable = "TALLOWIN_SMALL_FS";

// In the child: the folder the small file system is mounted on; it leaves a
// note beside it, so that the parent knows the body ran at all.
inline std::optional<std::filesystem::path> entered() {
    const char* where = std::getenv(kWhereVariable);
    if (!where || !*where) return std::nullopt;
    const std::string note = std::string(where) + ".ran";
    const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return std::filesystem::path(where);
}

// Fills the file system `filler` is on with that file, then frees `room`
// bytes of it again; false when the file could not be written.
inline bool fill_leaving(const std::filesystem::path& filler, std::size_t room) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string piece(4096, 'f');
    std::uint64_t written = 0;
    while (::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size())) written += piece.size();
    const bool full = errno == ENOSPC;
    ::close(fd);
    std::error_code ec;
    std::filesystem::resize_file(filler, written > room ? written - room : 0, ec);
    return full && !ec;
}

namespace detail {
inline bool write_text(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto n = std::strlen(text);
    const bool ok = ::write(fd, text, n) == static_cast<ssize_t>(n);
    ::close(fd);
    return ok;
}
} // namespace detail

// Runs the disabled test `body` ("Suite.DISABLED_Name") in a child with a
// tmpfs of `bytes` mounted on `folder` (which must exist); its failures are
// this test's. Exit 77: the namespace or the mount could not be made.
inline void run_on_small_fs(const std::string& body, const std::filesystem::path& folder, std::size_t bytes) {
    const std::string filter = "--gtest_filter=" + body;
    const std::string also = "--gtest_also_run_disabled_tests";
    const std::string where = std::string(kWhereVariable) + "=" + folder.string();
    const std::string size = "size=" + std::to_string(bytes);
    const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
    const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
    std::vector<std::string> env_text;
    // The child runs its one test whole, and writes no report over this one's.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("GTEST_")) env_text.emplace_back(*e);
    env_text.push_back(where);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string self = "small-fs-child";
    std::vector<char*> argv{self.data(), const_cast<char*>(filter.c_str()), const_cast<char*>(also.c_str()), nullptr};
    const std::string target = folder.string();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // Only system calls from here to the exec: the parent may have threads.
        // A user namespace where one is allowed; root where it is not (a
        // container's seccomp may refuse it) needs only the mount namespace.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            (void)detail::write_text("/proc/self/setgroups", "deny");
            if (!detail::write_text("/proc/self/uid_map", uid_map.c_str())) ::_exit(77);
            if (!detail::write_text("/proc/self/gid_map", gid_map.c_str())) ::_exit(77);
        } else if (::getuid() != 0 || ::unshare(CLONE_NEWNS) != 0) {
            ::_exit(77);
        }
        // The mount stays in the namespace: nothing of it reaches the computer's own.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (::mount("tmpfs", target.c_str(), "tmpfs", 0, size.c_str()) != 0) ::_exit(77);
        ::execve(exe.c_str(), argv.data(), env.data());
        ::_exit(78);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child on the small file system did not exit: " << status;
    ASSERT_NE(WEXITSTATUS(status), 77) << "this computer would not let the test make a user and mount namespace "
                                          "with a tmpfs in it (unshare or mount refused)";
    ASSERT_NE(WEXITSTATUS(status), 78) << "the test program could not be run again in the namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << body << " failed on the small file system (its output is above)";
    EXPECT_TRUE(std::filesystem::exists(target + ".ran")) << body << " never ran on the small file system";
}

} // namespace testing_support::small_fs
