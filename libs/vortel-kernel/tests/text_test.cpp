/*
 * Checks the kernel's text helpers, from sizes and percent decoding to quoting and names, and the
 * wording and codes of file system errors. The tests share no state: each passes literal input and
 * mostly compares the complete result, so a change in rounding or wording fails here. The error
 * cases build an FsError directly or pass a store message through from_kv, then compare the
 * sentence or the error value.
 */
#include "vortel-kernel/text.hpp"
#include "vortel-kernel/vfs/store.hpp"

#include "base/sha256.hpp"

#include <gtest/gtest.h>

namespace {

using vortel_kernel::FsError;

TEST(KernelText, SizeTexts) {
    // 1048575 is one byte short of 1 MiB: as KiB it is 1023.999, which would round to 1024 KiB, so
    // it has to move up to "1 MiB".
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {1023, "1023 bytes"}, {1024, "1 KiB"}, {1536, "1.5 KiB"},
        {1048575, "1 MiB"}, {1048576, "1 MiB"}, {16777216, "16 MiB"}, {1099511627776, "1 TiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(vortel_kernel::size_text(bytes), text) << bytes;
    // Rounded, 16777217 would read "16 MiB", the same as the limit it exceeds, so the exact count
    // is given. 20000000 / 1048576 is 19.07, which already differs and stays rounded.
    EXPECT_EQ(vortel_kernel::size_text_against(16777217, 16777216), "16,777,217 bytes");
    EXPECT_EQ(vortel_kernel::size_text_against(20000000, 16777216), "19.1 MiB");
    EXPECT_EQ(vortel_kernel::group_thousands(999), "999");
    EXPECT_EQ(vortel_kernel::group_thousands(1000), "1,000");
    EXPECT_EQ(vortel_kernel::group_thousands(1234567), "1,234,567");
}

TEST(KernelText, PercentDecoding) {
    EXPECT_EQ(vortel_kernel::percent_decode_path("/a%2Fb"), "/a/b");
    EXPECT_EQ(vortel_kernel::percent_decode_path("/a%zz"), std::nullopt);
    EXPECT_EQ(vortel_kernel::percent_decode_path("/a%00"), std::nullopt);
    // An escape cut off by the end of the text stays as written, while two characters that are not
    // hex digits refuse the path.
    EXPECT_EQ(vortel_kernel::percent_decode_path("/a%4"), "/a%4");
    // The query is cut off before decoding, so a bad escape inside it does no harm.
    EXPECT_EQ(vortel_kernel::percent_decode_path("/a?x=%zz"), "/a");
    // A plus sign passes as part of the number: +A is 10, a line feed.
    EXPECT_EQ(vortel_kernel::percent_decode_path("/%+A"), "/\n");
    EXPECT_EQ(vortel_kernel::percent_decode_path("/%ff"), std::nullopt);
    EXPECT_EQ(vortel_kernel::percent_decode_lax("%zz%41"), "%zzA");
    // Decoding makes one pass: %25 becomes a percent sign, and the 41 after it is not read again
    // as an escape.
    EXPECT_EQ(vortel_kernel::percent_decode_lax("%2541"), "%41");
    EXPECT_EQ(vortel_kernel::percent_decode_lax("%ff"), "\xEF\xBF\xBD");
}

TEST(KernelText, QuotingEncodingAndNames) {
    EXPECT_EQ(vortel_kernel::json_quote("a\"b\\\t\n\r\f\x7f"), "\"a\\\"b\\\\\\t\\n\\r\\u000c\\u007f\"");
    const std::string_view hello = "hello";
    EXPECT_EQ(vortel_kernel::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), 5)),
              "aGVsbG8=");
    EXPECT_EQ(vortel_kernel::base64_encode({}), "");

    const auto address = vortel_kernel::name_address("box");
    // The second half of the address is the first eight bytes of the name's SHA-256, so equal
    // names get equal addresses.
    const auto digest = base::sha256(std::string_view("box"));
    const std::array<std::uint8_t, 8> head{0xFD, 0x6F, 0x62, 0x72, 0x69, 0x78, 0x00, 0x00};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), address.begin()));
    EXPECT_TRUE(std::equal(digest.begin(), digest.begin() + 8, address.begin() + 8));

    EXPECT_EQ(vortel_kernel::agent_name(" My-Agent "), "my-agent");
    const std::string refusal = "cannot be an agent's name: use up to 32 letters, digits, - and _, starting with a "
                                "letter or a digit";
    for (const auto* bad : {"-agent", "", "a b"}) {
        const auto name = vortel_kernel::agent_name(bad);
        ASSERT_FALSE(name) << bad;
        EXPECT_NE(name.error().find(refusal), std::string::npos);
    }
    EXPECT_EQ(vortel_kernel::agent_name(std::string(33, 'a')).error(), "`" + std::string(33, 'a') + "` " + refusal);
    // The name is trimmed first, then cut to 40 characters for the message: the tab is gone and 40
    // of the 50 letters remain.
    EXPECT_EQ(vortel_kernel::agent_name("\t" + std::string(50, 'b')).error(), "`" + std::string(40, 'b') + "` " + refusal);

    EXPECT_EQ(vortel_kernel::first_number_line("\nabc\n  42  \n7"), 42U);
    // A sign without digits is not a number, so the first two lines are passed over.
    EXPECT_EQ(vortel_kernel::first_number_line("+\n-\n+9"), 9U);
    EXPECT_EQ(vortel_kernel::first_number_line("x"), std::nullopt);
    // One line ending goes, LF or CR LF; a second line feed before it stays.
    EXPECT_EQ(vortel_kernel::strip_newline("a\r\n"), "a");
    EXPECT_EQ(vortel_kernel::strip_newline("a\n\n"), "a\n");
}

TEST(FsErrorText, SentencesAndCodes) {
    using K = FsError::Kind;
    EXPECT_EQ(FsError(K::NotFound, "/a").text(), "/a: No such file or directory");
    EXPECT_EQ(FsError(K::TooDeep, "/a").text(), "/a: too many levels of directories (at most 128)");
    EXPECT_EQ(FsError(K::Remote, "/h").text(), "/h is kept by the computer holding this machine");
    EXPECT_EQ(FsError(K::Remote, "/h").code(), "fs_read_only");
    EXPECT_EQ(FsError::no_space().text(), "No space left on device");
    EXPECT_EQ(FsError::io("file 7 lost chunk 1").text(), "I/O error: file 7 lost chunk 1");
    EXPECT_EQ(FsError::from_kv("kv_call_cap: too many").text(),
              "the machine had too much to do on its disk at once, and stopped partway");
    // These two messages are already full sentences, so they go out without the "I/O error: "
    // prefix that the lost chunk above gets.
    EXPECT_EQ(FsError::io("/big is full: a folder holds 256 KiB of names. Put more in another folder").text(),
              "/big is full: a folder holds 256 KiB of names. Put more in another folder");
    EXPECT_EQ(FsError::io("/f is 17 MiB, and commands here read files of up to 16 MiB").text(),
              "/f is 17 MiB, and commands here read files of up to 16 MiB");
    EXPECT_EQ(FsError(K::Other, "plain").text(), "plain");
    EXPECT_EQ(FsError::from_kv("kv_quota_exceeded"), FsError::no_space());
    EXPECT_EQ(FsError::from_kv("kv_quota_exceeded: the service's storage quota is full"), FsError::no_space());
    EXPECT_EQ(FsError::from_kv("kv_io: disk gone"), FsError::io("kv_io: disk gone"));
}

} // namespace
