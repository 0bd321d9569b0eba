#pragma once
// The picture codecs other than PNG (JPEG, TIFF, GIF, WebP), opened when a
// picture first needs one instead of linked: with libtiff's own compressors
// they are a dozen libraries that a session which never opens or saves such a
// picture should not load at start.
//
// Each table holds the functions the decoders and encoders call, with their
// own types from the libraries' headers. Macros and inline helpers of those
// headers that name a library function are spelled out at the call instead:
// jpeg_create_decompress is create_decompress(&info, JPEG_LIB_VERSION, sizeof
// info), WebPInitDecoderConfig is init_decoder_config(&config,
// WEBP_DECODER_ABI_VERSION).

#include "base/error.hpp"
#include "base/shared_library.hpp"

#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <string_view>

namespace tallowin::platform {

struct JpegApi {
    base::SharedLibrary library;
    decltype(&::jpeg_std_error) std_error = nullptr;
    decltype(&::jpeg_CreateDecompress) create_decompress = nullptr;
    decltype(&::jpeg_mem_src) mem_src = nullptr;
    decltype(&::jpeg_read_header) read_header = nullptr;
    decltype(&::jpeg_calc_output_dimensions) calc_output_dimensions = nullptr;
    decltype(&::jpeg_start_decompress) start_decompress = nullptr;
    decltype(&::jpeg_read_scanlines) read_scanlines = nullptr;
    decltype(&::jpeg_finish_decompress) finish_decompress = nullptr;
    decltype(&::jpeg_destroy_decompress) destroy_decompress = nullptr;
    decltype(&::jpeg_CreateCompress) create_compress = nullptr;
    decltype(&::jpeg_stdio_dest) stdio_dest = nullptr;
    decltype(&::jpeg_set_defaults) set_defaults = nullptr;
    decltype(&::jpeg_set_quality) set_quality = nullptr;
    decltype(&::jpeg_start_compress) start_compress = nullptr;
    decltype(&::jpeg_write_scanlines) write_scanlines = nullptr;
    decltype(&::jpeg_finish_compress) finish_compress = nullptr;
    decltype(&::jpeg_destroy_compress) destroy_compress = nullptr;
};

struct TiffApi {
    base::SharedLibrary library;
    decltype(&::TIFFOpenOptionsAlloc) open_options_alloc = nullptr;
    decltype(&::TIFFOpenOptionsFree) open_options_free = nullptr;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) open_options_set_error_handler = nullptr;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) open_options_set_warning_handler = nullptr;
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) open_options_set_max_single_mem_alloc = nullptr;
    decltype(&::TIFFClientOpenExt) client_open = nullptr;
    decltype(&::TIFFOpen) open = nullptr;
    decltype(&::TIFFClose) close = nullptr;
    decltype(&::TIFFRGBAImageOK) rgba_image_ok = nullptr;
    decltype(&::TIFFRGBAImageBegin) rgba_image_begin = nullptr;
    decltype(&::TIFFRGBAImageGet) rgba_image_get = nullptr;
    decltype(&::TIFFRGBAImageEnd) rgba_image_end = nullptr;
    decltype(&::TIFFSetField) set_field = nullptr;
    decltype(&::TIFFDefaultStripSize) default_strip_size = nullptr;
    decltype(&::TIFFWriteScanline) write_scanline = nullptr;
};

struct GifApi {
    base::SharedLibrary library;
    decltype(&::GifErrorString) error_string = nullptr;
    decltype(&::DGifOpen) open_read = nullptr;
    decltype(&::DGifCloseFile) close_read = nullptr;
    decltype(&::DGifGetRecordType) get_record_type = nullptr;
    decltype(&::DGifGetExtension) get_extension = nullptr;
    decltype(&::DGifGetExtensionNext) get_extension_next = nullptr;
    decltype(&::DGifGetImageDesc) get_image_desc = nullptr;
    decltype(&::DGifGetLine) get_line = nullptr;
    decltype(&::EGifOpenFileName) open_write = nullptr;
    decltype(&::EGifPutScreenDesc) put_screen_desc = nullptr;
    decltype(&::EGifPutImageDesc) put_image_desc = nullptr;
    decltype(&::EGifPutLine) put_line = nullptr;
    decltype(&::EGifCloseFile) close_write = nullptr;
    decltype(&::GifMakeMapObject) make_map_object = nullptr;
    decltype(&::GifFreeMapObject) free_map_object = nullptr;
    decltype(&::GifQuantizeBuffer) quantize_buffer = nullptr;
};

struct WebpApi {
    base::SharedLibrary library;
    decltype(&::WebPInitDecoderConfigInternal) init_decoder_config = nullptr;
    decltype(&::WebPGetFeaturesInternal) get_features = nullptr;
    decltype(&::WebPDecode) decode = nullptr;
    decltype(&::WebPFreeDecBuffer) free_dec_buffer = nullptr;
    decltype(&::WebPEncodeLosslessRGBA) encode_lossless_rgba = nullptr;
    decltype(&::WebPFree) free = nullptr;
};

// Each codec's table from `library`, or the sentence saying why that format
// cannot be read or written ("The JPEG codec is unavailable: …").
[[nodiscard]] base::Result<JpegApi> open_jpeg(std::string_view library);
[[nodiscard]] base::Result<TiffApi> open_tiff(std::string_view library);
[[nodiscard]] base::Result<GifApi> open_gif(std::string_view library);
[[nodiscard]] base::Result<WebpApi> open_webp(std::string_view library);

// The system's codec, opened by the first caller; later callers get the same
// table or the same sentence.
[[nodiscard]] base::Result<const JpegApi*> jpeg_codec();
[[nodiscard]] base::Result<const TiffApi*> tiff_codec();
[[nodiscard]] base::Result<const GifApi*> gif_codec();
[[nodiscard]] base::Result<const WebpApi*> webp_codec();

} // namespace tallowin::platform
