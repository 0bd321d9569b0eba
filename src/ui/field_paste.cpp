/*
 * Feeds pastes to Dear ImGui through its clipboard callback. Before a frame, take_paste_request
 * stores a request's text and fakes Ctrl+V; during it, the callback reaches text_for_paste, which
 * hands over that text or calls the reader; frame_done then restores the keys. A paste without
 * text leaves a reason and the active field's id, which field_paste_problem compares with the item
 * just drawn.
 */
#include "ui/field_paste.hpp"

#include "base/log.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <variant>

namespace tallowin::ui {
namespace {

FieldClipboard* installed(const ImGuiIO& io) { return static_cast<FieldClipboard*>(io.ClipboardUserData); }

std::string nothing_pasted(std::string_view why) { return "nothing was pasted: " + std::string(why); }

} // namespace

void FieldClipboard::install(ImGuiIO& io) {
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = [](void* user) { return static_cast<FieldClipboard*>(user)->text_for_paste(); };
}

const char* FieldClipboard::text_for_paste() {
    // A handed text serves one paste; another in the same frame reads the clipboard.
    if (handed_) {
        text_ = std::move(*handed_);
        handed_.reset();
    } else {
        // With no reader set, the read counts as an empty success and is reported as a clipboard
        // without text.
        auto read = read_ ? read_() : base::Result<std::string>(std::string());
        if (!read) base::log::warn("tallowin::tab", "clipboard read failed: {}", read.error().message);
        problem_ = !read ? std::optional(nothing_pasted(read.error().message))
                   : read->empty() ? std::optional(nothing_pasted("the clipboard holds no text"))
                                   : std::nullopt;
        text_ = read ? std::move(*read) : std::string();
    }
    if (!problem_) problem_field_ = 0;
    else problem_field_ = GImGui ? GImGui->ActiveId : 0;
    // Points into text_, so it holds only until the next call; after a failed read it is an empty
    // string, not null.
    return text_.c_str();
}

void FieldClipboard::take_paste_request(app::InputFrame& input, ImGuiIO& io) {
    if (!io.WantTextInput) return;
    bool taken = false;
    for (std::size_t i = 0; i < input.events.size(); ++i) {
        const auto* paste = std::get_if<app::ev::Paste>(&input.events[i]);
        if (!paste) continue;
        if (!taken) {
            taken = true;
            if (paste->text.empty()) {
                problem_ = nothing_pasted(paste->problem);
                problem_field_ = GImGui ? GImGui->ActiveId : 0;
            } else {
                handed_ = paste->text;
                problem_.reset();
            }
        }
        input.consume(i);
    }
    if (!handed_) return;
    // Dear ImGui's paste is Ctrl+V alone; the chord's Shift would stop it.
    const int v = io.KeyMap[ImGuiKey_V];
    // Without a mapped slot for V no press can be faked, so the text is dropped.
    if (v < 0 || v >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) {
        handed_.reset();
        return;
    }
    pressed_ = true;
    shift_ = io.KeyShift, ctrl_ = io.KeyCtrl, v_down_ = io.KeysDown[v];
    io.KeyShift = false, io.KeyCtrl = true, io.KeysDown[v] = true;
    // Seen as a press in this frame even when the chord's own press was seen in the last one.
    io.KeysDownDuration[v] = -1.0f;
}

void FieldClipboard::frame_done(ImGuiIO& io) {
    // Dropped even if no field took it, or a later plain Ctrl+V would paste this old text.
    handed_.reset();
    // The saved keys mean something only after a faked press, which also implies that V's slot
    // passed the range check.
    if (!std::exchange(pressed_, false)) return;
    io.KeyShift = shift_, io.KeyCtrl = ctrl_, io.KeysDown[io.KeyMap[ImGuiKey_V]] = v_down_;
}

std::optional<std::string> field_paste_problem() {
    const FieldClipboard* clipboard = installed(ImGui::GetIO());
    if (!clipboard || !clipboard->problem() || !ImGui::IsItemActive()) return std::nullopt;
    if (clipboard->problem_field() != ImGui::GetItemID()) return std::nullopt;
    return clipboard->problem();
}

} // namespace tallowin::ui
