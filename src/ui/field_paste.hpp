#pragma once
// The paste of text fields. Both paste chords read the clipboard the same
// way: Ctrl+V through Dear ImGui's own paste, which asks the window's reader
// (the one that takes a large clipboard handed over in pieces), and
// Ctrl+Shift+V or Shift+Insert as the frame's paste request, whose text that
// reader has already read whole and which is handed to the same paste, never
// read a second time. A paste that brings nothing leaves its reason for the
// field to show on its own line.

#include "ui/input.hpp"

#include <optional>
#include <utility>
#include <string>

struct ImGuiIO;

namespace tallowin::ui {

class FieldClipboard {
public:
    explicit FieldClipboard(app::ClipboardReader read) : read_(std::move(read)) {}
    FieldClipboard(const FieldClipboard&) = delete;
    FieldClipboard& operator=(const FieldClipboard&) = delete;

    // Makes this Dear ImGui's clipboard for `io`, which must not outlive it.
    void install(ImGuiIO& io);

    // Before the frame is begun: when a field has the keyboard (Dear ImGui
    // wants text), the frame's paste requests are taken and the first is
    // handed to the field's paste in this frame, as if Ctrl+V were pressed.
    void take_paste_request(app::InputFrame& input, ImGuiIO& io);
    // After the frame: the keys are as the keyboard has them again.
    void frame_done(ImGuiIO& io);

    // What Dear ImGui's paste is given: a handed request's text, else what the reader reads.
    [[nodiscard]] const char* text_for_paste();

    // Why the latest paste into a field brought nothing; none once one brought text.
    [[nodiscard]] const std::optional<std::string>& problem() const { return problem_; }
    // The field it was meant for (Dear ImGui's id).
    [[nodiscard]] unsigned problem_field() const { return problem_field_; }

private:
    app::ClipboardReader read_;
    std::optional<std::string> handed_;
    std::string text_;  // kept for Dear ImGui until the next paste
    std::optional<std::string> problem_;
    unsigned problem_field_ = 0;
    bool pressed_ = false;  // the frame sees a Ctrl+V of ours
    bool shift_ = false, ctrl_ = false, v_down_ = false;
};

// The sentence a field shows under itself after a paste into it brought
// nothing ("nothing was pasted: …"); none otherwise. Call right after the field.
[[nodiscard]] std::optional<std::string> field_paste_problem();

} // namespace tallowin::ui
