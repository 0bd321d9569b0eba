/*
 * Turns an improvement record into text, either one line for a list or a full view. Fields that
 * are not given are left out along with their separators, so the callers need not check them.
 * Forge text is flattened and shortened piece by piece, which keeps a long or multi-line field
 * from breaking the layout; the body alone keeps its own block.
 */
#include "plugins/kilnor_repos/improvements/improvements.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"

#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_repos {
namespace {

// Further labels are dropped from the line without a count; the full view lists them all.
constexpr std::size_t kLabelsOnALine = 6;
constexpr std::size_t kViewBodyChars = 2'600;

// A forge word shown in lower case: kind and severity.
std::string shown_word(std::string_view text) { return platform::text::ascii_lower(util::one_line(text, 10)); }

// The display name is preferred, with `opened_by` as the fallback; the result may still be blank,
// so callers test it with `given`.
std::string opener_of(const records::Improvement& item) {
    return given(item.opened_by_name) ? *item.opened_by_name : item.opened_by;
}

} // namespace

std::string improvement_line(const records::Improvement& item, const util::Clock& clock) {
    std::string line = fmt::format("- #{} {} {}/{} — {}", item.number, util::one_line(item.status, 14),
                                   shown_word(item.kind), shown_word(item.severity), util::one_line(item.title, 120));
    if (!item.labels.empty()) {
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < std::min(item.labels.size(), kLabelsOnALine); ++i)
            shown.push_back(util::one_line(item.labels[i], 30));
        line += fmt::format(" [{}]", fmt::join(shown, ", "));
    }
    if (const std::string who = opener_of(item); given(who)) line += " — " + util::one_line(who, 40);
    if (given(item.created_at)) line += ", " + util::when(item.created_at, clock);
    return line;
}

std::string improvement_view(const KilnorApi& api, std::string_view repo, const records::Improvement& item) {
    std::string out = fmt::format("improvement #{} in {} — {}\n", item.number, repo, util::one_line(item.title, 300));
    std::vector<std::string> facts{util::one_line(item.status, 14), shown_word(item.kind),
                                   shown_word(item.severity) + " severity"};
    // The opening date belongs to this fact, so without an opener it is not shown either, unlike
    // in `improvement_line`.
    if (const std::string who = opener_of(item); given(who)) {
        std::string opened = "opened by " + util::one_line(who, 60);
        if (given(item.created_at)) opened += " " + util::when(item.created_at, api.clock);
        facts.push_back(std::move(opened));
    }
    if (given(item.updated_at)) facts.push_back("updated " + util::when(item.updated_at, api.clock));
    out += fmt::format("{}\n", fmt::join(facts, " · "));
    if (!item.labels.empty()) {
        std::vector<std::string> labels;
        for (const std::string& label : item.labels)
            labels.push_back(util::one_line(label, 40));
        out += fmt::format("labels: {}\n", fmt::join(labels, ", "));
    }
    // The closing date, vibe and note hang on the resolution: without one, none of them appears.
    if (given(item.resolution)) {
        out += "resolution: " + util::one_line(*item.resolution, 20);
        if (given(item.closed_at)) out += " (" + util::when(*item.closed_at, api.clock) + ")";
        if (given(item.resolved_by_vibe_id)) out += " by vibe " + util::one_line(*item.resolved_by_vibe_id, 40);
        if (given(item.resolution_note)) out += " — " + util::one_line(*item.resolution_note, 300);
        out += "\n";
    }
    if (given(item.transferred_to_briskel_urn))
        out += "moved to briskel: " + util::one_line(*item.transferred_to_briskel_urn, 120) + "\n";
    // Trimmed and sanitized before clipping, so the 2,600 characters are spent on text that is
    // shown. The `---` lines mark where the opener's words begin and end.
    if (given(item.body))
        out += "---\n" + util::clip(util::sanitize_untrusted(base::trim(*item.body)), kViewBodyChars) + "\n---\n";
    else
        out += "(no description)\n";
    // Last, with no line feed after it.
    out += "web: " + improvement_web_url(api, repo, item.number);
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
