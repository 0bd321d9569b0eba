/*
 * Fixes the text forms of the file system's stored records and how far each reader tolerates
 * damage. The superblock and inode readers answer with an I/O error when a needed line is missing
 * or unreadable, whereas the folder and freeing lists skip bad lines and keep the rest. Helpers
 * turn text into bytes and results into strings, so the cases can be written as plain text.
 */
#include "base/text.hpp"
#include "vortel-kernel/vfs/records.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;

FsResult<Inode> decode(std::uint64_t ino, std::string_view text) { return Inode::decode(ino, to_bytes(text)); }
std::string outcome(const FsResult<std::uint64_t>& read) { return read ? std::to_string(*read) : read.error().text(); }

TEST(Records, Superblock) {
    EXPECT_EQ(superblock_text(2), "v1\n2\n");
    // A plus sign, carriage returns and text after the counter are tolerated, but a space before
    // the number is not.
    const std::pair<std::string, std::string> cases[] = {
        {"v1\n+7\n", "7"},
        {"v1\r\n7\r\n", "7"},
        {"v1\n 7\n", "I/O error: superblock has no inode counter"},
        {"v1\n", "I/O error: superblock has no inode counter"},
        {"v2\n7\n", "I/O error: unreadable superblock"},
        {"v1\n17\nextra", "17"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(decode_superblock(to_bytes(text))), expected) << text;
}

TEST(Records, InodeRecords) {
    const auto file = decode(7, "v1\nf\n420\n1700000000000\n5\n1\no ab\n");
    ASSERT_TRUE(file);
    // The lines after the kind hold mode, mtime, size, parent and owner in that order, which
    // differs from the order of the struct's fields. Mode is written in decimal: 420 is octal 644.
    EXPECT_EQ(*file, (Inode{"ab", 7, 1700000000000, 5, 1, 420, false}));
    EXPECT_EQ(file->encode(), "v1\nf\n420\n1700000000000\n5\n1\no ab\n");

    EXPECT_EQ(decode(3, "v1\nf\n0\n0\n1073741824\n1\n")->size, 1073741824U);
    EXPECT_EQ(decode(3, "v1\nf\n0\n0\n1073741825\n1\n").error().text(),
              "I/O error: inode 3 says it is 1073741825 bytes, which is more than a file can be (1073741824)");
    // 65956 is 65536 + 420, and the part above 16 bits does not survive decoding.
    EXPECT_EQ(decode(3, "v1\nf\n65956\n0\n0\n1\n")->mode, 420);
    EXPECT_EQ(decode(3, "v1\nf\n420\n").error().text(), "I/O error: inode 3 has no mtime");
    EXPECT_EQ(decode(3, "v2\nf\n").error().text(), "I/O error: inode 3 is unreadable");
    EXPECT_EQ(decode(3, "v1\nx\n").error().text(), "I/O error: inode 3 has no kind");
    EXPECT_EQ(decode(3, "v1\nd\n493\n0\n0\n").error().text(), "I/O error: inode 3 has no parent");

    const auto none = decode(3, "v1\nd\n493\n0\n0\n1\n");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->owner);
    // An owner line that cannot be read is not the same as none. The owner becomes `op` and the
    // mode 493 (octal 755) is narrowed to 448 (octal 700), whereas a record without the line has
    // no owner.
    const auto damaged = decode(3, "v1\nd\n493\n0\n0\n1\no\n");
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->owner, "op");
    EXPECT_EQ(damaged->mode, 448);
    EXPECT_EQ(decode(3, "v1\nd\n493\n0\n0\n1\no a b\n")->owner, "op");

    // `encode` leaves such an owner out. Had it written `o a b`, the decoder would have answered
    // `op`, as above, instead of no owner.
    for (const auto& unwritable : {std::string(161, 'x'), std::string("a b"), std::string()}) {
        const Inode inode{unwritable, 4, 0, 0, 1, 420, false};
        EXPECT_FALSE(decode(4, inode.encode())->owner) << unwritable;
    }
}

TEST(Records, FolderAndFreeingTexts) {
    // Lines without a tab or with a value that is not a number are skipped, and the later `a`
    // replaces the earlier one.
    const auto entries = decode_folder(to_bytes("a\t5\n\n\n\njunk\nb\tx\na\t9\n"));
    EXPECT_EQ(entries, (FolderEntries{{"a", 9}}));
    EXPECT_TRUE(decode_folder({}).empty());
    // The result is sorted and free of repeats, so it is written back as 7, then 12.
    const auto list = decode_freeing(to_bytes("12\n7\njunk\n 7 \n"));
    EXPECT_EQ(list, (FreeingList{7, 12}));
    EXPECT_EQ(freeing_text(list), "7\n12\n");
    EXPECT_EQ(base::parse_decimal("18446744073709551615"), UINT64_MAX);
    // One past the largest 64-bit value gives no number instead of wrapping round to 0.
    EXPECT_EQ(base::parse_decimal("18446744073709551616"), std::nullopt);
    EXPECT_EQ(base::parse_decimal("++1"), std::nullopt);
    EXPECT_EQ(base::parse_decimal("-1"), std::nullopt);
    // Chunks hold 65536 bytes and a partial one counts in full, so a single extra byte adds a
    // second chunk.
    EXPECT_EQ(chunk_count(65536), 1U);
    EXPECT_EQ(chunk_count(65537), 2U);
    EXPECT_EQ(chunk_key(7, 0), "b:7:0");
}

} // namespace
