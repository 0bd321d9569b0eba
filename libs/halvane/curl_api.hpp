#pragma once
// libcurl, opened on the first request rather than linked: it and the TLS,
// HTTP/2, IDN, Kerberos and LDAP libraries it brings cost start-up time and
// memory in every session, and many sessions never make a web request.
//
// The table holds the functions the transport calls, with their own types
// from curl's header (curl_easy_setopt and curl_easy_getinfo stay variadic).

#include "base/shared_library.hpp"

#include <curl/curl.h>

#include <expected>
#include <string>
#include <string_view>

namespace halvane::http {

struct CurlApi {
    base::SharedLibrary library;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_pause) easy_pause = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_getdate) getdate = nullptr;
};

// Opens `library` as libcurl and finds every function of the table; the
// sentence saying why web requests cannot be made otherwise.
[[nodiscard]] std::expected<CurlApi, std::string> open_curl(std::string_view library);

// The system's libcurl, opened and set up (curl_global_init) by the first
// caller; later callers get the same table or the same sentence.
[[nodiscard]] std::expected<const CurlApi*, std::string> load_curl();

// The table of a load_curl() that succeeded: for code that only runs after one
// did (a transfer exists, so its client was created).
[[nodiscard]] const CurlApi& curl_api();

} // namespace halvane::http
