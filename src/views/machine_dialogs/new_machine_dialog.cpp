/*
 * Draws one ImGui frame of the new-machine dialog and hands back a machine once the hub's replies
 * hold one. new_machine_window takes those replies first, then opens the window, and show lays out
 * the label row, the device list and the action row in that order. An Enter in the label travels
 * as `submit` from label_row to action_row within the same frame, and a click on cancel travels
 * back up as `cancel`. What must outlast the frame, such as the label, the chosen device and the
 * focus, lives in NewMachineState.
 */
#include "views/machine_dialogs/new_machine_dialog.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "rest/clean_line.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace tallowin::machine_dialogs {
namespace {

namespace style = app::style;

void mono_label(app::Rgba color, std::string_view text, float size = 13, bool wrap = false) {
    ui::colored_text(style::monospace(size), size * style::ui_scale(), color, text, wrap);
}

void space(float points) { ImGui::Dummy({0, points * style::ui_scale()}); }

// The three leading spaces leave room for the status dot that device_list paints over the row's
// left end.
std::string device_row_text(const hub::EligibleDevice& d) {
    return fmt::format("   {}  {}  {}", hub::clean_line(d.name), platform::text::ascii_lower(hub::clean_line(d.platform)),
                       d.online ? "online" : "offline");
}

} // namespace

// Sets `submit` on Enter but never clears it, so the caller starts it at false.
void label_row(hub::NewMachineState& state, const NewMachineFrame& frame, bool& submit) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::AlignTextToFramePadding();
    mono_label(c.text.fg_muted, "label");
    ImGui::SameLine();
    ImGui::PushFont(style::monospace(14));
    ImGui::SetNextItemWidth(240 * s);
    ImGui::BeginDisabled(frame.creating);
    // The field owns the Enter key while it has the focus: it says so itself.
    if (ImGui::InputTextWithHint("##new-machine-label", "box", &state.label, ImGuiInputTextFlags_EnterReturnsTrue) &&
        state.label_focused)
        submit = true;
    ImGui::EndDisabled();
    ImGui::PopFont();
    // Written after the Enter test above has read it, so that test sees the previous frame's
    // focus. An Enter counts only when the field was already active a frame earlier.
    state.label_focused = ImGui::IsItemActive();
    // An offset of -1 means the item just submitted, so no other widget may come between the field
    // and this call. While the label is empty the field takes the focus back whenever it loses it;
    // the first typed character ends that.
    if (state.label.empty() && !frame.creating && !state.label_focused) ImGui::SetKeyboardFocusHere(-1);
}

void device_list(hub::NewMachineState& state, const NewMachineFrame& frame) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    if (const auto notice = hub::new_machine::devices_notice(state)) {
        using Kind = hub::new_machine::DevicesNotice::Kind;
        mono_label(notice->kind == Kind::Asking   ? c.text.fg_ghost
                   : notice->kind == Kind::Failed ? c.accents.danger
                                                  : c.accents.amber,
                   notice->text);
    }
    for (const hub::EligibleDevice& d : state.devices) {
        const bool selected = state.selected_device == d.id;
        // Selection outranks the online state: a selected device is neon even when it is offline.
        const app::Rgba color = selected ? c.accents.neon : d.online ? c.text.fg_bright : c.text.fg_muted;
        // The device's address is the ImGui ID, so two devices whose rows read the same stay
        // separate items.
        ImGui::PushID(&d);
        ImGui::PushFont(style::monospace(13));
        ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(color));
        const std::string text = device_row_text(d);
        const bool clicked = ImGui::Selectable(text.c_str(), selected);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        // These rectangles belong to the Selectable, the last item submitted. The dot is centred
        // on it: a row from y 100 to 120 gets its dot at 110.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ui::status_dot(ImGui::GetWindowDrawList(), {min.x + 12 * s, (min.y + max.y) / 2},
                       d.online ? c.accents.neon : c.text.fg_ghost, d.online);
        ImGui::PopID();
        // An offline device can be chosen too; what blocks a change here is a creation under way.
        if (clicked && !frame.creating) state.selected_device = d.id;
    }
    if (state.creation_error) {
        space(6);
        mono_label(c.accents.danger, "✗ " + hub::clean_line(*state.creation_error));
    }
}

void action_row(hub::NewMachineState& state, const hub::HubClient& client, const NewMachineFrame& frame, bool submit,
                bool& cancel, const hub::ThreadStarter& start) {
    const app::ThemeColors c = app::current_theme_colors();
    // Enter and the button share this condition, so Enter in a valid label does nothing until a
    // device is selected, and a second creation cannot start while `creating` is set.
    const bool may_create = hub::new_machine::label_valid(state.label) && state.selected_device && !frame.creating;
    const bool clicked = ui::shortcut_label(frame.creating ? "creating…" : "create + attach",
                                            "makes the machine on that device, then opens its console here", 13,
                                            std::nullopt, may_create)
                             .clicked;
    if (may_create && (clicked || submit)) hub::new_machine::start_creation(state, client, start);
    if (hub::new_machine::shows_label_hint(state.label)) {
        ImGui::SameLine();
        mono_label(c.accents.amber, hub::new_machine::kLabelHint);
    }
    ImGui::SameLine();
    ui::cancel_button(cancel);
}

void show(hub::NewMachineState& state, const hub::HubClient& client, const NewMachineFrame& frame, bool& cancel,
          const hub::ThreadStarter& start) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::PushItemWidth(frame.width * s);
    mono_label(c.accents.neon, "// new machine", 14);
    mono_label(c.text.fg_muted,
               fmt::format("vortel boots on one of your devices and answers at <label>.{}; the console attaches here.",
                           hub::new_machine::machine_domain()),
               11, true);
    space(8);
    bool submit = false;
    label_row(state, frame, submit);
    space(8);
    mono_label(c.text.fg_muted, "device");
    // The 190 points are set aside for what surrounds the list. A dialog 300 high gives it 110;
    // one 160 high would give -30 and gets the 80 minimum, which also keeps BeginChild from
    // reading a zero or negative height as "fill the rest".
    const float list_height = std::max(frame.height - 190, 80.0f) * s;
    ImGui::BeginChild("##new-machine-devices", {0, list_height}, false);
    device_list(state, frame);
    // ImGui wants EndChild whatever BeginChild returned, which is why that result goes untested.
    ImGui::EndChild();
    space(10);
    // Runs after label_row so that an Enter typed this frame starts the creation in this frame.
    action_row(state, client, frame, submit, cancel, start);
    ImGui::PopItemWidth();
}

// A 1000 × 900 screen gives 460 × 300 and a 400 × 200 one 376 × 176. A 200 × 150 screen gives 240
// × 160, larger than the screen itself.
DialogSize dialog_size(float screen_w, float screen_h) {
    return {std::clamp(screen_w - 24, 240.0f, 460.0f), std::clamp(screen_h - 24, 160.0f, 300.0f)};
}

std::optional<hub::Machine> new_machine_window(hub::NewMachineState& state, const hub::HubClient& client,
                                               float display_w, float display_h, bool escape) {
    if (!state.open) return std::nullopt;
    // A finished machine ends the call before any drawing, so the dialog is not painted in the
    // frame that returns it.
    if (auto made = hub::new_machine::take_replies(state)) return made;
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    // The display is measured in pixels and the limits in points, hence the division here and the
    // multiplication below. At scale 2, 1840 × 1200 pixels are 920 × 600 points, held to 460 × 300
    // and drawn as 920 × 600 pixels.
    const DialogSize size = dialog_size(display_w / s, display_h / s);
    ImGui::SetNextWindowPos({display_w / 2, display_h / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({size.w * s, size.h * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, style::to_imgui(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    bool cancel = false;
    ImGui::Begin("tallowin_new_machine", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // The style's padding is in pixels, so it is brought to points before both sides come off the
    // width. `creating` is read once here: a creation begun in action_row greys the widgets from
    // the next frame on.
    show(state, client, {size.w - 2 * ImGui::GetStyle().WindowPadding.x / s, size.h, state.creating()}, cancel);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    // Closing waits until the window has ended and the style stacks are popped. Escape and the
    // button act alike, also during a creation.
    if (cancel || escape) hub::new_machine::close(state);
    return std::nullopt;
}

} // namespace tallowin::machine_dialogs
