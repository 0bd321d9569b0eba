#pragma once
// Every text the generator sends to a model that is not tied to one pass:
// the drawing system prompt and its colour legend, the worked example, the
// first-draw and edit prompts, the note on earlier failed drawings, and the
// two prompts that ask a vision model for a critique. Pure functions.

#include "mosaikon/document.hpp"
#include "mosaikon/llm/takes.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mosaikon::prompt {

// Puts each value where "{name}" stands in `text`, in one pass, so a value
// that itself holds braces is left alone.
[[nodiscard]] std::string fill(std::string_view text,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> values);

[[nodiscard]] std::string text_mode_system(const Palette& palette, std::uint16_t width, std::uint16_t height);
[[nodiscard]] std::string palette_legend(const Palette& palette);

struct ExamplePair {
    std::string request;
    std::string document;
};
// Only a 16 by 16 canvas has an example.
[[nodiscard]] std::optional<ExamplePair> example_pair(std::uint16_t width, std::uint16_t height);

[[nodiscard]] std::string first_draw(std::string_view subject, std::uint16_t width, std::uint16_t height,
                                     std::optional<std::uint32_t> frames, const std::vector<forge::EarlierTry>& tries,
                                     const std::optional<std::string>& motion);
[[nodiscard]] std::string edit(std::string_view subject, const ZelnDocument& reference, std::uint16_t width,
                               std::uint16_t height, std::optional<std::uint32_t> frames,
                               const std::vector<forge::EarlierTry>& tries, const std::optional<std::string>& motion);
// Empty without earlier tries.
[[nodiscard]] std::string fresh_start_note(std::string_view subject, const std::vector<forge::EarlierTry>& tries);
// A fix without its references to the old drawing's rows and columns.
[[nodiscard]] std::string clean_fix(std::string_view fix);

[[nodiscard]] std::string look(std::string_view subject, std::uint16_t width, std::uint16_t height,
                               const Palette& palette);
[[nodiscard]] std::string watch(std::string_view subject, std::string_view motion, const std::vector<forge::SheetRow>& rows,
                                std::uint16_t width, std::uint16_t height, const Palette& palette);

} // namespace mosaikon::prompt
