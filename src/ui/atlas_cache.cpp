/*
 * Turns a built atlas into one run of bytes and back. capture lays the fields out, save appends a
 * checksum and writes the file, and load reads the fields in the same order. Nothing in the bytes
 * names a field, so capture and load must change together. load reads and checks everything into
 * locals before it touches a font or the texture, which is what leaves the atlas as it was on an
 * error.
 */
#include "ui/atlas_cache.hpp"

#include "base/files.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <type_traits>
#include <vector>

namespace tallowin::app::atlas_cache {
namespace {

namespace fs = std::filesystem;

// load refuses a file that does not open with this text, so changing it turns away all files
// written before the change.
constexpr std::string_view kMagic = "tallowin font atlas 2\n";

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a: each byte is mixed in by xor before the multiplication, which wraps at 64 bits. No bytes
// at all give back the starting value.
std::uint64_t fnv(const void* data, std::size_t n, std::uint64_t h = kFnvOffset) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
}

// Appends values exactly as they lie in memory, with no conversion of byte order or layout; Reader
// relies on the same types in the same order.
class Writer {
public:
    template <class T>
    void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&value, sizeof value);
    }
    void bytes(const void* data, std::size_t n) { out_.append(static_cast<const char*>(data), n); }
    // The length goes first as four bytes, so "abc" takes seven and Reader knows where the text
    // ends.
    void text(std::string_view s) {
        put(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    // Gives the buffer away, so the writer is finished after this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Walks through bytes it does not own, which must outlive it. A read that would pass the end
// fails, and load gives up at the first failure.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <class T>
    bool get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return bytes(&value, sizeof value);
    }
    bool bytes(void* data, std::size_t n) {
        // at_ never exceeds the size, so this subtraction cannot wrap, whereas at_ + n could for a
        // huge n.
        if (in_.size() - at_ < n) return false;
        std::memcpy(data, in_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool text(std::string& s) {
        std::uint32_t n = 0;
        if (!get(n) || in_.size() - at_ < n) return false;
        s.assign(in_.substr(at_, n));
        at_ += n;
        return true;
    }
    bool at_end() const { return at_ == in_.size(); }

private:
    std::string_view in_;
    std::size_t at_ = 0;
};

// Stored as it lies in memory: 8 bytes of shorts, then five 4-byte members, 28 in all with no
// padding. Reordering or resizing a member changes the file format.
struct Rect {
    std::uint16_t w, h, x, y;
    std::uint32_t glyph;
    float advance, offset_x, offset_y;
    std::int32_t font;  // the glyph's font among the atlas's fonts; -1 for none
};

// The most rectangles of its own an atlas may hold: colour glyphs at every size.
constexpr std::uint32_t kMaxRects = 1 << 16;

std::unexpected<base::Error> damaged(const fs::path& file, std::string_view what) {
    return base::fail(fmt::format("The font atlas cache {} is damaged ({}).", file.string(), what));
}

} // namespace

std::uint64_t digest(std::span<const std::byte> bytes) { return fnv(bytes.data(), bytes.size()); }

base::Result<Snapshot> capture(std::string_view key, const ImFontAtlas& atlas) {
    // Coverage wins when the atlas has both buffers; the colour pixels are saved only when there
    // is no coverage.
    const bool rgba = atlas.TexPixelsAlpha8 == nullptr;
    const unsigned char* pixels = rgba ? reinterpret_cast<const unsigned char*>(atlas.TexPixelsRGBA32)
                                       : atlas.TexPixelsAlpha8;
    if (!pixels || !atlas.TexReady) return base::fail("The font atlas has no pixels to save.");
    Writer w;
    w.bytes(kMagic.data(), kMagic.size());
    // The glyph tables below are raw library structs, so load accepts them only from the same
    // library version.
    w.text(IMGUI_VERSION);
    w.text(key);
    w.put(static_cast<std::int32_t>(atlas.TexWidth));
    w.put(static_cast<std::int32_t>(atlas.TexHeight));
    w.put(static_cast<std::uint8_t>(rgba ? 4 : 1));
    w.bytes(pixels, static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight * (rgba ? 4 : 1));
    w.put(atlas.TexUvScale);
    w.put(atlas.TexUvWhitePixel);
    w.bytes(atlas.TexUvLines, sizeof atlas.TexUvLines);
    w.put(static_cast<std::int32_t>(atlas.PackIdMouseCursors));
    w.put(static_cast<std::int32_t>(atlas.PackIdLines));
    w.put(static_cast<std::uint32_t>(atlas.CustomRects.Size));
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
        // A pointer means nothing in a later run, so the font is saved as its position in the
        // atlas. A font that is not found gives the position Fonts.Size, which the next line
        // refuses.
        const auto font = r.Font ? static_cast<int>(std::find(atlas.Fonts.begin(), atlas.Fonts.end(), r.Font) - atlas.Fonts.begin()) : -1;
        if (font >= atlas.Fonts.Size) return base::fail("The font atlas has a glyph of a font it does not hold.");
        w.put(Rect{r.Width, r.Height, r.X, r.Y, r.GlyphID, r.GlyphAdvanceX, r.GlyphOffset.x, r.GlyphOffset.y, font});
    }
    w.put(static_cast<std::uint32_t>(atlas.Fonts.Size));
    for (const ImFont* f : atlas.Fonts) {
        w.put(f->FontSize);
        w.put(f->Ascent);
        w.put(f->Descent);
        w.put(static_cast<std::int32_t>(f->MetricsTotalSurface));
        w.put(static_cast<std::uint32_t>(f->Glyphs.Size));
        // The lookup tables are not saved, because load builds them again from these glyphs.
        w.bytes(f->Glyphs.Data, sizeof(ImFontGlyph) * static_cast<std::size_t>(f->Glyphs.Size));
    }
    return Snapshot{w.take()};
}

// The file is the snapshot followed by the eight bytes of its sum, which covers everything before
// them, the opening text included.
base::Result<void> save(const fs::path& file, const Snapshot& snapshot) {
    if (auto made = base::create_private_folders(file.parent_path()); !made) return std::unexpected(made.error());
    // Summed here rather than when captured: the sum is the slow part, and a
    // snapshot is saved off the thread that captured it.
    std::string bytes;
    const std::uint64_t sum = fnv(snapshot.bytes.data(), snapshot.bytes.size());
    bytes.reserve(snapshot.bytes.size() + sizeof sum);
    bytes.append(snapshot.bytes);
    bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    return base::write_file_atomic(file, bytes);
}

// Does both steps on the calling thread; an atlas that cannot be captured leaves the file
// untouched.
base::Result<void> save(const fs::path& file, std::string_view key, const ImFontAtlas& atlas) {
    auto snapshot = capture(key, atlas);
    if (!snapshot) return std::unexpected(snapshot.error());
    return save(file, *snapshot);
}

base::Result<void> load(const fs::path& file, std::string_view key, ImFontAtlas& atlas) {
    auto read = base::read_file(file);
    if (!read) return std::unexpected(read.error());
    const std::string& all = *read;
    // The size is tested first so that the sum can be read from the tail: 22 bytes of opening text
    // and 8 of sum make 30 the least.
    if (all.size() < kMagic.size() + sizeof(std::uint64_t) || !all.starts_with(kMagic))
        return damaged(file, "not an atlas file");
    std::uint64_t sum = 0;
    // Copied out because the tail of the file need not be aligned for a 64-bit read.
    std::memcpy(&sum, all.data() + all.size() - sizeof sum, sizeof sum);
    if (fnv(all.data(), all.size() - sizeof sum) != sum) return damaged(file, "its checksum does not match");
    // The reader sees neither the opening text nor the sum, so reaching its end means that exactly
    // the fields were read.
    Reader r(std::string_view(all).substr(kMagic.size(), all.size() - kMagic.size() - sizeof sum));

    std::string version, stored_key;
    if (!r.text(version) || !r.text(stored_key)) return damaged(file, "it ends early");
    // The file is intact here but belongs to another library version or key, hence an error other
    // than damage.
    if (version != IMGUI_VERSION || stored_key != key)
        return base::fail(fmt::format("The font atlas cache {} was made for other fonts.", file.string()));

    std::int32_t w = 0, h = 0;
    std::uint8_t channels = 0;
    if (!r.get(w) || !r.get(h) || !r.get(channels)) return damaged(file, "it ends early");
    // Checked before the size is multiplied out and allocated; at most 16384 × 16384 × 4 bytes, 1
    // GiB, can be asked for.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || (channels != 1 && channels != 4))
        return damaged(file, "its texture size is impossible");
    const std::size_t pixel_bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * channels;
    std::vector<unsigned char> pixels(pixel_bytes);
    if (!r.bytes(pixels.data(), pixel_bytes)) return damaged(file, "it ends early");
    ImVec2 uv_scale, uv_white;
    ImVec4 uv_lines[IM_ARRAYSIZE(atlas.TexUvLines)];
    std::int32_t pack_cursor = 0, pack_lines = 0;
    std::uint32_t rect_count = 0;
    if (!r.get(uv_scale) || !r.get(uv_white) || !r.bytes(uv_lines, sizeof uv_lines) || !r.get(pack_cursor) ||
        !r.get(pack_lines) || !r.get(rect_count) || rect_count > kMaxRects)
        return damaged(file, "it ends early");
    std::vector<Rect> rects(rect_count);
    for (Rect& rect : rects) {
        if (!r.get(rect)) return damaged(file, "it ends early");
        // These numbers index atlas.Fonts further down, so they are checked while failing is still
        // harmless.
        if (rect.font < -1 || rect.font >= atlas.Fonts.Size) return damaged(file, "a glyph names a font it does not hold");
    }

    // The fonts added for this bake, in order; each gets its saved glyphs.
    std::vector<ImFont*> fonts;
    for (ImFont* f : atlas.Fonts) fonts.push_back(f);
    std::uint32_t font_count = 0;
    // Saved fonts are matched to the added ones by position alone, so the counts must agree.
    if (!r.get(font_count) || font_count != fonts.size())
        return damaged(file, "it holds another number of fonts");
    // Holds one font's saved values until the whole file has passed its checks.
    struct Metrics {
        float size, ascent, descent;
        std::int32_t surface;
        ImVector<ImFontGlyph> glyphs;
    };
    std::vector<Metrics> metrics(font_count);
    for (Metrics& m : metrics) {
        std::uint32_t glyph_count = 0;
        // The limit of 1,048,576 glyphs is tested before the table is allocated and keeps the
        // count within an int.
        if (!r.get(m.size) || !r.get(m.ascent) || !r.get(m.descent) || !r.get(m.surface) || !r.get(glyph_count) ||
            glyph_count > 1u << 20)
            return damaged(file, "it ends early");
        m.glyphs.resize(static_cast<int>(glyph_count));
        if (!r.bytes(m.glyphs.Data, sizeof(ImFontGlyph) * glyph_count)) return damaged(file, "it ends early");
        for (const ImFontGlyph& g : m.glyphs) {
            if (g.U0 < 0 || g.V0 < 0 || g.U1 > 1 || g.V1 > 1) return damaged(file, "a glyph lies outside the texture");
            if (g.Codepoint > IM_UNICODE_CODEPOINT_MAX) return damaged(file, "a glyph is no character");
        }
    }
    if (!r.at_end()) return damaged(file, "it has bytes after its end");

    // From here on no check can fail, so the atlas may be changed.
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        ImFont* f = fonts[i];
        const Metrics& m = metrics[i];
        // Clearing comes first because it resets the fields set below; the lookup tables come last
        // because they are made from the glyphs.
        f->ClearOutputData();
        f->ContainerAtlas = &atlas;
        f->FontSize = m.size;
        f->Ascent = m.ascent;
        f->Descent = m.descent;
        f->MetricsTotalSurface = m.surface;
        f->Glyphs = m.glyphs;
        f->BuildLookupTable();
    }
    // As a build does: each font points at its own config and counts those merged into it.
    for (ImFontConfig& cfg : atlas.ConfigData) {
        if (!cfg.MergeMode) cfg.DstFont->ConfigData = &cfg;
        ++cfg.DstFont->ConfigDataCount;
    }
    // Frees any old pixels and resets the colour flag, so it must run before the new buffer and
    // flag are set.
    atlas.ClearTexData();
    atlas.TexWidth = w;
    atlas.TexHeight = h;
    if (channels == 1) {
        // The atlas frees its pixels with IM_FREE, so they must come from IM_ALLOC and not from
        // the vector.
        atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixel_bytes));
        std::memcpy(atlas.TexPixelsAlpha8, pixels.data(), pixel_bytes);
    } else {
        atlas.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(pixel_bytes));
        std::memcpy(atlas.TexPixelsRGBA32, pixels.data(), pixel_bytes);
        atlas.TexPixelsUseColors = true;
    }
    atlas.TexUvScale = uv_scale;
    atlas.TexUvWhitePixel = uv_white;
    std::memcpy(atlas.TexUvLines, uv_lines, sizeof uv_lines);
    atlas.CustomRects.clear();
    for (const Rect& rect : rects) {
        ImFontAtlasCustomRect c;
        c.Width = rect.w;
        c.Height = rect.h;
        c.X = rect.x;
        c.Y = rect.y;
        c.GlyphID = rect.glyph;
        c.GlyphAdvanceX = rect.advance;
        c.GlyphOffset = {rect.offset_x, rect.offset_y};
        // Turns the saved position back into a pointer to this atlas's own font.
        c.Font = rect.font >= 0 ? atlas.Fonts[rect.font] : nullptr;
        atlas.CustomRects.push_back(c);
    }
    atlas.PackIdMouseCursors = pack_cursor;
    atlas.PackIdLines = pack_lines;
    // Set last, once fonts, pixels and rectangles are all in place.
    atlas.TexReady = true;
    return {};
}

} // namespace tallowin::app::atlas_cache
