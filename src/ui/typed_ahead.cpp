/*
 * Edits Dear ImGui's queue of typed characters, so that letters typed while a field is being
 * handed the keyboard reach it a frame later and a chord's own letters do not. frame_started
 * belongs between NewFrame and the widgets, frame_built after them. What forget_chord_text removed
 * is passed to frame_built, or those letters would be kept as well.
 */
#include "ui/typed_ahead.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tallowin::app {
namespace {

// Takes the first `c` out of `queue`; whether it was there.
template <class Queue>
bool take_first(Queue& queue, char32_t c) {
    for (int i = 0; i < static_cast<int>(queue.size()); ++i) {
        if (static_cast<char32_t>(queue[i]) != c) continue;
        queue.erase(queue.begin() + i);
        return true;
    }
    return false;
}

} // namespace

void forget_chord_text(InputFrame& input, bool new_frame) {
    if (new_frame) {
        input.chord_text_forgotten.clear();
        // Set to 3 when a chord's letter arrives, the count lets it be looked for in that frame
        // and the next two; the third new frame drops it.
        if (input.chord_text_frames > 0 && --input.chord_text_frames == 0) input.chord_text_unseen.clear();
    }
    for (const char* at = input.chord_text.c_str(); *at;) {
        unsigned int c = 0;
        const int used = ImTextCharFromUtf8(&c, at, nullptr);
        if (used <= 0) break;
        at += used;
        input.chord_text_unseen.push_back(static_cast<char32_t>(c));
        input.chord_text_frames = 3;
    }
    input.chord_text.clear();
    if (input.chord_text_unseen.empty()) return;
    ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
    std::u32string still;
    for (const char32_t c : input.chord_text_unseen) {
        // Takes one occurrence per letter: a chord's "E" against a queued "EE" leaves one.
        if (take_first(queue, c)) input.chord_text_forgotten.push_back(c);
        else still.push_back(c);
    }
    input.chord_text_unseen = std::move(still);
}

void TypedAhead::frame_started() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImVector<ImWchar>& queue = g.IO.InputQueueCharacters;
    if (!kept_.empty()) {
        // Kept letters go ahead of newer ones: "la" kept and "b" queued become "lab".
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

void TypedAhead::frame_built(std::u32string_view forgotten) {
    // typed_ was copied before the chord's letters left the queue, so they must go from here too.
    for (const char32_t c : forgotten) take_first(typed_, c);
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Only a field the keyboard moved to skips the letters of its first frame;
    // one clicked takes them at once.
    const bool handed_keys = g.ActiveId != 0 && g.ActiveIdIsJustActivated && g.ActiveIdSource == ImGuiInputSource_Nav &&
                             ImGui::GetInputTextState(g.ActiveId) != nullptr;
    if (handed_keys) kept_ = std::move(typed_);
    // Needed after the move as well, which leaves the string's content unspecified.
    typed_.clear();
}

} // namespace tallowin::app
