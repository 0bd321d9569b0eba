#pragma once
// A multi-line editor for chat input: Enter submits, Shift+Enter (or
// Ctrl+Enter) breaks the line.

#include <string>

struct ImVec2;

namespace tallowin::ui {

// True on the frame Enter submits; the text is left for the caller to take.
// With `caret_to_end` the caret is put after the text this frame.
bool chat_editor(const char* id, std::string& text, const ImVec2& size, bool caret_to_end = false);

} // namespace tallowin::ui
