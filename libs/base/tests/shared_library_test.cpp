/*
 * Opens real and unusable libraries through the dynamic loader and checks both the function
 * pointer it yields and the wording of each error. The tests need zlib installed as `libz.so.1`; a
 * temporary folder supplies a file that exists but is no library.
 */
#include "base/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

TEST(SharedLibrary, BindsAFunctionThatCanBeCalled) {
    auto lib = base::SharedLibrary::open("libz.so.1");
    ASSERT_TRUE(lib) << lib.error().message;
    // The pointer's type is the only statement of the C function's signature, so it must match
    // zlib's own declaration.
    const char* (*version)() = nullptr;
    ASSERT_TRUE(lib->bind(version, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
}

TEST(SharedLibrary, EachFailureIsASentenceNamingTheLibrary) {
    auto absent = base::SharedLibrary::open("libtallowin-absent.so.0");
    ASSERT_FALSE(absent);
    EXPECT_THAT(absent.error().message, HasSubstr("The library `libtallowin-absent.so.0` could not be loaded: "));
    EXPECT_EQ(absent.error().message.back(), '.');

    // A file that is no library at all is refused, not mapped.
    std::string folder = (std::filesystem::temp_directory_path() / "base-shlib-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why the path is a mutable
    // string and is read only afterwards.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const auto fake = std::filesystem::path(folder) / "libfake.so";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // library is opened.
    std::ofstream(fake) << "not an ELF file\n";
    auto broken = base::SharedLibrary::open(fake.string());
    // Removed before the assertions, since a failed ASSERT leaves the test at once and would leave
    // the folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error().message, HasSubstr("could not be loaded"));

    auto lib = base::SharedLibrary::open("libz.so.1");
    ASSERT_TRUE(lib) << lib.error().message;
    // zlib exports no such function, so the failed bind must leave the pointer null.
    int (*missing)() = nullptr;
    auto bound = lib->bind(missing, "curl_easy_init");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, "The library `libz.so.1` has no function `curl_easy_init`.");
    EXPECT_EQ(missing, nullptr);
}

} // namespace
