#include "plugins/kilnor_repos/api.hpp"

#include "plugins/util/text.hpp"
#include "rest/path_encode.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kErrorChars = 700;

} // namespace

std::string KilnorApi::git_url(std::string_view slug) const {
    return fmt::format("{}/git/{}.git", base, util::encode_path(slug));
}

std::string KilnorApi::repository_url(std::string_view slug) const {
    return fmt::format("{}/repositories/{}", base, util::encode_path(slug));
}

base::Result<std::string> KilnorApi::resolve_repo(const base::json::Value& args) const {
    std::optional<std::filesystem::path> folder;
    if (cwd) folder = *cwd;
    return kilnor::resolve_repo(args, folder, meridel_url, checkout_repo);
}

std::string query_string(std::initializer_list<std::pair<std::string_view, std::optional<std::string>>> pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!value) continue;
        out += out.empty() ? '?' : '&';
        out += fmt::format("{}={}", key, util::percent_encode_segment(*value));
    }
    return out;
}

std::string note_error(SurfaceError error, std::string_view context) {
    return util::one_line(util::explain_failure(context, std::move(error)), kErrorChars);
}

std::string note_repository_error(std::string_view repo, SurfaceError error) {
    return note_error(std::move(error), fmt::format("repository `{}`", repo));
}

std::string note_push_access_error(std::string_view repo, SurfaceError error) {
    return note_error(std::move(error), fmt::format("repository `{}` (the Dunmark needs push access)", repo));
}

std::string note_conversation_error(std::string_view repo, std::string_view id, SurfaceError error) {
    return note_error(std::move(error), fmt::format("Dunmark conversation {} in repository `{}`", id, repo)) +
           fmt::format(" (conversation {})", id);
}

std::string group_digits(std::int64_t n) {
    // The magnitude as unsigned, so the most negative value has one too.
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::string digits = std::to_string(magnitude);
    std::string out = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

Reply<records::Repository> get_repository(const KilnorApi& api, std::string_view slug) {
    return get_record<records::Repository>(api, "/repositories/" + util::encode_path(slug), "the repository");
}

Reply<records::Repository> post_repository(const KilnorApi& api, const base::json::Value& body) {
    return send_json<records::Repository>(api, "/repositories", body, "the create");
}

Reply<records::BuildRun> get_build(const KilnorApi& api, std::string_view repo, std::string_view id) {
    return get_record<records::BuildRun>(
        api, fmt::format("/repos/{}/builds/{}", util::encode_path(repo), util::encode_segment(id)), "the build");
}

} // namespace tallowin::plugins::kilnor_repos
