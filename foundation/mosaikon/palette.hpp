/*
 * Maps one-character keys to 8-bit entry indices and entries to colours. A Palette keeps its
 * public entries vector as the source, and reindex() derives from it the tables that index_of
 * reads. Code that changes entries therefore has to call reindex() before the next key lookup, or
 * the lookup answers from the old contents.
 */
#pragma once
// Colours and palettes: the key table every sprite cell indexes into.

#include "mosaikon/lint.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mosaikon {

// Doubles as the empty-slot marker in the ASCII key table, so no entry may sit at index 255.
inline constexpr std::uint8_t kTransparent = 255;
// A full palette of 255 entries uses indices 0 to 254, which leaves 255 free for kTransparent.
inline constexpr std::size_t kMaxPaletteEntries = 255;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    [[nodiscard]] static std::optional<Rgb> parse(std::string_view text);
    [[nodiscard]] std::string text() const; // "#rrggbb"
    [[nodiscard]] float luminance() const;  // 0..1 on the raw channels
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct PaletteEntry {
    std::string name;
    char32_t key = 0;
    Rgb color;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

[[nodiscard]] std::optional<PaletteEntry> parse_palette_entry(std::string_view line);

class Palette {
public:
    std::string name;
    std::vector<PaletteEntry> entries;
    std::vector<std::optional<std::uint8_t>> darker;
    std::vector<std::optional<std::uint8_t>> brighter;

    Palette() = default;
    Palette(std::string name, std::vector<PaletteEntry> entries);

    // Caps the entries and rebuilds the key index and the twin links.
    void reindex();
    [[nodiscard]] std::optional<std::uint8_t> index_of(char32_t key) const {
        // char32_t is unsigned, so this single comparison keeps the array access in bounds; other
        // keys go to the wide lookup.
        if (key < 128) {
            auto v = m_ascii[key];
            if (v == kTransparent) return std::nullopt;
            return v;
        }
        return index_of_wide(key);
    }
    [[nodiscard]] bool index_empty() const { return entries.empty(); }
    [[nodiscard]] std::string legend() const;
    [[nodiscard]] std::string keys_text() const;
    [[nodiscard]] std::vector<char32_t> suggest_keys(char32_t c) const;
    [[nodiscard]] std::optional<std::uint8_t> nearest(Rgb color) const;
    // The key text of an entry index ("?" beyond the palette).
    [[nodiscard]] std::string key_text(std::uint8_t index) const;

    // Compares the name and the entries in order; the twin links and key tables are left out
    // because reindex() derives them.
    friend bool operator==(const Palette& a, const Palette& b) {
        return a.name == b.name && a.entries == b.entries;
    }

private:
    [[nodiscard]] std::optional<std::uint8_t> index_of_wide(char32_t key) const;
    // Filled with kTransparent rather than zeros because 0 is a real index: a zeroed table would
    // resolve unknown ASCII keys to the first entry.
    std::array<std::uint8_t, 128> m_ascii = make_empty_ascii();
    std::vector<std::pair<char32_t, std::uint8_t>> m_wide;
    static constexpr std::array<std::uint8_t, 128> make_empty_ascii() {
        std::array<std::uint8_t, 128> a{};
        a.fill(kTransparent);
        return a;
    }
};

namespace palette {
inline constexpr std::array<std::string_view, 5> kBuiltinNames = {"aurora", "pico8", "sweetie",
                                                                  "gameboy", "grays"};
[[nodiscard]] const std::vector<Palette>& builtin();
[[nodiscard]] Palette aurora();
[[nodiscard]] Palette pico8();
[[nodiscard]] Palette sweetie();
[[nodiscard]] Palette gameboy();
[[nodiscard]] Palette grays();
[[nodiscard]] std::optional<Palette> by_name(std::string_view name);
[[nodiscard]] bool is_builtin_name(std::string_view name);
// A named palette line: the palette, or aurora after appending E005.
[[nodiscard]] Palette resolve(std::string_view name, SourceSpan span, Issues& issues);
} // namespace palette

namespace color {
struct Lab {
    float l, a, b;
};
[[nodiscard]] Lab oklab(Rgb c);
} // namespace color

} // namespace mosaikon
