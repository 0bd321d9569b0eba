/*
 * Draws one frame of a Daemon's tile, then passes on what the user did in it. daemon_view_ui
 * copies the shared state into a Snapshot, brings the avatar, the activity and the flash up to
 * date, and draws header, face, status, transcript and composer from that copy. Typed lines and
 * clicks on messages gather in a TileOutcome, which hand_off receives once the child window is
 * closed; the header chips act on the view or the Daemon at once. Parts that animate report a
 * delay, and soonest keeps the shortest as the next repaint.
 */
#include "views/daemon/tile.hpp"

#include "base/log.hpp"
#include "daemon/daemon.hpp"
#include "daemon/face/zeln_avatar.hpp"
#include "daemon/tile/frame.hpp"
#include "daemon/tile/rows.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/daemon/face.hpp"
#include "views/daemon/hand_off.hpp"
#include "views/daemon/status_column.hpp"
#include "views/daemon/transcript.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tallowin::views::daemon_view {
namespace {

using Clock = std::chrono::steady_clock;
namespace tile = daemon::tile;

constexpr float kMarginX = 10.0f;
constexpr float kMarginY = 8.0f;
constexpr float kChipTextSize = 12.0f;

// What the tile copies out of the Daemon's shared state each frame, so no
// lock is held while drawing.
struct Snapshot {
    std::vector<daemon::ChatMessage> transcript;
    std::string name;
    std::optional<std::string> last_error;
    // Zero still counts as a change for follow_mood, but starts no flash.
    std::uint64_t persona_revision = 0;
    std::uint8_t mood = 0;
    std::string activity;
    tile::UsageFigures usage;
    tile::ContextFigures context;
};

Snapshot take_snapshot(const daemon::Daemon& d) {
    Snapshot s;
    // The loaded files' lock first, then the state lock, never both at once.
    if (d.loaded_files) {
        std::lock_guard lock(d.loaded_files->mutex);
        s.context.loaded_files = d.loaded_files->files.size();
        for (const auto& [path, file] : d.loaded_files->files) s.context.loaded_bytes += file.contents.size();
    }
    // Held until return, so the transcript, mood and counters below belong to one moment. The file
    // figures above were read earlier and may be slightly older.
    std::lock_guard lock(d.view->mutex);
    const auto& v = d.view->data;
    s.transcript.assign(v.transcript.lines.begin(), v.transcript.lines.end());
    s.name = v.persona_name;
    s.last_error = v.brain_error;
    s.persona_revision = v.persona_revision;
    s.mood = v.status;
    s.activity = v.activity;
    s.usage = {v.tokens_in, v.tokens_out, v.tokens_cache_read, v.tokens_cache_write, v.cost_usd, v.usage_turns};
    s.context.compactions = v.compactions;
    s.context.summary_chars = tile::char_count(v.summary);
    return s;
}

// None means no wish for a frame: none with 300 ms gives 300 ms, 300 ms with 120 ms gives 120 ms,
// and 120 ms with none stays at 120 ms.
void soonest(std::optional<std::chrono::milliseconds>& into, std::optional<std::chrono::milliseconds> other) {
    if (other && (!into || *other < *into)) into = other;
}

void load_face_once(tab::DaemonView& view, const daemon::Daemon& d) {
    if (view.avatar_mode != "zeln" || view.avatar_tried) return;
    // Set before the load, so a failed attempt counts too; otherwise a missing file would be
    // looked for and logged again in every frame.
    view.avatar_tried = true;
    auto loaded = daemon::Avatar::load_file(d.config.data_dir / "avatar.zeln");
    if (loaded) view.avatar = std::make_shared<daemon::Avatar>(std::move(*loaded));
    else {
        view.avatar.reset();
        base::log::info("tallowin::daemon::view", "daemon :: avatar_mode=zeln but no loadable avatar.zeln yet");
    }
}

// The activity follows the mood and the persona revision, written only when
// one of them changes.
void follow_mood(tab::DaemonView& view, daemon::Daemon& d, const Snapshot& s, Clock::time_point now) {
    if (s.persona_revision != view.seen_revision) {
        view.seen_revision = s.persona_revision;
        if (s.persona_revision != 0) view.flash_since = now;
        d.show_activity(tile::mood_activity(s.mood));
    }
    if (s.mood != view.last_mood) {
        view.last_mood = s.mood;
        d.show_activity(tile::mood_activity(s.mood));
    }
}

float chip_width(std::string_view label) {
    const float scale = app::style::ui_scale();
    // The measured string is the one ui::shown returns, not the raw label, as the two may differ
    // in width.
    const std::string text = ui::shown(label);
    return ui::text_width(app::style::proportional(kChipTextSize), kChipTextSize * scale, text) + 16 * scale;
}

// Laid out from the right edge.
void header_chips(tab::DaemonView& view, daemon::Daemon& d, std::string_view name, std::string_view mode) {
    const auto chips = tile::header_chips(view.wispet_unlocked, mode, name);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = 0;
    // The gap is added before each chip but the first: widths of 40 and 60 with a spacing of 8
    // give 108.
    for (const auto& chip : chips) width += chip_width(chip.label) + (width > 0 ? spacing : 0);
    // Never over the name: a narrow tile puts the chips right after it.
    const float after_name = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + spacing;
    // The larger offset wins. With a content region ending at 400 and chips 108 wide they start at
    // 292, unless the name already reaches further.
    ImGui::SameLine(std::max(after_name, ImGui::GetWindowContentRegionMax().x - width));
    bool first = true;
    for (const auto& chip : chips) {
        // The SameLine above has placed the first chip; calling it again without an offset would
        // move that chip back beside the name.
        if (!std::exchange(first, false)) ImGui::SameLine();
        if (!ui::shortcut_label(chip.label, chip.hint, kChipTextSize).clicked) continue;
        // A new choice replaces one still waiting.
        if (chip.choice) view.avatar_choice = std::string(*chip.choice);
        else d.reflect_now();
    }
}

void header_row(tab::DaemonView& view, daemon::Daemon& d, std::string_view name, std::string_view mode,
                const app::ThemeColors& theme) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(app::style::to_imgui(theme.accents.neon)));
    ImGui::TextUnformatted(fmt::format("// {}", name).c_str());
    ImGui::PopStyleColor();
    // Has to follow the name directly, because header_chips reads the last item's rectangle to
    // learn where the name ends.
    header_chips(view, d, name, mode);
}

// One tally serves both the figures and cost_unknown, so they agree. The budget pointer is not
// tested here; status does that before calling.
tile::BudgetFigures budget_figures(daemon::Daemon& d, bool& cost_unknown) {
    const daemon::BudgetTally t = d.budget->tally();
    cost_unknown = t.cost_unknown;
    return {t.calls_last_hour, t.hourly_call_budget, t.spent_usd, t.daily_cost_budget_usd, t.calls};
}

// Copies the traits under the persona's own lock, apart from the snapshot's, so they can be newer
// than the revision drawn beside them. Without a persona the traits are value-initialised.
daemon::PersonalityVector traits_of(const daemon::Daemon& d) {
    if (!d.persona) return {};
    std::lock_guard lock(d.persona->mutex);
    return d.persona->snapshot.traits;
}

std::optional<std::chrono::milliseconds> status(daemon::Daemon& d, const Snapshot& s, bool sparkle) {
    // The field named activity takes the numeric mood here, not the snapshot's activity string.
    StatusInputs in{.transcript = s.transcript,
                    .activity = s.mood,
                    .persona_revision = s.persona_revision,
                    .traits = traits_of(d),
                    .usage = s.usage,
                    .context = s.context,
                    .ambient = d.ambient->load(),
                    .sparkle = sparkle,
                    .now = std::chrono::system_clock::now()};
    if (d.budget) in.budget = budget_figures(d, in.cost_unknown);
    return status_column(in);
}

std::optional<std::chrono::milliseconds> face_and_status(tab::DaemonView& view, daemon::Daemon& d, const Snapshot& s,
                                                         std::string_view mode, bool sparkle) {
    const tile::FaceLayout layout = tile::face_layout(ImGui::GetContentRegionAvail().x);
    const FaceInputs in{.mode = mode, .activity = s.activity, .mood = s.mood, .name = s.name};
    std::optional<std::chrono::milliseconds> next = face(view, in, layout.side);
    if (layout.side_by_side) {
        ImGui::SameLine(0, 10);
        // The group makes the whole status column one item beside the face; without it the second
        // line would fall back to the left edge.
        ImGui::BeginGroup();
        soonest(next, status(d, s, sparkle));
        ImGui::EndGroup();
    } else {
        ImGui::Dummy({0, 6});
        soonest(next, status(d, s, sparkle));
    }
    return next;
}

// Shared by composer_height and input_panel, so the text that is measured is the text that is
// drawn.
std::string error_line(const std::string& error) { return fmt::format("⚠ {}", error); }

// Adds up in advance what input_panel will draw, because the transcript above it needs the figure
// first. The two must change together: three text lines plus padding match the editor in composer,
// and the 6 and the spacings match the Dummy and the error text.
float composer_height(const std::optional<std::string>& error) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float h = ImGui::GetTextLineHeight() * 3 + style.FramePadding.y * 2 + style.ItemSpacing.y;
    if (error) {
        // However many lines the error wraps to in the tile's width.
        const std::string line = error_line(*error);
        // Wraps at the same width as wrap position 0 in input_panel. A wider value here would
        // count too few lines and leave the error cut off at the bottom.
        const float wrapped = ImGui::CalcTextSize(line.c_str(), nullptr, false, ImGui::GetContentRegionAvail().x).y;
        h += 6 + style.ItemSpacing.y + wrapped + style.ItemSpacing.y;
    }
    return h;
}

void input_panel(tab::DaemonView& view, std::string_view name, const std::optional<std::string>& error,
                 TileOutcome& outcome, const app::ThemeColors& theme) {
    composer(name, view, outcome);
    if (!error) return;
    ImGui::Dummy({0, 6});
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(app::style::to_imgui(theme.accents.danger)));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(error_line(*error).c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A tile without a Daemon says why, and nothing else.
void absent_tile(const std::string& note) {
    // An empty note leaves the space untouched, without even the background.
    if (note.empty()) return;
    const app::ThemeColors theme = app::current_theme_colors();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::GetWindowDrawList()->AddRectFilled(origin, {origin.x + avail.x, origin.y + avail.y},
                                              app::style::to_imgui(theme.surfaces.bg_panel));
    ImGui::SetCursorScreenPos({origin.x + kMarginX, origin.y + kMarginY});
    // The wrap position is in the window's own coordinates, not the screen's.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(1.0f, avail.x - 2 * kMarginX));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(app::style::to_imgui(theme.text.fg_muted)));
    ImGui::TextUnformatted(note.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

} // namespace

TileFrame daemon_view_ui(tab::DaemonView& view, const SnippetFolder& snippet_folder) {
    TileFrame out;
    if (!view.daemon) {
        absent_tile(view.absent_note);
        return out;
    }
    daemon::Daemon& d = *view.daemon;
    const Clock::time_point now = Clock::now();
    const app::ThemeColors theme = app::current_theme_colors();

    const Snapshot s = take_snapshot(d);
    // Comes before face_mode, which is told whether an avatar is present; the other way round a
    // newly loaded one would show a frame late.
    load_face_once(view, d);
    const std::string_view mode = tile::face_mode(view.wispet_unlocked, view.wispet_active, view.avatar != nullptr);
    // Comes before the flash test, so a revision first seen in this frame sparkles in it too.
    follow_mood(view, d, s, now);
    bool sparkle = false;
    if (view.flash_since) {
        // Once no time is left the start is dropped, and the flash asks for no further frames.
        if (const auto left = tile::flash_left(*view.flash_since, now)) {
            sparkle = true;
            soonest(out.repaint, tile::repaint_delay(*left));
        } else {
            view.flash_since.reset();
        }
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::GetWindowDrawList()->AddRectFilled(origin, {origin.x + avail.x, origin.y + avail.y},
                                              app::style::to_imgui(theme.surfaces.bg_panel));
    ImGui::SetCursorScreenPos({origin.x + kMarginX, origin.y + kMarginY});
    // ImGui reads a negative child size as a distance from the far edge, so a tile 15 points wide,
    // giving 15 - 20 = -5, would spread to 5 points short of that edge. The floor of 1 prevents
    // this.
    ImGui::BeginChild("##daemon-tile", {std::max(1.0f, avail.x - 2 * kMarginX), std::max(1.0f, avail.y - 2 * kMarginY)},
                      false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoBackground);
    TileOutcome outcome;
    header_row(view, d, s.name, mode, theme);
    ImGui::Dummy({0, 6});
    soonest(out.repaint, face_and_status(view, d, s, mode, sparkle));
    ImGui::Dummy({0, 6});
    ImGui::Separator();
    ImGui::Dummy({0, 6});
    const float bottom = composer_height(s.last_error);
    transcript(s.transcript, s.name, view, outcome, bottom);
    input_panel(view, s.name, s.last_error, outcome, theme);
    // A click on the tile that no control took sends the keyboard to the composer.
    const bool clicked = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                         ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemHovered();
    ImGui::EndChild();

    // A frame may carry no command, so presence is tested before the kind. In other cases hand_off
    // gets an empty path.
    const bool saving = outcome.body_command && outcome.body_command->kind == BodyCommand::Kind::Save;
    hand_off(d, outcome, s.transcript, saving ? snippet_folder() : std::filesystem::path());
    // The composer has already run, so this request is taken up in the next frame.
    if (clicked) view.focus_input = true;
    return out;
}

} // namespace tallowin::views::daemon_view
