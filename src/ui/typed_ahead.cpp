#include "ui/typed_ahead.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tallowin::app {

void TypedAhead::frame_started() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImVector<ImWchar>& queue = g.IO.InputQueueCharacters;
    if (!kept_.empty()) {
        const ImVector<ImWchar> since = queue;
        queue.resize(0);
        for (const char32_t c : kept_) queue.push_back(static_cast<ImWchar>(c));
        for (const ImWchar c : since) queue.push_back(c);
        kept_.clear();
    }
    typed_.clear();
    // With a field holding the keys, the letters are its own.
    if (g.ActiveId != 0) return;
    for (const ImWchar c : queue) typed_.push_back(static_cast<char32_t>(c));
}

void TypedAhead::frame_built() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Only a field the keyboard moved to skips the letters of its first frame;
    // one clicked takes them at once.
    const bool handed_keys = g.ActiveId != 0 && g.ActiveIdIsJustActivated && g.ActiveIdSource == ImGuiInputSource_Nav &&
                             ImGui::GetInputTextState(g.ActiveId) != nullptr;
    if (handed_keys) kept_ = std::move(typed_);
    typed_.clear();
}

} // namespace tallowin::app
