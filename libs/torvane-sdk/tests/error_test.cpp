#include "torvane-sdk/error.hpp"

#include <gtest/gtest.h>

namespace {

using torvane_sdk::TorvaneError;

TEST(TorvaneErrorText, EachKindShowsItsPrefix) {
    EXPECT_EQ(TorvaneError::http(404, "gone").display(), "HTTP error 404: gone");
    EXPECT_EQ(TorvaneError::auth("").display(), "Authentication error: ");
    EXPECT_EQ(TorvaneError::network("timed out").display(), "Network error: timed out");
    EXPECT_EQ(TorvaneError::serialization("x at line 1 column 2").display(), "Serialization error: x at line 1 column 2");
    EXPECT_EQ(TorvaneError::config("base_url must not be empty").display(),
              "Invalid configuration: base_url must not be empty");
    EXPECT_EQ((TorvaneError{TorvaneError::Kind::Message, 0, "as it is"}).display(), "as it is");
}

TEST(TorvaneErrorFromStatus, MapsTheGrpcCodes) {
    const struct {
        int code;
        std::string display;
    } cases[] = {
        {14, "HTTP error 500: gRPC error (The service is currently unavailable): x"},
        {5, "HTTP error 404: x"},
        {7, "HTTP error 403: x"},
        {16, "Authentication error: x"},
        {0, "HTTP error 500: gRPC error (The operation completed successfully): x"},
        {15, "HTTP error 500: gRPC error (Unrecoverable data loss or corruption): x"},
        {99, "HTTP error 500: gRPC error (Unknown error): x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(torvane_sdk::from_status({c.code, "x"}).display(), c.display) << c.code;
}

TEST(BearerMetadata, RefusesControlCharactersButNotTabsOrHighBytes) {
    EXPECT_EQ(torvane_sdk::bearer_metadata("abc"), "Bearer abc");
    EXPECT_EQ(torvane_sdk::bearer_metadata(""), "Bearer ");
    EXPECT_EQ(torvane_sdk::bearer_metadata("a\tb\xC3\xA9"), "Bearer a\tb\xC3\xA9");
    for (const std::string& token : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"),
                                    std::string("a\0b", 3)}) {
        auto value = torvane_sdk::bearer_metadata(token);
        ASSERT_FALSE(value) << token;
        EXPECT_EQ(value.error().display(), "Authentication error: Invalid token for gRPC metadata");
    }
}

} // namespace
