#pragma once
// What a kestrin tile shows besides its canvas: notes and cards in place of
// it, the permission card with its consent sheet, and the bands where a text
// prompt is answered and a request allowed. Each applies the user's answer
// to the tile.

#include "kestrin/tile/tile.hpp"
#include "ui/window.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tallowin::views::kestrin_tile {

// The text cleaned to 200 characters, muted, centred in the box; where the
// box is too small for it, its first word (`note_word`), the text on hover.
void centered_note(kestrin::tile::Box box, std::string_view text);
// The first word of a sentence, without a comma, colon or semicolon after it.
[[nodiscard]] std::string note_word(std::string_view sentence);

struct CardButton {
    std::string_view label;
    std::string_view hint;
};
// A short message centred in the box, with an optional button; true when
// clicked, or taken by Return or Space from `keys` (the tile's, when it has them).
bool message_card(kestrin::tile::Box box, std::string_view message, std::optional<CardButton> button,
                  std::uint64_t tile_number, app::InputFrame* keys = nullptr);

enum class CardMode : std::uint8_t { FirstRun, NewBuild };
// The permission card for `ask` over the tile, armed 600 ms after the ask
// last changed. While the tile has the keys they answer it: Tab and the
// arrows move the focus (it starts on "not now"), Return or Space takes the
// focused choice, Esc is "not now".
void permission_card(kestrin::tile::KestrinTile& tile, kestrin::tile::Box box, const kestrin::tile::ConsentAsk& ask,
                     CardMode mode, app::Frame& frame, kestrin::tile::Clock::time_point now);

// The text-prompt band at the foot of the tile; answers the tile's top.
float prompt_band(kestrin::tile::KestrinTile& tile, kestrin::tile::Box box, std::vector<kestrin::tile::Box>& overlays,
                  app::Frame& frame, kestrin::tile::Clock::time_point now);

// Where the bands go: the prompt band at the foot, the consent band above it
// (none when under 40 points are left).
struct BandLayout {
    std::optional<kestrin::tile::Box> prompt;
    std::optional<kestrin::tile::Box> consent;
};
// `prompt_height`, in points, is what a stacked prompt band needs (at least 62).
[[nodiscard]] BandLayout band_layout(kestrin::tile::Box tile, bool prompt, bool request, bool request_has_text,
                                     float points = 1, float prompt_height = 0);
// Below this inner width, in points, the prompt band stacks its question, field and buttons.
inline constexpr float kStackedBandWidth = 320;

// The consent band for the pending request, ending at `bottom`.
void consent_band(kestrin::tile::KestrinTile& tile, kestrin::tile::Box box, float bottom,
                  std::vector<kestrin::tile::Box>& overlays, app::Frame& frame, kestrin::tile::Clock::time_point now);

} // namespace tallowin::views::kestrin_tile
