/*
 * Runs shell commands for the Daemon and turns what happened into a text report with an outcome.
 * run_command and run_shell trim the command, ask destructive_refusal whether it may start, then
 * hand it to run_captured, which starts the process, reads both streams on their own threads and
 * polls until the run ends or has to be stopped. decode_output then makes the captured bytes
 * printable, and status_text and ended_words describe the end for the report and the outcome. The
 * readers' flag is shared only among the threads of one run.
 */
#include "daemon/tools/command.hpp"

#include "base/text.hpp"
#include "base/thread.hpp"
#include "platform/captured_process.hpp"
#include "platform/helpers.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace tallowin::daemon {
namespace {

using std::chrono::steady_clock;

// Time between two looks at the process. An end is noticed at the next look, so a command that
// takes 10 ms may be reported as lasting about 50.
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr std::size_t kReadSize = 4096;

// Lets through a bare name only. Separators, dots and blanks fail, so usable_shell turns
// `/bin/bash` as well as an empty name into `sh`.
bool shell_name_usable(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string usable_shell(std::string_view name) { return shell_name_usable(name) ? std::string(name) : "sh"; }

// Falls back from the given folder to the home directory, then to the Daemon's own current folder.
// The reports print the result as cwd.
std::string working_folder(const std::optional<std::string>& cwd) {
    if (cwd) return *cwd;
    if (auto home = platform::home_env()) return home->string();
    return ".";
}

// Past a ceiling the command is stopped; the stream's reader raises this.
using OverFlag = std::shared_ptr<std::atomic<bool>>;

// Keeps the first kStreamCap + 1 bytes and drains the rest, so the command never blocks on a full pipe.
std::string drain(platform::OutputPipe pipe, std::size_t ceiling, const OverFlag& over) {
    // The one byte kept beyond the cap is how decode_output learns that output was cut. With a cap
    // of 10, 8 bytes kept and 4096 read, min(4096, 11 - 8) = 3 bytes are added; after that, reads
    // are dropped.
    std::string kept;
    std::array<char, kReadSize> buffer;
    std::size_t total = 0;
    while (true) {
        const std::size_t n = pipe.read(buffer);
        if (n == 0) return kept;
        total += n;
        // total includes the dropped bytes, and a ceiling of 0 means no limit. Raising the flag
        // doesn't end the reading; the stopping is left to run_captured.
        if (ceiling != 0 && total > ceiling) over->store(true);
        if (kept.size() <= kStreamCap) kept.append(buffer.data(), std::min(n, kStreamCap + 1 - kept.size()));
    }
}

// An exit code and timed_out can both be set: the shell may exit while something it started holds
// the pipes until the deadline. Readers of this struct therefore look at the flags before the
// code.
struct Captured {
    std::string out;
    std::string err;
    std::optional<std::uint32_t> exit_code; // none: killed or unreadable
    int signal = 0;                         // the signal that ended the shell itself
    bool timed_out = false;
    bool output_stopped = false; // a stream passed the ceiling
    std::chrono::milliseconds duration{0};
};

std::future<std::string> start_reader(platform::OutputPipe pipe, std::size_t ceiling, OverFlag over) {
    // std::launch::async is required: a deferred task never becomes ready under wait_for, so the
    // polling would last until the deadline. Each stream needs its own thread, because a command
    // blocked on a full stderr would otherwise hang a reader waiting on stdout.
    return std::async(std::launch::async, [pipe = std::move(pipe), ceiling, over = std::move(over)]() mutable {
        base::set_current_thread_name("daemon-cmd-pipe");
        return drain(std::move(pipe), ceiling, over);
    });
}

// Runs to the end or to the deadline; at the deadline the whole process group
// is stopped and the readers let go, even when a descendant holds the pipes.
std::expected<Captured, std::string> run_captured(platform::CapturedCommand command,
                                                  const std::optional<std::string>& input,
                                                  std::chrono::seconds deadline, std::size_t ceiling = 0) {
    // Has to be set before the start. Without input no stdin pipe is requested and no writer
    // thread runs.
    command.stdin_pipe = input.has_value();
    const auto start = steady_clock::now();
    auto started = platform::start_captured(command);
    if (!started) return std::unexpected(started.error().reason);
    const auto over = std::make_shared<std::atomic<bool>>(false);
    auto out = start_reader(std::move(started->out), ceiling, over);
    auto err = start_reader(std::move(started->err), ceiling, over);
    std::jthread writer;
    if (input) {
        // Writing can block when the command doesn't read, and on this thread that would keep the
        // deadline from being checked. The thread owns a copy of the text. A failed write is
        // ignored because a command may rightly exit without reading its input.
        writer = std::jthread([pipe = std::move(started->in), text = *input]() mutable {
            base::set_current_thread_name("daemon-cmd-stdin");
            (void)pipe.write_all(text);
            // Closing marks the end of input; without it a command such as `cat` would wait until
            // the deadline.
            pipe.close();
        });
    }
    Captured result;
    const auto until = start + deadline;
    bool ended = false;
    bool unreadable = false;
    while (true) {
        // Once the shell has ended it isn't asked again, and the loop goes on only for the
        // streams.
        if (!ended) {
            auto state = started->process.try_end();
            if (!state) {
                unreadable = true;
                break;
            }
            if (*state) {
                result.exit_code = (*state)->status;
                result.signal = (*state)->signal;
                ended = true;
            }
        }
        // A wait of zero seconds just asks for the state. Both conditions are needed: a command
        // can close its output and keep working, or exit while a background process still writes.
        const bool streams_done = out.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                                  err.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (ended && streams_done) break;
        // What the shell left running still held its output: the limit stops that too.
        if (!ended && over->load()) {
            result.output_stopped = true;
            break;
        }
        if (steady_clock::now() >= until) {
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (!ended || unreadable) result.exit_code.reset();
    // The order matters. The group is killed first, then the stop signal lets the readers go, and
    // only then are the threads waited for; a reader on a pipe still held elsewhere could
    // otherwise block get() for good. This also runs after a normal end, so processes left behind
    // in the group are stopped too.
    started->process.kill_group();
    started->stop.raise();
    started->process.reap();
    if (writer.joinable()) writer.join();
    result.out = out.get();
    result.err = err.get();
    // Taken after the cleanup, so the duration includes stopping the group and collecting the
    // output.
    result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
    if (unreadable) result.timed_out = false;
    return result;
}

CommandEnd end_of(const Captured& c) { return {c.exit_code, c.signal, c.timed_out, c.output_stopped}; }

std::string status_text(const Captured& c, std::chrono::seconds deadline) {
    if (c.output_stopped) return "killed · stopped after its output limit";
    if (c.timed_out) return fmt::format("killed · timed out after {}s", deadline.count());
    if (!c.exit_code) return "exit ?";
    // The cast shows large unsigned statuses as negative numbers: 4294967295 prints as -1.
    return fmt::format("exit {}", static_cast<std::int32_t>(*c.exit_code));
}

platform::CapturedCommand command_for(std::string_view shell, std::string_view line, const std::string& folder,
                                      const std::map<std::string, std::string>& env,
                                      const std::vector<std::pair<std::string, std::string>>& git_env = {}) {
    const auto args = platform::one_shot_shell_args(shell, line);
    platform::CapturedCommand command;
    command.program = args.program;
    command.args = args.args;
    command.working_dir = folder;
    // The call's own variables go in first and git_env follows them in the list.
    for (const auto& [name, value] : env) command.env.emplace_back(name, value);
    command.env.insert(command.env.end(), git_env.begin(), git_env.end());
    // `cd name` goes below the folder it runs in, as the command's words say,
    // never into a folder of the user's search list.
    command.unset_env.emplace_back("CDPATH");
    return command;
}

// Ends on a newline whatever the text, so a following heading starts on its own line, and says
// outright when a stream held nothing.
void append_stream(std::string& out, std::string_view heading, const std::string& text) {
    out += heading;
    out += '\n';
    if (text.empty()) {
        out += "(empty)\n";
        return;
    }
    out += text;
    if (!text.ends_with('\n')) out += '\n';
}

} // namespace

// Checks the most specific cause first. The two stops made by run_captured come before the signal,
// since the kill itself could show up as one.
std::string ended_words(const CommandEnd& end) {
    if (end.output_stopped) return "stopped after its output limit";
    if (end.timed_out) return "stopped after its limit";
    if (end.signal != 0) {
        const auto name = platform::signal_name(end.signal);
        return name ? "killed by " + *name : fmt::format("killed by signal {}", end.signal);
    }
    if (!end.exit_code) return "ended in a way that could not be read";
    if (*end.exit_code == 0) return "done";
    // A shell says a program a signal ended by 128 and the signal.
    if (*end.exit_code > 128)
        if (const auto name = platform::signal_name(static_cast<int>(*end.exit_code - 128)))
            return fmt::format("killed by {} (exit {})", *name, *end.exit_code);
    // 137 is 128 + 9 and is reported above as signal 9. A code over 128 whose remainder has no
    // signal name ends up here as a plain failure.
    return fmt::format("failed (exit {})", *end.exit_code);
}

// A refusal outranks the recorded ending, which outranks the bare done or failed. The mark depends
// on ok alone.
std::string command_head(std::string_view label, const ToolOutcome& outcome) {
    const std::string ended = outcome.refused        ? std::string("refused")
                              : !outcome.ended.empty() ? outcome.ended
                              : outcome.ok           ? std::string("done")
                                                     : std::string("failed");
    return fmt::format("{} {} — {}", outcome.ok ? "✦" : "✗", label, ended);
}

// Returns the text of the refusal, or nothing when the command may run. Both callers use it before
// starting anything.
std::optional<std::string> destructive_refusal(std::string_view tool, const CommandRequest& request,
                                               const GateUse& gate) {
    const std::string_view command = base::trim(request.command);
    if (gate.gate) {
        // The gate judges a Terminal call, so the request is rebuilt as one. An empty environment
        // is left unset instead of being passed as an empty map.
        Terminal call;
        call.command = std::string(command);
        call.stdin_text = request.stdin_text;
        call.shell = request.shell;
        if (!request.env.empty()) call.env = request.env;
        const std::optional<std::filesystem::path> cwd =
            request.cwd ? std::optional<std::filesystem::path>(*request.cwd) : std::nullopt;
        const CommandVerdict verdict = gate.gate->check_terminal(call, cwd, gate.who, request.shown_to_only_read);
        // The gate's verdict is final; the pattern matching below serves only callers without a
        // gate.
        if (!verdict.destructive) return std::nullopt;
        return refusal_text(tool, verdict);
    }
    // Stdin is matched only when it would be run as a script. Text that is merely data for the
    // command may contain such a pattern without being refused.
    auto pattern = context_gate::match_dangerous(command);
    if (!pattern && request.stdin_text && stdin_is_script(request.shell, request.command))
        pattern = context_gate::match_dangerous(*request.stdin_text);
    if (!pattern) return std::nullopt;
    return fmt::format("{}: refused — matches destructive pattern `{}`", tool, *pattern);
}

namespace {

// Judges by the first 8192 bytes. A NUL settles it at once; otherwise invalid bytes and unusual
// control characters are counted.
bool looks_binary(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, 8192);
    if (sample.find('\0') != std::string_view::npos) return true;
    // Binary takes both 8 odd bytes and more than a tenth of the sample. In 100 bytes, 9 odd ones
    // give 90, not over 100, so it is text; 11 give 110 and it is binary. Five in 20 bytes stay
    // text for being under 8.
    std::size_t odd = 0;
    for (std::size_t i = 0; i < sample.size();) {
        const auto c = static_cast<unsigned char>(sample[i]);
        // The lead byte gives the length of the character: C3 >> 5 is 6, so 2 bytes; E2 >> 4 is E,
        // so 3. A continuation byte standing alone gets 0 and counts as odd.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool whole = length != 0 && i + length <= sample.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(sample[i + k]) & 0xC0) == 0x80;
        // A character cut at the sample's end is text still.
        if (!whole && length != 0 && i + length > sample.size()) break;
        if (!whole) {
            ++odd;
            // Moves one byte only, so a valid character right after a bad byte is still
            // recognised.
            ++i;
            continue;
        }
        if (length == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\b' && c != 0x1B)
            ++odd;
        i += length;
    }
    // A stray invalid byte in a line of text is still text.
    return odd >= 8 && odd * 10 > sample.size();
}

} // namespace

DecodedOutput decode_output(std::string_view bytes, bool strip_ansi) {
    DecodedOutput out;
    // Relies on drain keeping one byte more than the cap; exactly kStreamCap bytes is complete
    // output.
    out.truncated = bytes.size() > kStreamCap;
    if (looks_binary(bytes)) {
        out.text = fmt::format("{} bytes of binary output, not shown", bytes.size());
        // Only the first part was kept, so the real size is unknown and the text gives a lower
        // bound.
        if (out.truncated) out.text = fmt::format("more than {} bytes of binary output, not shown", kStreamCap);
        return out;
    }
    // The cut at the cap can split a character, so the text is made valid UTF-8 after cutting, not
    // before.
    std::string text = platform::text::to_valid_utf8(bytes.substr(0, kStreamCap));
    if (!strip_ansi) {
        out.text = std::move(text);
        return out;
    }
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r') {
            // CRLF is a newline; a lone CR only moved the cursor back.
            if (i + 1 < text.size() && text[i + 1] == '\n') kept += '\n', ++i;
            ++i;
        } else if (base::starts_escape_sequence(text, i)) {
            // The loop advances only if the returned index lies past i.
            i = base::escape_sequence_end(text, i);
        } else {
            kept += text[i++];
        }
    }
    // The scanner keeps every character whole, so what is left is still UTF-8.
    out.text = std::move(kept);
    return out;
}

ToolOutcome run_command(const CommandRequest& request, const GateUse& gate) {
    const std::string command(base::trim(request.command));
    if (command.empty()) return {"terminal: empty command", false};
    // The check and the run both use the trimmed text, so what is judged is what is started.
    CommandRequest trimmed = request;
    trimmed.command = command;
    if (auto refusal = destructive_refusal("terminal", trimmed, gate)) return {*refusal, false, false, true};

    const std::string folder = working_folder(request.cwd);
    platform::CapturedCommand runs =
        command_for(usable_shell(request.shell), command, folder, request.env, request.git_env);
    // confine gets the complete command and returns the one to run in its place. If it fails,
    // nothing is started and the error is reported.
    if (request.confine) {
        auto confined = request.confine(runs);
        if (!confined) return {"terminal: not run: " + confined.error(), false, false, true};
        runs = std::move(*confined);
    }
    auto captured = run_captured(std::move(runs), request.stdin_text, request.deadline(), request.output_ceiling);
    if (!captured) return {"terminal: spawn failed: " + captured.error(), false};

    // The streams are decoded separately, so one can be binary or truncated while the other is
    // shown in full.
    const auto out = decode_output(captured->out, request.strip_ansi);
    const auto err = decode_output(captured->err, request.strip_ansi);
    std::string report = "⌬ " + command;
    if (request.purpose && !request.purpose->empty()) report += "  (" + *request.purpose + ")";
    report += fmt::format("\ncwd: {} · {} · duration {}ms", folder, status_text(*captured, request.deadline()),
                          captured->duration.count());
    if (out.truncated) report += " · stdout truncated";
    if (err.truncated) report += " · stderr truncated";
    report += '\n';
    append_stream(report, "=== STDOUT ===", out.text);
    append_stream(report, "=== STDERR ===", err.text);
    // An optional without a value never equals 0u, so an ending that couldn't be read isn't a
    // success.
    return {std::move(report), !captured->timed_out && !captured->output_stopped && captured->exit_code == 0u, false,
            false, ended_words(end_of(*captured))};
}

// A simpler sibling of run_command: `sh`, no stdin, no extra environment, the longest deadline,
// and escape sequences left in the output.
ToolOutcome run_shell(std::string_view command_text, const std::optional<std::string>& cwd,
                      const std::optional<std::string>& purpose, const GateUse& gate) {
    const std::string command(base::trim(command_text));
    if (command.empty()) return {"shell: empty command", false};
    CommandRequest request;
    request.command = command;
    request.cwd = cwd;
    if (auto refusal = destructive_refusal("shell", request, gate)) return {*refusal, false, false, true};

    const std::string folder = working_folder(cwd);
    auto captured =
        run_captured(command_for("sh", command, folder, {}), std::nullopt, std::chrono::seconds(kMaxDeadlineSecs));
    if (!captured) return {"shell: spawn failed: " + captured.error(), false};

    const auto out = decode_output(captured->out, false);
    const auto err = decode_output(captured->err, false);
    // Both streams share one block here, with stderr after stdout under its own mark. The order in
    // which the two were written relative to each other is lost.
    std::string output = out.text;
    if (!err.text.empty()) {
        if (!output.empty() && !output.ends_with('\n')) output += '\n';
        output += "[stderr]\n" + err.text;
    }
    std::string report = "$ " + command;
    if (purpose && !purpose->empty()) report += "  (" + *purpose + ")";
    report += fmt::format("\ncwd: {} · {}", folder, status_text(*captured, std::chrono::seconds(kMaxDeadlineSecs)));
    if (out.truncated) report += " · stdout truncated";
    if (err.truncated) report += " · stderr truncated";
    report += output.empty() ? "\n(no output)" : "\n---\n" + output;
    // output_stopped needs no test: run_captured is called without a ceiling, so the readers never
    // raise the flag.
    return {std::move(report), !captured->timed_out && captured->exit_code == 0u, false, false,
            ended_words(end_of(*captured))};
}

} // namespace tallowin::daemon
