#include "daemon/turn/context_gate.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <span>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;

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

constexpr std::array<std::string_view, 16> kRemovingVerbs{
    "rm ",  "trash ", "shred ", "truncate ", "find ", "git clean ", "git checkout -- ", "git restore --source",
    "git restore -- ", "remove-item ", "ri ", "clear-content ", "del ", "erase ", "rd ", "rmdir ",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_blank(std::string_view text) {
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

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        base::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(ch.cp))));
        at += ch.length;
    }
    return out;
}

// Invalid UTF-8 becomes U+FFFD, as every component is compared as text.
std::string valid_text(std::string_view text) {
    if (base::valid_utf8(text)) return std::string(text);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        base::append_utf8(out, ch.cp);
        at += ch.length;
    }
    return out;
}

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

Prefix prefix_of(std::string_view p) {
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (p.starts_with("\\\\?\\UNC\\")) {
        const std::size_t server_end = next_sep(p, 8, true);
        const std::size_t share_end = server_end < p.size() ? next_sep(p, server_end + 1, true) : server_end;
        return {share_end, true, false};
    }
    if (p.starts_with("\\\\?\\")) {
        if (p.size() >= 6 && ascii_letter(p[4]) && p[5] == ':' && (p.size() == 6 || p[6] == '\\'))
            return {6, true, false};
        return {next_sep(p, 4, true), true, false};
    }
    if (p.starts_with("\\\\.\\")) return {next_sep(p, 4, false), false, true};
    if (p.size() > 2 && is_sep(p[0], false) && is_sep(p[1], false)) {
        const std::size_t server_end = next_sep(p, 2, false);
        if (server_end > 2 && server_end < p.size()) {
            const std::size_t share_end = next_sep(p, server_end + 1, false);
            if (share_end > server_end + 1) return {share_end, false, true};
        }
    }
    if (p.size() >= 2 && ascii_letter(p[0]) && p[1] == ':') return {2, false, false};
    return {};
}

// Drops ".." with the name before it; ".." directly after a root goes too.
std::vector<std::string> fold_parents(std::vector<std::string> components) {
    std::vector<std::string> out;
    for (auto& c : components) {
        if (c != "..") {
            out.push_back(std::move(c));
            continue;
        }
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

std::string command_key(std::string_view command) { return platform::text::ascii_lower(base::trim(command)); }

bool ProtectedRoots::contains(const fs::path& path) const {
    const std::string p = path.string();
    for (const fs::path* root : {&start_folder, &config_folder, &daemon_folder})
        if (!root->empty() && context_gate::path_within(root->string(), p)) return true;
    return std::ranges::any_of(extra, [&](const fs::path& root) { return context_gate::path_within(root.string(), p); });
}

namespace context_gate {

std::optional<std::string_view> match_dangerous(std::string_view command) {
    const std::string lowered = platform::text::ascii_lower(command);
    for (std::string_view pattern : kDangerousPatterns)
        if (contains(lowered, pattern)) return pattern;
    return std::nullopt;
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    const Prefix prefix = prefix_of(path);
    std::size_t at = prefix.length;
    if (prefix.length) out.emplace_back(path.substr(0, prefix.length));
    if (at < path.size() && is_sep(path[at], prefix.verbatim)) {
        out.emplace_back("\\");
    } else if (prefix.implied_root) {
        out.emplace_back("\\");
    }
    while (at < path.size()) {
        while (at < path.size() && is_sep(path[at], prefix.verbatim)) ++at;
        const std::size_t end = next_sep(path, at, prefix.verbatim);
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") out.emplace_back(name);
        at = end;
    }
    if (prefix.length)
        for (auto& c : out) c = unicode_lower(c);
    else
        for (auto& c : out) c = valid_text(c);
    return out;
}

bool path_within(std::string_view root, std::string_view path) {
    const auto r = fold_parents(path_components(root));
    const auto p = fold_parents(path_components(path));
    if (r.empty() || p.size() < r.size()) return false;
    return std::equal(r.begin(), r.end(), p.begin());
}

CommandVerdict merge_context_hit(CommandVerdict verdict, std::optional<ContextFinding> hit) {
    if (!hit) return verdict;
    if (verdict.severity == Severity::Deny) {
        verdict.reason += " (context: " + hit->detail + ")";
        return verdict;
    }
    return {"[" + hit->rule + "] " + hit->detail, 0.85f, true, Severity::Escalate, VerdictSource::Context};
}

} // namespace context_gate

namespace {

std::optional<ContextFinding> bulk_rule(std::string_view key) {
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
    const std::string_view rest = key.substr(key.find("git push") + 8);
    if (contains(rest, "--force") || contains(rest, "--force-with-lease")) return true;
    const auto tokens = split_blank(rest);
    return std::ranges::find(tokens, std::string_view("-f")) != tokens.end();
}

fs::path resolve_target(std::string_view target, const std::optional<fs::path>& cwd,
                        const std::optional<fs::path>& home) {
    if (home && target == "~") return *home;
    if (home && target.starts_with("~/")) return *home / target.substr(2);
    const fs::path p(target);
    if (p.is_absolute()) return p;
    if (cwd) return *cwd / p;
    if (home) return *home / p;
    return fs::path(".") / p;
}

std::optional<ContextFinding> removal_rule(std::string_view key, std::string_view command,
                                           const std::optional<fs::path>& cwd, const ProtectedRoots& roots,
                                           const std::optional<fs::path>& home) {
    std::optional<std::size_t> rest_at;
    std::string_view verb;
    for (std::string_view v : kRemovingVerbs) {
        const std::size_t at = key.find(v);
        if (at == std::string_view::npos) continue;
        if (at == 0 || std::string_view("\t\n\r &(;|").find(key[at - 1]) != std::string_view::npos) {
            rest_at = at + v.size();
            verb = v;
            break;
        }
    }
    if (!rest_at) return std::nullopt;
    if (verb == "find " && !contains(key.substr(*rest_at), "-delete") && !contains(key.substr(*rest_at), " -exec rm"))
        return std::nullopt;
    // The key only lowers ASCII letters, so offsets match the command as written.
    std::vector<std::string_view> targets;
    for (std::string_view token : split_blank(command.substr(*rest_at))) {
        if (token.starts_with('-')) continue;
        if (token == "&" || token == ";" || token == "|" || token == "&&" || token == "||") break;
        const std::string_view stripped = strip_quotes(token);
        if (!stripped.empty()) targets.push_back(token);
    }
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
    const std::string_view written = base::trim(command);
    const std::string key = platform::text::ascii_lower(written);
    if (key.empty()) return std::nullopt;
    if (force_push(key))
        return ContextFinding{"git-force-push", "rewrites shared remote history (git push --force / --force-with-lease)"};
    if (auto bulk = bulk_rule(key)) return bulk;
    if ((contains(key, "git reset --hard") || contains(key, "git reset -hard")) && cwd && roots.contains(*cwd))
        return ContextFinding{"git-reset-hard-in-protected",
                              "git reset --hard inside protected project (" + cwd->string() + ")"};
    return removal_rule(key, written, cwd, roots, home);
}

std::optional<std::string_view> always_refused(std::string_view key) {
    if (contains(key, ":(){") || contains(key, ":() {")) return "a fork bomb";
    for (std::string_view device :
         {"of=/dev/sd", "of=/dev/nvme", "of=/dev/disk", "of=/dev/rdisk", "of=/dev/hd", "of=/dev/mmcblk"})
        if (contains(key, device)) return "writing over a whole disk";
    constexpr std::array<std::string_view, 11> kEverything{"/",     "~",      "/*",      "~/",      "~/*",     "$home",
                                                           "$home/", "$home/*", "${home}", "${home}/", "${home}/*"};
    std::size_t at = 0;
    while (at <= key.size()) {
        std::size_t end = key.find_first_of("\n&;|", at);
        if (end == std::string_view::npos) end = key.size();
        auto tokens = split_blank(key.substr(at, end - at));
        at = end + 1;
        if (tokens.empty()) continue;
        if (tokens[0] == "sudo" || tokens[0] == "doas") tokens.erase(tokens.begin());
        if (tokens.empty()) continue;
        const std::string_view word = tokens[0];
        const std::span<const std::string_view> args(tokens.begin() + 1, tokens.end());
        if (word.starts_with("mkfs")) return "making a new filesystem";
        if (auto redirect = std::ranges::find_if(args, [](auto t) { return t == ">" || t == ">>"; });
            redirect != args.end() && redirect + 1 != args.end()) {
            const std::string_view target = *(redirect + 1);
            for (std::string_view disk : {"/dev/sd", "/dev/nvme", "/dev/disk", "/dev/rdisk"})
                if (target.starts_with(disk)) return "writing over a whole disk";
        }
        if (word == "rm") {
            const bool recursive = std::ranges::any_of(args, [](std::string_view a) {
                return a == "--recursive" ||
                       (a.starts_with('-') && !a.starts_with("--") && (contains(a, "r") || contains(a, "R")));
            });
            const bool everything = std::ranges::any_of(args, [&](std::string_view a) {
                return !a.starts_with('-') && std::ranges::find(kEverything, strip_quotes(a)) != kEverything.end();
            });
            if (recursive && everything) return "deleting everything from the disk's root or your home folder";
        }
    }
    return std::nullopt;
}

} // namespace tallowin::daemon
