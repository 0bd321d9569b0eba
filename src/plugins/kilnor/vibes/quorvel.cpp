/*
 * Runs the review side of a vibe and the review settings of its repository. request_review yields
 * a run id, which quorvel_log takes to page through the steps. For a guarded settings change,
 * tagged_review_settings reads the values with their ETag, and write_review_settings sends that
 * tag back as If-Match. The calls that need a response header, a request header or another time
 * limit build their request by hand instead of using kilnor_get.
 */
#include "plugins/kilnor/vibes/calls.hpp"

#include "plugins/kilnor/vibes/request.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <cmath>

namespace tallowin::plugins::kilnor_vibes {

namespace {

// Builds the whole settings object for a write. The five known keys are always present, so an
// unset value goes out as an explicit null, meaning inherited, and not as a missing key.
base::json::Value settings_body(const kilnor_code::SettingsValues& values) {
    const auto or_null = [](const auto& value) {
        return value ? base::json::Value(*value) : base::json::Value(nullptr);
    };
    base::json::Value body = base::json::Value::object();
    body.set("agentReviewEnabled", or_null(values.agent_review_enabled));
    body.set("fixMode", or_null(values.fix_mode));
    // JSON has no NaN or infinity, so a confidence that is not finite is sent as null, the same as
    // an unset one.
    const auto& confidence = values.min_merge_confidence;
    body.set("minMergeConfidence",
             confidence && std::isfinite(*confidence) ? base::json::Value(*confidence) : base::json::Value(nullptr));
    body.set("humanReviewRiskThreshold", or_null(values.human_review_risk_threshold));
    body.set("resolveConflicts", or_null(values.resolve_conflicts));
    // Keys kept from a read go back beside the five, so settings this code has no field for are
    // part of the write too.
    for (const auto& [key, value] : values.extra)
        body.set(key, value);
    return body;
}

} // namespace

Outcome<InsightRun> request_review(const kilnor::KilnorApi& api, std::string_view vibe_id) {
    return kilnor_call<InsightRun>(api, "/vibes/" + id_path(vibe_id) + "/insights/review", api.timeout);
}

Outcome<QuorvelLog> quorvel_log(const kilnor::KilnorApi& api, std::string_view vibe_id, std::string_view review_id,
                                std::optional<std::int64_t> after, std::int64_t limit) {
    // The "?" is always followed by limit, with after in front of it only when given: after 200
    // and limit 500 end in "/steps?after=200&limit=200". The first page is asked for without
    // after.
    std::string path = "/vibes/" + id_path(vibe_id) + "/insights/reviews/" + id_path(review_id) + "/steps?";
    if (after) path += "after=" + std::to_string(*after) + "&";
    path += "limit=" + std::to_string(std::min(limit, kStepPageLimit));
    return kilnor_get<QuorvelLog>(api, path);
}

Outcome<kilnor_code::ReviewSettings> review_settings(const kilnor::KilnorApi& api, std::string_view repo) {
    return kilnor_get<kilnor_code::ReviewSettings>(api, "/repositories/" + repo_path(repo) + "/review-settings");
}

Outcome<TaggedSettings> tagged_review_settings(const kilnor::KilnorApi& api, std::string_view repo) {
    auto outcome =
        util::build_get(api.base_url + "/repositories/" + repo_path(repo) + "/review-settings", api.token, api.timeout)
            .send();
    std::optional<std::string> etag;
    // The headers must be read before the response is moved into read_one below. Header names are
    // compared without case, as HTTP requires; a blank tag counts as none, and the last of several
    // wins. The value is kept whole, quotes included, since If-Match must carry it unchanged.
    if (outcome)
        for (const auto& [name, value] : outcome->headers)
            if (platform::text::equal_ignoring_ascii_case(name, "etag") && !value.empty()) etag = value;
    auto settings = read_one<kilnor_code::ReviewSettings>(std::move(outcome));
    if (!settings) return std::unexpected(std::move(settings).error());
    return TaggedSettings{std::move(*settings), std::move(etag)};
}

Outcome<kilnor_code::ReviewSettings> write_review_settings(const kilnor::KilnorApi& api, std::string_view repo,
                                                           const kilnor_code::SettingsValues& values,
                                                           const std::optional<std::string>& if_match) {
    auto request = util::build_request(true, api.base_url + "/repositories/" + repo_path(repo) + "/review-settings",
                                       api.token, api.timeout);
    request.json_body(settings_body(values), base::json::Style::Pretty);
    // Without a tag the header is left out and the write is unconditional, so it can replace a
    // change made since the read.
    if (if_match) request.header("If-Match", *if_match);
    return read_written<kilnor_code::ReviewSettings>(request.send());
}

Outcome<RepoAgent> repository_agent(const kilnor::KilnorApi& api, std::string_view repo) {
    // Built by hand to pass the long time limit, which the kilnor_get calls here do not name.
    return read_one<RepoAgent>(util::build_request(false, api.base_url + "/repositories/" + repo_path(repo) + "/agent",
                                                   api.token, api.long_timeout)
                                   .send());
}

Outcome<RefBundle> repository_refs(const kilnor::KilnorApi& api, std::string_view repo) {
    return kilnor_get<RefBundle>(api, "/git/" + repo_path(repo) + "/refs");
}

} // namespace tallowin::plugins::kilnor_vibes
