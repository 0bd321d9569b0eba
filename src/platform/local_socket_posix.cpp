/*
 * Reaches a service on the same machine over a Unix stream socket and moves bytes with an optional
 * deadline. A stream is handed out only after the socket's folder, and then the peer's user, have
 * passed their checks. Reading and writing share one pattern: poll until ready, try without
 * blocking, and go round again when the kernel would have blocked. The deadline is a fixed point
 * in time, so it covers the whole call however many rounds it takes.
 */
#include "platform/local_socket.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tallowin::platform {
namespace fs = std::filesystem;

namespace {

std::unexpected<base::Error> os_error(std::string_view what, const fs::path& path, int err) {
    return std::unexpected(base::Error{fmt::format("{} `{}`: {}", what, path.string(), std::strerror(err)), "io"});
}

// Milliseconds left for poll(2): -1 without a deadline, 0 once it has passed.
int poll_timeout(const LocalStream::Deadline& deadline) {
    if (!deadline) return -1;
    // Rounded up: 0.3 ms left becomes 1, not 0, which would end the wait before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until the socket is ready for `events`; false when the deadline passed.
base::Result<bool> wait_ready(int fd, short events, const LocalStream::Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out anew on each pass, so signals cannot stretch the deadline.
        // One already past still gets a single look, and a socket that is ready then wins over the
        // timeout.
        int n = ::poll(&p, 1, poll_timeout(deadline));
        // An error or a hangup also counts as ready; the send or recv that follows reports it.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return base::fail(fmt::format("waiting on a local socket failed: {}", std::strerror(errno)), "io");
    }
}

base::Error timed_out() { return base::Error{"the local service did not answer in time", std::string(kSocketTimedOut)}; }

enum class FolderState { Private, Missing, NotPrivate };

// Private: nobody but this user can change it (owned by us, not writable by
// group or others). A folder that is not there holds no service at all.
FolderState folder_state(const fs::path& folder, std::uint32_t uid) {
    struct stat st{};
    // lstat does not follow a link in the last place, so a link to a folder fails S_ISDIR below.
    // An error other than ENOENT counts as not private: what cannot be examined is refused.
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? FolderState::Missing : FolderState::NotPrivate;
    // Others may read the folder: mode 0755 passes, 0775 fails on the group's write bit.
    const bool mine = S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return mine ? FolderState::Private : FolderState::NotPrivate;
}

bool folder_is_private(const fs::path& folder, std::uint32_t uid) {
    return folder_state(folder, uid) == FolderState::Private;
}

} // namespace

std::uint32_t current_uid() { return static_cast<std::uint32_t>(::getuid()); }

fs::path runtime_socket_path(std::string_view name) {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir && fs::path(dir).is_absolute())
        return fs::path(dir) / name;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / fmt::format("{}-{}", name, current_uid()) / name;
}

bool private_socket_present(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == current_uid() && folder_is_private(path.parent_path(), current_uid());
}

base::Result<std::unique_ptr<LocalStream>> LocalStream::connect(const fs::path& path,
                                                                std::optional<std::uint32_t> expected_peer_uid) {
    const std::uint32_t uid = current_uid();
    // Only the peer check uses this; the folder must belong to this process's user whatever the
    // caller expects.
    const std::uint32_t want = expected_peer_uid.value_or(uid);
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const FolderState state = folder_state(folder, uid);
    if (state == FolderState::Missing)
        return base::fail(fmt::format("the folder of `{}` does not exist, so no service is listening there",
                                      path.string()),
                          "io");
    if (state != FolderState::Private)
        return base::fail(fmt::format("the folder of `{}` is not private to this user; refusing to talk to the "
                                      "service there",
                                      path.string()),
                          std::string(kSocketRefused));

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // The closing zero needs room too: with Linux's 108 bytes a path of 107 fits and one of 108 is
    // refused.
    if (p.size() >= sizeof addr.sun_path)
        return base::fail(fmt::format("the socket path `{}` is too long", p), "io");
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error("could not make a socket for", path, errno);
    // The stream owns the descriptor from here, so each early return below closes it.
    std::unique_ptr<LocalStream> stream(new LocalStream(fd));
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return os_error("could not connect to", path, errno);

    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return os_error("could not ask who serves", path, errno);
    // The uid comes from the kernel, not from the peer's own word, and is compared before the
    // caller can send anything.
    if (static_cast<std::uint32_t>(cred.uid) != want)
        return base::fail(fmt::format("the process serving `{}` runs as another user (uid {}); refusing to talk to it",
                                      p, cred.uid),
                          std::string(kSocketRefused));
    return stream;
}

// No other thread may still be using the stream: once closed, the descriptor's number can be given
// to another file.
LocalStream::~LocalStream() {
    if (fd_ >= 0) ::close(fd_);
}

base::Result<void> LocalStream::write_all(std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        auto ready = wait_ready(fd_, POLLOUT, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(timed_out());
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process. MSG_DONTWAIT keeps a full buffer from blocking past the deadline. A
        // short count is normal: of 10 bytes with 4 taken, the next round sends 6.
        long n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return base::fail(std::strerror(errno), "io");
        }
        if (n == 0) return base::fail("the socket accepted no bytes", "io");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

base::Result<std::size_t> LocalStream::read_some(std::span<char> buffer, Deadline deadline) {
    for (;;) {
        auto ready = wait_ready(fd_, POLLIN, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(timed_out());
        long n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return base::fail(std::strerror(errno), "io");
    }
}

// Leaves the descriptor open, so a thread still polling it keeps a valid number and wakes to read
// the end of the stream.
void LocalStream::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

} // namespace tallowin::platform
