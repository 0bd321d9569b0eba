#pragma once
// The watch round of the animate pass: how many sprites of the finished
// drawing an animation take redrew or dropped, and, with a vision model, what
// its motion reads as on a sheet of its frames. Also the pick of the best
// animation take.

#include "mosaikon/llm/calls.hpp"
#include "mosaikon/llm/takes.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mosaikon::forge::animate {

// At most this many frames of one animation go on the sheet.
inline constexpr std::size_t kSheetFrames = 16;

struct FrameSheet {
    std::vector<std::uint8_t> png;
    std::vector<SheetRow> rows; // top to bottom
};

// The scale of the sheet for a canvas of this size.
[[nodiscard]] std::uint32_t sheet_scale(std::uint32_t width, std::uint32_t height);
// Every animation that bakes, one row each; none when no row was made.
[[nodiscard]] std::optional<FrameSheet> frame_sheet(const ZelnDocument& document);

// Sets the take's changed-sprite count and, with a vision model, its critique;
// the log's copy of the take gets both.
[[nodiscard]] Outcome<Take> watch_round(const ForgeOptions& options, Take take, const ZelnDocument& finished,
                                        std::string_view subject, std::string_view motion, ForgeLog& log);

// A copy of the highest-ranked take, the last one winning ties.
[[nodiscard]] std::optional<Take> best_take(const std::vector<Take>& takes, bool eye);

} // namespace mosaikon::forge::animate
