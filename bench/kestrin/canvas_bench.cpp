// A kestrin's canvas against cairo's image surface, the general 2D rasteriser,
// doing the same drawing in the same process: small rectangles, filled and
// stroked circles. Frame patches are measured against a plain compare and copy
// of the same bytes. Each line ends with ours / yardstick; the aim is under 2×.

#include "../support/ratio.hpp"
#include "kestrin-runtime/canvas/canvas.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using kestrin_runtime::Canvas;

// `name` becomes the last part of a benchmark's name, so it has to differ between sizes.
struct Size {
    const char* name;
    std::uint32_t w, h;
};
constexpr Size kSizes[] = {{"720x420", 720, 420}, {"4096x4096", 4096, 4096}};

// One drawing for either rasteriser, with colours from 0 to 1. Rectangles use all the fields;
// circles use only the position and colour, with a fixed radius of 20.
struct Shape {
    double x, y, w, h, r, g, b;
};

// The fixed seed gives both rasterisers the same list for the same size and count. Rectangles stay
// inside the canvas: at 720 wide, x is below 696 and a side is at most 16, so the right edge is
// below 712. Circles are centred at x + 20 with radius 20 and can reach 736, so some cross the
// right or bottom edge and clipping is part of the work.
std::vector<Shape> shapes(const Size& s, std::size_t n) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(0, s.w - 24.0), y(0, s.h - 24.0), side(2, 16), c(0, 1);
    std::vector<Shape> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({x(random), y(random), side(random), side(random), c(random), c(random), c(random)});
    return out;
}

enum class Op { Rects, Discs, Rings };
// The counts in these names are plain text. They must be kept equal to the 10000 and 1000 that
// both drawing benchmarks pass to shapes().
const char* op_name(Op op) {
    return op == Op::Rects ? "fill_rect_10000" : op == Op::Discs ? "fill_circle_1000" : "stroke_circle_1000";
}

// The canvas and the list are made once, outside the timed loop. Each iteration draws the whole
// list over the last one's result, and with alpha 1 the work stays the same however often it
// repeats.
void canvas_ops(benchmark::State& state, Size size, Op op) {
    Canvas c(size.w, size.h);
    const auto list = shapes(size, op == Op::Rects ? 10000 : 1000);
    c.set_line_width(3);
    for (auto _ : state) {
        for (const Shape& s : list) {
            switch (op) {
            case Op::Rects:
                c.set_fill(s.r, s.g, s.b, 1);
                c.fill_rect(s.x, s.y, s.w, s.h);
                break;
            case Op::Discs:
                c.set_fill(s.r, s.g, s.b, 1);
                c.fill_circle(s.x + 20, s.y + 20, 20);
                break;
            case Op::Rings:
                c.set_stroke(s.r, s.g, s.b, 1);
                c.stroke_circle(s.x + 20, s.y + 20, 20);
                break;
            }
        }
        // Counts the pixels as used, so the drawing can't be optimised away.
        benchmark::DoNotOptimize(c.pixels().data());
    }
}

void cairo_ops(benchmark::State& state, Size size, Op op) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.w), static_cast<int>(size.h));
    cairo_t* cr = cairo_create(surface);
    // A new ARGB32 surface starts transparent; painting it black first makes every later shape
    // land on opaque pixels.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_line_width(cr, 3);
    // Join, cap and miter limit are spelled out so that the yardstick's strokes don't rest on
    // cairo's defaults. The width of 3 matches the canvas side and has to change together with it.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_miter_limit(cr, 10);
    const auto list = shapes(size, op == Op::Rects ? 10000 : 1000);
    for (auto _ : state) {
        for (const Shape& s : list) {
            cairo_set_source_rgba(cr, s.r, s.g, s.b, 1);
            switch (op) {
            case Op::Rects:
                cairo_rectangle(cr, s.x, s.y, s.w, s.h);
                cairo_fill(cr);
                break;
            case Op::Discs:
                // cairo_arc draws a line from the current point to the arc's start if there is
                // one, so each circle begins with an empty path.
                cairo_new_path(cr);
                cairo_arc(cr, s.x + 20, s.y + 20, 20, 0, 2 * 3.14159265358979323846);
                cairo_fill(cr);
                break;
            case Op::Rings:
                cairo_new_path(cr);
                cairo_arc(cr, s.x + 20, s.y + 20, 20, 0, 2 * 3.14159265358979323846);
                cairo_stroke(cr);
                break;
            }
        }
        // Cairo asks for a flush before a surface's pixels are read directly. It stands inside the
        // loop so that any pending drawing is paid for in the iteration that caused it.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    // The context holds its own reference to the surface, so both have to be released for the
    // pixels to be freed.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Patches: an unchanged frame whose whole canvas is dirty, and a frame where every pixel changed.
void canvas_patch(benchmark::State& state, Size size, bool changed) {
    Canvas c(size.w, size.h);
    bool red = false;
    for (auto _ : state) {
        // Preparing the frame stays out of the time; only take_patch is measured.
        state.PauseTiming();
        if (changed) {
            // The colour flips between red and blue on each iteration, so every pixel differs from
            // the frame before. Clearing to one fixed colour would leave nothing changed from the
            // second iteration on.
            red = !red;
            c.clear(red ? 1 : 0, 0, red ? 0 : 1);
        } else {
            // Marks everything dirty without touching a pixel, so there is a full canvas to
            // examine and no difference to find.
            c.mark_dirty(kestrin_runtime::PixelRect{0, 0, size.w, size.h});
        }
        state.ResumeTiming();
        auto patch = c.take_patch();
        benchmark::DoNotOptimize(patch);
    }
}

// The floor for the same work: one bulk compare, and for a changed frame a copy into
// the shadow and one into a new buffer, as a patch is a new buffer each frame.
void plain_patch(benchmark::State& state, Size size, bool changed) {
    // Four bytes a pixel: 1,209,600 bytes at 720x420 and 67,108,864 at 4096x4096.
    const std::size_t bytes = std::size_t{size.w} * size.h * 4;
    std::vector<std::uint8_t> pixels(bytes, 0), shadow(bytes, 0);
    // Both buffers start as the same opaque black, so an unchanged run compares every byte, finds
    // them equal and leaves `out` empty.
    for (std::size_t i = 3; i < bytes; i += 4)
        pixels[i] = shadow[i] = 255;
    bool red = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (changed) {
            red = !red;
            // Writes one byte of each pixel, alternating 255 and 0. The shadow holds the previous
            // frame's value, so the very first byte differs, the compare can stop there, and the
            // two copies make up nearly all of the time.
            for (std::size_t i = 0; i < bytes; i += 4)
                pixels[i] = red ? 255 : 0;
        }
        state.ResumeTiming();
        std::vector<std::uint8_t> out;
        if (std::memcmp(pixels.data(), shadow.data(), bytes) != 0) {
            std::memcpy(shadow.data(), pixels.data(), bytes);
            out.assign(pixels.begin(), pixels.end());
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// Builds names such as canvas/fill_rect_10000/720x420. The same string registers a benchmark and
// later finds its time, so both uses must come from here.
std::string name(const char* who, const char* what, const Size& s) {
    return std::string(who) + "/" + what + "/" + s.name;
}

} // namespace

int main(int argc, char** argv) {
    // Ours first, yardstick second, in the order the ratios are printed. Each size adds five
    // pairs: three drawing operations and two kinds of patch.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Size& s : kSizes) {
        for (const Op op : {Op::Rects, Op::Discs, Op::Rings}) {
            const auto ours = name("canvas", op_name(op), s), theirs = name("cairo", op_name(op), s);
            benchmark::RegisterBenchmark(ours.c_str(), canvas_ops, s, op)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(theirs.c_str(), cairo_ops, s, op)->Unit(benchmark::kMillisecond);
            pairs.emplace_back(ours, theirs);
        }
        for (const bool changed : {false, true}) {
            const char* what = changed ? "take_patch_changed" : "take_patch_unchanged";
            const auto ours = name("canvas", what, s), theirs = name("memcmp_memcpy", what, s);
            benchmark::RegisterBenchmark(ours.c_str(), canvas_patch, s, changed)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(theirs.c_str(), plain_patch, s, changed)->Unit(benchmark::kMillisecond);
            pairs.emplace_back(ours, theirs);
        }
    }
    // Initialize takes the flags it knows out of argv, so whatever is left for the next check is a
    // mistyped or foreign argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& ms = reporter.real_ms();
    std::printf("\nours / yardstick (aim: under 2x for drawing; an unchanged 4096x4096 patch in a few ms)\n");
    for (const auto& [ours, theirs] : pairs) {
        const auto a = ms.find(ours), b = ms.find(theirs);
        // A benchmark filter on the command line can leave either half of a pair without a time;
        // such a pair is passed over, as is a yardstick of zero, which can't be divided by.
        if (a == ms.end() || b == ms.end() || b->second <= 0) continue;
        std::printf("  %-36s %9.3f ms  vs %9.3f ms  = %.2fx\n", ours.c_str(), a->second, b->second,
                    a->second / b->second);
    }
    return 0;
}
