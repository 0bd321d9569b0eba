/*
 * Opens libcurl at run time and fills a table of its function pointers. load_curl keeps one shared
 * table in a function-local static: its first call opens the library and runs global_init, and the
 * outcome, good or bad, stays for the life of the process. curl_api hands out that same table by
 * reference to code that can rely on an earlier success.
 */
#include "halvane/curl_api.hpp"

#include <cstdlib>

namespace halvane::http {

std::expected<CurlApi, std::string> open_curl(std::string_view library) {
    auto opened = base::SharedLibrary::open(library);
    if (!opened) return std::unexpected("Web requests cannot be made: " + opened.error().message);
    CurlApi c{std::move(*opened)};
    // Refers to the member of c, since `opened` has already been moved from.
    const base::SharedLibrary& lib = c.library;
    auto bound = base::all_bound({
        lib.bind(c.global_init, "curl_global_init"),
        lib.bind(c.easy_init, "curl_easy_init"),
        lib.bind(c.easy_cleanup, "curl_easy_cleanup"),
        lib.bind(c.easy_setopt, "curl_easy_setopt"),
        lib.bind(c.easy_getinfo, "curl_easy_getinfo"),
        lib.bind(c.easy_perform, "curl_easy_perform"),
        lib.bind(c.easy_pause, "curl_easy_pause"),
        lib.bind(c.easy_strerror, "curl_easy_strerror"),
        lib.bind(c.slist_append, "curl_slist_append"),
        lib.bind(c.slist_free_all, "curl_slist_free_all"),
        lib.bind(c.multi_init, "curl_multi_init"),
        lib.bind(c.multi_cleanup, "curl_multi_cleanup"),
        lib.bind(c.multi_add_handle, "curl_multi_add_handle"),
        lib.bind(c.multi_remove_handle, "curl_multi_remove_handle"),
        lib.bind(c.multi_perform, "curl_multi_perform"),
        lib.bind(c.multi_poll, "curl_multi_poll"),
        lib.bind(c.multi_wakeup, "curl_multi_wakeup"),
        lib.bind(c.multi_info_read, "curl_multi_info_read"),
        lib.bind(c.getdate, "curl_getdate"),
    });
    // One function that cannot be bound fails the whole table, so a caller need not test single
    // pointers for null.
    if (!bound) return std::unexpected("Web requests cannot be made: " + bound.error().message);
    return c;
}

std::expected<const CurlApi*, std::string> load_curl() {
    // Opened once; curl_global_init is not thread-safe, and the magic static
    // runs it exactly once.
    static const std::expected<CurlApi, std::string> loaded = [] {
        auto c = open_curl(TALLOWIN_CURL_SONAME);
        if (!c) return c;
        // The table is handed out only after this call succeeds; easy_strerror is already bound by
        // then and can word the failure.
        if (const CURLcode init = c->global_init(CURL_GLOBAL_DEFAULT); init != CURLE_OK)
            return std::expected<CurlApi, std::string>(
                std::unexpect,
                std::string("Web requests cannot be made: libcurl could not start: ") + c->easy_strerror(init) + ".");
        return c;
    }();
    if (!loaded) return std::unexpected(loaded.error());
    // Points into the static, so the pointer stays valid after the call.
    return &*loaded;
}

const CurlApi& curl_api() {
    auto loaded = load_curl();
    if (!loaded) std::abort(); // a transfer without a client: a fault in this library
    return **loaded;
}

} // namespace halvane::http
