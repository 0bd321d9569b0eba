/*
 * Tests which program images ProgramImage::parse accepts and the exact sentence it gives for those
 * it refuses. ImageWriter builds a small valid image, a test changes one thing about it, and
 * refusal_of turns the outcome into a string to compare. Most tests are tables of such changes,
 * running from the framing through the header records and the section table to the section bytes.
 * The later tests look at what an accepted image reports: its code layout, its digest and its
 * decoded records.
 */
#include "testing/qv_writer.hpp"
#include "vortel-qv/image.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::ProgramImage;
using qv::RefusalCode;
using qv_testing::ImageWriter;
using qv_testing::kDamaged;
using qv_testing::SectionSpec;
using qv_testing::varint;

// Gives "accepted" or the refusal's full text, so one string comparison covers both outcomes and a
// table can mix them.
std::string refusal_of(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    const auto image = ProgramImage::parse(bytes);
    return image ? std::string("accepted") : image.error().text();
}
std::string refusal_of(const ImageWriter& writer) { return refusal_of(writer.shared()); }

// Prefixes shared by many expected sentences. A bad section and a newer format have different
// codes, so a case also pins down which kind of refusal it gets.
const std::string kBadSection = "qv_bad_section: the program image is damaged: ";
const std::string kNewer = "qv_unknown_field: the program image was made for a newer system: ";

// Flag 1 marks a section as lazy, meaning not needed to run. The source map, notice and asset
// cases below are refused without it.
SectionSpec lazy(std::uint8_t kind, std::string name, std::string raw = "x") {
    return {.kind = kind, .name = std::move(name), .raw = std::move(raw), .flags = 1};
}

// The number cases cover both ways to be too large: six bytes, and five bytes whose last is 0x10,
// which would set bit 32. The two-byte form of zero is built with an explicit length because its
// second byte is NUL and would otherwise end the string. The last case promises five bytes and
// supplies two.
TEST(ProgramImage, FramingRefusals) {
    // One byte over the limit, with the whole body present, so the refusal is about size and not
    // about a header that ends early.
    const std::string header_of_65537 = varint(65537) + std::string(65537, '\0');
    const struct {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::string refusal;
    } cases[] = {
        {std::make_shared<const std::vector<std::uint8_t>>(qv_testing::as_bytes("not an image at all")),
         "qv_not_an_image: this file is not a vortel program image"},
        {std::make_shared<const std::vector<std::uint8_t>>(qv_testing::as_bytes("\x89QV1")),
         "qv_not_an_image: this file is not a vortel program image"},
        {qv_testing::raw_image(""), kDamaged + "the header ends early"},
        {qv_testing::raw_image(varint(0)), kDamaged + "it has no world"},
        {qv_testing::raw_image(header_of_65537),
         "qv_too_large: the program image's header is 65537 bytes; at most 65536 are allowed"},
        {qv_testing::raw_image(std::string("\x80\x00", 2)), kDamaged + "a number in the header is not in its shortest form"},
        {qv_testing::raw_image("\x80\x80\x80\x80\x80\x01"), kDamaged + "a number in the header is too large"},
        {qv_testing::raw_image("\x80\x80\x80\x80\x10"), kDamaged + "a number in the header is too large"},
        {qv_testing::raw_image(varint(5) + "ab"), kDamaged + "the header ends early"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.bytes), c.refusal);
}

// The accepting side of the limit whose refusing side, 65537, is in FramingRefusals.
TEST(ProgramImage, ReadsAWholeHeaderOf65536Bytes) {
    // One kept unknown record fills the header to its limit.
    auto writer = ImageWriter::program();
    const auto base = writer.header().size();
    // The record's own framing counts toward the header, so it is taken off first. A length takes
    // three bytes from 16384 to 2097151, which holds while the base header stays small.
    const std::size_t body = 65536 - base - 1 - 3; // tag byte, a three-byte length
    writer.record(20, std::string(body, 'u'));
    // Guards the arithmetic above: if the length took another number of bytes, the test would stop
    // here instead of passing on a header that misses the limit.
    ASSERT_EQ(writer.header().size(), 65536U);
    EXPECT_EQ(refusal_of(writer), "accepted");
}

// Unknown tags split at 128: 0 and 11 are accepted, while 128 and 134 are refused as required
// fields. Dropping a required record names what is absent. The length cases are one byte over
// their limits of 8192, 32768 and 4161. A lone C3 is the first half of a two-byte character, so it
// is not UTF-8.
TEST(ProgramImage, RecordOrderAndUnknownTags) {
    const struct {
        ImageWriter writer;
        std::string refusal;
    } cases[] = {
        {ImageWriter::program().text(4, "").append(2, "v"), kDamaged + "its record 0x02 is out of order or repeated"},
        {ImageWriter::program().text(1, "a").append(1, "b"), kDamaged + "its record 0x01 is out of order or repeated"},
        {ImageWriter::program().text(128, ""),
         kNewer + "it has a required field this computer does not understand (0x80)"},
        {ImageWriter::program().record(134, ""),
         kNewer + "it has a required field this computer does not understand (0x86)"},
        {ImageWriter::program().text(0, "zero").text(11, "eleven"), "accepted"},
        {ImageWriter::program().drop(129), kDamaged + "it has no world"},
        {ImageWriter::program().drop(130), kDamaged + "it has no interface version"},
        {ImageWriter::program().drop(132), kDamaged + "it has no memory plan"},
        {ImageWriter::program().no_table(), kDamaged + "it has no section table"},
        {ImageWriter::program().replace(129, "\xff"), kDamaged + "its world is not UTF-8"},
        {ImageWriter::program().text(5, "\xc3"), kDamaged + "its needs record is not UTF-8"},
        {ImageWriter::program().text(5, std::string(8193, 'a')), kDamaged + "its needs record is longer than 8192 bytes"},
        {ImageWriter::program().text(14, std::string(32769, 'a')), kDamaged + "its owner record is longer than 32768 bytes"},
        {ImageWriter::program().text(13, std::string(4162, 'a')), kDamaged + "its secrets record is longer than 4161 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.writer), c.refusal);

    // Accepting unknown records is not enough; they must also be kept. Both are found, in tag
    // order, so 11 comes second.
    const auto kept = ProgramImage::parse(ImageWriter::program().text(0, "zero").text(11, "eleven").shared());
    ASSERT_TRUE(kept);
    // An assertion that stops the test, because the next line indexes the second element.
    ASSERT_EQ(kept->header().unknown.size(), 2U);
    EXPECT_EQ(kept->header().unknown[1].tag, 11);
}

// Cases cover the table's framing, section order, flags, storage, sizes, names by kind, and the
// mix of code sections. Several come in pairs that differ in one detail: an unknown kind is
// accepted when lazy and refused when needed to run, and two stored lengths are refused for a raw
// section but fine for a compressed one.
TEST(ProgramImage, SectionTableRules) {
    const auto module = [](std::string name, std::uint8_t flags = 0) {
        return SectionSpec{.kind = 1, .name = std::move(name), .raw = std::string(qv_testing::kCoreModule), .flags = flags};
    };
    // Claims 20 MiB while storing nothing, so size limits can be tested without large buffers. One
    // is under the limit of 67108864; the case with four adds up to 83886080 and is refused for
    // the total.
    const auto mib20 = [](std::string name) {
        return SectionSpec{.kind = 32, .name = std::move(name), .raw = "", .compress = true, .flags = 1,
                           .size = 20U << 20, .stored = ""};
    };
    const auto program = [] { return ImageWriter::program(); };
    // Just the count, with no entries after it. The expected refusal is about the number of
    // sections, so the count has to be judged before entries are read.
    std::string table_257 = varint(257);
    const struct {
        ImageWriter writer;
        std::string refusal;
    } cases[] = {
        {program().table_body(varint(0)), kBadSection + "it lists no sections"},
        {program().table_body(table_257), "qv_too_large: the program image lists 257 sections; an image may have at most 256"},
        {program().table_body(program().table() + "x"), kDamaged + "the section table has bytes after its last entry"},
        {program().clear_sections().section(module("runtime")).section(module("program")),
         kBadSection + "its sections are out of order or listed twice (at 'program')"},
        {program().section(module("program")), kBadSection + "its sections are out of order or listed twice (at 'program')"},
        {program().section(module("runtime")), "accepted"},
        {program().section(SectionSpec{.kind = 32, .name = "a", .raw = "x", .flags = 3}),
         kNewer + "its section 'a' has flags this computer does not understand"},
        {program().section(SectionSpec{.kind = 32, .name = "a", .raw = "x", .compression = 2}),
         kNewer + "its section 'a' is stored in a way this computer does not understand (2)"},
        {program().section(SectionSpec{.kind = 32, .name = std::string("a\0b", 3), .raw = "x", .flags = 1}),
         kBadSection + "a section has an empty or invalid name"},
        {program().section(SectionSpec{.kind = 32, .name = "a", .raw = "xy", .flags = 1, .stored_size = 1,
                                       .stored = "x"}),
         kBadSection + "the raw section 'a' has two different lengths"},
        {program().section(SectionSpec{.kind = 32, .name = "a", .raw = "xy", .compress = true, .flags = 1}), "accepted"},
        {program().section(SectionSpec{.kind = 32, .name = "a", .raw = "", .compress = true, .flags = 1,
                                       .size = 67108865, .stored = ""}),
         "qv_too_large: the program image's section 'a' is 67108865 bytes; a program may be at most 67108864 bytes"},
        {program()
             .clear_sections()
             .section(SectionSpec{.kind = 1, .name = "program", .raw = "", .compress = true, .size = 20U << 20,
                                  .stored = ""})
             .section(mib20("a"))
             .section(mib20("b"))
             .section(mib20("c")),
         "qv_too_large: the program image holds 83886080 bytes; a program may be at most 67108864 bytes"},
        {program().clear_sections().section(module("other")), kBadSection + "a module section is named 'other'"},
        {program().clear_sections().section(module("program", 1)),
         kBadSection + "a module section is marked as not needed to run"},
        {program().section(lazy(16, "map")), kBadSection + "the source map section is not named 'srcmap' or not marked lazy"},
        {program().section(SectionSpec{.kind = 16, .name = "srcmap", .raw = "x"}),
         kBadSection + "the source map section is not named 'srcmap' or not marked lazy"},
        {program().section(lazy(17, "notes")), kBadSection + "the notice section is not named 'notice' or not marked lazy"},
        {program().section(lazy(32, "a/../b")), kBadSection + "the asset 'a/../b' has an invalid name or is not lazy"},
        {program().section(lazy(32, "/a")), kBadSection + "the asset '/a' has an invalid name or is not lazy"},
        {program().section(lazy(32, "a//b")), kBadSection + "the asset 'a//b' has an invalid name or is not lazy"},
        {program().section(lazy(32, "img/logo.png")), "accepted"},
        {program().section(lazy(64, "future")), "accepted"},
        {program().section(SectionSpec{.kind = 64, .name = "future", .raw = "x"}),
         kNewer + "it needs a kind of section this computer does not know (0x40)"},
        {ImageWriter::component().section(module("program")), kBadSection + "its sections are out of order or listed twice (at 'program')"},
        {ImageWriter::component().clear_sections().section(module("program")).section(
             SectionSpec{.kind = 2, .name = "main", .raw = std::string(qv_testing::kComponent)}),
         kBadSection + "it carries both modules and a component"},
        {program().clear_sections().section(module("runtime")), kBadSection + "it has a runtime but no program"},
        {program().clear_sections().section(lazy(17, "notice")), kBadSection + "it carries no code"},
        {ImageWriter::component().clear_sections().section(SectionSpec{.kind = 2, .name = "other", .raw = "x"}),
         kBadSection + "a component section is named 'other'"},
    };
    // The table size is printed on failure to help tell which row failed, since many rows share a
    // prefix.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.writer), c.refusal) << c.writer.table().size();
}

// The section bytes must fill the rest of the image exactly: one byte more is trailing data, one
// byte less ends inside the last section.
TEST(ProgramImage, SectionExtents) {
    const auto writer = ImageWriter::program().section(lazy(32, "asset", "abc"));
    EXPECT_EQ(refusal_of(writer), "accepted");
    // Works on a copy, so the cut below starts from the same accepted image and not from one with
    // a byte added.
    EXPECT_EQ(refusal_of(ImageWriter(writer).trailing("z")), kBadSection + "it has bytes after its last section");
    EXPECT_EQ(refusal_of(ImageWriter(writer).cut(1)), kBadSection + "it ends inside the section 'asset'");
    // The stored size is one over 67108864 although the raw size is 1. It must be refused as
    // impossible, not as an image that ends inside the section.
    EXPECT_EQ(refusal_of(ImageWriter::program().section(SectionSpec{.kind = 32, .name = "big", .raw = "", .compress = true,
                                                                    .flags = 1, .size = 1, .stored_size = 67108865,
                                                                    .stored = ""})),
              kBadSection + "the section 'big' claims an impossible size");
}

// The form follows from which code sections are present, not from a field of its own.
TEST(ProgramImage, CodeLayouts) {
    const auto module = [](std::string name) {
        return SectionSpec{.kind = 1, .name = std::move(name), .raw = std::string(qv_testing::kCoreModule)};
    };
    const auto one = ProgramImage::parse(ImageWriter::program().shared());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->layout().form, qv::LayoutForm::program);
    const auto two = ProgramImage::parse(ImageWriter::program().section(module("runtime")).shared());
    ASSERT_TRUE(two);
    // The program is listed first and the runtime second, so they stand at positions 0 and 1. The
    // reverse order is refused in SectionTableRules.
    EXPECT_EQ(two->layout(), (qv::CodeLayout{qv::LayoutForm::runtime_and_program, 0, 1, 0}));
    const auto main = ProgramImage::parse(ImageWriter::component().shared());
    ASSERT_TRUE(main);
    EXPECT_EQ(main->layout().form, qv::LayoutForm::component);
    EXPECT_EQ(main->header().world, "vortel-app");
}

// For a program the two records must come together: "net" without sites is refused, and so are
// sites without "net". A component may require "net" without naming sites.
TEST(ProgramImage, TheInternetRuleTiesRequirementsToSites) {
    // A list of one requirement: the count 1, the length 3, then the three letters.
    const auto net = varint(1) + varint(3) + "net";
    const auto site = std::string("api.example.com:443 tcp\n");
    const std::string no_sites = kDamaged + "it connects to the internet but does not name the sites it connects to; "
                                            "build it again with a current compiler";
    EXPECT_EQ(refusal_of(ImageWriter::program().record(131, net)), no_sites);
    EXPECT_EQ(refusal_of(ImageWriter::component().record(131, net)), "accepted");
    EXPECT_EQ(refusal_of(ImageWriter::program().record(131, net).text(15, site)), "accepted");
    EXPECT_EQ(refusal_of(ImageWriter::program().text(15, site)),
              kDamaged + "it names sites on the internet but does not say it connects to the internet; build it again "
                         "with a current compiler");
}

// The digest covers what the sections contain, not how they are stored, so packing an image again
// keeps its digest.
TEST(ProgramImage, HeaderDigestIgnoresHowSectionsAreStored) {
    // A run of one repeated byte compresses well, which makes the two images differ in size.
    const std::string raw(4096, 'q');
    const auto stored = ProgramImage::parse(ImageWriter::program().section(lazy(32, "data", raw)).shared());
    auto packed_spec = lazy(32, "data", raw);
    packed_spec.compress = true;
    const auto packed = ProgramImage::parse(ImageWriter::program().section(packed_spec).shared());
    ASSERT_TRUE(stored);
    ASSERT_TRUE(packed);
    // Shows that the second image really is stored differently; without this the equal digests
    // could come from two identical images.
    EXPECT_NE(stored->image_bytes().size(), packed->image_bytes().size());
    EXPECT_EQ(stored->header_digest(), packed->header_digest());

    // One more raw byte must change the digest, and below so must a name, which shows the digest
    // is not blind to content or to other records.
    const auto other = ProgramImage::parse(ImageWriter::program().section(lazy(32, "data", raw + "!")).shared());
    ASSERT_TRUE(other);
    EXPECT_NE(other->header_digest(), stored->header_digest());
    const auto named = ProgramImage::parse(ImageWriter::program().text(1, "hello").shared());
    ASSERT_TRUE(named);
    EXPECT_NE(named->header_digest(), ProgramImage::parse(ImageWriter::program().shared())->header_digest());
}

// Gives one image many records at once and checks a decoded value from several of them, so a
// record that upsets its neighbours would show.
TEST(ProgramImage, DecodesEveryRecordItIsGiven) {
    std::string producer;
    // Three strings, each behind its length, then 32 bytes filled with 07. Reading back the second
    // string as "1.2" shows that the lengths are followed.
    for (std::string_view name : {"cc", "1.2", "x86"}) producer += varint(name.size()) + std::string(name);
    producer += std::string(32, '\x07');
    const auto image = ProgramImage::parse(ImageWriter::program()
                                               .text(1, "hello")
                                               .text(2, "1.0")
                                               .record(3, producer)
                                               .text(4, "says hello")
                                               .text(5, "@argv\n@cwd\nr /data")
                                               .text(9, "0.6.0")
                                               .text(13, "*\napi-token")
                                               .text(14, "mail mail.read /pkg.Mail/List")
                                               .record(131, varint(2) + varint(1) + "a" + varint(1) + "b")
                                               .shared());
    ASSERT_TRUE(image) << image.error().text();
    const auto& h = image->header();
    EXPECT_EQ(h.name, "hello");
    ASSERT_TRUE(h.producer);
    EXPECT_EQ(h.producer->second, "1.2");
    ASSERT_TRUE(h.needs);
    EXPECT_EQ(h.needs->entries.size(), 3U);
    // Three lines give three entries, and text() has to put them back together exactly as they
    // were written.
    EXPECT_EQ(h.needs->text(), "@argv\n@cwd\nr /data");
    EXPECT_EQ(h.secrets, (std::vector<std::string>{"*", "api-token"}));
    ASSERT_EQ(h.owner.size(), 1U);
    // The owner line splits at spaces, so "mail.read" is its second part.
    EXPECT_EQ(h.owner[0].scope, "mail.read");
    EXPECT_EQ(h.requirements, (std::vector<std::string>{"a", "b"}));
    // No memory record is set above, so these values come from the writer's basic program.
    EXPECT_EQ(h.memory, (qv::MemoryPlan{1, 1, 0}));
}

} // namespace
