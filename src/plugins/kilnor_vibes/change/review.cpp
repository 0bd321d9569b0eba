#include "plugins/kilnor_vibes/change/change_verbs.hpp"

#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

// The record tables: a unity batch may hold the reader's body, which then needs them.
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

constexpr std::size_t kMostRationaleChars = 20'000;
constexpr std::array<std::string_view, 3> kReviewStates{"approved", "changes_requested", "commented"};

std::string spoken(std::string state) {
    for (char& c : state)
        if (c == '_') c = ' ';
    return state;
}

} // namespace

Answer vibe_review(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto state = util::args::req_choice(args, "state", kReviewStates);
    if (!state) return refused(state.error());
    auto given = util::args::opt_str(args, "rationale");
    if (!given) return refused(given.error());
    // A plain text, empty for none: GCC 12 cannot follow an optional inside
    // an expected through the checks below and warns at -O2.
    const std::string rationale = given->value_or(std::string());
    if (util::char_count(rationale) > kMostRationaleChars)
        return std::unexpected(std::string("`rationale` is longer than 20,000 characters"));
    if (rationale.empty() && *state != "approved")
        return std::unexpected(fmt::format(
            "`rationale` is required for a {} review — say what you want changed or noticed", spoken(*state)));

    // Keys in sorted order, as the forge's own clients write them.
    Json body = Json::object();
    body.set("rationale", rationale.empty() ? Json(nullptr) : Json(rationale));
    body.set("reviewerRefUrn", std::string());
    body.set("state", ascii_upper(*state));
    auto review = kilnor_send_json<kilnor_code::Review>(call.api, "/vibes/" + id_path(*id) + "/reviews", body,
                                                        call.api.timeout);
    if (!review) return failed_call(vibe_subject(*id), std::move(review).error());
    return fmt::format(
        "recorded a {} review {} on vibe {}{} (an author's approval of their own vibe never counts toward the gate)",
        one_line(review->state, 30), review->id, *id, review->is_required ? " — a required review" : "");
}

} // namespace tallowin::plugins::kilnor_vibes
