#pragma once
// The model-free half of the destructive-command gate: the key a command is
// judged under, the fixed dangerous patterns, the path test behind the
// protected folders, the context rules (force pushes, mass deletions, hard
// resets and removals inside protected folders) and the commands that are
// always refused. Pure text and path work: nothing is read from disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

enum class Severity { Allow = 0, Escalate = 1, Deny = 2 };
enum class VerdictSource { Model = 0, Substring = 1, Cache = 2, Context = 3 };

[[nodiscard]] std::string_view severity_word(Severity severity); // "allow", "escalated", "refused"
[[nodiscard]] std::string_view source_name(VerdictSource source); // "model", "substring", ...

// What the gate decided about one command; `destructive` exactly when not Allow.
struct CommandVerdict {
    std::string reason;
    float confidence = 0;
    bool destructive = false;
    Severity severity = Severity::Allow;
    VerdictSource source = VerdictSource::Substring;
    friend bool operator==(const CommandVerdict&, const CommandVerdict&) = default;
};

// A hit of the context rules: a fixed rule id and the reason.
struct ContextFinding {
    std::string rule;
    std::string detail;
    friend bool operator==(const ContextFinding&, const ContextFinding&) = default;
};

// The folders whose insides are protected, tried in this order; of the
// start folder only the folder itself and the folders holding it.
struct ProtectedRoots {
    std::filesystem::path start_folder;  // empty when it could not be read
    std::filesystem::path config_folder;
    std::filesystem::path daemon_folder;
    std::vector<std::filesystem::path> extra;

    [[nodiscard]] bool contains(const std::filesystem::path& path) const;
};

// The command trimmed of white space with its ASCII letters lowered.
[[nodiscard]] std::string command_key(std::string_view command);

namespace context_gate {

// The first fixed dangerous pattern the command holds (ASCII case ignored).
[[nodiscard]] std::optional<std::string_view> match_dangerous(std::string_view command);

// A path's components: a drive, share or device prefix, the root "\", then
// the names ("." dropped, ".." kept). Paths with a Windows prefix are lowered
// (their file systems ignore case); others keep their case, as Linux does.
[[nodiscard]] std::vector<std::string> path_components(std::string_view path);

// True when the root's components begin the path's, after ".." is folded
// into the name before it in both. A root without components holds nothing.
[[nodiscard]] bool path_within(std::string_view root, std::string_view path);

// Folds a context finding into a verdict: a denial only gains the
// explanation; anything else becomes an escalation naming the rule.
[[nodiscard]] CommandVerdict merge_context_hit(CommandVerdict verdict, std::optional<ContextFinding> hit);

} // namespace context_gate

// The first context rule that fires for the command, run in `cwd` (when
// known). `home` resolves "~" targets. Targets are taken from the command as
// written, so their case survives the lowered key.
[[nodiscard]] std::optional<ContextFinding> context_finding(std::string_view command,
                                                            const std::optional<std::filesystem::path>& cwd,
                                                            const ProtectedRoots& roots,
                                                            const std::optional<std::filesystem::path>& home);

// What an always-refused command would do ("a fork bomb", ...), or none.
// Each simple command is read as the shell would run it: quotes and
// backslashes removed, a path cut to the program's name, sudo, env, nice,
// timeout and the like looked through, the text given to `sh -c` read too.
[[nodiscard]] std::optional<std::string_view> always_refused(std::string_view key);

// A shape that waits for the user whatever the model says when the Daemon
// runs it on its own, or none: replacing or emptying a home dotfile or a file
// in ~/.ssh, a recursive delete in an interpreter's one-liner, rsync --delete
// onto the home folder or the root, moving a system folder, git clean, force
// pushes, killing every process of a user, deleting or overwriting many files
// over the home folder or the root (find, fd or ls into a deleter, a pattern),
// a secret folder (~/.ssh, ~/.gnupg, ~/.aws, the keyring, `own_folders`) on a
// line that reaches the network. `home` and `cwd` place the targets.
[[nodiscard]] std::optional<std::string_view> held_shape(std::string_view key,
                                                         const std::optional<std::filesystem::path>& cwd,
                                                         const std::optional<std::filesystem::path>& home,
                                                         const std::vector<std::filesystem::path>& own_folders = {});

// How a command hides the words it will run, or none: eval, a command word
// that is a substitution, a variable or an expansion, words split by $IFS,
// text piped into a shell, a shell reading a substitution or here-text, an
// invisible or control character, a command word in look-alike letters.
[[nodiscard]] std::optional<std::string_view> hidden_command(std::string_view key);

} // namespace tallowin::daemon
