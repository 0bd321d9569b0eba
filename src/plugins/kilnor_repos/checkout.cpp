/*
 * Finds which forge repository a working folder belongs to by running git twice: once for the
 * checkout's top folder, then there for its remotes. Each remote's address is offered to the
 * forge's URL parser, and the first one it accepts ends the search. Remotes it turns down are
 * collected along the way, so that the failure can list what was found instead.
 */
#include "plugins/kilnor_repos/checkout.hpp"

#include "plugins/util/child.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tallowin::plugins::kilnor_repos {
namespace {

// Applies to each git call, so the two calls of one lookup may take up to twenty seconds together.
constexpr std::chrono::seconds kGitLimit{10};

base::Result<util::ChildOutput> git(const std::filesystem::path& folder, std::vector<std::string> args) {
    util::ChildCommand command{.program = "git", .args = std::move(args), .working_dir = folder, .env = {}};
    // No prompt for a password or a pager: the call runs without a terminal.
    command.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}};
    return util::run_child(command, kGitLimit);
}

} // namespace

base::Result<std::string> checkout_repo(const std::filesystem::path& folder, std::string_view meridel_url) {
    auto top = git(folder, {"rev-parse", "--show-toplevel"});
    // Two failures meet here: git could not be run, which leaves only the error's message, or it
    // ran and exited non-zero, in which case its stderr says why.
    if (!top || top->exit_code != 0)
        return base::fail(fmt::format("{} is not inside a git checkout ({})", folder.string(),
                                      util::one_line(top ? top->stderr_bytes : top.error().message, 200)));
    // git ends the path with a newline, which would otherwise become part of the next call's
    // working folder.
    const std::string checkout(base::trim(top->stdout_bytes));
    auto remotes = git(checkout, {"remote", "-v"});
    std::vector<std::string> seen;
    if (remotes && remotes->exit_code == 0) {
        for (std::string_view line : base::split(remotes->stdout_bytes, '\n')) {
            // A line reads "origin<tab>URL (fetch)". Lines without a tab, such as the empty one
            // after the last newline, are skipped.
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            std::string_view url = line.substr(tab + 1);
            // Cuts the " (fetch)" or " (push)" suffix; with no space, find gives npos and substr
            // keeps the whole text.
            url = url.substr(0, url.find(' '));
            if (auto repo = kilnor::repo_from_forge_url(url, meridel_url)) return *std::move(repo);
            std::string shown = fmt::format("{} {}", line.substr(0, tab), util::one_line(url, 120));
            // A remote is normally listed once for fetch and once for push; with the suffix gone
            // both read alike and are named once.
            if (std::ranges::find(seen, shown) == seen.end()) seen.push_back(std::move(shown));
        }
    }
    // Trailing slashes go, so that the "/kilnor" in the message is not preceded by two.
    std::string base(meridel_url);
    while (base.ends_with('/')) base.pop_back();
    return base::fail(fmt::format("{} has no git remote on this Meridel's kilnor ({}/kilnor/git/<owner>/<name>; {})",
                                  checkout, base,
                                  seen.empty() ? std::string("it has none")
                                               : fmt::format("its remotes: {}", fmt::join(seen, ", "))));
}

} // namespace tallowin::plugins::kilnor_repos
