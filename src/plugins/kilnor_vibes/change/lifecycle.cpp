#include "plugins/kilnor_vibes/change/change_verbs.hpp"

#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/repository.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

// The record tables: a unity batch may hold the reader's body, which then needs them.
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

constexpr std::size_t kMostTitleChars = 300;

} // namespace

Answer vibe_close(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto reopen = util::args::opt_bool(args, "reopen");
    if (!reopen) return refused(reopen.error());
    const bool again = reopen->value_or(false);
    auto vibe = kilnor_call<Vibe>(call.api, "/vibes/" + id_path(*id) + (again ? "/reopen" : "/close"), call.api.timeout);
    if (!vibe) return failed_call(vibe_subject(*id), std::move(vibe).error());
    if (again) return fmt::format("reopened vibe {} — \"{}\" is {} again", vibe->id, one_line(vibe->title, 160), vibe->status);
    return fmt::format("closed vibe {} — \"{}\" ({}); kilnor.vibe_close with reopen:true brings it back", vibe->id,
                       one_line(vibe->title, 160), vibe->status);
}

Answer vibe_revert(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto vibe = kilnor_call<Vibe>(call.api, "/vibes/" + id_path(*id) + "/revert", call.api.long_timeout);
    if (!vibe) return failed_call(vibe_subject(*id), std::move(vibe).error());
    std::string link;
    // The answer stands without the address when the repository is not found.
    if (auto repo = repository_of_vibe(call.api, *vibe)) link = "\n" + vibe_web_link(call.web_base, *repo, vibe->id);
    return fmt::format("vibe {} undoes vibe {}: \"{}\" ({}, {} → {}){}", vibe->id, *id, one_line(vibe->title, 160),
                       vibe->status, one_line(vibe->source_branch, 80), one_line(vibe->target_branch, 80), link);
}

Answer vibe_update(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto title = util::args::opt_str(args, "title");
    if (!title) return refused(title.error());
    auto summary = util::args::opt_str(args, "summary");
    if (!summary) return refused(summary.error());
    if (*title && (*title)->empty()) title->reset();
    if (*summary && (*summary)->empty()) summary->reset();
    if (*title && util::char_count(**title) > kMostTitleChars)
        return std::unexpected(std::string("`title` is longer than 300 characters"));
    if (!*title && !*summary) return std::unexpected(std::string("nothing to change — pass `title` and/or `summary`"));
    Json body = Json::object();
    if (*title) body.set("title", **title);
    if (*summary) body.set("summary", **summary);
    auto vibe = read_written<Vibe>(
        util::build_request(true, call.api.base_url + "/vibes/" + id_path(*id), call.api.token, call.api.timeout)
            .json_body(body, base::json::Style::Pretty)
            .send());
    if (!vibe) return failed_call(vibe_subject(*id), std::move(vibe).error());
    return fmt::format("updated vibe {} — \"{}\" ({})", vibe->id, one_line(vibe->title, 160), vibe->status);
}

} // namespace tallowin::plugins::kilnor_vibes
