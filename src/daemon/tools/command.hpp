#pragma once
// The Daemon's two command tools. `terminal` runs one command line in a named
// shell with optional input, extra environment and a deadline, and reports
// both streams under their own headings; `shell` runs one line in sh and
// reports the combined output. Both refuse a destructive command before
// anything starts, cap what they keep of each stream at 64 KiB and stop the
// command's whole process group at the deadline.

#include "daemon/turn/destructive_gate.hpp"
#include "platform/captured_process.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

struct ToolOutcome {
    std::string text;
    bool ok = false;
    bool untrusted = false; // holds words from outside the computer
    bool refused = false;   // the command was not run
    // How a command that ran ended, as `ended_words` says it; empty otherwise.
    std::string ended;
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

inline constexpr std::size_t kStreamCap = 64 * 1024;
inline constexpr std::uint64_t kMaxDeadlineSecs = 600;

struct CommandRequest {
    std::string command;
    std::optional<std::string> stdin_text;
    std::uint64_t timeout_secs = 60;
    std::optional<std::string> cwd;
    std::map<std::string, std::string> env;
    // Set by the app, never by the model, and not judged by the gate: what
    // keeps a git the line runs from starting a program its repository names.
    std::vector<std::pair<std::string, std::string>> git_env;
    // The Daemon's own check showed, before the job started, that the line only reads.
    bool shown_to_only_read = false;
    // Set by the app for what runs without a click: the command as it runs in
    // the sandbox, or why it cannot (then it does not run).
    std::function<std::expected<platform::CapturedCommand, std::string>(const platform::CapturedCommand&)> confine;
    // A stream past this many bytes stops the command (0: it only stops being kept).
    std::size_t output_ceiling = 0;
    bool strip_ansi = true;
    std::string shell = "sh";
    std::optional<std::string> purpose;

    // How long the command may run: what was asked, kept within 1 s and the cap.
    [[nodiscard]] std::chrono::seconds deadline() const {
        return std::chrono::seconds(std::clamp<std::uint64_t>(timeout_secs, 1, kMaxDeadlineSecs));
    }
};

// Who the gate is asked for, when there is one.
struct GateUse {
    DestructiveGate* gate = nullptr;
    Requester who = Requester::Operator;
};

// The refusal text when the call must not run: the gate's verdict on the
// whole call, or without a gate the dangerous patterns (over stdin too when
// a shell reads it).
[[nodiscard]] std::optional<std::string> destructive_refusal(std::string_view tool, const CommandRequest& request,
                                                             const GateUse& gate);

// The first 64 KiB as UTF-8 (invalid bytes as U+FFFD), escape sequences and
// carriage returns removed when asked; `truncated` when more was captured.
// Bytes that are not text (a NUL, or mostly invalid or control bytes) are
// said as "N bytes of binary output, not shown".
struct DecodedOutput {
    std::string text;
    bool truncated = false;
};
[[nodiscard]] DecodedOutput decode_output(std::string_view bytes, bool strip_ansi);

// How a command that ran ended, as the platform saw it.
struct CommandEnd {
    std::optional<std::uint32_t> exit_code; // none: its end could not be read
    int signal = 0;                         // the signal that ended it; 0 when it exited
    bool timed_out = false;                 // stopped at its limit, with all it started
    bool output_stopped = false;            // stopped for flooding its output
};

// "done", "failed (exit 2)", "stopped after its limit", "stopped after its output limit", "killed by SIGKILL".
[[nodiscard]] std::string ended_words(const CommandEnd& end);

// A chat line's head for a command that ran, wherever it ran from:
// "✦ $ make — done", "✗ $ make — killed by SIGKILL (exit 137)", "✗ … — refused".
[[nodiscard]] std::string command_head(std::string_view label, const ToolOutcome& outcome);

[[nodiscard]] ToolOutcome run_command(const CommandRequest& request, const GateUse& gate = {});
[[nodiscard]] ToolOutcome run_shell(std::string_view command, const std::optional<std::string>& cwd,
                                    const std::optional<std::string>& purpose, const GateUse& gate = {});

} // namespace tallowin::daemon
