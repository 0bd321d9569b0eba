/*
 * Opens the JPEG, TIFF, GIF and WebP codecs from the system's shared libraries and checks both
 * outcomes. The `*_codec()` calls must succeed, and the GIF and WebP tables are also called
 * through once; the `open_*` calls get unsuitable library names and must explain the failure.
 */
#include "platform/image_codecs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallowin::platform {
namespace {

// Every table's functions are looked up when its codec is first used: a name
// the system library lacks would otherwise surface only then.
TEST(ImageCodecs, TheSystemLibrariesHaveEveryFunctionOfTheirTables) {
    auto jpeg = jpeg_codec();
    EXPECT_TRUE(jpeg) << jpeg.error().message;
    auto tiff = tiff_codec();
    EXPECT_TRUE(tiff) << tiff.error().message;
    auto gif = gif_codec();
    ASSERT_TRUE(gif) << gif.error().message;
    EXPECT_STREQ((*gif)->error_string(D_GIF_ERR_NOT_GIF_FILE), "Data is not in GIF format");
    auto webp = webp_codec();
    ASSERT_TRUE(webp) << webp.error().message;
    WebPDecoderConfig config;
    // WebP's init function refuses a caller whose major ABI version differs, so success means
    // header and loaded library agree.
    EXPECT_TRUE((*webp)->init_decoder_config(&config, WEBP_DECODER_ABI_VERSION));
}

TEST(ImageCodecs, ACodecThatCannotBeOpenedIsASentenceNamingTheFormat) {
    struct Case {
        std::string error;
        const char* said;
    };
    // A codec that opens after all gives empty text, which cannot start with the expected
    // sentence, so the case fails.
    const auto error_of = [](const auto& opened) { return opened ? std::string() : opened.error().message; };
    // `libz.so.1` loads but has no image functions, which separates a missing function from a
    // missing library. Only the start is compared, because the loader's own words follow.
    for (const Case& c : {
             Case{error_of(open_jpeg("libtallowin-absent.so.0")),
                  "The JPEG codec is unavailable: The library `libtallowin-absent.so.0` could not be loaded: "},
             Case{error_of(open_tiff("libz.so.1")),
                  "The TIFF codec is unavailable: The library `libz.so.1` has no function `TIFFOpenOptionsAlloc`."},
             Case{error_of(open_gif("libz.so.1")),
                  "The GIF codec is unavailable: The library `libz.so.1` has no function `GifErrorString`."},
             Case{error_of(open_webp("libz.so.1")),
                  "The WebP codec is unavailable: The library `libz.so.1` has no function "
                  "`WebPInitDecoderConfigInternal`."},
         })
        EXPECT_TRUE(c.error.starts_with(c.said)) << c.error;
}

} // namespace
} // namespace tallowin::platform
