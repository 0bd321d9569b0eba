/*
 * Starts a build, or asks the forge to diagnose one, and answers each in text. A trigger has its
 * arguments checked and gathered in one JSON body before anything is posted, and the run that
 * comes back is named along with the call that follows it. A diagnosis reads the run first, to see
 * that it belongs to the repository, and posts only after that. An error ends either call at the
 * step where it arises.
 */
#include "plugins/kilnor_repos/builds/verbs.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"

#include "hub/kilnor_repos/records_builds.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kShortRefBytes = 4;
constexpr std::size_t kSummaryChars = 1'200;
constexpr std::size_t kFixChars = 1'000;
constexpr std::size_t kPatchChars = 1'400;

// A branch or tag as the forge names it: "main" is refs/heads/main, "tags/v1" refs/tags/v1.
std::string full_ref(const std::string& ref) {
    // The shortest prefixes tested below, `refs/` and `tags/`, have five bytes, so a name of at
    // most four can only be a bare branch.
    if (ref.size() <= kShortRefBytes) return "refs/heads/" + ref;
    if (ref.starts_with("refs/")) return ref;
    if (ref.starts_with("heads/") || ref.starts_with("tags/")) return "refs/" + ref;
    return "refs/heads/" + ref;
}

struct TriggerArgs {
    base::json::Value body = base::json::Value::object();
    std::optional<std::string> pipeline;
    std::string slug;
};

// Stops at the first argument that is refused. One that is left out adds no key, so a call with
// only `repo` posts `{}`.
base::Result<TriggerArgs> trigger_args(const KilnorApi& api, const base::json::Value& args) {
    TriggerArgs asked;
    if (auto ref = TALLOWIN_TRY(util::args::opt_str(args, "ref"))) {
        const std::string checked = TALLOWIN_TRY(validate_ref_path("ref", *ref));
        // Without this check a full sha would go out as a branch of that name. The refusal hands
        // it back lower-cased, in the form to pass.
        if (is_full_sha(checked))
            return base::fail(fmt::format(R"(`ref` is a commit sha — pass it as `sha` (`ref` is a branch or tag): )"
                                          R"({{"sha": "{}"}})",
                                          platform::text::ascii_lower(checked)));
        asked.body.set("ref", full_ref(checked));
    }
    // opt_str only tells whether `sha` was given; sha_arg then reads it from the same arguments
    // and checks it.
    if (TALLOWIN_TRY(util::args::opt_str(args, "sha"))) asked.body.set("commitSha", TALLOWIN_TRY(sha_arg(args)));
    asked.pipeline = TALLOWIN_TRY(util::args::opt_uuid(args, "pipeline"));
    if (asked.pipeline) asked.body.set("pipelineId", *asked.pipeline);
    asked.slug = TALLOWIN_TRY(api.resolve_repo(args));
    return asked;
}

// Keeps the line breaks, which one_line would fold, so a patch or a longer summary stays in its
// own lines.
std::string clean_clip(std::string_view text, std::size_t chars) {
    return util::clip(util::sanitize_untrusted(base::trim(text)), chars);
}

std::string diagnosis_text(const records::BuildDiagnosis& d, std::string_view id, std::string_view slug) {
    // A blank model id counts as none, and the answer then says that no model ran.
    const bool modelled = given(d.model_id);
    const std::string source =
        modelled ? "by " + util::one_line(*d.model_id, 60) : std::string("a quick heuristic look — no model ran");
    std::string out = fmt::format("diagnosis of build {} ({}) — {} ({})\n", id, slug, util::one_line(d.category, 40),
                                  source);
    out += "summary: " + clean_clip(d.summary, kSummaryChars) + "\n";
    if (d.suggested_fix) out += "suggested fix: " + clean_clip(*d.suggested_fix, kFixChars) + "\n";
    out += d.rerun_recommended ? "rerun recommended: yes\n" : "rerun recommended: no\n";
    // The patch comes last because it may span many lines: no label of this answer can follow it
    // and be read as part of it.
    if (d.patch) out += "patch:\n" + clean_clip(*d.patch, kPatchChars);
    return out;
}

} // namespace

Answer build_trigger(const KilnorApi& api, const base::json::Value& args) {
    auto asked = trigger_args(api, args);
    if (!asked) return refused(asked.error());
    const std::string& slug = asked->slug;
    // Names what a "not found" may refer to: with a pipeline given, either the repository or that
    // pipeline can be the missing one.
    const std::string context = asked->pipeline
                                    ? fmt::format("repository `{}` (or pipeline {})", slug, *asked->pipeline)
                                    : fmt::format("repository `{}` (a trigger needs push access)", slug);
    auto run = send_json<records::BuildRun>(api, "/repos/" + util::encode_path(slug) + "/builds", asked->body,
                                            "the trigger");
    if (!run) return std::unexpected(note_error(std::move(run).error(), context));
    // The shown id is flattened to one line and cut to 40 characters, while the web link below
    // encodes the trimmed id uncut.
    const std::string id40 = util::one_line(run->id, 40);
    const std::string who = given(run->triggered_by) ? util::one_line(run->triggered_by, 40) : std::string("you");
    return fmt::format("queued build {} of {} — {} (triggered by {})\n"
                       R"(follow it: kilnor.build_log {{"repo": "{}", "id": "{}"}})"
                       "\nweb: {}/builds/{}",
                       id40, slug, short_ref(*run), who, slug, id40, api.repository_url(slug),
                       util::percent_encode_segment(base::trim(run->id)));
}

Answer build_diagnose(const KilnorApi& api, const base::json::Value& args) {
    // The diagnosis spends the forge's model budget: only on a run of this repository.
    auto asked = asked_build(api, args);
    if (!asked) return std::unexpected(std::move(asked).error());
    const std::string& id = asked->id;
    const std::string& slug = asked->repo;
    const std::string url =
        api.url(fmt::format("/repos/{}/builds/{}/diagnose", util::encode_path(slug), util::encode_segment(id)));
    // The post carries no body, as the path names the build. A successful reply without content
    // becomes an error here, so diagnosis_text has a record to work on.
    auto diagnosis = util::present(util::read_with(util::build_request(false, url, api.token, api.write_timeout).send(),
                                                   &records::read_forge_record<records::BuildDiagnosis>),
                                   "kilnor answered the diagnosis with an empty body");
    if (!diagnosis)
        return std::unexpected(
            note_error(std::move(diagnosis).error(),
                       fmt::format("build {} in repository `{}` (a diagnosis needs push access)", id, slug)));
    return diagnosis_text(*diagnosis, id, slug);
}

} // namespace tallowin::plugins::kilnor_repos
