/*
 * Draws the wizard's window and turns its clicks into calls on the PersonaWizard, which holds the
 * texts, the progress and the results. The body grows with that state: description first, then
 * draft, progress, error, preview and critique as they come to exist, with the save and redraw
 * buttons last. A section is tested after the clicks of the sections above it have acted. The
 * returned WizardFrame carries the close request, the result of saving, the repaint delay and the
 * places of the buttons.
 */
#include "views/daemon/persona_wizard.hpp"

#include "base/text.hpp"
#include "ui/dialog_keys.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/veil.hpp"
#include "ui/widgets.hpp"
#include "views/daemon/face_painter.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace tallowin::views::persona_wizard {
namespace {

using daemon::persona::FaceCritique;
using daemon::persona::PersonaWizard;
namespace style = app::style;

constexpr float kButtonText = 14;
constexpr float kPreviewSide = 160;

// Points to pixels; sizes handed to the toolkit here go through this or are scaled by hand.
float pt(float points) { return points * style::ui_scale(); }
void gap(float points) { ImGui::Dummy({0, pt(points)}); }

void label(const std::string& text, app::Rgba color, style::TextStyle font = style::TextStyle::Monospace) {
    ImGui::PushFont(style::font(font));
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(color));
    // The text is passed as an argument, never as the format, so a percent sign in it prints as it
    // is.
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The instance number becomes part of the id but is not displayed. A new opening therefore gets
// new ids and does not inherit the old fields' cursor or scroll state.
std::string salted(const char* id, std::uint64_t instance) { return fmt::format("{}##{}", id, instance); }

// A multi-line field as wide as the body, four lines high, with a hint while
// empty. Unless it is being typed in, its text is shown wrapped at its width
// (the toolkit's field itself does not wrap).
void text_area(const char* id, std::uint64_t instance, std::string& text, const char* hint, const app::ThemeColors& c,
               bool focus = false) {
    const float height = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string label = fmt::format("##{}{}", id, instance);
    if (focus) ui::focus_field(label.c_str());
    // The id must be computed from the same label and in the same id scope as the field below, or
    // the test would never see the field as active.
    const bool wrapped = !text.empty() && ImGui::GetActiveID() != ImGui::GetID(label.c_str());
    // While the wrapped copy stands in, the field's own text is transparent; otherwise both would
    // show on top of each other.
    if (wrapped) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    ImGui::InputTextMultiline(label.c_str(), &text, {-1.0f, height});
    ui::tab_leaves_multiline_field();
    // Popped as soon as the field is drawn, under the same condition as the push.
    if (wrapped) ImGui::PopStyleColor();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 max = ImGui::GetItemRectMax();
    // Limits the painted text to the field, so a text longer than four lines is cut at its lower
    // edge.
    const ImVec4 clip{at.x, at.y, max.x, max.y};
    const float wrap = ImGui::GetItemRectSize().x - 2 * pad.x;
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (wrapped)
        list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), {at.x + pad.x, at.y + pad.y},
                      style::to_imgui(c.text.fg_bright), text.c_str(), nullptr, wrap, &clip);
    else if (text.empty() && hint != nullptr)
        list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), {at.x + pad.x, at.y + pad.y},
                      style::to_imgui(c.text.fg_ghost), hint, nullptr, wrap, &clip);
}

void header(bool& close, const app::ThemeColors& c) {
    ImGui::PushFont(style::font(style::TextStyle::Small));
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(c.accents.magenta));
    ImGui::TextUnformatted("// describe your agent");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine();
    const float chip = ImGui::CalcTextSize("×").x + pt(16);
    // Never moves left of the heading's end, however narrow the window.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - chip));
    if (ui::shortcut_label("×", "close", 13).clicked) close = true;
}

void describe_part(PersonaWizard& w, const app::ThemeColors& c, bool opening) {
    label("what should this agent be like?", c.text.fg_bright);
    gap(4);
    // The window opens with the keyboard in its first field.
    text_area("persona_wizard_desc", w.instance, w.description,
              "e.g. a calm, no-nonsense release manager who double-checks everything before it ships", c, opening);
    gap(6);
    // The wizard itself decides when drafting is allowed; the button is disabled until then.
    if (ui::shortcut_label("Draft persona", "", kButtonText, std::nullopt, w.can_draft()).clicked) w.start_draft();
}

void draft_part(PersonaWizard& w, const app::ThemeColors& c) {
    gap(10);
    ImGui::Separator();
    label("persona draft", c.text.fg_bright);
    gap(4);
    label("name", c.text.fg_muted);
    ImGui::SameLine();
    // Edits go straight into the wizard's strings, so later steps work with what the user typed
    // over the draft.
    ImGui::InputText(salted("##persona_wizard_name", w.instance).c_str(), &w.name);
    gap(4);
    label("identity", c.text.fg_muted);
    text_area("persona_wizard_identity", w.instance, w.identity_md, nullptr, c);
    gap(4);
    label("sprite subject — what the artist should draw", c.text.fg_muted);
    ImGui::InputText(salted("##persona_wizard_subject", w.instance).c_str(), &w.sprite_subject);
    gap(6);
    if (ui::shortcut_label("Draw its face", "", kButtonText, std::nullopt, w.can_draw()).clicked) w.start_drawing();
}

void progress_part(const PersonaWizard& w, const app::ThemeColors& c) {
    gap(8);
    label("progress", c.text.fg_muted);
    const float lines = ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(w.progress.size());
    // The box grows with the entries up to 90 points, then scrolls. At scale 1 with 17 px lines, 3
    // entries give 55 px, while 10 would give 174 and are held to 90.
    ImGui::BeginChild(salted("persona_wizard_progress", w.instance).c_str(), {0, std::min(pt(90), lines + pt(4))});
    for (const auto& line : w.progress) label(line, c.text.fg_ghost);
    ImGui::EndChild();
}

std::optional<std::chrono::milliseconds> preview_part(const PersonaWizard& w, const app::ThemeColors& c) {
    gap(10);
    ImGui::Separator();
    label("face preview", c.text.fg_bright);
    gap(4);
    const float side = pt(kPreviewSide);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({side, side});
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddRectFilled(at, {at.x + side, at.y + side}, style::to_imgui(c.surfaces.bg_panel), pt(4));
    // Avatar text can exist without a playable preview. The square then shows a notice and no
    // repaint is asked for.
    if (!w.preview) {
        const char* notice = "(preview unavailable — see error above)";
        ImFont* font = style::monospace(11);
        const ImVec2 size = font->CalcTextSizeA(pt(11), side, 0, notice);
        list.AddText(font, pt(11), {at.x + (side - size.x) / 2, at.y + (side - size.y) / 2},
                     style::to_imgui(c.text.fg_muted), notice);
        return std::nullopt;
    }
    ImGuiFacePainter painter(list, ImGui::GetIO().DisplayFramebufferScale.x);
    return w.preview->play(painter, {at.x, at.y, at.x + side, at.y + side});
}

// The button, remembered with where it was drawn; true when clicked.
bool row_button(const char* text, bool enabled, std::vector<DrawnButton>& drawn) {
    const bool clicked = ui::shortcut_label(text, "", kButtonText, std::nullopt, enabled).clicked;
    // The item rectangle belongs to the last item drawn, so it is read before anything else is
    // submitted.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    drawn.push_back({text, min.x, min.y, max.x, max.y, enabled});
    return clicked;
}

void buttons_part(PersonaWizard& w, const std::filesystem::path& avatar_file, WizardFrame& out) {
    gap(8);
    // Both are read before either acts: Save resets the wizard.
    const bool can_save = w.can_save();
    const bool can_redraw = w.can_redraw();
    if (row_button(save_label(w.critique), can_save, out.buttons)) out.adopt = w.save(avatar_file);
    ImGui::SameLine();
    // The button is drawn first and the result of saving tested second, so Redraw stays visible in
    // the frame of a save but does not start a drawing after one was adopted.
    if (row_button("Redraw", can_redraw, out.buttons) && !out.adopt) w.start_drawing();
}

WizardFrame body(PersonaWizard& w, const std::filesystem::path& avatar_file, const app::ThemeColors& c,
                 bool opening) {
    WizardFrame out;
    describe_part(w, c, opening);
    if (w.draft) draft_part(w, c);
    if (!w.progress.empty()) progress_part(w, c);
    if (w.error) {
        gap(6);
        label(*w.error, c.accents.danger, style::TextStyle::Body);
    }
    // The only place where a repaint delay is set: without avatar text, the frame asks for none.
    if (w.avatar_text) out.repaint_after = preview_part(w, c);
    if (w.critique) {
        if (auto line = critique_line(*w.critique)) {
            gap(6);
            label(line->text, line->warns ? c.accents.amber : c.text.fg_muted);
        }
    }
    buttons_part(w, avatar_file, out);
    return out;
}

} // namespace

// Puts the critique into one line for the user; a blank reading gives no line at all. Just the
// mismatch case is marked as a warning, which the body shows in amber.
std::optional<CritiqueLine> critique_line(const FaceCritique& critique) {
    const std::string_view seen = base::trim(critique.reads_as);
    if (seen.empty()) return std::nullopt;
    if (critique.correct == false)
        return CritiqueLine{
            fmt::format("Looks like: {} — not what you asked for. Redraw, or change the sprite subject.", seen), true};
    // The score is shown when the drawing was judged correct and has one: "a fox" with 8 gives
    // "Looks like: a fox (8/10)".
    if (critique.correct == true && critique.score)
        return CritiqueLine{fmt::format("Looks like: {} ({}/10)", seen, unsigned{*critique.score}), false};
    // Whatever is left, such as a correct drawing without a score, gets the plain line.
    return CritiqueLine{fmt::format("Looks like: {}", seen), false};
}

// With no critique, or one that does not call the drawing wrong, the label is plain "Save". The
// result is a string literal, so the pointer stays valid.
const char* save_label(const std::optional<FaceCritique>& critique) {
    return critique && critique->correct == false ? "Save anyway" : "Save";
}

WizardFrame window(float screen_width, float screen_height, PersonaWizard& wizard,
                   const std::filesystem::path& avatar_file) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    // The limits apply in points, then the scale is put back. A screen 1000 px wide at scale 2
    // gives 500 - 24 = 476 points, or 952 px; at scale 1 it is held to 560. The lower bound wins
    // on a tiny screen.
    const float width = std::max(std::min(screen_width / s - 24, 560.0f), 240.0f) * s;
    const float height = std::max(std::min(screen_height / s - 24, 600.0f), 160.0f) * s;
    app::paint_veil("tallowin_persona_wizard_veil");
    ImGui::SetNextWindowPos({screen_width / 2, screen_height / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({width, height}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::Begin("tallowin_persona_wizard", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // Tab, the arrows and Return move through its fields and buttons.
    ui::navigate_every_item();
    // Once for each opening, not again when a window that covered it closes.
    ImGuiStorage& kept = *ImGui::GetStateStorage();
    const ImGuiID opened = ImGui::GetID("opened-instance");
    // The default of -1 stands for no opening recorded yet. The storage belongs to the current
    // window, so this must come after Begin.
    const bool opening = kept.GetInt(opened, -1) != static_cast<int>(wizard.instance);
    kept.SetInt(opened, static_cast<int>(wizard.instance));
    WizardFrame out;
    header(out.close, c);
    gap(6);
    // Leaves 100 points of the height for the header and margins: a 600-point window gives a
    // 500-point body. It never falls below 80 points.
    const float body_height = std::max(height - pt(100), pt(80));
    // Flattened: the keyboard's focus goes from the header into the body.
    ImGui::BeginChild(salted("persona_wizard_body", wizard.instance).c_str(), {0, body_height}, false,
                      ImGuiWindowFlags_NavFlattened);
    WizardFrame inner = body(wizard, avatar_file, c, opening);
    // The child is ended before its window, and the style pushes are undone after both.
    ImGui::EndChild();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    // The close request was gathered by the header in a separate frame value, so it is copied into
    // the body's result before returning.
    inner.close = out.close;
    return inner;
}

} // namespace tallowin::views::persona_wizard
