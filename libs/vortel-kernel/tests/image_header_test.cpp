/*
 * Builds program images in memory and checks that read_image_header accepts them or refuses with
 * one exact sentence. Framing cases go through raw_refusal, which controls what follows the magic;
 * most others start from ImageWriter::program(), a valid image, and change a few records so that
 * one fault shows at a time. An accepted header counts as an empty string, so accepting and
 * refusing cases can share a table. The last test needs no image and calls program_name on a
 * header made by hand.
 */
#include "vortel-kernel/ice/image_header.hpp"

#include "testing/qv_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace vortel_kernel::ice;
using qv_testing::ImageWriter;
using qv_testing::varint;

// Drops the parsed header on success, so tests that look at its fields call read_image_header
// themselves.
std::string header_refusal(const std::vector<std::uint8_t>& image) {
    const auto header = read_image_header(image);
    return header ? std::string() : header.error();
}

// The text starts with the header's length as a varint, so a caller can announce a length that its
// bytes do not match.
std::string raw_refusal(std::string_view after_magic) { return header_refusal(*qv_testing::raw_image(after_magic)); }

// Encodes the count, then a length before each token: {"net", "wasi"} becomes 2, 3, net, 4, wasi,
// ten bytes in all. Order and content go in unchecked, which lets the cases below write lists the
// reader must refuse.
std::string requirements_body(std::initializer_list<std::string_view> tokens) {
    std::string body = varint(tokens.size());
    for (const auto token : tokens) body += varint(token.size()) + std::string(token);
    return body;
}

// Lays out one tag byte, the body's length as a varint, then the body. The cast to char keeps all
// eight bits, so 129 is written as 0x81.
std::string one_record(std::uint8_t tag, std::string_view body) {
    return std::string(1, static_cast<char>(tag)) + varint(body.size()) + std::string(body);
}

// A header without record 129 is refused for having no world, so cases meant to be accepted
// include this one. It takes 16 bytes: tag, length and a 14-byte body.
const std::string kWorldRecord = one_record(129, "vortel-program");

TEST(ImageHeader, FramingFaultsAreNamedEachInOneSentence) {
    // A producer record filling the header to exactly 65,536 bytes beside the world record.
    const std::string full_header = one_record(3, std::string(65516, 'p')) + kWorldRecord;
    // Explicit lengths keep a zero byte that would otherwise end the literal. A varint carries
    // seven bits a byte, so the fifth holds bit 28 and up: 0x1f there sets bit 32 and is too
    // large, while 0x8f asks for a sixth byte, missing in one case and one too many in the next.
    // The 65537 case has no body, so the size limit must be judged before the bytes are looked
    // for.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the program image is damaged: its header ends early"},
        {std::string("\x80\x00", 2), "the program image is damaged: a number in its header is not in its shortest form"},
        {varint(65537), "the program image's header is 65537 bytes; at most 65536 are allowed"},
        {varint(10) + "abc", "the program image is damaged: its header ends early"},
        {std::string("\xff\xff\xff\xff\x1f", 5), "the program image is damaged: a number in its header is too large"},
        {std::string("\xff\xff\xff\xff\x8f", 5), "the program image is damaged: its header ends early"},
        {std::string("\xff\xff\xff\xff\x8f\x00", 6), "the program image is damaged: a number in its header is too large"},
        {varint(full_header.size()) + full_header, ""},
    };
    // Guards the boundary case: 1 tag byte, 3 length bytes and 65516 of body make 65520, and the
    // 16-byte world record brings that to 65536.
    ASSERT_EQ(full_header.size(), 65536U);
    for (const auto& [after_magic, refusal] : cases) EXPECT_EQ(raw_refusal(after_magic), refusal) << after_magic.size();
    // Three bytes get the same answer as a shell script; the word "damaged" is kept for images
    // whose magic matched.
    EXPECT_EQ(header_refusal({0x89, 0x51, 0x56}), "this file is not a vortel program image");
    EXPECT_EQ(header_refusal(qv_testing::as_bytes("#!/bin/sh\necho hi\n")), "this file is not a vortel program image");
}

TEST(ImageHeader, RecordsComeInRisingTagOrderAndRequiredTagsMustBeKnown) {
    // Announces the true length, so the outer framing holds and a refusal comes from the records
    // themselves.
    const auto walk = [](std::string records) { return raw_refusal(varint(records.size()) + records); };
    EXPECT_EQ(walk(one_record(1, "a") + kWorldRecord + kWorldRecord),
              "the program image is damaged: its record 0x81 is out of order or repeated");
    EXPECT_EQ(walk(kWorldRecord + one_record(1, "a")),
              "the program image is damaged: its record 0x01 is out of order or repeated");
    // Unknown tags from 128 up are refused. Tag 128 goes before the world record and the others
    // after it, since the wrong place would bring the out-of-order refusal instead.
    for (const int tag : {128, 134, 200, 255}) {
        const auto record = one_record(static_cast<std::uint8_t>(tag), "x");
        EXPECT_EQ(walk(tag < 129 ? record + kWorldRecord : kWorldRecord + record),
                  fmt::format("the program image was made for a newer system: it has a required field this machine "
                              "does not understand (0x{:02x})",
                              tag))
            << tag;
    }
    // These tags below 128 pass even with a body that is not UTF-8.
    for (const int tag : {0, 3, 8, 11, 16, 127})
        EXPECT_EQ(walk(one_record(static_cast<std::uint8_t>(tag), "\xff") + kWorldRecord), "") << tag;
    EXPECT_EQ(walk(kWorldRecord + one_record(130, "\xff") + one_record(132, "\xff")), "");
    EXPECT_EQ(walk(one_record(1, "abc")), "the program image is damaged: it has no world");
    // Record 0x82 announces five bytes and two are left. The header's own length is right, so the
    // overrun has to be caught while walking the records.
    EXPECT_EQ(walk(kWorldRecord + "\x82" + varint(5) + "ab"), "the program image is damaged: its header ends early");
}

TEST(ImageHeader, TextRecordsAreStrictButVersionAndSummaryForgive) {
    // 0xc3 opens a two-byte UTF-8 sequence that "(" cannot continue. The forgiving fields replace
    // only that byte with U+FFFD (ef bf bd) and keep the "(".
    const std::string bad_utf8 = "a\xc3(b";
    const auto image = ImageWriter::program().text(1, "fetch").text(2, bad_utf8).text(4, "Fetches\xff").text(6, "rw=/srv");
    const auto header = read_image_header(image.bytes());
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->name, "fetch");
    EXPECT_EQ(header->version, "a\xef\xbf\xbd(b");
    EXPECT_EQ(header->summary, "Fetches\xef\xbf\xbd");
    EXPECT_EQ(header->scope, "rw=/srv");
    EXPECT_EQ(header->world, "vortel-program");
    EXPECT_TRUE(header->has_program_section);
    EXPECT_FALSE(header->needs);

    for (const int tag : {1, 5, 6, 7, 9, 10})
        EXPECT_EQ(header_refusal(ImageWriter::program().text(static_cast<std::uint8_t>(tag), bad_utf8).bytes()),
                  fmt::format("the program image is damaged: its record 0x{:02x} is not text", tag));
    // program() already holds a world record, so it is replaced, not added.
    EXPECT_EQ(header_refusal(ImageWriter::program().replace(129, bad_utf8).bytes()),
              "the program image is damaged: its record 0x81 is not text");
}

TEST(ImageHeader, ListRecordsAreCheckedAndKept) {
    // Record 131 has to list net here because the image also has a sites record; with a program
    // section present, one without the other is refused.
    const auto image = ImageWriter::program()
                           .text(12, "expose kin ledger 00ff00ff00ff00ff")
                           .text(13, "*\napi-key")
                           .text(14, "notes notes.read /a.Notes/Read")
                           .text(15, "api.example.com:443 tcp\n")
                           .record(131, requirements_body({"net", "wasi"}));
    const auto header = read_image_header(image.bytes());
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->actor, "expose kin ledger 00ff00ff00ff00ff");
    EXPECT_EQ(header->secrets, (std::vector<std::string>{"*", "api-key"}));
    EXPECT_EQ(header->owner, (std::vector<OwnerEntry>{{"notes", "notes.read", "/a.Notes/Read"}}));
    ASSERT_EQ(header->sites.size(), 1U);
    EXPECT_EQ(header->sites[0].text(), "api.example.com:443 tcp");
    EXPECT_EQ(header->requirements, (std::vector<std::string>{"net", "wasi"}));

    // The overlong bodies are one byte past their limits. A run of x would also fail as an
    // unreadable actor line, so length is checked before lines. Newlines separate secrets and do
    // not end them, so the one after api-key opens an empty line.
    const std::pair<ImageWriter, std::string> cases[] = {
        {ImageWriter::program().text(12, std::string(16385, 'x')),
         "the program image is damaged: its actor record is longer than 16384 bytes"},
        {ImageWriter::program().text(12, "expose kin ledger \xff"), "the program image is damaged: its actor record is not text"},
        {ImageWriter::program().text(12, "nonsense"), "the program image is damaged: its actor record has a line it cannot read"},
        {ImageWriter::program().text(13, std::string(4162, 'a')),
         "the program image is damaged: its secrets record is longer than 4161 bytes"},
        {ImageWriter::program().text(13, "api-key\n"), "the program image is damaged: its secrets record has an empty line"},
        {ImageWriter::program().text(13, "a\xff"), "the program image is damaged: its record 0x0d is not text"},
        {ImageWriter::program().text(14, std::string(32769, 'a')),
         "the program image is damaged: its owner record is longer than 32768 bytes"},
        {ImageWriter::program().text(14, "notes tasks.read /a.Notes/Read"),
         "the program image is damaged: its owner record names a scope that is not one of its app's"},
        {ImageWriter::program().text(15, std::string(16897, 'a')),
         "the program image is damaged: its sites record is longer than 16896 bytes"},
    };
    for (const auto& [writer, refusal] : cases) EXPECT_EQ(header_refusal(writer.bytes()), refusal);
}

TEST(ImageHeader, RequirementsAreSortedPlainTokens) {
    // Zero padding keeps t000 to t256 in rising order (t10 would sort before t9), so the count of
    // 257 is the only fault.
    const std::string many = [] {
        std::string body = varint(257);
        for (int i = 0; i < 257; ++i) body += varint(4) + fmt::format("t{:03}", i);
        return body;
    }();
    // Tokens rise strictly, a prefix before the longer word, so a, ab, b passes. That case also
    // shows that tokens need not be known names.
    const std::pair<std::string, std::string> cases[] = {
        {requirements_body({"a", "ab", "b"}), ""},
        {varint(0), "its requirements record is empty or too long"},
        {many, "its requirements record is empty or too long"},
        {requirements_body({"a", "a"}), "its requirements are out of order or repeated"},
        {requirements_body({"b", "a"}), "its requirements are out of order or repeated"},
        {requirements_body({"a b"}), "one of its requirements is not a plain token"},
        {requirements_body({""}), "one of its requirements is not a plain token"},
        {requirements_body({std::string(65, 'a')}), "one of its requirements is longer than 64 bytes"},
        {requirements_body({"a"}) + "x", "its requirements record has extra bytes"},
        {varint(2) + varint(1) + "a", "its header ends early"},
    };
    for (const auto& [body, reason] : cases)
        EXPECT_EQ(header_refusal(ImageWriter::program().record(131, body).bytes()),
                  reason.empty() ? reason : "the program image is damaged: " + reason)
            << reason;
}

TEST(ImageHeader, AnInternetProgramNamesItsSites) {
    const auto net = requirements_body({"net"});
    const std::string connects = "the program image is damaged: it connects to the internet but does not name the sites "
                                 "it connects to; build it again with a current compiler";
    const std::string names = "the program image is damaged: it names sites on the internet but does not say it "
                              "connects to the internet; build it again with a current compiler";
    EXPECT_EQ(header_refusal(ImageWriter::program().record(131, net).bytes()), connects);
    EXPECT_EQ(header_refusal(ImageWriter::program().clear_sections().record(131, net).bytes()), "");
    // A section named program but of kind 2 does not count as the program section, so net without
    // sites passes.
    qv_testing::SectionSpec other_kind{.kind = 2, .name = "program", .raw = std::string(qv_testing::kComponent)};
    EXPECT_EQ(header_refusal(ImageWriter::program().clear_sections().section(other_kind).record(131, net).bytes()), "");
    EXPECT_EQ(header_refusal(ImageWriter::program().text(15, "api.example.com:443 tcp\n").bytes()), names);
    // The world check comes first.
    EXPECT_EQ(header_refusal(ImageWriter::program().drop(129).record(131, net).bytes()),
              "the program image is damaged: it has no world");
    // A section table that does not read hides the program section rather than refusing.
    EXPECT_EQ(header_refusal(ImageWriter::program().table_body(varint(3) + "\x01").record(131, net).bytes()), "");
}

TEST(ImageHeader, ProgramNameFallsBackToTheFileThenToProgram) {
    const auto named = [](std::optional<std::string> name) {
        ImageHeader header;
        header.name = std::move(name);
        return header;
    };
    // A header name is used only if well formed; next comes the file name without .qv, then the
    // word program. "...qv" leaves "..", which is unfit as a name. The suffix match minds case, so
    // a.QV stays whole.
    const std::tuple<std::optional<std::string>, std::string_view, std::string_view> cases[] = {
        {std::nullopt, "/srv/tools/fetch.qv", "fetch"},
        {std::nullopt, "/srv/.qv", "program"},
        {std::nullopt, "fetch.qv", "fetch"},
        {std::nullopt, "/srv/tools/fetch", "fetch"},
        {std::nullopt, "/srv/tools/my tool.qv", "program"},
        {std::nullopt, "/srv/tools/...qv", "program"},
        {std::nullopt, "/srv/tools/a.QV", "a.QV"},
        {"my tool", "/srv/tools/fetch.qv", "fetch"},
        {"..", "/srv/x.qv", "x"},
        {std::string(65, 'n'), "/srv/x.qv", "x"},
        {"Fetch_2.0", "/srv/x.qv", "Fetch_2.0"},
    };
    for (const auto& [name, path, expected] : cases) EXPECT_EQ(program_name(named(name), path), expected) << path;
}

} // namespace
