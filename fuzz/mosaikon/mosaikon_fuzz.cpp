// libFuzzer entry: any bytes through the ZELN reply reader, then everything
// a caller does with the document it gets back: measuring, baking every
// animation and rendering its frames and strip, and the PNG of each picture.
// Build and run: fuzz/README.md.

#include "mosaikon/measure.hpp"
#include "mosaikon/render.hpp"
#include "mosaikon/reply.hpp"
#include "mosaikon/timeline.hpp"
#include "mosaikon/views.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Pictures larger than this are skipped: their cost is memory, not code paths.
constexpr std::size_t kMaxPixels = 1 << 20;

void encode(const mosaikon::RgbaImage& image) {
    if (image.pixels.empty() || image.pixels.size() / 4 > kMaxPixels) return;
    auto png = mosaikon::render::encode_png(image);
    if (png) (void)mosaikon::render::decode_png(*png);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = mosaikon::zeln::parse_reply(text);
    for (const auto& issue : reply.issues) (void)mosaikon::to_string(issue);
    const auto& doc = reply.document;
    auto canonical = doc.to_text();
    (void)mosaikon::zeln::parse_reply(canonical);
    auto measured = mosaikon::measure_document(doc);
    for (const auto& s : measured.sprites) (void)s.notes();
    for (const auto& a : measured.anims) (void)a.notes();
    for (const auto& s : doc.sprites) {
        (void)mosaikon::numbered_text(s.grid, doc.palette);
        encode(mosaikon::render::grid_image(s.grid, doc.palette, {.background = mosaikon::RenderOptions::kCheckerboard}));
    }
    for (const auto& anim : doc.anims) {
        auto baked = mosaikon::timeline::bake_anim(doc, anim);
        if (!baked) continue;
        (void)baked->play_order();
        (void)baked->frame_at(0);
        (void)baked->frame_at(baked->total + 7);
        if (std::size_t(baked->width) * baked->height * baked->frames.size() > kMaxPixels) continue;
        for (const auto& frame : baked->frames) (void)mosaikon::render::grid_image(frame.grid, doc.palette, {});
        encode(mosaikon::render::anim_strip(*baked, doc.palette, {.scale = 2, .margin = 1}));
    }
    return 0;
}
