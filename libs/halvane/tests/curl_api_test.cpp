/*
 * Checks the table of libcurl functions that is filled at run time from a shared library.
 * `load_curl` opens the system's library, `open_curl` a named one, and both give either a table or
 * a sentence explaining the failure.
 */
#include "halvane/curl_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlApi, TheSystemLibraryHasEveryFunctionOfTheTable) {
    auto curl = halvane::http::load_curl();
    ASSERT_TRUE(curl) << curl.error();
    EXPECT_STREQ((*curl)->easy_strerror(CURLE_OK), "No error");
    // Variadic calls go through the table with their own types.
    CURL* easy = (*curl)->easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ((*curl)->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    long status = -1;
    EXPECT_EQ((*curl)->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    // No transfer was made, so there is no response code; the change from -1 to 0 proves that the
    // call wrote through the pointer.
    EXPECT_EQ(status, 0);
    (*curl)->easy_cleanup(easy);
}

TEST(CurlApi, ALibraryThatCannotServeIsASentenceNotACrash) {
    auto absent = halvane::http::open_curl("libtallowin-absent.so.0");
    ASSERT_FALSE(absent);
    EXPECT_THAT(absent.error(),
                StartsWith("Web requests cannot be made: The library `libtallowin-absent.so.0` could not be loaded: "));

    // This library loads but lacks curl's functions, so the failure comes from the symbol lookup.
    auto wrong = halvane::http::open_curl("libz.so.1");
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error(), HasSubstr("The library `libz.so.1` has no function `curl_global_init`."));
}

// A transfer still ending on another thread while the process exits calls
// into libcurl after static destructors have run: it must still be loaded.
TEST(CurlApi, TheLibraryStaysLoadedWhileTheProcessExits) {
    // This style runs the statement in a freshly started process, where curl has not been loaded
    // yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                // Registered before loading, so it runs after any exit work that loading
                // registers.
                CURL* easy = halvane::http::curl_api().easy_init();
                halvane::http::curl_api().easy_cleanup(easy);
                std::fputs(easy ? "curl still served\n" : "no handle\n", stderr);
            });
            if (!halvane::http::load_curl()) std::exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "curl still served");
}

} // namespace
