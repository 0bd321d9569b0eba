#pragma once
// Finding an installed font file that draws a character, through fontconfig.

#include <cstddef>
#include <filesystem>
#include <optional>

namespace tallowin::platform {

struct FontFile {
    std::filesystem::path path;
    int index = 0;  // the face within a collection (.ttc)
    friend bool operator==(const FontFile&, const FontFile&) = default;
};

// The best monospace-leaning font file that has a glyph for `ch`; none when
// no installed font has one. Not cheap: callers remember the answer.
[[nodiscard]] std::optional<FontFile> font_file_for(char32_t ch);

// The installed colour font (emoji) that has a glyph for `ch`; none when no
// colour font has one. Not cheap either.
[[nodiscard]] std::optional<FontFile> color_font_file_for(char32_t ch);

// How many of the two lookups above the calling thread has made.
[[nodiscard]] std::size_t font_lookups_on_this_thread();

} // namespace tallowin::platform
