#pragma once
// A confinement the kernel enforces for what the app runs without the user's
// click. The command sees the system's own folders and the folders it is
// given, all read-only, with the places it must not read replaced by nothing;
// an empty private /tmp; its own /proc, in a process namespace of its own, so
// no other process is visible; /dev with only the plain devices; no network;
// a session of its own, so it cannot write into the terminal that started the
// app; and it dies with the app. On Linux it is made by bubblewrap, taken from
// the system's folders only, or else by the app's own runner (below).

#include "platform/captured_process.hpp"

#include <atomic>
#include <cstddef>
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
// The app's own runner for where bubblewrap cannot make namespaces: it
// confines itself with Landlock and a system-call filter, then runs the
// command. It is built beside the app's program.
inline constexpr std::string_view kSandboxRunnerName = "tallowin-sandbox";
// The most places a Landlock confinement grants one by one; a view that
// needs more to hide what it must cannot be confined.
inline constexpr std::size_t kSandboxRuleLimit = 4096;

// What a confined command sees besides the system's own folders.
struct SandboxView {
    std::vector<std::filesystem::path> folders; // absolute; read-only at their own paths
    // Absolute paths inside the folders (or /etc) that show as an empty
    // folder or an empty file; those that do not exist are left out.
    std::vector<std::filesystem::path> hidden;
    std::filesystem::path cwd; // absolute; inside one of the folders
};

// Where namespaces cannot be made (some containers, kernels that refuse them
// to users), the runner confines with Landlock and a system-call filter: the
// same folders readable, nothing else (though, as Landlock does not check
// it, a name guessed outside can be looked up, and the names inside a
// hidden folder listed); nothing written but to the plain devices, no /tmp
// at all; no socket but a pair made within; no signal or trace reaching out;
// only its own /proc entry (its children see none); the terminal let go
// rather than a new session, so the app can still stop all it started;
// dying with the app.
// Under bubblewrap the runner lays its filter too, refusing local sockets,
// which a path in a shown folder would reach across the namespaces. The
// runner is run from a copy taken when it was checked, never from its file
// again, which may lie in the folder a turn writes.
class Sandbox {
  public:
    enum class Kind { namespaces, landlock };

    // Bubblewrap at `program`, else the runner beside this program.
    explicit Sandbox(std::filesystem::path program = std::filesystem::path(kSandboxProgram));
    // Bubblewrap at `program`, else the runner at `runner`.
    Sandbox(std::filesystem::path program, std::filesystem::path runner);
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox();

    // Why no command can be confined here, as a sentence; none when one can.
    // The first call tries once and the answer is kept (thread-safe).
    [[nodiscard]] const std::optional<std::string>& unavailable() const;
    // The same without waiting: none until the first answer is in.
    [[nodiscard]] std::optional<std::string> unavailable_if_known() const;
    // How commands are confined here; none when they cannot be. Waits as unavailable() does.
    [[nodiscard]] std::optional<Kind> kind() const;

    // The command as it runs confined: the sandbox program with the view
    // and the command after it. Of this process's environment only the
    // search list, the user, home, language, terminal and time zone pass,
    // with the command's own variables on top and TMPDIR=/tmp. Fails
    // with a sentence when the sandbox is unavailable or the view is unusable.
    [[nodiscard]] std::expected<CapturedCommand, std::string> confine(const CapturedCommand& command,
                                                                      const SandboxView& view) const;

  private:
    [[nodiscard]] std::vector<std::string>
    namespace_arguments(const SandboxView& view, const std::vector<std::pair<std::string, std::string>>& env) const;
    [[nodiscard]] std::expected<std::vector<std::string>, std::string>
    landlock_arguments(const SandboxView& view, std::vector<std::pair<std::string, std::string>> env) const;
    [[nodiscard]] std::optional<std::string> probe_namespaces() const;
    // Bubblewrap with the arguments `command` holds, under the runner's filter when it can be trusted.
    void wrap_namespaces(CapturedCommand& command) const;
    [[nodiscard]] std::optional<std::string> probe_landlock() const;
    void probe() const;
    // The checked runner, as this process holds it.
    [[nodiscard]] std::string runner_program() const;

    std::filesystem::path program_;
    std::filesystem::path runner_;
    mutable Kind kind_ = Kind::namespaces;
    mutable bool filtered_ = false;
    mutable std::optional<std::string> runner_untrusted_;
    mutable int runner_fd_ = -1;
    mutable std::once_flag probed_;
    mutable std::optional<std::string> unavailable_;
    mutable std::atomic<bool> known_{false};
};

// Where the runner lies for this program: beside its own executable.
[[nodiscard]] std::filesystem::path sandbox_runner_beside_this_program();

// The sentence saying why the runner may not be trusted: it is not a regular
// file owned by the system or this user, or it or a folder above it can be
// written by someone else; none when it can be trusted.
[[nodiscard]] std::optional<std::string> untrusted_runner(const std::filesystem::path& runner);

// This process's program search list ($PATH), empty when unset.
[[nodiscard]] std::string program_search_list();

// The sentence saying why a program may not be trusted to confine: it is not
// a regular file owned by root, or it or a folder above it can be written by
// someone other than root; none when it can be trusted.
[[nodiscard]] std::optional<std::string> untrusted_program(const std::filesystem::path& program);

} // namespace tallowin::platform
