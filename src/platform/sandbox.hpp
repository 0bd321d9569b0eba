#pragma once
// A confinement the kernel enforces for what the app runs without the user's
// click. The command sees the system's own folders and the folders it is
// given, all read-only, with the places it must not read replaced by nothing;
// an empty private /tmp; its own /proc, in a process namespace of its own, so
// no other process is visible; /dev with only the plain devices; no network;
// a session of its own, so it cannot write into the terminal that started the
// app; and it dies with the app. On Linux it is made by bubblewrap, taken from
// the system's folders only.

#include "platform/captured_process.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::platform {

// Where bubblewrap is installed by the system's package manager.
inline constexpr std::string_view kSandboxProgram = "/usr/bin/bwrap";

// What a confined command sees besides the system's own folders.
struct SandboxView {
    std::vector<std::filesystem::path> folders; // absolute; read-only at their own paths
    // Absolute paths inside the folders (or /etc) that show as an empty
    // folder or an empty file; those that do not exist are left out.
    std::vector<std::filesystem::path> hidden;
    std::filesystem::path cwd; // absolute; inside one of the folders
};

class Sandbox {
  public:
    explicit Sandbox(std::filesystem::path program = std::filesystem::path(kSandboxProgram));
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Why no command can be confined here, as a sentence; none when one can.
    // The first call tries once and the answer is kept (thread-safe).
    [[nodiscard]] const std::optional<std::string>& unavailable() const;
    // The same without waiting: none until the first answer is in.
    [[nodiscard]] std::optional<std::string> unavailable_if_known() const;

    // The command as it runs confined: the sandbox program with the view
    // and the command after it. Of this process's environment only the
    // search list, the user, home, language, terminal and time zone pass,
    // with the command's own variables on top and TMPDIR=/tmp. Fails
    // with a sentence when the sandbox is unavailable or the view is unusable.
    [[nodiscard]] std::expected<CapturedCommand, std::string> confine(const CapturedCommand& command,
                                                                      const SandboxView& view) const;

  private:
    [[nodiscard]] std::vector<std::string> arguments(const SandboxView& view,
                                                     const std::vector<std::pair<std::string, std::string>>& env) const;
    void probe() const;

    std::filesystem::path program_;
    mutable std::once_flag probed_;
    mutable std::optional<std::string> unavailable_;
    mutable std::atomic<bool> known_{false};
};

// This process's program search list ($PATH), empty when unset.
[[nodiscard]] std::string program_search_list();

// The sentence saying why a program may not be trusted to confine: it is not
// a regular file owned by root, or it or a folder above it can be written by
// someone other than root; none when it can be trusted.
[[nodiscard]] std::optional<std::string> untrusted_program(const std::filesystem::path& program);

} // namespace tallowin::platform
