/*
 * Opens the JPEG, TIFF, GIF and WebP libraries at run time and collects their functions in one
 * table per codec, so a missing library becomes an error to report and not a program that cannot
 * start. The open_ functions load a named library afresh on each call through open_codec(), which
 * binds the whole table or fails. The _codec functions call them once per process with the library
 * name set at build time, keep the result, and hand out a pointer to it through cached().
 */
#include "platform/image_codecs.hpp"

#include <string>

namespace tallowin::platform {
namespace {

// Puts the codec's name before the loader's own message, so the reader learns which image format
// is affected as well as the cause.
base::Error unavailable(std::string_view codec, const base::Error& why) {
    return base::Error("The " + std::string(codec) + " codec is unavailable: " + why.message);
}

// Opens the library and runs `bind_all` over it; the first failure is the answer.
template <class Api, class Bind>
base::Result<Api> open_codec(std::string_view codec, std::string_view library, Bind bind_all) {
    auto opened = base::SharedLibrary::open(library);
    if (!opened) return std::unexpected(unavailable(codec, opened.error()));
    // The library moves into the table before anything is bound, so the function pointers travel
    // with the library they point into and must not be used after the table is gone.
    Api api{std::move(*opened)};
    // A table is returned only when its binding succeeded, so callers need not check single
    // pointers for null. One absent function makes the whole codec unavailable, for reading and
    // writing alike.
    if (auto bound = bind_all(api.library, api); !bound) return std::unexpected(unavailable(codec, bound.error()));
    return api;
}

// The pointer leads into `loaded` itself, so the argument must outlive every use of it: pass a
// static, not a temporary. A failure is copied out, leaving the kept error for the next caller.
template <class Api> base::Result<const Api*> cached(const base::Result<Api>& loaded) {
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

} // namespace

// jpeg_CreateDecompress and jpeg_CreateCompress are the real symbols behind the lower-case macros
// of jpeglib.h. Those macros add the library version and struct size, which callers through this
// table must pass themselves.
base::Result<JpegApi> open_jpeg(std::string_view library) {
    return open_codec<JpegApi>("JPEG", library, [](const base::SharedLibrary& lib, JpegApi& a) {
        return base::all_bound({
            lib.bind(a.std_error, "jpeg_std_error"),
            lib.bind(a.create_decompress, "jpeg_CreateDecompress"),
            lib.bind(a.mem_src, "jpeg_mem_src"),
            lib.bind(a.read_header, "jpeg_read_header"),
            lib.bind(a.calc_output_dimensions, "jpeg_calc_output_dimensions"),
            lib.bind(a.start_decompress, "jpeg_start_decompress"),
            lib.bind(a.read_scanlines, "jpeg_read_scanlines"),
            lib.bind(a.finish_decompress, "jpeg_finish_decompress"),
            lib.bind(a.destroy_decompress, "jpeg_destroy_decompress"),
            lib.bind(a.create_compress, "jpeg_CreateCompress"),
            lib.bind(a.stdio_dest, "jpeg_stdio_dest"),
            lib.bind(a.set_defaults, "jpeg_set_defaults"),
            lib.bind(a.set_quality, "jpeg_set_quality"),
            lib.bind(a.start_compress, "jpeg_start_compress"),
            lib.bind(a.write_scanlines, "jpeg_write_scanlines"),
            lib.bind(a.finish_compress, "jpeg_finish_compress"),
            lib.bind(a.destroy_compress, "jpeg_destroy_compress"),
        });
    });
}

// The options functions are required along with the rest: they carry the error and warning
// handlers and the allocation limit for one open file, where the older handlers are global to the
// process. A libtiff without them fails to load here, even for a caller that only writes.
base::Result<TiffApi> open_tiff(std::string_view library) {
    return open_codec<TiffApi>("TIFF", library, [](const base::SharedLibrary& lib, TiffApi& a) {
        return base::all_bound({
            lib.bind(a.open_options_alloc, "TIFFOpenOptionsAlloc"),
            lib.bind(a.open_options_free, "TIFFOpenOptionsFree"),
            lib.bind(a.open_options_set_error_handler, "TIFFOpenOptionsSetErrorHandlerExtR"),
            lib.bind(a.open_options_set_warning_handler, "TIFFOpenOptionsSetWarningHandlerExtR"),
            lib.bind(a.open_options_set_max_single_mem_alloc, "TIFFOpenOptionsSetMaxSingleMemAlloc"),
            lib.bind(a.client_open, "TIFFClientOpenExt"),
            lib.bind(a.open, "TIFFOpen"),
            lib.bind(a.close, "TIFFClose"),
            lib.bind(a.rgba_image_ok, "TIFFRGBAImageOK"),
            lib.bind(a.rgba_image_begin, "TIFFRGBAImageBegin"),
            lib.bind(a.rgba_image_get, "TIFFRGBAImageGet"),
            lib.bind(a.rgba_image_end, "TIFFRGBAImageEnd"),
            lib.bind(a.set_field, "TIFFSetField"),
            lib.bind(a.default_strip_size, "TIFFDefaultStripSize"),
            lib.bind(a.write_scanline, "TIFFWriteScanline"),
        });
    });
}

// The DGif functions read and the EGif functions write; the colour map and quantizing functions
// come from the same library, so it must export them too.
base::Result<GifApi> open_gif(std::string_view library) {
    return open_codec<GifApi>("GIF", library, [](const base::SharedLibrary& lib, GifApi& a) {
        return base::all_bound({
            lib.bind(a.error_string, "GifErrorString"),
            lib.bind(a.open_read, "DGifOpen"),
            lib.bind(a.close_read, "DGifCloseFile"),
            lib.bind(a.get_record_type, "DGifGetRecordType"),
            lib.bind(a.get_extension, "DGifGetExtension"),
            lib.bind(a.get_extension_next, "DGifGetExtensionNext"),
            lib.bind(a.get_image_desc, "DGifGetImageDesc"),
            lib.bind(a.get_line, "DGifGetLine"),
            lib.bind(a.open_write, "EGifOpenFileName"),
            lib.bind(a.put_screen_desc, "EGifPutScreenDesc"),
            lib.bind(a.put_image_desc, "EGifPutImageDesc"),
            lib.bind(a.put_line, "EGifPutLine"),
            lib.bind(a.close_write, "EGifCloseFile"),
            lib.bind(a.make_map_object, "GifMakeMapObject"),
            lib.bind(a.free_map_object, "GifFreeMapObject"),
            lib.bind(a.quantize_buffer, "GifQuantizeBuffer"),
        });
    });
}

// The two names ending in Internal are what the library exports; the public WebPInitDecoderConfig
// and WebPGetFeatures are inline wrappers in its headers that add the ABI version. Callers through
// this table have to pass that version.
base::Result<WebpApi> open_webp(std::string_view library) {
    return open_codec<WebpApi>("WebP", library, [](const base::SharedLibrary& lib, WebpApi& a) {
        return base::all_bound({
            lib.bind(a.init_decoder_config, "WebPInitDecoderConfigInternal"),
            lib.bind(a.get_features, "WebPGetFeaturesInternal"),
            lib.bind(a.decode, "WebPDecode"),
            lib.bind(a.free_dec_buffer, "WebPFreeDecBuffer"),
            lib.bind(a.encode_lossless_rgba, "WebPEncodeLosslessRGBA"),
            lib.bind(a.free, "WebPFree"),
        });
    });
}

// The static is initialized on the first call, and the language makes other threads wait for it,
// so the library is loaded once. A failure is kept as well: installing the library later has no
// effect until the program restarts.
base::Result<const JpegApi*> jpeg_codec() {
    static const auto loaded = open_jpeg(TALLOWIN_JPEG_SONAME);
    return cached(loaded);
}

base::Result<const TiffApi*> tiff_codec() {
    static const auto loaded = open_tiff(TALLOWIN_TIFF_SONAME);
    return cached(loaded);
}

base::Result<const GifApi*> gif_codec() {
    static const auto loaded = open_gif(TALLOWIN_GIF_SONAME);
    return cached(loaded);
}

// Each codec has a static of its own, so asking for WebP loads none of the others, and one that
// fails leaves the rest usable.
base::Result<const WebpApi*> webp_codec() {
    static const auto loaded = open_webp(TALLOWIN_WEBP_SONAME);
    return cached(loaded);
}

} // namespace tallowin::platform
