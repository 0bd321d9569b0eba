/*
 * Feeds hand-built and random payloads to decode_frame and checks that it answers either the exact
 * pixels or nothing. The first payload byte picks the encoding: 1 is run-length chunks, 2 a
 * deflated palette with indices, 3 deflated rectangles painted over a previous frame. Small
 * builders assemble the bodies in plain form, raw_deflate compresses them, and with_encoding puts
 * the uncompressed encoding byte in front. The random test also reads an allocation count kept by
 * the replaced operator new, which it resets and switches on around the decode alone.
 */
#include "pty/framebuffer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <new>
#include <random>

// Counts what this thread allocates while `counting` is on, to show that a
// decode never costs more than one frame plus a margin.
namespace {
// Frees are not subtracted, so the count is the total asked for and not the peak: a buffer regrown
// from 1000 to 2000 bytes adds 3000.
thread_local bool counting = false;
thread_local std::size_t allocated = 0;
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global form for the whole test binary, and the default array form forwards here, so
// vector storage is counted too. A direct malloc call bypasses the count. malloc(0) may return
// null, which would look like exhaustion, so an empty request takes one byte.
void* operator new(std::size_t n) {
    if (counting) allocated += n;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Libraries built with the nothrow form must free through ours too, or a
// sanitizer sees one allocator's block handed to the other.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (counting) allocated += n;
    return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace tallowin::framebuffer {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes raw_deflate(const Bytes& data) {
    z_stream zs{};
    // Negative window bits ask for a raw deflate stream, without the zlib header and checksum.
    EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The worst-case size lets a single Z_FINISH call end the stream; with a smaller buffer
    // deflate could stop early and not return Z_STREAM_END.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes with_encoding(std::uint8_t encoding, const Bytes& rest) {
    Bytes out{encoding};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Palette section: last index, then its colours.
Bytes palette(std::vector<std::array<std::uint8_t, 3>> colours) {
    // One colour gives 0 and 256 colours give 255. The list must not be empty: size() - 1 would
    // wrap and the byte would announce 256 colours.
    Bytes out{static_cast<std::uint8_t>(colours.size() - 1)};
    for (auto c : colours)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Writes four big-endian 16-bit numbers, the rectangle's own palette, then the same index for each
// pixel. rect(2, 1, 2, 2, red, 0) gives 0 2 0 1 0 2 0 2, then 0 255 0 0, then four zeros: 16
// bytes. Nothing is checked here, so tests can build rectangles that do not fit.
Bytes rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, const Bytes& pal, std::uint8_t index) {
    Bytes out{static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),      static_cast<std::uint8_t>(y >> 8),
              static_cast<std::uint8_t>(y),      static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w),
              static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)};
    out.insert(out.end(), pal.begin(), pal.end());
    // Widened first, because two large 16-bit sides would overflow int when multiplied.
    out.insert(out.end(), std::size_t{w} * h, index);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Pixels fill(std::size_t pixels, std::array<std::uint8_t, 4> px) {
    Pixels out;
    for (std::size_t i = 0; i < pixels; ++i)
        out.insert(out.end(), px.begin(), px.end());
    return out;
}

TEST(DecodeFrame, RunLengthTable) {
    const Bytes px{10, 20, 30, 40};
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<Pixels> want;
    };
    // The frame is 2 × 1, so 8 bytes. A chunk byte of 128 or more repeats one pixel (byte - 126)
    // times: 128 fills the frame and 129 would need a third pixel. A smaller byte is followed by
    // (byte + 1) literal pixels, so 1 promises two.
    const Case cases[] = {
        {"run of two", cat({{1, 128}, px}), fill(2, {10, 20, 30, 40})},
        {"run of three overflows", cat({{1, 129}, px}), std::nullopt},
        {"one literal pixel is short", cat({{1, 0}, px}), std::nullopt},
        {"two literal pixels", cat({{1, 1}, px, {1, 2, 3, 4}}), Pixels{10, 20, 30, 40, 1, 2, 3, 4}},
        {"literal then literal", cat({{1, 0}, px, {0}, {5, 6, 7, 8}}), Pixels{10, 20, 30, 40, 5, 6, 7, 8}},
        {"bytes after the frame are ignored", cat({{1, 128}, px, {0xFF, 0xFF}}), fill(2, {10, 20, 30, 40})},
        {"run cut short", {1, 128, 1, 2}, std::nullopt},
        {"literal cut short", cat({{1, 1}, px}), std::nullopt},
        {"no chunks", {1}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_frame(2, 1, c.payload, nullptr), c.want) << c.name;
}

TEST(DecodeFrame, EncodingAndSizeChecks) {
    const Bytes rle{1, 128, 1, 2, 3, 4};
    EXPECT_FALSE(decode_frame(2, 1, {}, nullptr));
    for (std::uint8_t e : {0, 4, 255})
        EXPECT_FALSE(decode_frame(2, 1, Bytes{e, 128, 1, 2, 3, 4}, nullptr)) << int(e);
    EXPECT_FALSE(decode_frame(0, 1, rle, nullptr));
    EXPECT_FALSE(decode_frame(641, 1, rle, nullptr));
    EXPECT_FALSE(decode_frame(1, 481, rle, nullptr));
    // 640 × 480 in runs of 129 pixels (the last run shorter).
    Bytes big{1};
    // 307,200 pixels make 2381 runs of 129, each with chunk byte 255, and a last run of 51 with
    // chunk byte 177.
    for (std::size_t left = 640 * 480; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 129);
        // The shortest run is two pixels, so a single one left over has to be a literal chunk.
        if (n == 1) {
            big.insert(big.end(), {0, 9, 9, 9, 255});
        } else {
            big.insert(big.end(), {static_cast<std::uint8_t>(n - 2 + 128), 9, 9, 9, 255});
        }
        left -= n;
    }
    auto frame = decode_frame(640, 480, big, nullptr);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, fill(640 * 480, {9, 9, 9, 255}));
}

TEST(DecodeFrame, PalettedTable) {
    const Bytes one = palette({{1, 2, 3}});
    const Bytes two = palette({{1, 2, 3}, {7, 8, 9}});
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<Pixels> want;
    };
    // The frame is 3 × 2, so a palette must be followed by exactly six index bytes; five or seven
    // are refused. Palette colours have three bytes and come out with a fourth of 255. In "palette
    // cut short" the leading 1 promises two colours, six bytes, but only three follow.
    const Case cases[] = {
        {"one colour fills", with_encoding(2, raw_deflate(cat({one, Bytes(6, 0)}))), fill(6, {1, 2, 3, 255})},
        {"index past the palette", with_encoding(2, raw_deflate(cat({one, {0, 0, 1, 0, 0, 0}}))), std::nullopt},
        {"two colours", with_encoding(2, raw_deflate(cat({two, {0, 1, 0, 1, 0, 1}}))),
         Pixels{1, 2, 3, 255, 7, 8, 9, 255, 1, 2, 3, 255, 7, 8, 9, 255, 1, 2, 3, 255, 7, 8, 9, 255}},
        {"one index short", with_encoding(2, raw_deflate(cat({one, Bytes(5, 0)}))), std::nullopt},
        {"one byte too many", with_encoding(2, raw_deflate(cat({one, Bytes(7, 0)}))), std::nullopt},
        {"palette cut short", with_encoding(2, raw_deflate({1, 1, 2, 3})), std::nullopt},
        {"not deflate", {2, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        {"deflate stream cut short", [&] {
             Bytes z = raw_deflate(cat({one, Bytes(6, 0)}));
             // Without its last byte the stream never reaches a proper end, which must be refused.
             z.pop_back();
             return with_encoding(2, z);
         }(), std::nullopt},
        {"a bomb stops at the limit", with_encoding(2, raw_deflate(cat({one, Bytes(1'000'000, 0)}))), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_frame(3, 2, c.payload, nullptr), c.want) << c.name;
}

TEST(DecodeFrame, ChangedRectanglesTable) {
    const Pixels previous = fill(12, {0, 0, 0, 255}); // 4 × 3
    const Bytes red = palette({{255, 0, 0}});
    // k is the number of rectangles less one, written before them. It is passed separately from
    // the list so that a case can announce a different number than it holds.
    auto enc3 = [](std::uint8_t k, std::initializer_list<Bytes> rects) {
        return with_encoding(3, raw_deflate(cat({Bytes{k}, cat(rects)})));
    };
    // Only the first byte of each pixel differs between opaque black and opaque red. Pixel (2, 1)
    // starts at byte (1 * 4 + 2) * 4 = 24; the others start at 28, 40 and 44.
    Pixels changed = previous;
    for (std::size_t y = 1; y < 3; ++y)
        for (std::size_t x = 2; x < 4; ++x)
            changed[(y * 4 + x) * 4] = 255;
    struct Case {
        const char* name;
        Bytes payload;
        const Pixels* previous;
        std::optional<Pixels> want;
    };
    const Pixels wrong_size = fill(6, {0, 0, 0, 255});
    // Each refused case breaks one rule of the accepted first one. On the 4 × 3 frame, x 3 plus
    // width 2 ends at 5, and y 2 plus height 2 ends at 4. Areas 12 and 1 add up to 13 of 12
    // pixels, though each rectangle fits alone. The cut header has six of its eight bytes.
    const Case cases[] = {
        {"one rectangle", enc3(0, {rect(2, 1, 2, 2, red, 0)}), &previous, changed},
        {"no previous frame", enc3(0, {rect(2, 1, 2, 2, red, 0)}), nullptr, std::nullopt},
        {"previous of another size", enc3(0, {rect(2, 1, 2, 2, red, 0)}), &wrong_size, std::nullopt},
        {"zero width", enc3(0, {rect(2, 1, 0, 2, red, 0)}), &previous, std::nullopt},
        {"zero height", enc3(0, {rect(2, 1, 2, 0, red, 0)}), &previous, std::nullopt},
        {"past the right edge", enc3(0, {rect(3, 1, 2, 2, red, 0)}), &previous, std::nullopt},
        {"past the bottom", enc3(0, {rect(0, 2, 1, 2, red, 0)}), &previous, std::nullopt},
        {"64 rectangles announced", enc3(64, {rect(0, 0, 1, 1, red, 0)}), &previous, std::nullopt},
        {"areas add up past the frame", enc3(1, {rect(0, 0, 4, 3, red, 0), rect(0, 0, 1, 1, red, 0)}), &previous,
         std::nullopt},
        {"a rectangle missing", enc3(1, {rect(2, 1, 2, 2, red, 0)}), &previous, std::nullopt},
        {"a byte left over", enc3(0, {rect(2, 1, 2, 2, red, 0), Bytes{0}}), &previous, std::nullopt},
        {"index past the palette", enc3(0, {rect(2, 1, 2, 2, red, 1)}), &previous, std::nullopt},
        {"header cut short", enc3(0, {Bytes{0, 0, 0, 0, 0, 1}}), &previous, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_frame(4, 3, c.payload, c.previous), c.want) << c.name;
}

// Seeded random payloads, structured and broken: the decoder never crashes,
// answers a frame of exactly W × H × 4 bytes or nothing, and allocates no more
// than one frame and zlib's state.
TEST(DecodeFrame, RandomInputsStayBounded) {
    // The fixed seed lets the input number in a failure message be replayed. Adding or removing a
    // draw changes the inputs after it.
    std::mt19937_64 rng(20240611);
    // n must not be zero, as the remainder would divide by it.
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto random_bytes = [&](std::size_t n) {
        Bytes out(n);
        for (auto& b : out)
            b = static_cast<std::uint8_t>(rng());
        return out;
    };
    // Inflated bodies that are nearly valid for small sizes, compressed once.
    std::vector<Bytes> pool;
    for (int i = 0; i < 600; ++i) {
        const std::size_t w = 1 + below(16), h = 1 + below(16);
        const std::uint8_t p = static_cast<std::uint8_t>(below(8));
        Bytes body;
        if (i % 2 == 0) {
            body = cat({Bytes{p}, random_bytes((std::size_t{p} + 1) * 3)});
            // Gives one index too few, the right number or one too many. w * h is at least 1, so
            // the sum cannot wrap. Indices run from 0 to p + 1, and p + 1 is just past the
            // palette.
            for (std::size_t k = 0; k < w * h + below(3) - 1; ++k)
                body.push_back(static_cast<std::uint8_t>(below(p + 2u)));
            pool.push_back(with_encoding(2, raw_deflate(body)));
        } else {
            const std::size_t n = 1 + below(3);
            body.push_back(static_cast<std::uint8_t>(n - 1));
            for (std::size_t r = 0; r < n; ++r) {
                const auto x = static_cast<std::uint16_t>(below(w)), y = static_cast<std::uint16_t>(below(h));
                // Width and height may be zero but never cross the edge of the w × h frame the
                // body was made for.
                const auto rw = static_cast<std::uint16_t>(below(w - x + 1)),
                           rh = static_cast<std::uint16_t>(below(h - y + 1));
                body = cat(
                    {body, rect(x, y, rw, rh, palette({{1, 2, 3}, {4, 5, 6}}), static_cast<std::uint8_t>(below(3)))});
            }
            pool.push_back(with_encoding(3, raw_deflate(body)));
        }
    }
    // Read as encoding 2, the zeros are one black colour and 999,996 indices, more than the
    // largest frame of 307,200 pixels takes.
    pool.push_back(with_encoding(2, raw_deflate(Bytes(1'000'000, 0))));
    pool.push_back(with_encoding(3, raw_deflate(Bytes(1'000'000, 0))));

    std::size_t decoded = 0;
    // Kept between rounds and resized in only about half of them, so it often has the wrong size
    // for the current frame.
    Pixels previous;
    for (int i = 0; i < 100'000; ++i) {
        const bool large = below(1000) == 0;
        const auto w = static_cast<std::uint32_t>(large ? 1 + below(640) : 1 + below(16));
        const auto h = static_cast<std::uint32_t>(large ? 1 + below(480) : 1 + below(16));
        Bytes payload;
        switch (below(4)) {
        case 0:
            payload = random_bytes(below(64));
            break;
        case 1: { // run-length chunks covering the frame, some damaged
            payload = {1};
            for (std::size_t left = std::size_t{w} * h; left > 0;) {
                const std::size_t n = std::min<std::size_t>(left, 1 + below(129));
                const bool run = n >= 2 && below(2) == 0;
                // A literal chunk holds at most 128 pixels, since its byte must stay below 128. If
                // n is 129 and no run is chosen, 128 pixels are written and left falls by 128, not
                // 129.
                payload.push_back(static_cast<std::uint8_t>(run ? n - 2 + 128 : std::min<std::size_t>(n, 128) - 1));
                const Bytes px = random_bytes(run ? 4 : 4 * std::min<std::size_t>(n, 128));
                payload.insert(payload.end(), px.begin(), px.end());
                left -= run ? n : std::min<std::size_t>(n, 128);
            }
            if (below(8) == 0) payload[below(payload.size())] = static_cast<std::uint8_t>(rng());
            if (below(8) == 0) payload.resize(below(payload.size() + 1));
            break;
        }
        default: { // a pool payload, sometimes damaged
            payload = pool[below(pool.size())];
            // Damage comes before the cut, because the cut can leave the payload empty and
            // below(0) is not allowed.
            if (below(3) == 0) payload[below(payload.size())] ^= static_cast<std::uint8_t>(1 + below(255));
            if (below(4) == 0) payload.resize(below(payload.size() + 1));
            break;
        }
        }
        if (below(2) == 0) previous.assign(std::size_t{w} * h * 4, 7);
        const std::size_t frame = std::size_t{w} * h * 4;
        // Counting covers the decode alone; building the payload and the previous frame would
        // otherwise add to the total.
        allocated = 0;
        counting = true;
        auto pixels = decode_frame(w, h, payload, below(4) == 0 ? nullptr : &previous);
        counting = false;
        // For a 16 × 16 frame the limit is 1024 + 65,536 bytes, whatever size the compressed body
        // inflates to.
        ASSERT_LE(allocated, frame + 64 * 1024) << "input " << i << ", " << w << "×" << h;
        if (pixels) {
            ASSERT_EQ(pixels->size(), frame) << "input " << i;
            ++decoded;
        }
    }
    // The loop reaches the decoding paths, not only the early rejections.
    EXPECT_GT(decoded, 1000u);
}

} // namespace
} // namespace tallowin::framebuffer
