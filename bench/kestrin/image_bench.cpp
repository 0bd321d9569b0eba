// A kestrin's picture decode against the libraries' own plain decode of the
// same 4000 × 4000 file in the same run (aim: at most 1.2×; the loader's
// rules, header read and thread hand-over add little):
// - PNG: an asset through the image loader against libpng's simplified read;
// - JPEG: the same against libjpeg's scanline read;
// - what the kestrin's own thread spends on two such loads (all the pixel
//   budget holds) (the requests and
//   the drains that find nothing yet), beside one decode: decoding stays on
//   the loader threads, so this stays in microseconds.

#include "bench_helpers.hpp"
#include "kestrin/picture_decoder.hpp"
#include "kestrin-runtime/images/loader.hpp"

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
// At four bytes a pixel one decoded picture takes 4000 × 4000 × 4 = 64,000,000 bytes.
constexpr std::uint32_t kSide = 4000;

// Builds an opaque test picture whose channels wrap every 256 steps. For x = 300, y = 5 the pixel
// starts at byte (5 × 4000 + 300) × 4 = 81,200 and holds 44, 5, 41, 255. Having no randomness, it
// gives both encoders the same input on every run.
Bytes pattern() {
    Bytes rgba(std::size_t(kSide) * kSide * 4);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            std::uint8_t* p = rgba.data() + (std::size_t(y) * kSide + x) * 4;
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x ^ y), p[3] = 255;
        }
    return rgba;
}

// Calls the writer twice: with a null buffer it only works out the size needed, then it writes
// into a buffer of that size. The second call sets size to the bytes really written, hence the
// resize. A row stride of 0 means tightly packed rows.
Bytes encode_png(const Bytes& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Feeds the four-byte rows straight in through libjpeg-turbo's RGBA input; the alpha byte is not
// stored in the JPEG. With the standard error manager a fatal libjpeg error ends the process, so
// there is no error path here.
Bytes encode_jpeg(const Bytes& rgba) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = info.image_height = kSide;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    // Derives its defaults from in_color_space, so the colour space must be set before it, and the
    // quality after it or it would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < kSide) {
        // The cast only satisfies the non-const row type; the compressor reads the row and leaves
        // it alone. next_scanline is advanced by the write below, which is what ends the loop.
        JSAMPROW row = const_cast<std::uint8_t*>(rgba.data() + std::size_t(info.next_scanline) * kSide * 4);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // out and size are final only once compression has finished, as the library may swap the
    // buffer while it grows. The library allocates that buffer with malloc and leaves it to the
    // caller, so it is copied here and freed below.
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

void plain_png(const Bytes& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    // Reading the header fills in the file's own format, so the wanted one is set afterwards, and
    // before PNG_IMAGE_SIZE, which computes from it.
    image.format = PNG_FORMAT_RGBA;
    Bytes rgba(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
}

void plain_jpeg(const Bytes& file) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    // Reading the header picks a default output colour space, so this must follow it and come
    // before the decompressor starts. The output width and height used for the buffer are valid
    // only after that start.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    Bytes rgba(std::size_t(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rgba.data() + std::size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

// One load through a fresh loader, from the request to the drained event.
void kestrin_load(const std::shared_ptr<kestrin_runtime::AssetMap>& files) {
    // A new loader for each run puts its construction and teardown inside the measured time. The
    // name after "asset:" is the key under which compare stored the file.
    kestrin_runtime::ImageLoader loader(kestrin_runtime::BundleAssets{kestrin_runtime::BundleAssets::Files{files}},
                                        {}, nullptr, tallowin::kestrin::picture_decoder());
    if (loader.request("asset:p") != 1) std::exit(1);
    while (true) {
        auto events = loader.drain_results();
        if (!events.empty()) {
            // A failed load ends the program, so a quick failure can't pass for a fast decode.
            if (!events[0].ok) {
                fmt::print(stderr, "the picture didn't load: {}\n", events[0].text);
                std::exit(1);
            }
            return;
        }
        std::this_thread::yield();
    }
}

// The file is copied into the asset map before the clock starts, so that copy is not charged to
// the load. A load of 60 ms against a plain decode of 50 ms prints a ratio of 1.20, just within
// the aim.
void compare(const char* name, const Bytes& file, void (*plain)(const Bytes&)) {
    auto files = std::make_shared<kestrin_runtime::AssetMap>();
    (*files)["p"] = std::make_shared<const Bytes>(file);
    const double ours = kestrin_bench::best_ms(5, [&] { kestrin_load(files); });
    const double yardstick = kestrin_bench::best_ms(5, [&] { plain(file); });
    fmt::print("{} {}×{}: kestrin load {:.1f} ms, plain decode {:.1f} ms, ratio {:.2f} (aim ≤ 1.2)\n", name, kSide,
               kSide, ours, yardstick, ours / yardstick);
}

void kestrin_thread_share(const Bytes& file) {
    auto files = std::make_shared<kestrin_runtime::AssetMap>();
    (*files)["p"] = std::make_shared<const Bytes>(file);
    kestrin_runtime::ImageLoader loader(kestrin_runtime::BundleAssets{kestrin_runtime::BundleAssets::Files{files}},
                                        {}, nullptr, tallowin::kestrin::picture_decoder());
    // With a count of 1 this serves as a plain stopwatch around both requests. The drains' times
    // are added to the same total further down.
    double on_thread_ms = kestrin_bench::best_ms(1, [&] {
        for (int i = 0; i < 2; ++i)
            (void)loader.request("asset:p");
    });
    std::size_t done = 0;
    int polls = 0;
    // Spans the polling and its sleeps until two events have arrived; the requests were made
    // before it began.
    const double whole_ms = kestrin_bench::best_ms(1, [&] {
        while (done < 2) {
            // Only the drain is timed here. The sleep below stays outside, so waiting shows up in
            // whole_ms but not in the thread's own share.
            const double poll = kestrin_bench::best_ms(1, [&] { done += loader.drain_results().size(); });
            on_thread_ms += poll;
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    fmt::print("2 PNG loads at once: {:.1f} us on the kestrin's thread over {} polls, {:.1f} ms until all arrived, "
               "ratio {:.5f}\n",
               on_thread_ms * 1000, polls, whole_ms, on_thread_ms / whole_ms);
}

} // namespace

// png is kept in a variable because it is used twice. compare goes first and exits if that picture
// can't be loaded, so the thread-share run starts from a file known to decode.
int main() {
    const Bytes rgba = pattern();
    const Bytes png = encode_png(rgba);
    compare("PNG", png, plain_png);
    compare("JPEG", encode_jpeg(rgba), plain_jpeg);
    kestrin_thread_share(png);
}
