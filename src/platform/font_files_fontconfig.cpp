#include "platform/font_files.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace tallowin::platform {
namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetFree {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// Lookups made by each thread, for the tests that keep them off the window thread.
thread_local std::size_t t_lookups = 0;

std::optional<FontFile> match(char32_t ch, bool color) {
    ++t_lookups;
    if (!FcInit()) return std::nullopt;
    std::unique_ptr<FcCharSet, CharSetFree> chars(FcCharSetCreate());
    Pattern want(FcPatternCreate());
    if (!chars || !want) return std::nullopt;
    FcCharSetAddChar(chars.get(), static_cast<FcChar32>(ch));
    FcPatternAddCharSet(want.get(), FC_CHARSET, chars.get());
    FcPatternAddString(want.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    FcPatternAddBool(want.get(), FC_SCALABLE, FcTrue);
    FcPatternAddBool(want.get(), FC_COLOR, color ? FcTrue : FcFalse);
    FcConfigSubstitute(nullptr, want.get(), FcMatchPattern);
    FcDefaultSubstitute(want.get());
    FcResult result = FcResultNoMatch;
    Pattern got(FcFontMatch(nullptr, want.get(), &result));
    if (!got || result != FcResultMatch) return std::nullopt;
    // The best match may still lack the character: fontconfig weighs the family too.
    FcCharSet* has = nullptr;
    if (FcPatternGetCharSet(got.get(), FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, ch))
        return std::nullopt;
    // Nor is it sure to be of the kind asked for.
    FcBool is_color = FcFalse;
    FcPatternGetBool(got.get(), FC_COLOR, 0, &is_color);
    if ((is_color != FcFalse) != color) return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(got.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    int index = 0;
    FcPatternGetInteger(got.get(), FC_INDEX, 0, &index);
    return FontFile{reinterpret_cast<const char*>(file), index};
}

} // namespace

// Colour fonts hold fixed-size bitmaps the atlas cannot bake: an outline font here.
std::optional<FontFile> font_file_for(char32_t ch) { return match(ch, false); }

std::optional<FontFile> color_font_file_for(char32_t ch) { return match(ch, true); }

std::size_t font_lookups_on_this_thread() { return t_lookups; }

} // namespace tallowin::platform
