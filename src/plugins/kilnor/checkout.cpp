/*
 * Finds out which forge repository a local folder belongs to by asking git. `read_checkout` runs
 * several git commands through `git_run_in`, matches the remotes against the forge's address and
 * returns a `CheckoutInfo`; `is_ancestor` later uses that record to compare two commits. Each
 * command gets the environment from `safe_git_env`, the caller's confiner if there is one, and a
 * time limit. Errors are returned as sentences.
 */
#include "plugins/kilnor/checkout.hpp"

#include "plugins/kilnor/repo_arg.hpp"
#include "plugins/util/child.hpp"
#include "plugins/util/safe_git.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tallowin::plugins::kilnor {
namespace {

// Applies to each git command by itself, so reading a checkout with its five commands can take
// longer.
constexpr auto kGitLimit = std::chrono::seconds(10);
constexpr std::size_t kGitErrorChars = 300;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string without_trailing_space(const std::string& text) { return std::string(base::trim_end(text)); }

// Splits at runs of spaces and tabs; a blank line gives no words. The views point into `line`, so
// its text must outlive them.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Treats failure and empty output alike, for facts a checkout may lack: a detached HEAD has no
// branch, and a new repository has no commit.
std::optional<std::string> present_output(GitResult<std::string> run) {
    if (!run || run->empty()) return std::nullopt;
    return std::move(*run);
}

} // namespace

std::string git_exit_status(std::uint32_t code) {
    // A code with its high bit set is a status word, not a small number.
    if ((code & 0x8000'0000u) != 0) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
}

// 40 digits is a SHA-1 name and 64 a SHA-256 one. Short hashes, branch names and options fail the
// test.
bool is_full_commit(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) && std::ranges::all_of(text, hex_digit);
}

GitResult<std::string> git_run_in(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                  const util::ChildConfiner& confine) {
    util::ChildCommand command;
    command.program = "git";
    command.args = {"-C", folder.string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.working_dir = folder;
    command.env = util::safe_git_env(folder);
    // The confiner gets the finished command and returns the one to run in its place, so it must
    // come after the arguments and environment are set. If it fails, git is not started.
    if (confine) {
        auto confined = confine(command);
        if (!confined) return std::unexpected(std::move(confined).error());
        command = std::move(*confined);
    }
    auto ran = util::run_child(command, kGitLimit);
    if (!ran) return std::unexpected(std::move(ran).error().message);
    if (ran->exit_code != 0) {
        // Git's own message is preferred; the arguments and exit code are used when it printed
        // none.
        std::string said = util::one_line(base::lossy_utf8(ran->stderr_bytes), kGitErrorChars);
        if (!said.empty()) return std::unexpected(std::move(said));
        return std::unexpected(fmt::format("git {} failed ({})", fmt::join(args, " "), git_exit_status(ran->exit_code)));
    }
    // Git ends its output with a newline, which would otherwise become part of a path or commit
    // name.
    return without_trailing_space(base::lossy_utf8(ran->stdout_bytes));
}

GitResult<CheckoutInfo> read_checkout(const std::filesystem::path& folder, std::string_view forge_base,
                                      const util::ChildConfiner& confine) {
    // `folder` may lie deep inside the checkout; the commands after this one run at its top.
    auto top = git_run_in(folder, {"rev-parse", "--show-toplevel"}, confine);
    if (!top) return std::unexpected(fmt::format("{} is not inside a git checkout ({})", folder.string(), top.error()));
    const std::filesystem::path top_level(*top);
    auto remotes = git_run_in(top_level, {"remote", "-v"}, confine);
    if (!remotes) return std::unexpected(std::move(remotes).error());

    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> matches; // remote, owner/name
    for (std::string_view line : base::split(*remotes, '\n')) {
        auto words = words_of(line);
        if (words.size() < 2) continue;
        std::string name(words[0]);
        // `git remote -v` prints a remote once for fetch and once for push, so names are collected
        // without repeats for the error below.
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
        // Git lists a remote's fetch URL before its push URL: the first match decides.
        if (std::ranges::any_of(matches, [&](const auto& m) { return m.first == name; })) continue;
        // A remote whose fetch URL is elsewhere still counts if its push URL is on the forge,
        // since its second line is then tried too.
        if (auto repo = repo_from_forge_url(words[1], forge_base)) matches.emplace_back(name, std::move(*repo));
    }
    if (matches.empty()) {
        std::string base_url(forge_base);
        while (base_url.ends_with('/')) base_url.pop_back();
        std::string listed =
            names.empty() ? std::string("it has no remotes") : fmt::format("its remotes: {}", fmt::join(names, ", "));
        return std::unexpected(fmt::format("{} has no git remote on this Meridel's kilnor ({}/kilnor/git/<owner>/<name>; {})",
                                           top_level.string(), base_url, listed));
    }
    // "origin" wins wherever it stands among the matches; without it the first one git listed is
    // taken.
    auto chosen = std::ranges::find_if(matches, [](const auto& m) { return m.first == "origin"; });
    if (chosen == matches.end()) chosen = matches.begin();

    CheckoutInfo info;
    info.repository = std::move(chosen->second);
    info.remote = std::move(chosen->first);
    info.top_level = top_level;
    info.branch = present_output(git_run_in(top_level, {"symbolic-ref", "--short", "-q", "HEAD"}, confine));
    info.head = present_output(git_run_in(top_level, {"rev-parse", "--verify", "-q", "HEAD"}, confine));
    // Kept so that later commands on this checkout run under the same confiner.
    info.confine = confine;
    return info;
}

bool is_ancestor(const CheckoutInfo& checkout, std::string_view older, std::string_view newer) {
    // Full names are required because the result is compared with `older` as text; a short hash or
    // a branch name would never equal git's full answer.
    if (!is_full_commit(older) || !is_full_commit(newer)) return false;
    auto base =
        git_run_in(checkout.top_level, {"merge-base", std::string(older), std::string(newer)}, checkout.confine);
    // The merge base of two commits is the older one exactly when the newer descends from it. In a
    // line A, B, C the base of A and C is A, so A is an ancestor of C; asked the other way round
    // the base is still A, which is not C. A commit counts as its own ancestor. False also covers
    // a failed git run, such as for a commit this checkout does not have.
    return base && platform::text::equal_ignoring_ascii_case(base::trim(*base), older);
}

} // namespace tallowin::plugins::kilnor
