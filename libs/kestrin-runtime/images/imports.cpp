/*
 * Checks each image import against the host state and passes the work to the ImageLoader kept
 * there. A missing capability or loader gives a fixed answer, -1 for loading and state queries and
 * 0 for the rest, not an error. Loading takes an id and counts it in pending_images; the other
 * calls look the id up again each time, so an unknown or unfinished image draws nothing and has
 * sides of 0.
 */
#include "kestrin-runtime/images/imports.hpp"

#include "kestrin-runtime/host_state.hpp"
#include "kestrin-runtime/images/loader.hpp"

#include <array>
#include <cmath>

namespace kestrin_runtime {

namespace {

using Answer = std::expected<double, std::string>;
using Args = std::span<const double>;

ImageLoader* loader_of(HostState& s) { return s.has(Capability::Image) ? s.images.get() : nullptr; }

// Callers use s.canvas unchecked after a non-null result, so the canvas is tested here along with
// the image.
const LoadedImage* drawable(HostState& s, double id) {
    if (!s.has(Capability::Canvas) || !s.canvas) return nullptr;
    ImageLoader* loader = loader_of(s);
    return loader ? loader->ready(wrap_u32(id)) : nullptr;
}

Answer image_load(HostState& s, Args a) {
    ImageLoader* loader = loader_of(s);
    if (!loader) return -1.0;
    const auto text = s.read_str(a[0], a[1], kTextCap);
    if (!text) {
        s.note_bad_pointer("image_load");
        return -1.0;
    }
    const std::int32_t id = loader->request(*text);
    if (id >= 0) ++s.pending_images;
    return double(id);
}

Answer image_ready(HostState& s, Args a) {
    const ImageLoader* loader = loader_of(s);
    if (!loader) return -1.0;
    switch (loader->state(wrap_u32(a[0]))) {
    case ImageLoader::SlotState::Ready:
        return 1.0;
    case ImageLoader::SlotState::Pending:
        return 0.0;
    case ImageLoader::SlotState::Absent:
        break;
    }
    return -1.0;
}

template <bool Width> Answer image_side(HostState& s, Args a) {
    const ImageLoader* loader = loader_of(s);
    const LoadedImage* image = loader ? loader->ready(wrap_u32(a[0])) : nullptr;
    if (!image) return 0.0;
    return double(Width ? image->width : image->height);
}

// NaN compares false, so it counts as "not given" like 0 or below.
bool given(double v) { return v > 0; }

Answer image_draw(HostState& s, Args a) {
    const LoadedImage* image = drawable(s, a[0]);
    if (!image) return 0.0;
    const double w = image->width, h = image->height;
    // Both sides or neither: a 40 by 30 image asked for at 80 by 0 is drawn at 40 by 30.
    const bool sized = given(a[3]) && given(a[4]);
    s.canvas->draw_image(image->view(), 0, 0, w, h, a[1], a[2], sized ? a[3] : w, sized ? a[4] : h);
    return 0.0;
}

Answer image_draw_sub(HostState& s, Args a) {
    const LoadedImage* image = drawable(s, a[0]);
    if (!image || a[3] <= 0 || a[4] <= 0) return 0.0;
    // Here each target side falls back on its own: a 16 by 16 piece with targets 32 and 0 is drawn
    // 32 by 16.
    s.canvas->draw_image(image->view(), a[1], a[2], a[3], a[4], a[5], a[6], given(a[7]) ? a[7] : a[3],
                         given(a[8]) ? a[8] : a[4]);
    return 0.0;
}

Answer image_free(HostState& s, Args a) {
    ImageLoader* loader = loader_of(s);
    if (!loader) return 0.0;
    const std::uint32_t id = wrap_u32(a[0]);
    // Must come before free, which removes the slot and makes the state Absent. The count drops
    // here because drain_results gives no event for a freed image.
    if (loader->state(id) == ImageLoader::SlotState::Pending && s.pending_images > 0) --s.pending_images;
    loader->free(id);
    return 0.0;
}

constexpr std::array kImages{
    NamedBody{"image_load", &image_load},          NamedBody{"image_ready", &image_ready},
    NamedBody{"image_width", &image_side<true>},   NamedBody{"image_height", &image_side<false>},
    NamedBody{"image_draw", &image_draw},          NamedBody{"image_draw_sub", &image_draw_sub},
    NamedBody{"image_free", &image_free},
};

} // namespace

void add_image_bodies(HostBodies& bodies) { add_bodies(bodies, kImages); }

} // namespace kestrin_runtime
