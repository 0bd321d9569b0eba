#pragma once
// The keybinding reference: every command with its chord and description,
// grouped under headings, then the keyboard-only chords.

#include "cli.hpp"
#include "ui/theme_colors.hpp"

#include <string>
#include <vector>

namespace tallowin::app {

struct ReferenceLine {
    enum class Kind : unsigned char { Heading, Command, Help, KeyboardOnly };
    Kind kind = Kind::Heading;
    std::string keys;  // shown form, for Command and KeyboardOnly lines
    std::string text;  // heading, name, help (indented) or what
};

// The lines of the scrolling list, in order, texts in their shown form.
[[nodiscard]] std::vector<ReferenceLine> keybinding_reference_lines();

// The same chords for --help, in glyph form: under each group's heading its
// commands that have a chord, by name, then the keyboard-only chords.
[[nodiscard]] std::vector<cli::KeyRow> help_key_rows();

// Draws the reference into the current window; sets `close` when the close
// chip is clicked (never clears it).
void keybinding_reference_ui(float width, float height, bool& close);

// Hosts the reference in its own window, as the frame loop does while the
// palette is in reference mode; returns true when it should close (Escape
// pressed this frame, or the close chip).
bool keybinding_window(float content_width, float content_height, bool escape_pressed);

} // namespace tallowin::app
