/*
 * Writes images with chosen sections, parses them and reads the sections back, to pin down when
 * bytes are borrowed, when they are decoded and how damage is worded. A stored section is a view
 * into the image, while a compressed one is decoded into bytes of its own. Both are compared with
 * a checksum, which the tests upset by writing other bytes than the ones described. A cell on top
 * of this remembers a good read and counts reads in a counter shared between cells.
 */
#include "testing/qv_writer.hpp"
#include "vortel-qv/section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using qv::ProgramImage;
using qv_testing::ImageWriter;
using qv_testing::SectionSpec;

// Parses the written bytes and moves the image into a shared pointer to const, the form in which a
// SectionCell takes it.
std::shared_ptr<const ProgramImage> image_of(const ImageWriter& writer) {
    auto image = ProgramImage::parse(writer.shared());
    EXPECT_TRUE(image) << image.error().text();
    return std::make_shared<const ProgramImage>(std::move(*image));
}

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(SectionBytes, AStoredSectionIsAViewOfTheImage) {
    const auto image = image_of(ImageWriter::component());
    const auto bytes = image->section_bytes(0);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->is_view());
    // Comparing addresses, not contents, proves that nothing was copied; the view is only good
    // while the image is alive.
    EXPECT_EQ(bytes->span().data(), image->image_bytes().data() + image->offsets()[0]);
    EXPECT_EQ(text_of(bytes->span()), qv_testing::kComponent);
}

TEST(SectionBytes, ACompressedSectionIsDecodedAndChecked) {
    const std::string raw(100000, 'z');
    // The program image already has a section at index 0, so the added one is read as index 1.
    const auto image = image_of(ImageWriter::program().section(
        SectionSpec{.kind = 32, .name = "data", .raw = raw, .compress = true, .flags = 1}));
    const auto bytes = image->section_bytes(1);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_FALSE(bytes->is_view());
    EXPECT_EQ(text_of(bytes->span()), raw);
}

TEST(SectionBytes, DamageIsReportedByKindAndName) {
    const std::string raw = "component bytes";
    auto flipped = raw;
    // Turns the `p` at index 3 into `q`. The length stays 15, so a size test cannot notice the
    // change and only the checksum can.
    flipped[3] ^= 1;
    const auto frame = qv_testing::zstd_frame(raw);
    // In each spec `raw` is what the section claims to hold, and `stored` or `size` overrides what
    // is written. Declared sizes of 16 and 14 for 15 bytes both fail, so the decoded length must
    // match exactly, and a second frame after the first is refused as well. The last frame decodes
    // to the right length and is caught only by the checksum.
    const struct {
        SectionSpec spec;
        std::string refusal;
    } cases[] = {
        {{.kind = 2, .name = "main", .raw = raw, .stored = flipped},
         "qv_corrupt: the program image is damaged: its component section 'main' does not match its checksum"},
        {{.kind = 2, .name = "main", .raw = raw, .compress = true, .stored = frame.substr(0, frame.size() - 2)},
         "qv_corrupt: the program image is damaged: its component section 'main' does not decompress"},
        {{.kind = 2, .name = "main", .raw = raw, .compress = true, .size = raw.size() + 1},
         "qv_corrupt: the program image is damaged: its component section 'main' does not decompress"},
        {{.kind = 2, .name = "main", .raw = raw, .compress = true, .size = raw.size() - 1},
         "qv_corrupt: the program image is damaged: its component section 'main' does not decompress"},
        {{.kind = 2, .name = "main", .raw = raw, .compress = true, .stored = frame + frame},
         "qv_corrupt: the program image is damaged: its component section 'main' does not decompress"},
        {{.kind = 2, .name = "main", .raw = raw, .compress = true, .stored = qv_testing::zstd_frame(flipped)},
         "qv_corrupt: the program image is damaged: its component section 'main' does not match its checksum"},
    };
    for (const auto& c : cases) {
        // Clearing the sections first makes the damaged one index 0.
        const auto image = image_of(ImageWriter::component().clear_sections().section(c.spec));
        const auto bytes = image->section_bytes(0);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().text(), c.refusal);
    }
    const auto unknown = image_of(ImageWriter::program().section(
        SectionSpec{.kind = 64, .name = "future", .raw = "x", .flags = 1, .stored = "y"}));
    // A kind the reader does not know is still checked, and is called `unknown` in the refusal.
    // `message` is the sentence without the code that text() puts in front.
    EXPECT_EQ(unknown->section_bytes(1).error().message,
              "the program image is damaged: its unknown section 'future' does not match its checksum");
}

TEST(SectionCell, ReadsOnceAndCountsOnlyRealReads) {
    const auto reads = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto good = image_of(ImageWriter::program().section(
        SectionSpec{.kind = 32, .name = "data", .raw = "payload", .compress = true, .flags = 1}));
    qv::SectionCell cell(good, 1, reads);
    const auto first = cell.bytes();
    ASSERT_TRUE(first);
    const auto second = cell.bytes();
    ASSERT_TRUE(second);
    // The same address twice means the second call returned the kept bytes and did not decode
    // again.
    EXPECT_EQ(first->data(), second->data());
    EXPECT_EQ(text_of(*second), "payload");
    EXPECT_EQ(reads->load(), 1U);

    const auto bad = image_of(ImageWriter::component().clear_sections().section(
        SectionSpec{.kind = 2, .name = "main", .raw = "abc", .stored = "abd"}));
    qv::SectionCell refused(bad, 0, reads);
    const auto once = refused.bytes();
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().text(),
              "qv_corrupt: the program image is damaged: its component section 'main' does not match its checksum");
    EXPECT_FALSE(refused.bytes());
    // One read from the good cell and two from the refused one: a failure is not remembered, so
    // each call on a damaged section reads it again.
    EXPECT_EQ(reads->load(), 3U);
}

} // namespace
