/*
 * Draws the machine picker, the local machines list and the new-local-machine dialog, each for one
 * ImGui frame. The three public window functions follow one path: a closed state returns at once,
 * machine_window sets up the shared frame and runs a body, the body records clicks and Enter in
 * local variables, and the model's `finish` turns those into the answer after the drawing. The two
 * lists share picker_window and differ in the rows they pass to it. Sizes are worked out in points
 * and multiplied by the UI scale when handed to ImGui.
 */
#include "views/machines/machine_windows.hpp"

#include "machines/local_machines.hpp"
#include "machines/new_local_machine.hpp"
#include "machines/picker.hpp"
#include "machines/releases.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

namespace tallowin::machine_windows {
namespace {

namespace style = app::style;
namespace picker = machines::picker;
namespace local = machines::local_machines;
namespace new_local = machines::new_local_machine;

void machine_label(app::Rgba color, std::string_view text, float size = 13, bool wrap = false) {
    ui::colored_text(style::monospace(size), size * style::ui_scale(), color, text, wrap);
}

void gap(float points) { ImGui::Dummy({0, points * style::ui_scale()}); }

// std::clamp needs its lower bound not to exceed the upper, so `max_w` must be at least 240 and
// `max_h` at least 160. A screen 200 wide leaves 176 and still gets 240.
WindowSize screen_less_margin(float screen_w, float screen_h, float max_w, float max_h) {
    return {std::clamp(screen_w - 24, 240.0f, max_w), std::clamp(screen_h - 24, 160.0f, max_h)};
}

// The clickable rows of a list, only those in sight laid out; `text(i)` is
// row i's text, and `clicked(i)` is told of a click on it.
template <class Text, class Clicked>
void machine_rows(std::size_t count, Text&& text, Clicked&& clicked) {
    const app::ThemeColors c = app::current_theme_colors();
    ImGui::PushFont(style::monospace(13));
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(c.text.fg_bright));
    ImGuiListClipper clipper;
    // The clipper measures one row and assumes the same height for the rest, so the font is pushed
    // before it starts and each row is a single Selectable.
    clipper.Begin(static_cast<int>(count));
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto row = static_cast<std::size_t>(i);
            // The index is the ID, so machines with equal row texts remain separate items.
            ImGui::PushID(i);
            // The string `text` returns lives until the end of this call, long enough for c_str().
            if (ImGui::Selectable(text(row).c_str(), false)) clicked(row);
            ImGui::PopID();
        }
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The cancel button at the right end of the row.
void cancel_at_right(bool& close) {
    const float s = style::ui_scale();
    const float width = ui::text_width(style::proportional(13), 13 * s, "cancel") + 16 * s;
    // What is left of the row once the button, taken as its text plus 16 points, is subtracted.
    // With 300 pixels available and a 60 pixel button the cursor moves 240 to the right; with no
    // room to spare the button stays where the cursor is.
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free);
    ui::cancel_button(close);
}

// The frame every machine window has: centred, filled with `bg_modal` and
// edged in `neon`. `body` draws the content at the window's inner width.
template <class Body>
void machine_window(const char* id, WindowSize size, float display_w, float display_h, Body&& body) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::SetNextWindowPos({display_w / 2, display_h / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({size.w * s, size.h * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    // Begin reads the padding, so it has to be pushed before it. The pops below must match the two
    // variables and two colours pushed here.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {16 * s, 16 * s});
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // The body runs between Begin and End and gets the theme already fetched for the frame. It
    // runs before this function returns, so it may capture the caller's locals by reference.
    body(c);
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

// Status lines come above the rows and scroll with them. `picked` is written on a click and
// otherwise left as it was.
void picker_list(const machines::MachinePicker& state, std::optional<std::string>& picked) {
    const app::ThemeColors c = app::current_theme_colors();
    for (const picker::StatusLine& line : picker::status_lines(state)) {
        using Kind = picker::StatusLine::Kind;
        machine_label(line.kind == Kind::Asking   ? c.text.fg_ghost
                      : line.kind == Kind::Failed ? c.accents.danger
                                                  : c.accents.amber,
                      line.text);
    }
    // The row shows row_text but the answer is pick_name, so a change to the display text does not
    // alter what is returned.
    machine_rows(
        state.machines.size(), [&](std::size_t i) { return picker::row_text(state.machines[i]); },
        [&](std::size_t i) { picked = picker::pick_name(state.machines[i]); });
}

void local_list(const machines::LocalMachinesWindow& state, std::optional<std::string>& picked) {
    const app::ThemeColors c = app::current_theme_colors();
    // An empty list gets one muted line in place of rows.
    if (state.machines.empty()) {
        machine_label(c.text.fg_muted, local::kNoneYet);
        return;
    }
    machine_rows(
        state.machines.size(), [&](std::size_t i) { return local::row_text(state.machines[i]); },
        [&](std::size_t i) { picked = state.machines[i].name; });
}

// Views and a pointer without ownership: the texts must live until picker_window returns, as the
// string literals passed below do. `id` is the ImGui window name and has to differ between
// windows.
struct PickerText {
    const char* id;
    std::string_view heading;
    std::string_view note;
};

// What a picker's frame gave: a row clicked, and whether cancel was.
struct PickerFrame {
    std::optional<std::string> picked;
    bool close = false;
};

// A picker window: heading, note, the list in a scroll area, cancel.
// `list(picked)` draws the rows.
template <class List>
PickerFrame picker_window(const PickerText& text, float display_w, float display_h, List&& list) {
    const float s = style::ui_scale();
    // Display pixels become points here, since picker_size works in points.
    const WindowSize size = picker_size(display_w / s, display_h / s);
    PickerFrame out;
    machine_window(text.id, size, display_w, display_h, [&](const app::ThemeColors& c) {
        machine_label(c.accents.neon, text.heading, 14);
        machine_label(c.text.fg_muted, text.note, 11, true);
        gap(8);
        // The list scrolls inside its own child, so the cancel button below stays in place however
        // many machines there are.
        ImGui::BeginChild("##machine-list", {0, list_height(size.h) * s}, false);
        list(out.picked);
        ImGui::EndChild();
        gap(10);
        cancel_at_right(out.close);
    });
    return out;
}

void name_row(machines::NewLocalMachine& dialog, const std::filesystem::path& folder, bool& submit) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::AlignTextToFramePadding();
    machine_label(c.text.fg_muted, "name");
    ImGui::SameLine();
    ImGui::PushFont(style::monospace(14));
    ImGui::SetNextItemWidth(240 * s);
    // The field owns Enter while it has the focus.
    const bool entered = ImGui::InputTextWithHint("##new-local-machine-name", "scratch", &dialog.name,
                                                  ImGuiInputTextFlags_EnterReturnsTrue);
    // Both queries refer to the last item, so they come directly after the field. With
    // EnterReturnsTrue the field's result reports Enter and not typing, which is why edits are
    // asked for separately.
    const bool edited = ImGui::IsItemEdited();
    const bool focused = ImGui::IsItemActive();
    ImGui::PopFont();
    // Tested before `name_focused` is updated, so Enter counts only if the field was active in the
    // previous frame.
    if (entered && dialog.name_focused) submit = true;
    dialog.name_focused = focused;
    // Called on an edit rather than every frame, and after the field has written the new text into
    // `dialog.name`.
    if (edited) new_local::name_changed(dialog, folder);
    // Gives the focus to the field just drawn while the name is empty, and leaves it alone once
    // there is text.
    if (dialog.name.empty() && !focused) ImGui::SetKeyboardFocusHere(-1);
}

void bottom_row(const machines::NewLocalMachine& dialog, bool submit, bool& create, bool& close) {
    const bool allowed = new_local::allowed(dialog);
    const bool clicked =
        ui::shortcut_label("boot", "starts vortel here and opens its console", 13, std::nullopt, allowed).clicked;
    // Enter does not pass through the button, so it needs its own test of `allowed`; the button is
    // given `allowed` when drawn.
    if (clicked || (submit && allowed)) create = true;
    // cancel_at_right measures the room left on the current row, so the cursor has to be back on
    // the button's row first.
    ImGui::SameLine();
    cancel_at_right(close);
}

} // namespace

WindowSize picker_size(float screen_w, float screen_h) { return screen_less_margin(screen_w, screen_h, 460, 340); }
WindowSize new_local_size(float screen_w, float screen_h) { return screen_less_margin(screen_w, screen_h, 460, 200); }
// 150 points go to what surrounds the list: a window 340 high leaves 190, one 276 high leaves 126,
// and one 160 high gets the 80 minimum instead of 10.
float list_height(float window_h) { return std::max(window_h - 150, 80.0f); }

std::optional<std::string> machine_picker_window(machines::MachinePicker& state, float display_w, float display_h,
                                                 bool escape) {
    if (!state.open) return std::nullopt;
    // Taken before drawing, so a listing that has arrived shows in this same frame.
    picker::take_listing(state);
    auto frame = picker_window({"tallowin_machine_picker", "// your machines",
                                "the machines on your computers. Attaching one puts its prompt in a tile here."},
                               display_w, display_h, [&](std::optional<std::string>& picked) {
                                   picker_list(state, picked);
                               });
    // `finish` runs on every open frame, also when nothing was chosen, and cancel and Escape reach
    // it as one flag.
    return picker::finish(state, std::move(frame.picked), frame.close || escape);
}

std::optional<std::string> local_machines_window(machines::LocalMachinesWindow& state, float display_w,
                                                 float display_h, bool escape) {
    if (!state.open) return std::nullopt;
    auto frame = picker_window({"tallowin_open_local_machine", "// local machines",
                                "the machines on this computer. Opening one boots it on the disk it left behind."},
                               display_w, display_h, [&](std::optional<std::string>& picked) {
                                   local_list(state, picked);
                               });
    return local::finish(state, std::move(frame.picked), frame.close || escape);
}

// `pins_release` changes the subject of the first sentence alone; the promises about network and
// disk are the same for both.
std::string new_local_intro(bool pins_release) {
    return fmt::format("{} boots right here, on this computer only, with no account. On the internet it connects "
                       "only to the addresses of the sites listed for local machines in Settings. Its disk is kept "
                       "between launches.",
                       pins_release ? "vortel" : "The built-in machine (or the image machine_image names in Settings)");
}

std::optional<std::string> new_local_machine_window(machines::NewLocalMachine& dialog,
                                                    const std::filesystem::path& folder, float display_w,
                                                    float display_h, bool escape) {
    if (!dialog.open) return std::nullopt;
    const float s = style::ui_scale();
    const WindowSize size = new_local_size(display_w / s, display_h / s);
    bool create = false, close = false;
    machine_window("tallowin_new_local_machine", size, display_w, display_h, [&](const app::ThemeColors& c) {
        machine_label(c.accents.neon, "// new local machine", 14);
        machine_label(c.text.fg_muted, new_local_intro(machines::VortelLock::pinned().pins_release()), 11, true);
        gap(8);
        // Lives for one frame: name_row sets it and bottom_row uses it a few lines below, so an
        // Enter cannot linger into a later frame.
        bool submit = false;
        name_row(dialog, folder, submit);
        gap(4);
        // Asked for after name_row, so the message fits the name as typed this frame. Without one
        // no line is drawn and the bottom row moves up.
        if (const auto message = new_local::message(dialog)) machine_label(c.accents.amber, *message);
        gap(10);
        bottom_row(dialog, submit, create, close);
    });
    return new_local::finish(dialog, create, close || escape);
}

} // namespace tallowin::machine_windows
