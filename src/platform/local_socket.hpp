#pragma once
// A Unix-domain stream socket to a local service of the same user: where
// Windows has a named pipe, Linux has a socket at one fixed path under the
// user's runtime folder.
//
// Before talking, the client checks that the socket's folder is private (a
// directory owned by this user that nobody else may write into) and that the
// process serving the socket runs as this user (SO_PEERCRED); otherwise any
// local account could pose as the service.

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tallowin::platform {

// Error codes of this module.
inline constexpr std::string_view kSocketTimedOut = "timed_out";
inline constexpr std::string_view kSocketRefused = "peer_refused";

[[nodiscard]] std::uint32_t current_uid();

// $XDG_RUNTIME_DIR/<name> when that variable holds an absolute path; else
// <temp>/<name>-<uid>/<name>, a folder of this user's own (the folder check
// refuses it when someone else made it). Read anew at every call.
[[nodiscard]] std::filesystem::path runtime_socket_path(std::string_view name);

// True when the path is a socket owned by this user in a private folder.
// Looks at metadata only; opens nothing.
[[nodiscard]] bool private_socket_present(const std::filesystem::path& path);

class LocalStream {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // Connects without waiting for a busy server. Refuses (code kSocketRefused)
    // a folder that is not private and a peer whose user is not
    // `expected_peer_uid` (this process's user by default).
    [[nodiscard]] static base::Result<std::unique_ptr<LocalStream>> connect(
        const std::filesystem::path& path, std::optional<std::uint32_t> expected_peer_uid = std::nullopt);

    ~LocalStream();
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;

    // Writes all bytes; fails with kSocketTimedOut when the deadline passes first.
    [[nodiscard]] base::Result<void> write_all(std::string_view bytes, Deadline deadline = std::nullopt);
    // Bytes read, 0 at the end of the stream; kSocketTimedOut at the deadline.
    [[nodiscard]] base::Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline = std::nullopt);
    // Ends both directions; a read blocked on another thread returns at once.
    // Safe to call from any thread, any number of times.
    void shutdown();

private:
    explicit LocalStream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace tallowin::platform
