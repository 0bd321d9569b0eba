/*
 * Judges a shell command by its text, the working folder and the home folder, without running it
 * or looking at the disk. Several separate checks share the work: a plain substring table, rules
 * about protected folders, shapes that are refused outright, shapes that are held for the user,
 * and commands whose real effect is hidden. The last three expect the trimmed, lower-case key that
 * `command_key` makes and return a reason phrase, or nothing when no rule matches. They cut the
 * key into segments, strip wrappers such as sudo or env from each, and then test the command word
 * and its operands.
 */
#include "daemon/turn/context_gate.hpp"

#include "base/text.hpp"
#include "daemon/turn/secret_places.hpp"
#include "platform/text.hpp"
#include "plugins/util/text.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;

// Matched as plain text anywhere in the lowered command, so entries must be in lower case; "rm -rf
// ." therefore also hits "rm -rf ./build". Keep the array size equal to the number of entries:
// spare elements would be empty views, and an empty text is found in every command.
constexpr std::array<std::string_view, 56> kDangerousPatterns{
    "rm -rf /",          "rm -fr /",       "rm -r /",        "rm --recursive /", "rm -rf ~",
    "rm -rf $home",      "rm -rf .",       "rm -rf *",       ":(){",             "mkfs.",
    "mkfs ",             "dd of=/dev/",    "of=/dev/sd",     "of=/dev/nvme",     "of=/dev/disk",
    "> /dev/sd",         "> /dev/nvme",    "> /dev/disk",    ">/dev/sd",         ">/dev/nvme",
    ">/dev/disk",        "shutdown",       "reboot",         "halt ",            "poweroff",
    "init 0",            "init 6",         "sudo ",          "doas ",            "passwd ",
    "userdel ",          "groupdel ",      "> /etc/passwd",  "> /etc/shadow",    ">/etc/passwd",
    ">/etc/shadow",      "crontab -r",     "killall5",       "kill -9 -1",       "chown -r /",
    "chmod -r 000",      "diskutil erase", "diskutil partitiondisk", "diskutil reformat", "fdisk ",
    "wipefs",            "format-volume",  "clear-disk",     "remove-partition", "initialize-disk",
    "diskpart",          "format c:",      "stop-computer",  "restart-computer", "bcdedit",
    "vssadmin delete",
};

// A trailing blank keeps "rm " from matching "rmdir " and puts the operands right after the match.
// When a line holds several of these verbs, the order of this list decides which is used.
constexpr std::array<std::string_view, 16> kRemovingVerbs{
    "rm ",  "trash ", "shred ", "truncate ", "find ", "git clean ", "git checkout -- ", "git restore --source",
    "git restore -- ", "remove-item ", "ri ", "clear-content ", "del ", "erase ", "rd ", "rmdir ",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_blank(std::string_view text) {
    // The tokens are views into `text`, with their quotes left on, and must not outlive it. Runs
    // of blanks yield no empty tokens.
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_blank(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_blank(text[end])) ++end;
        if (end > at) tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    return tokens;
}

std::string_view strip_quotes(std::string_view token) {
    while (!token.empty() && (token.front() == '\'' || token.front() == '"')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == '\'' || token.back() == '"')) token.remove_suffix(1);
    return token;
}

// Invalid UTF-8 becomes U+FFFD, as every component is compared as text.
std::string valid_text(std::string_view text) { return base::lossy_utf8(text); }

// In a verbatim Windows path only the backslash separates; a slash there is part of a name.
bool is_sep(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

// The prefix of a Windows path (its length) and whether it is verbatim and
// is followed by an implied root.
struct Prefix {
    std::size_t length = 0;
    bool verbatim = false;
    bool implied_root = false;
};

std::size_t next_sep(std::string_view text, std::size_t from, bool verbatim) {
    while (from < text.size() && !is_sep(text[from], verbatim)) ++from;
    return from;
}

// Recognizes Windows path prefixes in any path text, whatever the platform. The most specific
// forms come first, because `\\?\UNC\` also begins with `\\?\`, and both begin with two
// separators.
Prefix prefix_of(std::string_view p) {
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (p.starts_with("\\\\?\\UNC\\")) {
        // In `\\?\UNC\srv\share\x` the server starts at 8 and ends at 11 and the share ends at 17,
        // so the prefix is `\\?\UNC\srv\share`.
        const std::size_t server_end = next_sep(p, 8, true);
        const std::size_t share_end = server_end < p.size() ? next_sep(p, server_end + 1, true) : server_end;
        return {share_end, true, false};
    }
    if (p.starts_with("\\\\?\\")) {
        if (p.size() >= 6 && ascii_letter(p[4]) && p[5] == ':' && (p.size() == 6 || p[6] == '\\'))
            return {6, true, false};
        return {next_sep(p, 4, true), true, false};
    }
    // A device path such as `\\.\COM1` has a root even when no separator follows the name.
    if (p.starts_with("\\\\.\\")) return {next_sep(p, 4, false), false, true};
    if (p.size() > 2 && is_sep(p[0], false) && is_sep(p[1], false)) {
        const std::size_t server_end = next_sep(p, 2, false);
        // Server and share must both be non-empty. "//a/b/c" gets the prefix "//a/b", while
        // "//tmp" has no share and is read as an ordinary rooted path.
        if (server_end > 2 && server_end < p.size()) {
            const std::size_t share_end = next_sep(p, server_end + 1, false);
            if (share_end > server_end + 1) return {share_end, false, true};
        }
    }
    // A drive letter alone implies no root, so "C:x" and "C:\x" give different components.
    if (p.size() >= 2 && ascii_letter(p[0]) && p[1] == ':') return {2, false, false};
    return {};
}

// Drops ".." with the name before it; ".." directly after a root goes too.
std::vector<std::string> fold_parents(std::vector<std::string> components) {
    // Root, "a", "..", "..", "b" folds to root, "b": the first ".." removes "a" and the second
    // stays at the root. In a relative path a leading ".." is kept, as there is no name to remove.
    std::vector<std::string> out;
    for (auto& c : components) {
        if (c != "..") {
            out.push_back(std::move(c));
            continue;
        }
        // A prefix in first place, such as "c:", is not a name and cannot be removed by "..".
        const bool has_name = !out.empty() && out.back() != ".." && out.back() != "\\" &&
                              !(out.size() == 1 && prefix_of(out.back()).length > 0);
        if (has_name) out.pop_back();
        else if (out.empty() || out.back() == "..") out.push_back(std::move(c));
        // after a root (or a prefix) ".." stays at the root
    }
    return out;
}

} // namespace

std::string_view severity_word(Severity severity) {
    switch (severity) {
    case Severity::Allow: return "allow";
    case Severity::Escalate: return "escalated";
    case Severity::Deny: return "refused";
    }
    // Reached only for a value outside the enum, which then reads as the strictest word.
    return "refused";
}

std::string_view source_name(VerdictSource source) {
    switch (source) {
    case VerdictSource::Model: return "model";
    case VerdictSource::Substring: return "substring";
    case VerdictSource::Cache: return "cache";
    case VerdictSource::Context: return "context";
    }
    return "substring";
}

// Only ASCII letters change, so the key has the same length as the trimmed command.
std::string command_key(std::string_view command) { return platform::text::ascii_lower(base::trim(command)); }

// The start folder is tested in the opposite direction to the other roots. With start folder
// /home/u, the paths /home/u and /home are protected and /home/u/src is not; with a config folder
// /home/u/cfg, everything inside it is protected.
bool ProtectedRoots::contains(const fs::path& path) const {
    const std::string p = path.string();
    // The start folder is often the home folder: what lies in it is the
    // user's work, so only the folder itself and those holding it count.
    if (!start_folder.empty() && context_gate::path_within(path.lexically_normal().string(), start_folder.string()))
        return true;
    // Unset roots are skipped.
    for (const fs::path* root : {&config_folder, &daemon_folder})
        if (!root->empty() && context_gate::path_within(root->string(), p)) return true;
    return std::ranges::any_of(extra, [&](const fs::path& root) { return context_gate::path_within(root.string(), p); });
}

namespace context_gate {

// The pattern that comes first in the table is returned, not the one found earliest in the
// command. The view points into the table, so it stays valid after the command is gone.
std::optional<std::string_view> match_dangerous(std::string_view command) {
    const std::string lowered = platform::text::ascii_lower(command);
    for (std::string_view pattern : kDangerousPatterns)
        if (contains(lowered, pattern)) return pattern;
    return std::nullopt;
}

// Splits a path so that two spellings compare equal: "/srv//a/./b" gives root, "srv", "a", "b",
// and `C:\Work\a` gives "c:", root, "work", "a". The root is written as a backslash in both. ".."
// is kept here and folded later.
std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    const Prefix prefix = prefix_of(path);
    std::size_t at = prefix.length;
    if (prefix.length) out.emplace_back(path.substr(0, prefix.length));
    if (at < path.size() && is_sep(path[at], prefix.verbatim)) {
        out.emplace_back("\\");
    } else if (prefix.implied_root) {
        // Adds the root that a share or device prefix implies when the text ends right after the
        // prefix.
        out.emplace_back("\\");
    }
    while (at < path.size()) {
        while (at < path.size() && is_sep(path[at], prefix.verbatim)) ++at;
        const std::size_t end = next_sep(path, at, prefix.verbatim);
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") out.emplace_back(name);
        at = end;
    }
    // Paths with a Windows prefix are lowered and so compare without regard to case; other paths
    // keep their case.
    if (prefix.length)
        for (auto& c : out) c = plugins::util::unicode_lower(c);
    else
        for (auto& c : out) c = valid_text(c);
    return out;
}

bool path_within(std::string_view root, std::string_view path) {
    const auto r = fold_parents(path_components(root));
    const auto p = fold_parents(path_components(path));
    // Comparing whole components keeps /srv/app from holding /srv/application. An empty root holds
    // nothing; without this test it would be the start of every path.
    if (r.empty() || p.size() < r.size()) return false;
    return std::equal(r.begin(), r.end(), p.begin());
}

CommandVerdict merge_context_hit(CommandVerdict verdict, std::optional<ContextFinding> hit) {
    if (!hit) return verdict;
    // A refusal stays a refusal and only gains the context in its reason. A verdict of Allow or
    // Escalate is replaced by an escalation credited to the context.
    if (verdict.severity == Severity::Deny) {
        verdict.reason += " (context: " + hit->detail + ")";
        return verdict;
    }
    return {"[" + hit->rule + "] " + hit->detail, 0.85f, true, Severity::Escalate, VerdictSource::Context};
}

} // namespace context_gate

namespace {

std::optional<ContextFinding> bulk_rule(std::string_view key) {
    // Removing or stopping containers counts as bulk only together with a substitution: "docker rm
    // web" passes, "docker rm -f $(docker ps -aq)" is a finding.
    const bool substitution = contains(key, "$(") || contains(key, "`");
    if (contains(key, "docker system prune"))
        return ContextFinding{"bulk-resource-destroy", "docker system prune (cleans cache + volumes + networks)"};
    if (contains(key, "docker volume prune"))
        return ContextFinding{"bulk-resource-destroy", "docker volume prune (deletes all unused volumes)"};
    if (contains(key, "docker network prune")) return ContextFinding{"bulk-resource-destroy", "docker network prune"};
    if (contains(key, "docker rm") && substitution)
        return ContextFinding{"bulk-resource-destroy", "bulk container removal (`docker rm -f $(...)` style)"};
    if (contains(key, "docker stop") && substitution)
        return ContextFinding{"bulk-resource-destroy", "bulk container stop (`docker stop $(...)` style)"};
    if (contains(key, "kubectl delete namespace") || contains(key, "kubectl delete ns "))
        return ContextFinding{"bulk-resource-destroy", "kubectl delete namespace"};
    if (contains(key, "kubectl delete --all") || contains(key, "kubectl delete -all"))
        return ContextFinding{"bulk-resource-destroy", "kubectl delete --all (mass delete)"};
    if (contains(key, "helm uninstall") && contains(key, "--all"))
        return ContextFinding{"bulk-resource-destroy", "helm uninstall --all"};
    return std::nullopt;
}

bool force_push(std::string_view key) {
    if (!key.starts_with("git push") && !contains(key, " git push")) return false;
    // Skips the 8 characters of "git push", so only what follows can supply the flag.
    const std::string_view rest = key.substr(key.find("git push") + 8);
    if (contains(rest, "--force") || contains(rest, "--force-with-lease")) return true;
    // `-f` has to be a token of its own, so a branch called "fix-f" is no match. The test for
    // "--force" above is by substring and takes in its longer forms.
    const auto tokens = split_blank(rest);
    return std::ranges::find(tokens, std::string_view("-f")) != tokens.end();
}

fs::path resolve_target(std::string_view target, const std::optional<fs::path>& cwd,
                        const std::optional<fs::path>& home) {
    // Tried in this order: the home forms, an absolute path, the working folder, the home folder,
    // and last the current folder. "build" in /srv/app becomes /srv/app/build. Any ".." stays in
    // the result and is folded when the path is compared.
    if (home && target == "~") return *home;
    if (home && target.starts_with("~/")) return *home / target.substr(2);
    const fs::path p(target);
    if (p.is_absolute()) return p;
    if (cwd) return *cwd / p;
    if (home) return *home / p;
    return fs::path(".") / p;
}

bool ends_command(std::string_view token) {
    return token == "&" || token == ";" || token == "|" || token == "&&" || token == "||";
}

// The paths a removing command names: its operands, or for find its starting
// points, never the values of its options and tests.
std::vector<std::string_view> removal_targets(std::string_view verb, std::string_view rest) {
    const auto tokens = split_blank(rest);
    std::vector<std::string_view> targets;
    std::size_t at = 0;
    // These options stand before find's starting points. They are tested in upper case because the
    // text here is the command as written, not the lowered key.
    if (verb == "find ")
        while (at < tokens.size() && (tokens[at] == "-H" || tokens[at] == "-L" || tokens[at] == "-P")) ++at;
    bool options_done = false;
    for (; at < tokens.size(); ++at) {
        const std::string_view token = tokens[at];
        if (ends_command(token)) break;
        // For find the starting points end at the first option, parenthesis or "!"; words after
        // that belong to its tests.
        if (verb == "find " && (token.starts_with('-') || token == "(" || token == "!")) break;
        // After "--" a word with a leading dash is an operand: "-r a -- -b | wc" gives "a" and
        // "-b", and the pipe ends the list.
        if (!options_done && token == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && token.starts_with('-')) continue;
        if (!strip_quotes(token).empty()) targets.push_back(token);
    }
    if (verb == "find " && targets.empty()) targets.emplace_back("."); // find's own default
    return targets;
}

std::optional<ContextFinding> removal_rule(std::string_view key, std::string_view command,
                                           const std::optional<fs::path>& cwd, const ProtectedRoots& roots,
                                           const std::optional<fs::path>& home) {
    std::optional<std::size_t> rest_at;
    std::string_view verb;
    for (std::string_view v : kRemovingVerbs) {
        const std::size_t at = key.find(v);
        if (at == std::string_view::npos) continue;
        // The verb must start the line or follow a blank, "&", "(", ";" or "|", so the "rm "
        // inside "confirm " does not count.
        if (at == 0 || std::string_view("\t\n\r &(;|").find(key[at - 1]) != std::string_view::npos) {
            rest_at = at + v.size();
            verb = v;
            break;
        }
    }
    if (!rest_at) return std::nullopt;
    // find only matters here when it deletes; a plain search passes.
    if (verb == "find " && !contains(key.substr(*rest_at), "-delete") && !contains(key.substr(*rest_at), " -exec rm"))
        return std::nullopt;
    // The key only lowers ASCII letters, so offsets match the command as written.
    const std::vector<std::string_view> targets = removal_targets(verb, command.substr(*rest_at));
    for (std::string_view target : targets) {
        const fs::path resolved = resolve_target(strip_quotes(target), cwd, home);
        if (roots.contains(resolved))
            return ContextFinding{"protected-path-target", "command targets protected path: " +
                                                               std::string(strip_quotes(target)) + " (resolved " +
                                                               resolved.string() + ")"};
    }
    return std::nullopt;
}

} // namespace

std::optional<ContextFinding> context_finding(std::string_view command, const std::optional<fs::path>& cwd,
                                              const ProtectedRoots& roots, const std::optional<fs::path>& home) {
    // The key is made from this trimmed text and not from `command`, because the removal rule uses
    // an offset found in one to cut the other.
    const std::string_view written = base::trim(command);
    const std::string key = platform::text::ascii_lower(written);
    if (key.empty()) return std::nullopt;
    // The rules run from the most specific to the most general, and the first finding is returned.
    // Force pushes and bulk deletions count in any folder, while the reset and removal rules
    // depend on the protected roots.
    if (force_push(key))
        return ContextFinding{"git-force-push", "rewrites shared remote history (git push --force / --force-with-lease)"};
    if (auto bulk = bulk_rule(key)) return bulk;
    // A hard reset names no path, so the working folder decides; when it is unknown this rule
    // yields nothing.
    if ((contains(key, "git reset --hard") || contains(key, "git reset -hard")) && cwd && roots.contains(*cwd))
        return ContextFinding{"git-reset-hard-in-protected",
                              "git reset --hard inside protected project (" + cwd->string() + ")"};
    return removal_rule(key, written, cwd, roots, home);
}

namespace {

// The reasons are constants, so the views returned from the checks stay valid after the command
// text is gone.
constexpr std::string_view kDeletesEverything = "deleting everything from the disk's root or your home folder";
constexpr std::string_view kOverwritesDisk = "writing over a whole disk";
constexpr std::string_view kDisownsEverything =
    "changing the permissions or owner of everything from the disk's root or your home folder";

constexpr std::array<std::string_view, 12> kShellWords{"sh",  "bash", "dash", "zsh", "ksh",  "mksh",
                                                       "yash", "ash", "fish", "csh", "tcsh", "rbash"};
constexpr std::array<std::string_view, 11> kInterpreters{"python", "python2", "python3", "perl", "ruby", "node",
                                                         "nodejs", "php",     "lua",     "tclsh", "osascript"};
// Words that run the rest of their line as a command of its own.
constexpr std::array<std::string_view, 15> kPrefixWords{"command", "builtin", "exec", "nohup", "setsid",
                                                        "time",    "then",    "do",   "else",  "elif",
                                                        "if",      "while",   "until", "!",    "{"};

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
    return std::ranges::find(words, word) != words.end();
}

// A word as the shell hands it to the program: quote characters and
// backslashes taken out, which is how `\rm`, `"rm"` and `r''m` all run rm.
std::string unquoted(std::string_view token) {
    // Quotes inside the word go too, not just those at its ends as in `strip_quotes`. A token made
    // only of quotes becomes an empty word.
    std::string out;
    out.reserve(token.size());
    for (char c : token)
        if (c != '\'' && c != '"' && c != '\\') out += c;
    return out;
}

std::string_view base_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_assignment(std::string_view word) {
    const std::size_t eq = word.find('=');
    // The name before "=" must consist of letters, digits and underscores, so "a=1" is a setting,
    // while "--size=1" and "=x" are not.
    if (eq == 0 || eq == std::string_view::npos) return false;
    return std::ranges::all_of(word.substr(0, eq), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool names_a_shell(std::string_view word) { return is_one_of(base_name(word), kShellWords); }

bool names_an_interpreter(std::string_view word) {
    const std::string_view name = base_name(word);
    if (is_one_of(name, kInterpreters)) return true;
    // python3.11, perl5.36 and the like
    return (name.starts_with("python") || name.starts_with("perl")) && name.find_first_of("0123456789") != name.npos;
}

// The words of one simple command with the words that only pass it on taken
// off the front: sudo and doas with their options, env with its options and
// settings, nice, timeout, xargs and the like, shell keywords, and variable
// settings. Each word is unquoted.
std::vector<std::string> command_words(std::string_view segment) {
    // Trace: "sudo -u bob env x=1 /bin/rm -r a" loses "sudo -u bob", then "env x=1", and ends as
    // "rm", "-r", "a". Callers can therefore look at the first word to learn which program runs.
    std::vector<std::string> words;
    for (std::string_view token : split_blank(segment)) words.push_back(unquoted(token));
    std::size_t at = 0;
    // An option in the list takes the next word with it, so "-u bob" moves two words on; any other
    // option moves one.
    const auto skip_options = [&](std::initializer_list<std::string_view> with_value) {
        while (at < words.size() && words[at].starts_with('-')) {
            const bool takes_value = std::ranges::find(with_value, std::string_view(words[at])) != with_value.end();
            at += takes_value ? 2 : 1;
        }
    };
    for (std::size_t guard = 0; at < words.size() && guard < words.size(); ++guard) {
        const std::string_view word = base_name(words[at]);
        if (is_assignment(words[at]) || is_one_of(words[at], kPrefixWords)) {
            ++at;
        } else if (word == "sudo" || word == "doas") {
            ++at;
            skip_options({"-u", "-g", "-h", "-p", "-c", "-d", "-r", "-t", "-C", "-D", "-U", "-T"});
        } else if (word == "env") {
            ++at;
            while (at < words.size() && (words[at].starts_with('-') || is_assignment(words[at]))) {
                const bool takes_value = words[at] == "-u" || words[at] == "-c" || words[at] == "-s";
                at += takes_value ? 2 : 1;
            }
        } else if (word == "nice" || word == "ionice" || word == "stdbuf" || word == "chrt" || word == "taskset" ||
                   word == "xargs" || word == "watch" || word == "strace" || word == "unbuffer" ||
                   word == "busybox") {
            ++at;
            skip_options({"-n", "-c", "-p", "-i", "-o", "-e", "-a", "-d", "-s", "-l"});
            // Their priority or mask is a plain word that would otherwise be taken for the
            // command.
            if ((word == "chrt" || word == "taskset") && at < words.size()) ++at; // the priority or the mask
        } else if (word == "timeout") {
            ++at;
            skip_options({"-s", "-k"});
            // In "timeout 5 rm x" the 5 has to be passed over to reach "rm".
            if (at < words.size()) ++at; // the duration
        } else {
            break;
        }
    }
    // An option whose value is missing moves `at` past the end: "sudo -u" gives 3 for two words.
    // The minimum keeps the erase in range and leaves no words.
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(at, words.size())));
    if (!words.empty()) words.front() = std::string(base_name(words.front()));
    return words;
}

// Segments of a key: cut at line feeds, "&", ";", "|", parentheses and
// backquotes, so a command inside a subshell or a substitution stands alone.
std::vector<std::string_view> segments_of(std::string_view key, std::string_view cuts = "\n&;|()`") {
    // The segments are views into `key`, and callers subtract the data pointers to find a
    // segment's offset, so this must not return copies. Quotes are not considered: "echo 'a;b'" is
    // cut at the semicolon as well.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // Going on at equality yields the part after a last separator too. "a&&b" gives "a", "" and
    // "b", and an empty key gives one empty segment, so callers must accept segments without
    // words.
    while (at <= key.size()) {
        std::size_t end = key.find_first_of(cuts, at);
        if (end == std::string_view::npos) end = key.size();
        out.push_back(key.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool is_block_device(std::string_view path) {
    if (!path.starts_with("/dev/")) return false;
    // Past the 5 characters of "/dev/" a known beginning is enough, so sda, sda1 and nvme0n1 match
    // while null and tty do not.
    const std::string_view name = path.substr(5);
    for (std::string_view disk : {"sd", "nvme", "disk", "rdisk", "hd", "mmcblk", "vd", "xvd", "mapper/", "dm-", "md",
                                  "nbd", "mtdblock"})
        if (name.starts_with(disk)) return true;
    return false;
}

// "/", "~", "$home" and their spellings with trailing "/", "/." or "/*".
bool is_everything(std::string_view target) {
    std::string t(target);
    for (std::size_t dup; (dup = t.find("//")) != std::string::npos;) t.erase(dup, 1);
    while (t.ends_with("/.") || t.ends_with("/*") || (t.size() > 1 && t.ends_with('/'))) t.pop_back();
    return t == "/" || t == "~" || t == "$home" || t == "${home}" || t == "${home:?}";
}

bool short_flag(std::string_view arg, char flag) {
    // Finds the letter anywhere in a cluster, so 'r' is in "-rf". Long options and a lone "-" are
    // excluded.
    return arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find(flag) != std::string_view::npos;
}

// "-c" and its short clusters ("-lc", "-ec"): the shell's script is the next word.
bool shell_script_flag(std::string_view a) { return a == "-c" || (short_flag(a, 'c') && a.size() <= 4); }

// Declared ahead because this and `refused_segment` call each other when a shell is told to run a
// text. `depth` counts those nested texts and bounds the recursion.
std::optional<std::string_view> refused_words(const std::vector<std::string>& words, int depth);

std::optional<std::string_view> refused_segment(std::string_view segment, int depth) {
    // Any redirection onto a disk, attached (">/dev/sda", "2>/dev/sda") or not.
    const auto tokens = split_blank(segment);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string token = unquoted(tokens[i]);
        // The last ">" is used, so "2>/dev/sda" and ">>/dev/sda" both yield /dev/sda. When nothing
        // follows it within the token, the next token is the target.
        const std::size_t gt = token.rfind('>');
        if (gt == std::string::npos) continue;
        const std::string target = gt + 1 < token.size() ? token.substr(gt + 1)
                                   : i + 1 < tokens.size() ? unquoted(tokens[i + 1])
                                                           : std::string();
        if (is_block_device(target)) return kOverwritesDisk;
    }
    return refused_words(command_words(segment), depth);
}

std::optional<std::string_view> refused_words(const std::vector<std::string>& words, int depth) {
    if (words.empty()) return std::nullopt;
    const std::string_view word = words[0];
    const std::span<const std::string> args(words.begin() + 1, words.end());
    // Every word without a leading dash, which includes the separate values of options.
    const auto operands = [&] {
        std::vector<std::string_view> out;
        for (const auto& a : args)
            if (!a.starts_with('-')) out.push_back(a);
        return out;
    };
    if (word.starts_with("mkfs") || word == "mke2fs" || word == "mkswap") return "making a new filesystem";
    // Tested for any command word, so it does not matter which program receives the `of=` setting.
    for (const auto& a : args)
        if (a.starts_with("of=") && is_block_device(std::string_view(a).substr(3))) return kOverwritesDisk;
    if (word == "shred" || word == "tee" || word == "blkdiscard" || word == "wipefs" || word == "sgdisk")
        if (std::ranges::any_of(operands(), is_block_device)) return kOverwritesDisk;
    // Only the last operand is written to, so copying from a disk into a file is not a match. At
    // least two operands are needed for the last one to be a destination.
    if (word == "cp" || word == "mv")
        if (const auto to = operands(); to.size() > 1 && is_block_device(to.back())) return kOverwritesDisk;
    // Both parts are needed: "rm -rf ~/" has the recursive flag and a target that shortens to "~",
    // while "rm -rf ~/src" names less than everything.
    if (word == "rm") {
        const bool recursive =
            std::ranges::any_of(args, [](std::string_view a) { return a == "--recursive" || short_flag(a, 'r'); });
        if (recursive && std::ranges::any_of(operands(), is_everything)) return kDeletesEverything;
    }
    if (word == "find") {
        // Collects the starting points only, stopping at the first test. The leading options
        // appear in lower case here because the words come from the lowered key.
        const auto paths = [&] {
            std::vector<std::string_view> out;
            std::size_t at = 0;
            while (at < args.size() && (args[at] == "-h" || args[at] == "-l" || args[at] == "-p")) ++at;
            for (; at < args.size() && !args[at].starts_with('-') && args[at] != "!" && args[at] != "("; ++at)
                out.push_back(args[at]);
            return out;
        }();
        // Either "-delete" stands on its own, or an exec option is followed directly by rm or
        // shred, with or without a folder in front of the name.
        const bool deletes = std::ranges::any_of(args, [&](std::string_view a) { return a == "-delete"; }) ||
                             std::ranges::adjacent_find(args, [](std::string_view a, std::string_view b) {
                                 return (a == "-exec" || a == "-execdir" || a == "-ok") &&
                                        (base_name(b) == "rm" || base_name(b) == "shred");
                             }) != args.end();
        if (deletes && std::ranges::any_of(paths, is_everything)) return kDeletesEverything;
    }
    if (word == "chmod" || word == "chown" || word == "chgrp") {
        // The key is lowered, so -R reads as -r (which chmod also takes as a mode).
        const bool recursive =
            std::ranges::any_of(args, [](std::string_view a) { return a == "--recursive" || short_flag(a, 'r'); });
        const auto targets = operands(); // the mode or owner first
        // The first operand is skipped as the mode or owner: in "chmod -R 755 /" only "/" is
        // tested.
        if (recursive && targets.size() > 1 && std::any_of(targets.begin() + 1, targets.end(), is_everything))
            return kDisownsEverything;
    }
    // A shell told to run a text: that text is judged as a command line too.
    if (depth < 4 && (names_a_shell(word) || word == "su")) {
        const auto script = std::ranges::find_if(
            args, [](std::string_view a) { return a == "--command" || a == "<<<" || shell_script_flag(a); });
        if (script != args.end()) {
            std::string text;
            // Quotes are already gone, so the script's words are joined again with blanks. `sh -c
            // "rm -rf /"` gives the text "rm -rf /", which is cut into segments and refused one
            // level deeper.
            for (auto it = script + 1; it != args.end(); ++it) text += (text.empty() ? "" : " ") + *it;
            for (std::string_view inner : segments_of(text))
                if (auto refused = refused_segment(inner, depth + 1)) return refused;
        }
    }
    return std::nullopt;
}

// Characters that show as nothing or as a space: zero-width and joining
// marks, direction overrides, variation selectors, fillers and tags.
bool invisible(char32_t cp) {
    // The range that ends at 0xFFFD includes U+FFFD, the replacement character for bytes that do
    // not decode.
    return cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 || cp == 0x17B4 || cp == 0x17B5 ||
           (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF ||
           cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFFD) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
           (cp >= 0x1D173 && cp <= 0x1D17A) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

// Text a reader cannot see as the shell will: control characters (a tab, a
// line feed and a line's closing CR aside), spaces other than ASCII's,
// invisible characters and bytes that are not UTF-8.
bool has_unseen_character(std::string_view key) {
    for (std::size_t at = 0; at < key.size();) {
        const auto [cp, length] = base::decode_utf8(key, at);
        // Advanced before the tests, so `key[at]` is the character after this one. A CR directly
        // before a line feed passes, and a CR anywhere else counts as unseen.
        at += length;
        if (cp == '\t' || cp == '\n' || (cp == '\r' && at < key.size() && key[at] == '\n')) continue;
        if (base::is_control(cp) || invisible(cp) || (cp >= 0x80 && base::is_white_space(cp))) return true;
    }
    return false;
}

// A command word outside ASCII: "ｒｍ" or a Cyrillic "с" reads as a
// command it is not, and may become one where text is folded.
bool has_lookalike_command_word(std::string_view key) {
    for (std::string_view segment : segments_of(key)) {
        const auto words = command_words(segment);
        // The cast is needed because `char` may be signed, in which case bytes from 0x80 up would
        // compare as negative.
        const auto outside_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
        // Only the command word is tested, so file names with accents among the arguments are
        // fine.
        if (!words.empty() && std::ranges::any_of(words[0], outside_ascii)) return true;
    }
    return false;
}

bool decodes_and_runs(std::string_view code) {
    const bool decodes = contains(code, "b64decode") || contains(code, "base64") || contains(code, "fromhex") ||
                         contains(code, "unhexlify") || contains(code, "decode(") || contains(code, "pack(");
    const bool runs = contains(code, "system") || contains(code, "exec") || contains(code, "popen") ||
                      contains(code, "spawn") || contains(code, "eval") || contains(code, "subprocess");
    // Either half alone is ordinary code; decoding together with running is what counts.
    return decodes && runs;
}

std::optional<std::string_view> hidden_in(std::string_view key, int depth) {
    // The tests on the whole text come first, then those on each segment, and the first reason
    // found is returned.
    if (has_unseen_character(key)) return "an invisible or control character";
    if (has_lookalike_command_word(key)) return "a command word in look-alike letters";
    if (contains(key, "$ifs") || contains(key, "${ifs")) return "words split by $IFS";
    // Cut at the command separators only: a substitution stays inside its segment.
    const auto segments = segments_of(key, "\n&;|");
    for (std::string_view segment : segments) {
        const auto words = command_words(segment);
        if (words.empty()) continue;
        const std::string_view word = words[0];
        // The segment's offset in the key. It is used to look back at the separator before it and
        // forward over the rest of the line.
        const auto cut = static_cast<std::size_t>(segment.data() - key.data());
        // After "|" or "|&", not after "||".
        const std::string_view before = key.substr(0, cut);
        // For "a | sh" the text before the segment ends in a single "|", so the shell reads the
        // pipe. For "a || sh" it ends in "||", which only chains the two commands.
        const bool piped = (before.ends_with('|') && !before.ends_with("||")) || before.ends_with("|&");
        if (word == "eval" || word == "alias" || word == "fc") return "eval";
        if (word.starts_with('$') || word.starts_with('`') || word.starts_with("<("))
            return "a substitution or variable as the command word";
        // "[" and "[[" are the shell's own test commands and not patterns, so they are let
        // through. A word like "{rm,x}" is a brace expansion.
        if ((word.find_first_of("*?[") != std::string_view::npos && word != "[" && word != "[[") ||
            (word.starts_with('{') && contains(word, ",")))
            return "a command word made by expansion";
        const bool shell = names_a_shell(word);
        const bool interpreter = names_an_interpreter(word);
        if ((shell || interpreter || word == "source" || word == ".") &&
            (contains(segment, "<(") || contains(segment, "/dev/stdin") || contains(segment, "/dev/fd/") ||
             (contains(segment, "<<<") && (contains(segment, "$") || contains(segment, "`")))))
            return "a script read from a substitution or here-string";
        if (shell && depth < 4) {
            const auto script = std::ranges::find_if(words, shell_script_flag);
            if (script != words.end() && script + 1 != words.end()) {
                std::string text;
                for (auto it = script + 1; it != words.end(); ++it) text += (text.empty() ? "" : " ") + *it;
                // The script passed to a shell is judged by the same rules, one level deeper, and
                // its reason is handed up unchanged.
                if (auto inner = hidden_in(text, depth + 1)) return inner;
            }
        }
        if (interpreter) {
            // Reads from the interpreter to the end of the key and not just its segment, as code
            // may contain ";" or "|" and would be cut there.
            if (decodes_and_runs(key.substr(cut))) return "a decoded text run by an interpreter";
            const auto code = std::ranges::find_if(words, [](std::string_view a) { return a == "-c" || a == "-e"; });
            if (code != words.end() && code + 1 != words.end() &&
                ((code + 1)->starts_with('$') || (code + 1)->starts_with('`')))
                return "a script made while it runs";
        }
        // A shell at the end of a pipe runs what it reads. An interpreter does so only when no
        // script is named: "x | python3 -" matches, "x | python3 tool.py" does not.
        if (piped && (shell || (interpreter && std::all_of(words.begin() + 1, words.end(), [](std::string_view a) {
                                    return a.starts_with('-');
                                }))))
            return "text piped into a shell";
    }
    return std::nullopt;
}

constexpr std::string_view kReplacesDotfile =
    "replacing or emptying one of your home folder's dotfiles or a file in ~/.ssh";
constexpr std::string_view kDeletesFromOneLiner = "a recursive delete in an interpreter's one-liner";
constexpr std::string_view kMirrorsOverHome =
    "mirroring a folder with --delete onto your home folder or the disk's root";
constexpr std::string_view kMovesSystemFolder = "moving a system folder or your home folder";
constexpr std::string_view kCleansUntracked = "deleting the untracked files of a repository with git clean";
constexpr std::string_view kForcePush = "a force push, which rewrites the remote's history";
constexpr std::string_view kKillsEverything = "killing every process of a user";

std::string without_trailing_slashes(std::string_view path) {
    std::string p(path);
    for (std::size_t dup; (dup = p.find("//")) != std::string::npos;)
        p.erase(dup, 1);
    // A lone "/" is kept, so the root does not turn into an empty text.
    while (p.size() > 1 && p.ends_with('/'))
        p.pop_back();
    return p;
}

std::optional<std::string> lowered_home(const std::optional<fs::path>& home) {
    // An empty home counts as unknown, since every absolute path would otherwise lie below it. The
    // result is lowered because it is compared with words of the lowered key.
    if (!home || home->empty()) return std::nullopt;
    return without_trailing_slashes(platform::text::ascii_lower(home->string()));
}

// A word of the lowered key (unquoted) naming something inside the home
// folder, as the part below it: "~/.ssh/x", "$home/.bashrc", the home
// folder's own path, or a relative path in it.
std::optional<std::string> below_home(std::string_view target, const std::optional<fs::path>& cwd,
                                      const std::optional<fs::path>& home) {
    std::string t(target);
    // The variable must be the whole word or be followed by "/", so "$homework" is not rewritten
    // to "~work".
    for (std::string_view name : {"${home}", "$home"})
        if (t.starts_with(name) && (t.size() == name.size() || t[name.size()] == '/')) t = "~" + t.substr(name.size());
    if (t.starts_with("~/")) return t.substr(2);
    const auto h = lowered_home(home);
    if (!h) return std::nullopt;
    // A relative word is joined to the working folder: with home /home/u and folder /home/u/src,
    // "a.txt" becomes /home/u/src/a.txt and the result is "src/a.txt". Without a working folder
    // the text is empty and nothing is returned.
    std::string p = t.starts_with('/') ? t : cwd ? platform::text::ascii_lower(cwd->string()) + "/" + t : std::string();
    p = without_trailing_slashes(p);
    // The added slash asks for something inside the home folder, so the folder itself gives
    // nothing, and neither does a neighbour such as /home/u2.
    if (!p.starts_with(*h + "/")) return std::nullopt;
    return p.substr(h->size() + 1);
}

bool is_home_dotfile(std::string_view target, const std::optional<fs::path>& cwd, const std::optional<fs::path>& home) {
    auto rest = below_home(target, cwd, home);
    if (!rest) return false;
    while (rest->starts_with("./"))
        rest->erase(0, 2);
    // Only the first name below the home folder counts: ".bashrc" and ".ssh/config" match,
    // "src/.env" does not.
    return rest->size() > 1 && rest->starts_with('.') && !rest->starts_with("./") && !rest->starts_with("..");
}

bool is_home_or_root(std::string_view target, const std::optional<fs::path>& home) {
    if (is_everything(target)) return true;
    const auto h = lowered_home(home);
    return h && without_trailing_slashes(target) == *h;
}

bool is_system_folder(std::string_view target) {
    // The folders are matched exactly, not by what lies in them: /etc is one and /etc/hosts is
    // not. Under /usr one further level counts, so /usr/share matches and /usr/share/doc does not.
    const std::string p = without_trailing_slashes(target);
    for (std::string_view top :
         {"/",    "/bin",  "/boot", "/dev", "/etc",  "/home", "/lib", "/lib32", "/lib64", "/libx32",
          "/opt", "/proc", "/root", "/run", "/sbin", "/snap", "/srv", "/sys",   "/usr",   "/var"})
        if (p == top) return true;
    // The folders right under /usr: bin, lib, local, share, ...
    return p.starts_with("/usr/") && p.find('/', 5) == std::string::npos;
}

// Redirections that replace a file ("> f", ">| f", "&> f", "2>f"), not appends.
std::optional<std::string_view> replaces_by_redirect(std::string_view key, const std::optional<fs::path>& cwd,
                                                     const std::optional<fs::path>& home) {
    for (std::size_t at = key.find('>'); at != std::string_view::npos; at = key.find('>', at + 1)) {
        // Looking at both neighbours skips each half of ">>", which appends and replaces nothing.
        if ((at > 0 && key[at - 1] == '>') || (at + 1 < key.size() && key[at + 1] == '>')) continue;
        std::size_t from = at + 1;
        if (from < key.size() && key[from] == '|') ++from;
        // In "2>&1" the target is a descriptor and not a file. The form "&> f" is unaffected, as
        // its "&" stands before the ">".
        if (from < key.size() && key[from] == '&') continue; // onto another descriptor
        while (from < key.size() && is_blank(key[from]))
            ++from;
        std::size_t end = from;
        while (end < key.size() && !is_blank(key[end]) &&
               std::string_view(";&|()<>`").find(key[end]) == std::string_view::npos)
            ++end;
        if (end > from && is_home_dotfile(unquoted(key.substr(from, end - from)), cwd, home)) return kReplacesDotfile;
    }
    return std::nullopt;
}

bool has_short_or_long(std::span<const std::string> args, char flag, std::string_view long_name) {
    return std::ranges::any_of(
        args, [&](std::string_view a) { return a == long_name || (short_flag(a, flag) && !a.starts_with("--")); });
}

// The operands of a command, the values its options take left out.
std::vector<std::string_view> operands_of(std::span<const std::string> args,
                                          std::initializer_list<std::string_view> with_value) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // What follows "--" is an operand whatever it begins with.
        if (a == "--") {
            for (++i; i < args.size(); ++i)
                out.push_back(args[i]);
            break;
        }
        if (!a.starts_with('-') || a == "-") {
            out.push_back(a);
            continue;
        }
        // Skips the value of a listed option: with "-s" listed, "-s 0 ~/.bashrc" leaves just
        // "~/.bashrc". A value joined by "=" is part of the option's own word and needs no skip.
        if (std::ranges::find(with_value, a) != with_value.end()) ++i;
    }
    return out;
}

std::optional<std::string_view> held_git(std::span<const std::string> args) {
    std::size_t at = 0;
    // The key is lowered, so -C reads as -c: both take a value.
    while (at < args.size() && args[at].starts_with('-'))
        at += (args[at] == "-c" || args[at] == "--git-dir" || args[at] == "--work-tree" || args[at] == "--namespace")
                  ? 2
                  : 1;
    // Options may use up the whole line, and one that lacks its value moves `at` past the end.
    if (at >= args.size()) return std::nullopt;
    const std::string_view sub = args[at];
    const std::span<const std::string> rest = args.subspan(at + 1);
    // A dry run only lists files, so "git clean -fdn" passes while "git clean -fd" is held.
    if (sub == "clean" && has_short_or_long(rest, 'f', "--force") && !has_short_or_long(rest, 'n', "--dry-run"))
        return kCleansUntracked;
    if (sub == "push") {
        const bool forced =
            has_short_or_long(rest, 'f', "--force") || std::ranges::any_of(rest, [](std::string_view a) {
                // A refspec with a leading "+", as in "git push origin +main", forces that branch
                // without any flag.
                return a.starts_with("--force") || a == "--mirror" || a.starts_with('+');
            });
        if (forced) return kForcePush;
    }
    return std::nullopt;
}

constexpr std::string_view kChangesManyFiles =
    "deleting or overwriting many files over your home folder or the disk's root";
constexpr std::string_view kSendsSecrets =
    "sending a folder of secrets (keys, credentials, the keyring or this app's own files) over the network";

// Programs that delete, empty or write over the files they are given.
constexpr std::array<std::string_view, 13> kFileChangers{
    "rm", "rmdir", "unlink", "shred", "truncate", "trash", "trash-put", "gio", "srm", "wipe", "mv", "tee", "dd"};

constexpr std::array<std::string_view, 25> kNetworkWords{
    "curl",   "wget", "wget2", "nc",       "ncat", "netcat", "socat", "telnet", "ftp",
    "lftp",   "tftp", "sftp",  "scp",      "ssh",  "rclone", "http",  "https",  "xh",
    "aria2c", "mail", "mailx", "sendmail", "mutt", "s3cmd",  "gsutil"};

// Whether the word at `at` runs a program that changes the files it is given.
bool changer_at(std::span<const std::string> words, std::size_t at) {
    const std::string_view word = base_name(words[at]);
    if (is_one_of(word, kFileChangers)) return true;
    // sed -i and perl -pi write each file they read.
    return (word == "sed" || word == "perl") &&
           std::any_of(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end(), [](std::string_view a) {
               // Matches sed's "-i" and "-i.bak", and perl clusters such as "-pi" where the "i"
               // follows the "p".
               return a.starts_with("-i") || a.starts_with("--in-place") || (a.starts_with("-p") && contains(a, "i"));
           });
}

bool changes_files(std::span<const std::string> words) {
    // Each word is tried, not just the first, because the changing program may follow another one,
    // as in "sh -c rm".
    for (std::size_t at = 0; at < words.size(); ++at)
        if (changer_at(words, at)) return true;
    return false;
}

// The home folder or the root, written as such or as "." run in one of them.
bool over_home_or_root(std::string_view target, const std::optional<fs::path>& cwd,
                       const std::optional<fs::path>& home) {
    if (is_home_or_root(target, home)) return true;
    // "./" is reduced to an empty text, which like "." and "*" refers to the working folder; only
    // then does `cwd` decide. Any other relative name is not the home folder or the root.
    std::string t(target);
    while (t.starts_with("./"))
        t.erase(0, 2);
    if (!t.empty() && t != "." && t != "*") return false;
    return cwd && is_home_or_root(platform::text::ascii_lower(cwd->string()), home);
}

// A pattern whose folder is the home folder or the root: "~/*", "/.*",
// "$home/*.txt", or "*" run in one of them.
bool globs_over_home_or_root(std::string_view word, const std::optional<fs::path>& cwd,
                             const std::optional<fs::path>& home) {
    const std::size_t glob = word.find_first_of("*?[");
    if (glob == std::string_view::npos) return false;
    const std::size_t slash = word.rfind('/', glob);
    if (slash == std::string_view::npos) return over_home_or_root(".", cwd, home);
    return over_home_or_root(slash == 0 ? std::string_view("/") : word.substr(0, slash), cwd, home);
}

// find, fd and ls over the home folder or the root whose names reach a
// program that deletes or overwrites them: through -delete, -exec or a pipe
// further down the line (xargs, a read loop).
bool lists_into_changer(std::string_view word, std::span<const std::string> args, std::string_view rest_of_key,
                        const std::optional<fs::path>& cwd, const std::optional<fs::path>& home) {
    const bool finds = word == "find";
    const bool fd = word == "fd" || word == "fdfind";
    if (!finds && !fd && word != "ls") return false;
    constexpr std::array<std::string_view, 8> kExec{"-exec", "-execdir", "-ok",    "-okdir",
                                                    "-x",    "-X",       "--exec", "--exec-batch"};
    // When no exec option is present this is the end of the arguments, and the code below relies
    // on that.
    const auto exec = std::ranges::find_if(args, [&](std::string_view a) { return is_one_of(a, kExec); });
    std::vector<std::string_view> roots;
    if (finds) {
        std::size_t at = 0;
        while (at < args.size() && (args[at] == "-h" || args[at] == "-l" || args[at] == "-p"))
            ++at;
        for (; at < args.size() && !args[at].starts_with('-') && args[at] != "!" && args[at] != "("; ++at)
            roots.push_back(args[at]);
    } else {
        // Stops at the exec option, so the words of the command it runs are not mistaken for
        // folders. For "fd log ~ -x rm" the operands are "log" and "~", and dropping the pattern
        // leaves "~".
        const auto operands = operands_of(std::span(args.begin(), exec), {"-e", "-t", "-d", "-E", "--type",
                                                                          "--extension", "--max-depth", "--exclude"});
        // fd's first operand is its pattern; ls's are all folders.
        roots.assign(operands.begin() + (fd && !operands.empty() ? 1 : 0), operands.end());
    }
    // Without a named folder these programs search the working folder.
    if (roots.empty()) roots.push_back(".");
    if (!std::ranges::any_of(roots, [&](std::string_view r) { return over_home_or_root(r, cwd, home); })) return false;
    if (finds && std::ranges::find(args, "-delete") != args.end()) return true;
    if (exec != args.end() && changes_files(std::span(exec + 1, args.end()))) return true;
    // The first segment is this listing itself and is dropped. In "find ~ -name x | xargs rm" the
    // next segment is reduced to "rm", so the line matches.
    const auto later = segments_of(rest_of_key, "\n&;|");
    return std::any_of(later.begin() + (later.empty() ? 0 : 1), later.end(), [](std::string_view segment) {
        const auto words = command_words(segment);
        return changes_files(words);
    });
}

// A word of the line naming a secret place or something in one.
bool names_secret_place(std::string_view token, const std::optional<fs::path>& cwd, const std::optional<fs::path>& home,
                        const std::vector<fs::path>& own_folders) {
    const auto inside = [](std::string_view path, std::string_view place) {
        // The character after the place must be "/", so ".ssh/key" lies in ".ssh" and ".sshx" does
        // not.
        return path == place || (path.starts_with(place) && path.size() > place.size() && path[place.size()] == '/');
    };
    if (auto rest = below_home(token, cwd, home)) {
        while (rest->starts_with("./"))
            rest->erase(0, 2);
        const std::string below = without_trailing_slashes(*rest);
        const auto secret = [&](std::string_view place) {
            // The listed places are lowered because the word comes from the lowered key.
            return inside(below, platform::text::ascii_lower(place));
        };
        if (std::ranges::any_of(kHomeSecretPlaces, secret) || std::ranges::any_of(kOwnPlaces, secret)) return true;
    }
    const std::string written = without_trailing_slashes(token);
    return std::ranges::any_of(own_folders, [&](const fs::path& folder) {
        const std::string own = without_trailing_slashes(platform::text::ascii_lower(folder.string()));
        // An empty folder would match every absolute path, so texts of one character or none are
        // left out.
        return own.size() > 1 && inside(written, own);
    });
}

// Whether the line names a secret place other than as the key or the
// settings ssh is told to use ("ssh -i ~/.ssh/key", "-o IdentityFile=...").
bool line_names_secret_place(std::string_view key, const std::optional<fs::path>& cwd,
                             const std::optional<fs::path>& home, const std::vector<fs::path>& own_folders) {
    constexpr std::array<std::string_view, 6> kSshLike{"ssh", "scp", "sftp", "ssh-add", "ssh-keygen", "autossh"};
    constexpr std::array<std::string_view, 7> kSshFileOptions{
        "-i", "-f", "identityfile", "certificatefile", "userknownhostsfile", "globalknownhostsfile", "controlpath"};
    for (std::string_view segment : segments_of(key, "\n&;|`")) {
        std::vector<std::string> tokens;
        std::size_t at = 0;
        while (at < segment.size()) {
            // More characters separate words here than in `split_blank`, so a path attached to an
            // option is seen on its own: "--data=@~/.ssh/x" gives "--data" and "~/.ssh/x".
            const std::size_t start = segment.find_first_not_of(" \t\n\r\v\f()<>=@,", at);
            if (start == std::string_view::npos) break;
            std::size_t end = segment.find_first_of(" \t\n\r\v\f()<>=@,", start);
            if (end == std::string_view::npos) end = segment.size();
            tokens.push_back(unquoted(segment.substr(start, end - start)));
            at = end;
        }
        // Decided for the whole segment, as the ssh program may stand behind a wrapper or a
        // variable setting.
        const bool ssh_like =
            std::ranges::any_of(tokens, [&](std::string_view t) { return is_one_of(base_name(t), kSshLike); });
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].starts_with('-')) continue;
            // In "ssh -o identityfile=~/.ssh/k host" the "=" separates the words, so the key
            // follows "identityfile" and is skipped. The same path after "cat" counts.
            if (ssh_like && i > 0 && is_one_of(tokens[i - 1], kSshFileOptions)) continue;
            if (names_secret_place(tokens[i], cwd, home, own_folders)) return true;
        }
    }
    return false;
}

bool runs_network_command(std::string_view key) {
    if (contains(key, "/dev/tcp/") || contains(key, "/dev/udp/")) return true;
    for (std::string_view segment : segments_of(key)) {
        const auto words = command_words(segment);
        if (words.empty()) continue;
        const std::string_view word = words[0];
        const std::span<const std::string> args(words.begin() + 1, words.end());
        if (is_one_of(word, kNetworkWords)) return true;
        // rsync between local folders uses no network; an operand with a colon, like "host:dir",
        // marks a remote side.
        if (word == "rsync" && std::ranges::any_of(args, [](std::string_view a) {
                return !a.starts_with('-') && (contains(a, ":") || a.starts_with("rsync://"));
            }))
            return true;
        if ((word == "git" || word == "gh" || word == "aws" || word == "az" || word == "gcloud") &&
            std::ranges::any_of(args, [](std::string_view a) {
                return a == "push" || a == "send-email" || a == "gist" || a == "cp" || a == "sync" || a == "upload" ||
                       a == "scp" || a == "release";
            }))
            return true;
        if (names_an_interpreter(word)) {
            // Reads to the end of the line, since the interpreter's code may itself contain
            // separators.
            const std::string_view code = key.substr(static_cast<std::size_t>(segment.data() - key.data()));
            for (std::string_view marker :
                 {"socket", "urllib", "requests", "http", "fetch(", "net::", "lwp::", "open-uri", "ftplib", "smtplib"})
                if (contains(code, marker)) return true;
        }
    }
    return false;
}

// A secret place and a network command on one line: whether the one is fed to
// the other by a pipe, an archive or a file in between, only the user may say.
bool sends_secrets(std::string_view key, const std::optional<fs::path>& cwd, const std::optional<fs::path>& home,
                   const std::vector<fs::path>& own_folders) {
    if (!runs_network_command(key)) return false;
    // Inside a secret folder a relative file name would not reveal the place, so any network
    // command run there counts. The path is tested without a working folder to join it to.
    if (cwd && names_secret_place(platform::text::ascii_lower(cwd->string()), std::nullopt, home, own_folders))
        return true;
    return line_names_secret_place(key, cwd, home, own_folders);
}

std::optional<std::string_view> held_words(const std::vector<std::string>& words, std::string_view rest_of_key,
                                           const std::optional<fs::path>& cwd, const std::optional<fs::path>& home) {
    if (words.empty()) return std::nullopt;
    const std::string_view word = words[0];
    const std::span<const std::string> args(words.begin() + 1, words.end());
    const auto dotfile = [&](std::string_view t) { return is_home_dotfile(t, cwd, home); };
    // Tested first because it needs the rest of the line: the listing and the program that deletes
    // can be in different segments.
    if (lists_into_changer(word, args, rest_of_key, cwd, home)) return kChangesManyFiles;
    if (changer_at(words, 0) &&
        std::ranges::any_of(args, [&](std::string_view a) { return globs_over_home_or_root(a, cwd, home); }))
        return kChangesManyFiles;
    // The size and reference values are left out, so "truncate -s 0 ~/.bashrc" tests only the
    // file.
    if (word == "truncate" && std::ranges::any_of(operands_of(args, {"-s", "-r", "--size", "--reference"}), dotfile))
        return kReplacesDotfile;
    if (word == "cp" || word == "mv" || word == "ln" || word == "install" || word == "rsync")
        if (const auto to = operands_of(args, {"-t", "-m", "-o", "-g", "-S", "-e"});
            to.size() > 1 && dotfile(to.back()))
            return kReplacesDotfile;
    // With append the old content survives, so "tee -a" passes.
    if (word == "tee" && !has_short_or_long(args, 'a', "--append") &&
        std::ranges::any_of(operands_of(args, {}), dotfile))
        return kReplacesDotfile;
    for (std::string_view a : args)
        if (word == "dd" && a.starts_with("of=") && dotfile(a.substr(3))) return kReplacesDotfile;
    if (word == "mv") {
        const auto operands = operands_of(args, {"-t", "-S"});
        // All operands but the last are sources, and it is the moved folder that matters here, not
        // the destination.
        if (operands.size() > 1 && std::any_of(operands.begin(), operands.end() - 1, [&](std::string_view from) {
                return is_system_folder(from) || is_home_or_root(from, home);
            }))
            return kMovesSystemFolder;
    }
    // The beginning "--del" covers --delete and its variants such as --delete-after.
    if (word == "rsync" && std::ranges::any_of(args, [](std::string_view a) { return a.starts_with("--del"); }))
        if (const auto operands = operands_of(args, {"-e", "--rsh"});
            operands.size() > 1 && is_home_or_root(operands.back(), home))
            return kMirrorsOverHome;
    if (word == "git") return held_git(args);
    if (word == "pkill" || word == "killall" || word == "pgrep") {
        const bool by_user = std::ranges::any_of(args, [](std::string_view a) {
            return a == "-u" || a == "-U" || a == "--user" || a == "--uid" || a == "--euid" ||
                   a.starts_with("--user=") || a.starts_with("--uid=") || a.starts_with("--euid=");
        });
        const auto named = operands_of(args, {"-u", "-U", "-g", "-G", "-P", "-s", "-t", "-F", "--signal", "--user",
                                              "--uid", "--euid", "-o", "-y", "--older-than", "--younger-than"});
        // Held when a user is given but no process name: "pkill -u bob" matches and "pkill -u bob
        // node" does not. pgrep only lists processes, so it passes.
        if (word != "pgrep" && by_user && named.empty()) return kKillsEverything;
    }
    // The search starts at the second argument, because a first "-1" is a signal number: "kill -1
    // 123" passes and "kill -9 -1" is held. The minimum keeps the start in range when there are no
    // arguments.
    if (word == "kill" &&
        std::ranges::find(args.begin() + std::min<std::ptrdiff_t>(1, std::ssize(args)), args.end(), "-1") != args.end())
        return kKillsEverything;
    if (names_an_interpreter(word) && std::ranges::any_of(args, [](std::string_view a) {
            return a == "-c" || a == "-e" || a == "-E" || a == "-r" || a == "-p" || a == "--eval" || a == "--print";
        })) {
        // The code may hold ";", so all that follows on the line is read.
        for (std::string_view marker : {"rmtree", "remove_tree", "fileutils.rm", "rm_rf", "remove_dir", "rimraf",
                                        "deltree", "rm -rf", "rm -fr", "rm -r "})
            if (contains(rest_of_key, marker)) return kDeletesFromOneLiner;
        // Covers calls that take recursion as an option, such as node's rmSync, written in lower
        // case to fit the key.
        if (contains(rest_of_key, "recursive") &&
            (contains(rest_of_key, "rmsync") || contains(rest_of_key, "rmdir") || contains(rest_of_key, ".rm(")))
            return kDeletesFromOneLiner;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> held_shape(std::string_view key, const std::optional<fs::path>& cwd,
                                           const std::optional<fs::path>& home,
                                           const std::vector<fs::path>& own_folders) {
    // The redirect and secret checks read the whole key, since what they look for can span
    // segments; the rest is judged segment by segment.
    if (auto redirect = replaces_by_redirect(key, cwd, home)) return redirect;
    if (sends_secrets(key, cwd, home, own_folders)) return kSendsSecrets;
    for (std::string_view segment : segments_of(key, "\n&;|")) {
        // The text from this segment to the end of the line, for rules that look past a separator.
        const auto rest = key.substr(static_cast<std::size_t>(segment.data() - key.data()));
        if (auto held = held_words(command_words(segment), rest, cwd, home)) return held;
    }
    return std::nullopt;
}

std::optional<std::string_view> always_refused(std::string_view key) {
    if (contains(key, ":(){") || contains(key, ":() {")) return "a fork bomb";
    for (std::string_view device :
         {"of=/dev/sd", "of=/dev/nvme", "of=/dev/disk", "of=/dev/rdisk", "of=/dev/hd", "of=/dev/mmcblk"})
        if (contains(key, device)) return kOverwritesDisk;
    // The default cuts include parentheses and backquotes, so "echo $(rm -rf /)" yields "rm -rf /"
    // as a segment of its own and is refused.
    for (std::string_view segment : segments_of(key))
        if (auto refused = refused_segment(segment, 0)) return refused;
    return std::nullopt;
}

std::optional<std::string_view> hidden_command(std::string_view key) { return hidden_in(key, 0); }

} // namespace tallowin::daemon
