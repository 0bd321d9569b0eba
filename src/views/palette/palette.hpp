#pragma once
// The command palette (⌘K): every command of the command table, narrowed by
// what the user types, run on Enter or a click. Its one special row,
// "Keyboard reference", keeps the popup open and switches it to the
// keybinding reference.

#include "views/commands.hpp"
#include "ui/input.hpp"
#include "ui/search_rank.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::palette {

// The keys a list popup reads this frame (read, not consumed).
struct ListKeys {
    bool escape = false;  // with any modifiers
    bool enter = false;
    bool down = false;    // Down arrow or Ctrl+N
    bool up = false;      // Up arrow or Ctrl+P
};
[[nodiscard]] ListKeys read_list_keys(const app::InputFrame& input);

// The palette's state between frames.
struct PaletteFields {
    bool& open;
    bool& reference;
    std::string& query;
    std::size_t& selection;
    std::uint64_t open_counter;
};

// Parts the list popups share.
// A separator with `spacing` points of room in all.
void separator(float spacing);
// The query field: one line, full width, 16-point monospace in neon; its
// identity is made of `name` and the opening counter, and it takes the
// keyboard whenever it lacks it, so typing always lands in it.
void query_field(const char* name, std::uint64_t counter, const char* hint, std::string& query);
// The selection held within `count` rows, then moved by this frame's arrows.
// Called once the query field took the frame's typing, so the rows counted
// are those of the query as it now stands.
[[nodiscard]] std::size_t keyed_selection(std::size_t selection, std::size_t count, const ListKeys& keys);

// The matches for a query, in display order.
[[nodiscard]] std::vector<search::Match> palette_matches(std::string_view query);

// The label budget of a row: characters the label may take beside a shortcut
// of `shortcut_chars` characters in a strip `strip_width` points wide.
[[nodiscard]] std::size_t label_budget(float strip_width, std::size_t shortcut_chars);

// The box: 620 × min(460, h − 100), held within the window less 24 and at least 240 × 160.
struct BoxSize {
    float w = 0, h = 0;
};
[[nodiscard]] BoxSize box_size(float window_w, float window_h);

// One frame of the palette's list (open, not in reference mode), in the order
// of its steps: Escape, veil and box with the query field, matching, keys,
// Enter. Returns the command chosen this frame; the palette has then been
// closed, or switched to reference mode for "Keyboard reference" (which the
// caller does not run).
[[nodiscard]] std::optional<app::CommandId> palette_frame(PaletteFields state, const ListKeys& keys);

// The reference mode's frame; closes the palette on Escape or the reference's close.
void reference_frame(PaletteFields state, bool escape_pressed);

} // namespace tallowin::palette
