/*
 * Maps each operation on a repository's improvements to a forge request and reads the reply into a
 * typed record. Two path helpers build the addresses, so the public functions differ only in the
 * path tail, the body and the phrase that names the expected record. Failures come back inside the
 * Reply, without the repository or number; the last two functions add those when the caller turns
 * a failure into text.
 */
#include "plugins/kilnor_repos/improvements/improvements.hpp"

#include "rest/path_encode.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_repos {
namespace {

// Encodes the repository here, so callers pass it as plain owner/name; improvement_path builds on
// this and must not encode it again.
std::string improvements_path(std::string_view repo) {
    return fmt::format("/repositories/{}/improvements", util::encode_path(repo));
}

// The tail is appended as it stands and must bring its own slash: number 7 with "/close" ends in
// "/improvements/7/close", while an empty tail ends in "/7".
std::string improvement_path(std::string_view repo, std::int64_t number, std::string_view tail = {}) {
    return fmt::format("{}/{}{}", improvements_path(repo), number, tail);
}

} // namespace

// The web page lives under "issues", although the API path for the same number says
// "improvements".
std::string improvement_web_url(const KilnorApi& api, std::string_view repo, std::int64_t number) {
    return fmt::format("{}/issues/{}", api.repository_url(repo), number);
}

Reply<std::vector<records::Improvement>> list_improvements(const KilnorApi& api, std::string_view repo,
                                                           std::optional<std::string_view> status) {
    // An absent status stays disengaged instead of becoming an empty string, so query_string can
    // tell "no filter" from a filter.
    std::optional<std::string> wanted;
    if (status) wanted = std::string(*status);
    return util::required(
        get_json<std::vector<records::Improvement>>(api, improvements_path(repo) + query_string({{"status", wanted}})));
}

Reply<records::Improvement> get_improvement(const KilnorApi& api, std::string_view repo, std::int64_t number) {
    return get_record<records::Improvement>(api, improvement_path(repo, number), "the improvement");
}

Reply<records::Improvement> create_improvement(const KilnorApi& api, std::string_view repo,
                                               const base::json::Value& body) {
    return send_json<records::Improvement>(api, improvements_path(repo), body, "the new improvement");
}

Reply<records::Improvement> update_improvement(const KilnorApi& api, std::string_view repo, std::int64_t number,
                                               const base::json::Value& body) {
    auto request = util::build_request(true, api.url(improvement_path(repo, number)), api.token, api.write_timeout);
    request.json_body(body);
    return read_written<records::Improvement>(request.send(), "the update");
}

Reply<records::Improvement> close_improvement(const KilnorApi& api, std::string_view repo, std::int64_t number,
                                              const base::json::Value& body) {
    return send_json<records::Improvement>(api, improvement_path(repo, number, "/close"), body, "the close");
}

// Reopening carries no body, so the request is sent as built.
Reply<records::Improvement> reopen_improvement(const KilnorApi& api, std::string_view repo, std::int64_t number) {
    const auto request =
        util::build_request(false, api.url(improvement_path(repo, number, "/reopen")), api.token, api.write_timeout);
    return read_written<records::Improvement>(request.send(), "the reopen");
}

std::string note_improvement_error(std::string_view repo, std::int64_t number, SurfaceError error) {
    return note_error(std::move(error), fmt::format("improvement #{} in repository `{}`", number, repo));
}

// Filing fails before there is a number to name, so only the repository is named, and the push
// access hint goes along whatever the error was.
std::string note_filing_error(std::string_view repo, SurfaceError error) {
    return note_error(std::move(error), fmt::format("repository `{}` (filing needs push access)", repo));
}

} // namespace tallowin::plugins::kilnor_repos
