/*
 * Renders the mission control view and the foundry list as plain text. The mission tool asks for
 * the overall view when no foundry is named and for a single foundry's view otherwise, then hands
 * the record to overview_text or foundry_text. Both of those build their text from top to bottom
 * and share attention_line and in_flight_lines, so the two views word such entries alike. Long
 * lists are capped as they are printed, not in the request.
 */
#include "plugins/kilnor_repos/mission.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_repos {
namespace {

// These caps limit the printed lines only; the headings above the lists count everything received.
// kMostInFlight applies to vibes and to builds separately, so up to 20 lines can appear under the
// two headings together.
constexpr std::size_t kMostMissionFoundries = 12;
constexpr std::size_t kMostAttention = 12;
constexpr std::size_t kMostNeglected = 5;
constexpr std::size_t kMostInFlight = 10;
constexpr std::size_t kMostFoundries = 40;

// "1 alert", "0 alerts": the plain count, the noun by it.
std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Brings its own leading space, so callers place it straight after a word and a missing time
// leaves no gap behind.
std::string computed_part(std::string_view computed_at, const util::Clock& clock) {
    return given(computed_at) ? " (computed " + util::when(base::trim(computed_at), clock) + ")" : std::string();
}

// Returns the line without a newline; overview_text adds it.
std::string foundry_line(const records::MissionFoundry& f) {
    return fmt::format("- {}: {} · {} · {} · {} running, {} queued · care: {} neglected, {} quiet",
                       util::one_line(f.slug, 60), plural(f.alerts, "alert", "alerts"),
                       plural(f.warnings, "warning", "warnings"), plural(f.live_vibes, "live vibe", "live vibes"),
                       f.running, f.queued, f.care.neglected, f.care.quiet);
}

// Builds the view across foundries: the count, a line for each foundry up to the cap, the
// attention list, then the work in flight.
std::string overview_text(const records::MissionOverview& m, const util::Clock& clock) {
    std::string out = fmt::format("mission control — {}{}\n", plural(static_cast<std::int64_t>(m.foundries.size()),
                                                                     "foundry", "foundries"),
                                  computed_part(m.computed_at, clock));
    for (std::size_t i = 0; i < std::min(m.foundries.size(), kMostMissionFoundries); ++i)
        out += foundry_line(m.foundries[i]) + "\n";
    // With 15 foundries, 12 are printed and this adds "(+3 more"; the subtraction is unsigned and
    // relies on the check above it.
    if (m.foundries.size() > kMostMissionFoundries)
        out += fmt::format("(+{} more — pass `foundry` for one)\n", m.foundries.size() - kMostMissionFoundries);
    // Says so outright when the list is empty, so a quiet day cannot be mistaken for a section
    // left out.
    if (m.attention.empty()) {
        out += "nothing needs attention\n";
    } else {
        out += fmt::format("needs attention ({}):\n", m.attention.size());
        // Passes true so that each line names its foundry, since items from several foundries are
        // mixed here.
        for (std::size_t i = 0; i < std::min(m.attention.size(), kMostAttention); ++i)
            out += attention_line(m.attention[i], true, clock) + "\n";
        if (m.attention.size() > kMostAttention)
            out += fmt::format("(+{} more — pass `foundry` for one foundry's list)\n",
                               m.attention.size() - kMostAttention);
    }
    in_flight_lines(out, m.in_flight.vibes, m.in_flight.builds, clock);
    return out;
}

// Lists the first few neglected repositories in the order received, or returns an empty string
// when there are none, which lets foundry_text append the result unconditionally.
std::string neglected_lines(const std::vector<records::RepoCare>& repos) {
    std::string out;
    std::size_t listed = 0;
    for (const records::RepoCare& r : repos) {
        // Counts printed lines, not repositories visited, so healthy entries at the front do not
        // use up the cap of five.
        if (listed == kMostNeglected) break;
        if (!platform::text::equal_ignoring_ascii_case(r.state, "neglected")) continue;
        // The heading is written with the first match only. The increment takes place in the same
        // test, so it runs for every match and must not move inside the branch.
        if (listed++ == 0) out += "neglected repositories:\n";
        out += fmt::format("- {} (score {})", util::one_line(r.repo_slug, 80), r.score);
        // Gives only the first reason, to keep each repository on one line.
        if (!r.reasons.empty()) out += " — " + util::one_line(r.reasons.front(), 120);
        out += "\n";
    }
    return out;
}

// Builds the view of one foundry. The count lines come from tallies in the record, the lists from
// its vectors, so the two are not derived from each other here.
std::string foundry_text(const records::MissionControl& m, const util::Clock& clock) {
    std::string name_part;
    // The name is added only when it says more than the slug: slug "acme" with name "acme" prints
    // once.
    if (given(m.foundry.name) && m.foundry.name != m.foundry.slug)
        name_part = " \u201C" + util::one_line(m.foundry.name, 60) + "\u201D";
    std::string out = fmt::format("mission control — foundry {}{}{}\n", util::one_line(m.foundry.slug, 60), name_part,
                                  computed_part(m.computed_at, clock));
    const records::InFlightCounts& c = m.in_flight.counts;
    out += fmt::format("in flight: {} · {} running, {} queued · {}\n", plural(c.live_vibes, "live vibe", "live vibes"),
                       c.running, c.queued, plural(c.proposals_open, "pin proposal", "pin proposals"));
    const records::CareCounts& care = m.care.counts;
    const records::DriftCounts& drift = m.drift.counts;
    out += fmt::format("care: {} thriving, {} steady, {} quiet, {} neglected · pins: {} behind by a minor, {} by a "
                       "major, {} missing\n",
                       care.thriving, care.steady, care.quiet, care.neglected, drift.minor, drift.major,
                       drift.missing);
    if (m.attention.empty()) {
        out += "nothing needs attention\n";
    } else {
        out += fmt::format("needs attention ({}):\n", m.attention.size());
        // Passes false, since the first line already names the foundry.
        for (std::size_t i = 0; i < std::min(m.attention.size(), kMostAttention); ++i)
            out += attention_line(m.attention[i], false, clock) + "\n";
        // Collects the kinds of which the forge sent only a part. With 3 shown of 9 the entry
        // reads "3 of 9" and the kind; a kind sent in full is skipped, and if all were, the whole
        // "(shown: ...)" line is left out. The numbers are the reply's own, not a count of the
        // lines printed above.
        std::vector<std::string> partial;
        for (const records::AttentionTotal& t : m.attention_totals)
            if (t.shown < t.total) partial.push_back(fmt::format("{} of {} {}", t.shown, t.total, util::one_line(t.kind, 40)));
        if (!partial.empty()) out += fmt::format("(shown: {})\n", fmt::join(partial, ", "));
    }
    in_flight_lines(out, m.in_flight.vibes, m.in_flight.builds, clock);
    // Placed last because it may add nothing at all.
    out += neglected_lines(m.care.repos);
    return out;
}

// One line for the foundry list, without its newline.
std::string foundry_list_line(const records::Foundry& f) {
    std::string line = "- " + util::one_line(f.slug, 60);
    // Trims both sides before comparing, so a name that differs from the slug only by surrounding
    // spaces is not repeated.
    if (const std::string_view name = base::trim(f.name); !name.empty() && name != base::trim(f.slug))
        line += " \u201C" + util::one_line(f.name, 60) + "\u201D";
    const std::string role = given(f.my_role) ? util::one_line(f.my_role, 12) : std::string("no role");
    return line + fmt::format(" ({}) · {} · {}", role, plural(f.repository_count, "repository", "repositories"),
                              plural(f.member_count, "member", "members"));
}

} // namespace

// The severity and title are written in every case; foundry, detail and time appear only when
// given, each with its own separator, so a missing one leaves no stray punctuation. The caller
// adds the newline.
std::string attention_line(const records::AttentionItem& item, bool overall, const util::Clock& clock) {
    std::string line = "- [" + util::one_line(item.severity, 8) + "]";
    if (overall && given(item.foundry_slug)) line += " " + util::one_line(*item.foundry_slug, 40) + ":";
    line += " " + util::one_line(item.title, 140);
    if (given(item.detail)) line += " — " + util::one_line(item.detail, 140);
    if (given(item.at)) line += " (" + util::when(base::trim(*item.at), clock) + ")";
    return line;
}

// Writes both sections every time, with either a heading or a "no ..." line, so `out` always grows
// and ends in a newline.
void in_flight_lines(std::string& out, const std::vector<records::MissionVibe>& vibes,
                     const std::vector<records::MissionBuild>& builds, const util::Clock& clock) {
    if (vibes.empty()) out += "no vibes in flight\n";
    else out += fmt::format("vibes in flight ({}):\n", vibes.size());
    for (std::size_t i = 0; i < std::min(vibes.size(), kMostInFlight); ++i) {
        const records::MissionVibe& v = vibes[i];
        // The risk score is always there, so the parentheses at the end of the line are never
        // empty; the optional notes follow it, joined by commas.
        std::vector<std::string> notes{fmt::format("risk {}", v.risk_score)};
        if (given(v.agent_recommendation)) notes.push_back("Quorvel " + util::one_line(*v.agent_recommendation, 20));
        if (given(v.author)) notes.push_back("by " + util::one_line(*v.author, 40));
        if (given(v.updated_at)) notes.push_back("updated " + util::when(base::trim(v.updated_at), clock));
        out += fmt::format("- {} {} {} — {} ({})\n", util::one_line(v.id, 40), util::one_line(v.repo_slug, 80),
                           util::one_line(v.status, 18), util::one_line(v.title, 100), fmt::join(notes, ", "));
    }
    if (vibes.size() > kMostInFlight) out += fmt::format("(+{} more)\n", vibes.size() - kMostInFlight);

    if (builds.empty()) out += "no builds running or queued\n";
    else out += fmt::format("builds running or queued ({}):\n", builds.size());
    for (std::size_t i = 0; i < std::min(builds.size(), kMostInFlight); ++i) {
        const records::MissionBuild& b = builds[i];
        // The line is left open here; the commit, the time and finally the newline are added in
        // the steps below.
        out += fmt::format("- {} {} {} {}", util::one_line(b.run_id, 40), util::one_line(b.repo_slug, 80),
                           util::one_line(b.status, 14), util::one_line(b.pipeline_name, 60));
        if (given(b.commit_sha)) out += " @" + short_sha(*b.commit_sha);
        // A start time wins over a queue time, so a running build does not also say when it was
        // queued. With neither, no time is printed.
        if (given(b.started_at)) out += ", started " + util::when(base::trim(*b.started_at), clock);
        else if (given(b.queued_at)) out += ", queued " + util::when(base::trim(*b.queued_at), clock);
        out += "\n";
    }
    if (builds.size() > kMostInFlight) out += fmt::format("(+{} more)\n", builds.size() - kMostInFlight);
}

// Answers for all foundries or for one, depending on whether `foundry` was passed.
Answer mission(const KilnorApi& api, const base::json::Value& args) {
    auto foundry = foundry_arg(args);
    if (!foundry) return refused(foundry.error());
    // Two layers are unwrapped: the check above handles a bad argument, this one an argument that
    // was left out.
    if (!*foundry) {
        auto overview = get_record<records::MissionOverview>(api, "/mission", "mission control");
        if (!overview) return std::unexpected(note_error(std::move(overview).error(), "mission control"));
        return overview_text(*overview, api.clock);
    }
    // Refers into `foundry`, which lives until the function returns, so the slug stays valid for
    // both the path and the error text.
    const std::string& slug = **foundry;
    // The slug is encoded for the path, while the error below quotes it as it was given.
    auto control = get_record<records::MissionControl>(api, "/foundries/" + util::encode_segment(slug) + "/mission",
                                                       "the foundry's mission control");
    if (!control) return std::unexpected(note_error(std::move(control).error(), fmt::format("foundry `{}`", slug)));
    return foundry_text(*control, api.clock);
}

// Lists the foundries with the caller's role in each; it takes no arguments, so the parameter has
// no name.
Answer foundries(const KilnorApi& api, const base::json::Value&) {
    auto list = util::required(get_json<std::vector<records::Foundry>>(api, "/foundries"));
    if (!list) return std::unexpected(note_error(std::move(list).error(), "the foundry list"));
    const std::vector<records::Foundry> found = std::move(*list);
    // A failed request has already returned above, so an empty list here is a real answer and gets
    // its own sentence.
    if (found.empty()) return std::string("you are in no foundries");
    std::string out =
        fmt::format("{}:\n", plural(static_cast<std::int64_t>(found.size()), "foundry", "foundries"));
    for (std::size_t i = 0; i < std::min(found.size(), kMostFoundries); ++i) out += foundry_list_line(found[i]) + "\n";
    // With 43 foundries, 40 lines are followed by "(+3 more)".
    if (found.size() > kMostFoundries) out += fmt::format("(+{} more)", found.size() - kMostFoundries);
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
