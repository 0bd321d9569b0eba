/*
 * Maps an entry's source, state and kind to colours and prepares its one-line text. Both
 * dot_colour and text_colour test for failure before anything else, so a failed entry looks the
 * same whatever its source or kind. Only then does the dot fall back to source_colour and the text
 * to the kind.
 */
#include "views/activity/entry_paint.hpp"

#include "agents/activity/entry.hpp"
#include "agents/activity/text.hpp"

#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <algorithm>

namespace tallowin::activity_view {

using activity::ActivityKind;

app::Rgba source_colour(const activity::ActivitySource& source, const app::ThemeColors& theme) {
    const auto& a = theme.accents;
    if (std::holds_alternative<activity::ClaudeSource>(source.value)) return a.neon;
    if (std::holds_alternative<activity::RemoteSource>(source.value)) return a.magenta;
    // Only a source of this type without a machine is cyan; one with a machine falls through to
    // amber, as a machine source does.
    if (const auto* t = std::get_if<activity::TorvaneSource>(&source.value); t && !t->machine) return a.cyan;
    return a.amber;
}

DotColour dot_colour(const activity::ActivityEntry& entry, const app::ThemeColors& theme) {
    const activity::ActivityResult* r = entry.result.get();
    if (entry.is_error || (r && r->failed)) return {theme.accents.danger, true};
    const app::Rgba role = source_colour(entry.source, theme);
    // An entry still owed a result keeps its source's hue but dimmed, so it brightens once a
    // result without failure arrives.
    if (entry.expects_result && !r) return {ui::dimmed(role, 0.4f), false};
    return {role, false};
}

app::Rgba text_colour(const activity::ActivityEntry& entry, const app::ThemeColors& theme) {
    const activity::ActivityResult* r = entry.result.get();
    if (entry.is_error || (r && r->failed)) return theme.accents.danger;
    switch (entry.kind) {
    case ActivityKind::You: return theme.text.fg_bright;
    case ActivityKind::Said:
    case ActivityKind::Working:
    case ActivityKind::Note: return theme.text.fg_muted;
    case ActivityKind::Tool:
    case ActivityKind::Started:
    case ActivityKind::Stopped: return ui::dimmed(theme.text.fg_bright, 0.88f);
    case ActivityKind::ToolGit:
    case ActivityKind::Finished: return theme.terminal.palette[2];
    case ActivityKind::Waiting: return theme.accents.magenta;
    case ActivityKind::Failed: return theme.accents.danger;
    }
    // Reached only by a value outside the listed kinds. With no default case, compilers that check
    // enum switches can point out a kind added later.
    return theme.text.fg_bright;
}

std::string row_text(const activity::ActivityEntry& entry) {
    const auto* claude = std::get_if<activity::ClaudeSource>(&entry.source.value);
    // Whoever wrote the line, what a row shows is cleaned as every agents text is.
    const std::string line = activity::clip_line(entry.text, activity::kLineChars);
    // The arrow is added after clipping, so a helper's row can be two characters longer than the
    // limit.
    return claude && claude->helper ? "↪ " + line : line;
}

unsigned packed(app::Rgba color) { return app::style::to_imgui(color); }

std::string fit_line(ImFont* font, float size, std::string_view text, float width) {
    return ui::truncate_label_to_width(font, size, text, std::max(1.0f, width));
}

} // namespace tallowin::activity_view
