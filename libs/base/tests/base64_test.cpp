/*
 * Checks base64 decoding and encoding against tables of known pairs; the faulty inputs must also
 * give an error that starts with the listed text.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

TEST(DecodeBase64, StrictStandardFormAndItsFaults) {
    struct Case {
        std::string_view text;
        std::string want;  // the bytes, or the start of the fault
        bool ok;
    };
    // "QR==" fails because R is 17, binary 010001, and one output byte uses only its top two bits;
    // the low four must be zero, as in Q, 010000. The literal with \x01 is split because the
    // escape would otherwise take in the D.
    const Case cases[] = {
        {"", "", true},
        {"QQ==", "A", true},
        {"QUI=", "AB", true},
        {"QUJD", "ABC", true},
        {"QUJDRA==", "ABCD", true},
        {"+/+/", "\xfb\xff\xbf", true},
        {"QQ", "2 characters are not a whole number", false},
        {"Q===", "padding \"=\" at position 1", false},
        {"QR==", "the last character before the padding has stray bits", false},
        {"QU=D", "padding \"=\" at position 2", false},
        {"QUJD\n", "5 characters", false},
        {"QQ==QUJD", "padding \"=\" at position 2", false},
        {"QU-D", "\"-\" at position 2 is not a base64 character", false},
        {"@@@@", "\"@\" at position 0", false},
        {"QU\x01" "D", "byte 0x01 at position 2", false},
    };
    for (const Case& c : cases) {
        const auto got = base::decode_base64(c.text);
        // Stops the test on a mismatch, since the lines below read the value or the error
        // according to `c.ok`.
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(*got, c.want) << c.text;
        else
            EXPECT_TRUE(got.error().starts_with(c.want)) << c.text << " → " << got.error();
    }
}

TEST(Base64, EncodesWithPaddingAndReadsBack) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"ann:tok\xfb\xff", "YW5uOnRva/v/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base::encode_base64(bytes), text) << bytes;
        // A failed decode turns into "?", which is none of the listed inputs, so it shows as a
        // mismatch.
        EXPECT_EQ(base::decode_base64(text).value_or("?"), bytes) << text;
    }
}
