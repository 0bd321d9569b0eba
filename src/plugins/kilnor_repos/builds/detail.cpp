/*
 * Answers with one build in full, and holds the label, the elapsed time and the duration format
 * that the list of builds uses too. The run is read and checked against the repository first, and
 * its artifacts are asked for with a second request. The text then grows line by line, leaving out
 * optional parts the run does not have. A run that cannot be read ends the call, while artifacts
 * that cannot be read cost one line.
 */
#include "plugins/kilnor_repos/builds/verbs.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"

#include "hub/kilnor_repos/records_builds.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kMostPublishLines = 10;
constexpr std::int64_t kMebibyte = 1'048'576;

// Trims before cutting, so blanks around the text do not use up its `chars`.
std::string cut(std::string_view text, std::size_t chars) { return util::one_line(base::trim(text), chars); }

// Joins only the times the run has; with none the result is empty and build adds no line. A start
// of `soon` is still shown as `started soon`, but brings no duration, since build_elapsed cannot
// read it.
std::string timing_line(const records::BuildRun& run, const util::Clock& clock) {
    std::vector<std::string> parts;
    if (given(run.created_at)) parts.push_back("queued " + util::when(base::trim(run.created_at), clock));
    if (given(run.started_at)) parts.push_back("started " + util::when(base::trim(*run.started_at), clock));
    if (given(run.finished_at)) parts.push_back("finished " + util::when(base::trim(*run.finished_at), clock));
    if (auto seconds = build_elapsed(run, clock))
        parts.push_back((build_is_live(run.status) ? "running for " : "took ") + fmt_duration(*seconds));
    return fmt::format("{}", fmt::join(parts, " · "));
}

std::string mirror_line(const records::BuildMirror& mirror) {
    std::string line = "mirror: " + cut(mirror.status, 16);
    if (given(mirror.rolled_service)) {
        line += " → rolled " + cut(*mirror.rolled_service, 80);
        // The rollout state belongs to the rolled service, so without a service it is not shown.
        if (given(mirror.rollout_state)) line += " (" + cut(*mirror.rollout_state, 20) + ")";
    }
    if (given(mirror.message)) line += " — " + cut(*mirror.message, 200);
    return line;
}

std::string publish_line(const records::BuildPublish& p) {
    std::string line = fmt::format("- {} {}@{} → {} ({})", platform::text::ascii_lower(cut(p.ecosystem, 12)),
                                   cut(p.package_name, 100), cut(p.package_version, 40), cut(p.registry_slug, 60),
                                   p.success ? "ok" : "failed");
    if (given(p.verdict)) line += ", verdict " + cut(*p.verdict, 20);
    if (given(p.error_message)) line += " — " + cut(*p.error_message, 120);
    return line;
}

// The artifacts' lines; a failed read is one line and the rest of the answer stands.
void add_publishes(std::string& out, const Reply<std::optional<std::vector<records::BuildPublish>>>& read) {
    if (!read) {
        out += fmt::format("published: could not be read ({})\n", util::one_line(read.error().display(), 160));
        return;
    }
    // The outer level is the request and the inner one its body: a `null` or missing body and an
    // empty list all add nothing.
    if (!*read || (*read)->empty()) return;
    const std::vector<records::BuildPublish>& list = **read;
    out += fmt::format("published {}:\n", counted(list.size(), "artifact", "artifacts"));
    // With 12 artifacts the loop writes ten lines, and the line after it says `(+2 more)`.
    for (std::size_t i = 0; i < std::min(list.size(), kMostPublishLines); ++i) out += publish_line(list[i]) + "\n";
    if (list.size() > kMostPublishLines) out += fmt::format("(+{} more)\n", list.size() - kMostPublishLines);
}

} // namespace

std::string short_ref(const records::BuildRun& run) {
    std::string label = platform::text::ascii_upper(util::one_line(run.status, 16));
    const std::string_view ref = base::trim(run.ref);
    std::string ref_text;
    // The numbers are the lengths of the prefixes, 11 for `refs/heads/` and 10 for `refs/tags/`,
    // and must change with them. A tag is marked as one, so it does not read like a branch of the
    // same name.
    if (ref.starts_with("refs/heads/")) ref_text = util::one_line(ref.substr(11), 80);
    else if (ref.starts_with("refs/tags/")) ref_text = "tag " + util::one_line(ref.substr(10), 80);
    else ref_text = util::one_line(ref, 80);
    const std::string sha7 = short_sha(run.commit_sha);
    if (!ref_text.empty()) label += " " + ref_text;
    // Without a ref the sha needs its own space after the status: `FAILED @1a2b3c4`, but `FAILED
    // main@1a2b3c4`.
    if (!sha7.empty()) label += (ref_text.empty() ? " @" : "@") + sha7;
    return label;
}

std::optional<std::int64_t> build_elapsed(const records::BuildRun& run, const util::Clock& clock) {
    // Without a readable start there is nothing to measure from, so a queued run has no elapsed
    // time rather than one of zero.
    if (!given(run.started_at)) return std::nullopt;
    const auto start = util::date_time_micros(*run.started_at);
    if (!start) return std::nullopt;
    // A finish time that is missing, blank or unreadable leaves this empty, and the clock fills
    // in, also in microseconds since the epoch.
    std::optional<std::int64_t> end;
    if (given(run.finished_at)) end = util::date_time_micros(*run.finished_at);
    if (!end)
        end = std::chrono::duration_cast<std::chrono::microseconds>(clock().time_since_epoch()).count();
    // From 10:56:00 to 11:58:05 this gives 3,725. A finish before the start gives a negative
    // number, which the next line raises to 0.
    const std::int64_t seconds = (*end - *start) / 1'000'000;
    return std::max<std::int64_t>(seconds, 0);
}

std::string fmt_duration(std::int64_t seconds) {
    const std::int64_t n = std::max<std::int64_t>(seconds, 0);
    if (n < 60) return fmt::format("{}s", n);
    if (n < 3'600) return fmt::format("{}m{:02}s", n / 60, n % 60);
    // The remainder is taken before the division: for 3,900 it is 300, and 300 / 60 makes `1h05m`.
    // From one hour on the seconds are dropped.
    return fmt::format("{}h{:02}m", n / 3'600, n % 3'600 / 60);
}

Answer build(const KilnorApi& api, const base::json::Value& args) {
    auto asked = asked_build(api, args);
    if (!asked) return std::unexpected(std::move(asked).error());
    const std::string& id = asked->id;
    const std::string& slug = asked->repo;
    const records::BuildRun& run = asked->run;
    const std::string build_path = fmt::format("/repos/{}/builds/{}", util::encode_path(slug), util::encode_segment(id));
    // Asked only once asked_build has accepted the run. An error is kept here and not returned;
    // add_publishes turns it into a line.
    const auto publishes = get_json<std::vector<records::BuildPublish>>(api, build_path + "/publishes");

    // The id as asked: the one the forge answered for, lower-cased.
    const std::string id40 = util::one_line(id, 40);
    std::string out = fmt::format("build {} — {} · {}\n", id40, short_ref(run), slug);
    // The heading already shows seven characters of the sha, so the full one is worth a line only
    // from eight on.
    if (util::char_count(base::trim(run.commit_sha)) >= 8) out += "commit: " + cut(run.commit_sha, 64) + "\n";
    std::vector<std::string> who;
    if (given(run.triggered_by)) who.push_back("triggered by " + cut(run.triggered_by, 40));
    if (given(run.worker_pool)) who.push_back("pool " + cut(run.worker_pool, 40));
    if (given(run.worker_id)) who.push_back("worker " + cut(*run.worker_id, 40));
    if (!who.empty()) out += fmt::format("{}\n", fmt::join(who, " · "));
    if (std::string timing = timing_line(run, api.clock); !timing.empty()) out += timing + "\n";
    if (given(run.failed_step_name)) out += "failed step: " + cut(*run.failed_step_name, 120) + "\n";
    if (given(run.error_message)) out += "error: " + cut(*run.error_message, 600) + "\n";
    if (given(run.image_tag)) {
        out += "image: " + cut(*run.image_tag, 160);
        if (run.image_digest) out += " (" + cut(*run.image_digest, 80) + ")";
        out += "\n";
    }
    if (run.mirror) out += mirror_line(*run.mirror) + "\n";
    // One figure above zero shows both, so a run with memory alone reads `0.0s cpu`. The cpu time
    // is in thousandths of a second, 12,345 giving 12.3, and the memory is divided as whole
    // numbers, which drops a started MiB.
    if (run.cpu_seconds_x1000 > 0 || run.peak_rss_bytes > 0)
        out += fmt::format("resources: {:.1f}s cpu · {} MiB peak memory\n",
                           static_cast<double>(run.cpu_seconds_x1000) / 1000.0,
                           group_digits(run.peak_rss_bytes / kMebibyte));
    add_publishes(out, publishes);
    out += fmt::format("web: {}/builds/{}\n", api.repository_url(slug), util::percent_encode_segment(id));
    out += fmt::format(R"(log: kilnor.build_log {{"repo": "{}", "id": "{}"}})", slug, id40);
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
