/*
 * Turns what a verb was given into one owner/name string. resolve_repo takes the argument first
 * and asks the checkout only when it is absent. parse_repo sends text holding "://" to
 * repo_from_forge_url and splits other text at its slash. Both of those routes end in
 * owner_and_name, so URLs and plain names obey the same segment rules.
 */
#include "plugins/kilnor/repo_arg.hpp"

#include "base/text.hpp"
#include "halvane/url.hpp"
#include "platform/text.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins {
namespace {

constexpr std::size_t kMaxSegmentBytes = 100;
constexpr std::size_t kQuoteChars = 120;

// An empty result means refused, which is unambiguous because is_repo_segment never accepts an
// empty part. The suffix goes before the check, so ".git" alone leaves an empty name and is
// refused, while "tool.git.git" loses one suffix and gives "tool.git".
std::string owner_and_name(std::string_view owner, std::string_view name) {
    name = kilnor::strip_dot_git(name);
    if (!util::is_repo_segment(owner) || !util::is_repo_segment(name)) return {};
    return fmt::format("{}/{}", owner, name);
}

} // namespace

bool util::is_repo_segment(std::string_view text) {
    if (text.empty() || text.size() > kMaxSegmentBytes || text == "." || text == "..") return false;
    for (char c : text) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

namespace kilnor {

std::string_view strip_dot_git(std::string_view part) {
    constexpr std::string_view kSuffix = ".git";
    if (part.size() >= kSuffix.size() &&
        platform::text::equal_ignoring_ascii_case(part.substr(part.size() - kSuffix.size()), kSuffix))
        part.remove_suffix(kSuffix.size());
    return part;
}

std::optional<std::string> repo_from_forge_url(std::string_view url, std::string_view forge_base) {
    auto target = halvane::http::parse_http_url(url);
    auto base = halvane::http::parse_http_url(forge_base);
    if (!target || !base || target->host != base->host || target->port != base->port) return std::nullopt;
    std::string_view base_path = base->path;
    while (base_path.ends_with('/')) base_path.remove_suffix(1);
    // A base path of "/" is trimmed to nothing, giving "/kilnor/git/"; a base path of "/x/" gives
    // "/x/kilnor/git/". Untrimmed, the slash would double and ordinary clone URLs would not match.
    std::string prefix = std::string(base_path) + "/kilnor/git/";
    std::string_view path = target->path;
    if (!path.starts_with(prefix)) return std::nullopt;
    path.remove_prefix(prefix.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Only the first slash splits. A further one stays in the name, where is_repo_segment refuses
    // it, so "acme/tool/tree" names no repository.
    std::string repo = owner_and_name(path.substr(0, slash), path.substr(slash + 1));
    if (repo.empty()) return std::nullopt;
    return repo;
}

base::Result<std::string> parse_repo(std::string_view text, std::string_view forge_base) {
    std::string_view trimmed = base::trim(text);
    // Text with a scheme ends here either way, so a foreign URL gets its own message and is never
    // tried as owner/name.
    if (trimmed.find("://") != std::string_view::npos) {
        if (auto repo = repo_from_forge_url(trimmed, forge_base)) return *std::move(repo);
        return base::fail(fmt::format("`repo` is a URL that is not this Meridel's kilnor (`{}`) — pass owner/name",
                                      util::one_line(trimmed, kQuoteChars)));
    }
    std::string_view inner = trimmed;
    while (inner.starts_with('/')) inner.remove_prefix(1);
    while (inner.ends_with('/')) inner.remove_suffix(1);
    std::size_t slash = inner.find('/');
    if (slash != std::string_view::npos && inner.find('/', slash + 1) == std::string_view::npos) {
        std::string repo = owner_and_name(inner.substr(0, slash), inner.substr(slash + 1));
        if (!repo.empty()) return repo;
    }
    return base::fail(fmt::format("`repo` must be owner/name, got `{}`", util::one_line(trimmed, kQuoteChars)));
}

base::Result<std::string> resolve_repo(const base::json::Value& args, const std::optional<std::filesystem::path>& folder,
                                       std::string_view forge_base, const CheckoutRepo& checkout_repo) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, "repo"));
    if (text) return parse_repo(*text, forge_base);
    if (!folder)
        return base::fail("no `repo` given and no working directory to infer it from — pass `repo` as owner/name");
    auto repo = checkout_repo(*folder, forge_base);
    // The checkout's error is set in mid-sentence after "and", so it has to read as a clause, such
    // as "… has no git remote …".
    if (!repo) return base::fail(fmt::format("no `repo` given and {} — pass `repo` as owner/name", repo.error().message));
    return repo;
}

} // namespace kilnor
} // namespace tallowin::plugins
