#pragma once
// The in-memory ZELN document every reader produces and every consumer reads.

#include "mosaikon/anim.hpp"
#include "mosaikon/grid.hpp"
#include "mosaikon/lint.hpp"
#include "mosaikon/palette.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mosaikon {

struct Sprite {
    std::string name;
    Grid grid;
    SourceSpan span;
    friend bool operator==(const Sprite&, const Sprite&) = default;
};

struct ZelnDocument {
    Palette palette = palette::aurora();
    std::vector<Sprite> sprites;
    std::vector<Anim> anims;
    std::map<std::string, std::string> meta;
    std::uint32_t version = 1;
    std::uint16_t width = 16;
    std::uint16_t height = 16;

    // The first sprite of that name, in document order.
    [[nodiscard]] const Sprite* find_sprite(std::string_view name) const {
        for (const auto& s : sprites)
            if (s.name == name) return &s;
        return nullptr;
    }
    [[nodiscard]] std::string to_text() const;
    [[nodiscard]] std::vector<std::string> unused_sprites() const;
    friend bool operator==(const ZelnDocument&, const ZelnDocument&) = default;
};

} // namespace mosaikon
