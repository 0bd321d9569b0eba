/*
 * Hands work on a vibe to an agent through the forge and turns the reply into one line of text.
 * Both verbs check their arguments before a request goes out, so a refused argument starts
 * nothing. Replies about an agent run are read as a Dispatch and judged by dispatch_text, so a
 * request the forge answered can still end as a failure. The Quorvel route replies in another
 * shape and has its own reader here.
 */
#include "plugins/kilnor_vibes/change/change_verbs.hpp"
#include "plugins/kilnor_vibes/change/dispatch_text.hpp"

#include "plugins/kilnor_vibes/ids.hpp"

// The record tables: a unity batch may hold the reader's body, which then needs them.
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::kilnor_vibes {
namespace {

// Compared with util::char_count, not with the byte size. The refusal in vibe_steer spells the
// number out, so the two change together.
constexpr std::size_t kMostSteerChars = 8'000;
constexpr std::array<std::string_view, 2> kResolvers{"agent", "quorvel"};

// The Quorvel's answer: an object of texts, of which only `status` is read.
base::Result<std::optional<std::string>> quorvel_status(std::string_view text) {
    auto value = TALLOWIN_TRY(base::json::parse(text));
    // A JSON null gives no value at all, while `{}` gives an empty status. The caller words the
    // second case itself.
    if (value.is_null()) return std::optional<std::string>{};
    const auto* members = value.as_object();
    if (members == nullptr) return base::fail("expected an object of texts");
    std::string status;
    // Each member is checked, not just the one that is used: {"status": "ok", "count": 3} fails
    // and names `count`.
    for (const auto& member : *members) {
        const std::string* word = member.value.as_string();
        if (word == nullptr) return base::fail(fmt::format("`{}` must be a text", util::one_line(member.key, 40)));
        if (member.key == "status") status = *word;
    }
    return std::optional<std::string>(std::move(status));
}

} // namespace

Answer vibe_steer(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto text = util::args::req_raw_str(args, "text");
    if (!text) return refused(text.error());
    if (util::char_count(*text) > kMostSteerChars)
        return std::unexpected(std::string("`text` is longer than 8,000 characters"));
    Json body = Json::object();
    body.set("text", *text);
    auto dispatch = kilnor_send_json<Dispatch>(call.api, "/vibes/" + id_path(*id) + "/steer", body,
                                               call.api.long_timeout);
    if (!dispatch) return failed_call(vibe_subject(*id), std::move(dispatch).error());
    auto said = dispatch_text(*dispatch, "the author agent");
    // The failure goes out as dispatch_text worded it, without the vibe's id in front.
    if (!said) return said;
    return fmt::format("vibe {}: {}", *id, *said);
}

Answer vibe_resolve_conflicts(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto by = util::args::opt_choice(args, "by", kResolvers);
    if (!by) return refused(by.error());
    const std::string path = "/vibes/" + id_path(*id);
    // An absent `by` counts as "agent". Whatever else kResolvers lets through falls to the Quorvel
    // below, so a third entry would need its own branch.
    if (by->value_or("agent") == "agent") {
        auto dispatch = kilnor_call<Dispatch>(call.api, path + "/resolve-conflicts", call.api.long_timeout);
        if (!dispatch) return failed_call(vibe_subject(*id), std::move(dispatch).error());
        auto said = dispatch_text(*dispatch, "the resolving agent");
        if (!said) return said;
        return fmt::format("vibe {}: {} — kilnor.vibe_conflicts shows how it goes", *id, *said);
    }
    auto status = util::written(util::present(
        util::read_with<std::string>(util::build_request(false, call.api.base_url + path + "/conflicts/quorvel",
                                                         call.api.token, call.api.long_timeout)
                                         .send(),
                                     &quorvel_status),
        empty_write_reply()));
    if (!status) return failed_call(vibe_subject(*id), std::move(status).error());
    // Cut to 24 characters first, then lowered: a status of RUNNING shows as "(running)".
    std::string word = platform::text::ascii_lower(util::one_line(*status, 24));
    if (word.empty()) word = "started";
    return fmt::format("vibe {}: the Quorvel is resolving its merge conflicts ({}) — it ends in a merge commit on the "
                       "vibe's branch; kilnor.vibe_conflicts shows how it goes",
                       *id, word);
}

} // namespace tallowin::plugins::kilnor_vibes
