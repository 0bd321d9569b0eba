/*
 * Turns a console payload into a full frame of RGBA pixels, or nothing. The first byte picks the
 * encoding and the rest goes to its decoder; the two compressed encodings pull bytes through an
 * `Inflater`, from which a `Palette` reads its colours and then paints indices as pixels. A broken
 * or short payload drops the half-built picture, so the caller gets a complete frame or none.
 * `previous` is copied, not changed.
 */
#include "pty/framebuffer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace tallowin::framebuffer {
namespace {

// zlib's state goes through operator new like everything else we allocate.
voidpf z_alloc(voidpf, uInt items, uInt size) {
    // zlib expects null on failure and an exception must not cross its C code, hence `nothrow`;
    // the widening keeps the product from wrapping at 32 bits.
    return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}
void z_free(voidpf, voidpf p) { ::operator delete(p); }

// Raw DEFLATE inflated through a fixed window, so a payload never costs more
// memory than zlib's own state, however far it claims to inflate.
class Inflater {
  public:
    Inflater(std::span<const std::uint8_t> input, std::size_t limit) : limit_(limit) {
        zs_.zalloc = z_alloc;
        zs_.zfree = z_free;
        zs_.opaque = nullptr;
        zs_.next_in = const_cast<Bytef*>(input.data());
        zs_.avail_in = static_cast<uInt>(input.size());
        // Negative window bits select raw DEFLATE, with no zlib header or checksum.
        failed_ = inflateInit2(&zs_, -MAX_WBITS) != Z_OK;
        // Kept apart from `failed_`, which a broken stream also sets later: zlib's state must
        // still be released then.
        live_ = !failed_;
    }
    ~Inflater() {
        if (live_) inflateEnd(&zs_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Up to `max` inflated bytes (at least one), or an empty span when the
    // stream ended, broke or passed the limit.
    std::span<const std::uint8_t> next(std::size_t max) {
        // The span returned points into `window_`, so it holds only until a later call refills the
        // window.
        if (pos_ == len_ && !fill()) return {};
        const std::size_t n = std::min(max, len_ - pos_);
        auto out = std::span<const std::uint8_t>(window_.data() + pos_, n);
        pos_ += n;
        return out;
    }

    bool read(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            auto got = next(n);
            if (got.empty()) return false;
            std::memcpy(out, got.data(), got.size());
            out += got.size();
            n -= got.size();
        }
        return true;
    }

    // True when the stream ended cleanly with every inflated byte read.
    bool at_end() { return pos_ == len_ && !fill() && ended_ && !failed_; }

  private:
    // Runs only once the window is used up. `inflate` may take input and give no byte yet, so the
    // loop goes on until there is one or the stream ends or fails. The bytes that arrive with the
    // stream's end are still handed out.
    bool fill() {
        if (failed_ || ended_) return false;
        pos_ = len_ = 0;
        zs_.next_out = window_.data();
        zs_.avail_out = static_cast<uInt>(window_.size());
        while (zs_.avail_out == window_.size()) {
            const int r = inflate(&zs_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // Z_BUF_ERROR here means the input ran out before the stream's end.
            if (r != Z_OK) {
                failed_ = true;
                return false;
            }
        }
        len_ = window_.size() - zs_.avail_out;
        produced_ += len_;
        if (produced_ > limit_) {
            failed_ = true;
            return false;
        }
        return len_ > 0;
    }

    z_stream zs_{};
    std::array<std::uint8_t, 16384> window_{};
    std::size_t pos_ = 0, len_ = 0;
    std::size_t produced_ = 0;
    std::size_t limit_;
    bool live_ = false, failed_ = false, ended_ = false;
};

// `last` is the highest index, so 0 means one colour (3 bytes) and 255 means 256 (768 bytes). When
// a palette is read again, old colours stay beyond the new `last`, but `paint` refuses their
// indices.
struct Palette {
    std::uint8_t last = 0;
    std::array<std::uint8_t, 256 * 3> rgb{};

    bool read(Inflater& in) { return in.read(&last, 1) && in.read(rgb.data(), (std::size_t{last} + 1) * 3); }
    // Writes `count` pixels of indices to `out`; false at an index past the palette.
    bool paint(Inflater& in, std::uint8_t* out, std::size_t count) const {
        while (count > 0) {
            auto indices = in.next(count);
            if (indices.empty()) return false;
            for (std::uint8_t i : indices) {
                if (i > last) return false;
                std::memcpy(out, &rgb[std::size_t{i} * 3], 3);
                out[3] = 255;
                out += 4;
            }
            count -= indices.size();
        }
        return true;
    }
};

// A control byte below 128 precedes that many plus one literal pixels: 2 is followed by 12 bytes
// for 3 pixels. From 128 on it is a run of one repeated pixel: 130 gives 4 pixels from 4 bytes.
std::optional<Pixels> run_length(std::size_t frame_bytes, std::span<const std::uint8_t> in) {
    Pixels out(frame_bytes);
    std::size_t at = 0, written = 0;
    while (written < frame_bytes) {
        if (at >= in.size()) return std::nullopt;
        const std::uint8_t c = in[at++];
        const bool run = c >= 128;
        const std::size_t pixels = run ? std::size_t{c} - 128 + 2 : std::size_t{c} + 1;
        const std::size_t need = run ? 4 : 4 * pixels;
        // Neither subtraction can wrap, as `at` and `written` never pass their ends; this check is
        // what keeps that true for the next round.
        if (in.size() - at < need || frame_bytes - written < 4 * pixels) return std::nullopt;
        if (run) {
            for (std::size_t i = 0; i < pixels; ++i)
                std::memcpy(&out[written + 4 * i], &in[at], 4);
        } else {
            std::memcpy(&out[written], &in[at], need);
        }
        at += need;
        written += 4 * pixels;
    }
    return out;
}

std::optional<Pixels> paletted(std::size_t w, std::size_t h, std::span<const std::uint8_t> in) {
    // One index per pixel, plus the largest palette: 1 + 256 * 3 = 769 bytes.
    Inflater z(in, w * h + 769);
    Palette palette;
    if (!palette.read(z)) return std::nullopt;
    Pixels out(w * h * 4);
    // Inflated bytes left after the last pixel make the frame invalid too.
    if (!palette.paint(z, out.data(), w * h) || !z.at_end()) return std::nullopt;
    return out;
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::optional<Pixels> rectangles(std::size_t w, std::size_t h, std::span<const std::uint8_t> in,
                                 const Pixels& previous) {
    // At most 64 rectangles, each with 8 bytes of header and up to 769 of palette: 1 + 64 * 777 =
    // 49,729, besides the indices.
    Inflater z(in, w * h + 49'729);
    std::uint8_t k = 0;
    if (!z.read(&k, 1) || k >= 64) return std::nullopt;
    Pixels out(previous);
    std::size_t area = 0;
    Palette palette;
    for (std::size_t r = 0; r <= k; ++r) {
        std::uint8_t head[8];
        if (!z.read(head, sizeof head)) return std::nullopt;
        const std::size_t x = be16(head), y = be16(head + 2), rw = be16(head + 4), rh = be16(head + 6);
        if (rw == 0 || rh == 0 || x + rw > w || y + rh > h) return std::nullopt;
        // Rectangles may overlap, but their areas together may not exceed one frame, which bounds
        // the painting and agrees with the inflate limit.
        area += rw * rh;
        if (area > w * h || !palette.read(z)) return std::nullopt;
        // A rectangle's rows lie `w` pixels apart in the frame, so each is painted by itself: with
        // `w` 640, a row at x 5, y 2 starts at byte (2 * 640 + 5) * 4 = 5140.
        for (std::size_t line = 0; line < rh; ++line)
            if (!palette.paint(z, &out[((y + line) * w + x) * 4], rw)) return std::nullopt;
    }
    if (!z.at_end()) return std::nullopt;
    return out;
}

} // namespace

std::optional<Pixels> decode_frame(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> payload,
                                   const Pixels* previous) {
    if (width == 0 || width > kMaxWidth || height == 0 || height > kMaxHeight || payload.empty()) return std::nullopt;
    const std::size_t w = width, h = height;
    const auto rest = payload.subspan(1);
    switch (payload[0]) {
    case 1:
        return run_length(w * h * 4, rest);
    case 2:
        return paletted(w, h, rest);
    case 3:
        // Rectangles are checked against `w` and `h` only, so a base of another size would let
        // them write outside the copy.
        if (!previous || previous->size() != w * h * 4) return std::nullopt;
        return rectangles(w, h, rest, *previous);
    default:
        return std::nullopt;
    }
}

} // namespace tallowin::framebuffer
