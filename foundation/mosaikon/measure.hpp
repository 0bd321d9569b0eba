/*
 * Carries the results from the static measure functions to notes(), which needs nothing else. The
 * defaults describe something blank, so a measure that has nothing to work on can leave them
 * alone.
 */
#pragma once
// Measuring sprites and motion, and turning the measures into advice.

#include "mosaikon/document.hpp"
#include "mosaikon/timeline.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mosaikon {

struct MotionMeasure {
    std::string name;
    std::size_t frames = 0;
    std::uint32_t total_ms = 0;
    // The change and overlap fields are shares from 0 to 1; they become percentages only in the
    // text.
    float mean_change = 0;
    float max_change = 0;
    // Starts at the top of its range because measuring only ever lowers it.
    float min_overlap = 1;
    float fps = 0;
    std::uint32_t min_frame_ms = 0;
    bool identical = false;

    [[nodiscard]] static MotionMeasure measure(const BakedAnim& anim);
    [[nodiscard]] std::vector<std::string> notes() const;
};

struct SpriteMeasure {
    std::string name;
    std::size_t colors = 0;
    std::size_t shaded = 0;
    std::size_t pieces = 0;
    std::size_t lone = 0;
    std::uint32_t cut_edges = 0;
    float fill = 0;
    float symmetry = 1;
    float biggest = 0;
    float black_fill = 0;
    std::uint16_t width = 0, height = 0;
    bool touches_border = false;
    bool outlined = false;
    bool empty = true;
    bool tiny = false;

    [[nodiscard]] static SpriteMeasure measure(const Sprite& sprite, const Palette& palette);
    [[nodiscard]] std::vector<std::string> notes() const;
};

struct DocumentMeasure {
    std::vector<SpriteMeasure> sprites;
    std::vector<MotionMeasure> anims;
    // Set only when the budget check stopped the anims from being measured.
    std::optional<std::string> note;
};

[[nodiscard]] DocumentMeasure measure_document(const ZelnDocument& doc);

} // namespace mosaikon
