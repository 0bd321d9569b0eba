/*
 * Plain records hold the reply as it was sent, with words still unchecked and missing numbers left
 * empty; to_document checks them and fills in defaults.
 */
#pragma once
// The JSON answer shape of pixel-art models, turned into a document.

#include "mosaikon/document.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mosaikon {

// Rows run top to bottom, one character per pixel, and may differ in length.
struct JsonSprite {
    std::string name;
    std::vector<std::string> rows;
};

struct JsonStep {
    std::string sprite;
    std::optional<std::uint32_t> ms;
    std::int32_t dx = 0, dy = 0;
    std::vector<std::string> ops;
};

// A missing number takes the effect's own default.
struct JsonTween {
    std::string sprite;
    std::string effect;
    std::optional<std::uint32_t> frames;
    std::optional<std::int32_t> amount;
};

struct JsonAnim {
    std::string name;
    std::string mode;
    std::optional<std::uint32_t> each_ms;
    std::vector<JsonStep> steps;
    std::vector<JsonTween> tweens;
};

// to_document leaves these records unchanged.
struct JsonDoc {
    std::vector<JsonSprite> sprites;
    std::vector<JsonAnim> anims;

    [[nodiscard]] std::pair<ZelnDocument, Issues> to_document(const Palette& palette, std::uint16_t width,
                                                              std::uint16_t height) const;
};

} // namespace mosaikon
