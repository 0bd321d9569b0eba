#include "halvane/curl_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    EXPECT_EQ(status, 0);
    (*curl)->easy_cleanup(easy);
}

TEST(CurlApi, ALibraryThatCannotServeIsASentenceNotACrash) {
    auto absent = halvane::http::open_curl("libtallowin-absent.so.0");
    ASSERT_FALSE(absent);
    EXPECT_THAT(absent.error(),
                StartsWith("Web requests cannot be made: The library `libtallowin-absent.so.0` could not be loaded: "));

    auto wrong = halvane::http::open_curl("libz.so.1");
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error(), HasSubstr("The library `libz.so.1` has no function `curl_global_init`."));
}

} // namespace
