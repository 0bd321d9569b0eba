/*
 * Tests the reading of source maps at three depths: raw bytes, the decoded tables with their
 * lookup, and a map carried as a section of a program image. Most well-formed maps come from the
 * writer's source_map, which takes each entry as a code offset step, a file number, a line step
 * and a column step; damage to the encoding itself is spelt out as bytes. The damage table
 * compares whole sentences, so a change of wording in the parser fails here too.
 */
#include "testing/qv_writer.hpp"
#include "vortel-qv/image.hpp"
#include "vortel-qv/srcmap.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using qv_testing::as_bytes;
using qv_testing::MapEntry;
using qv_testing::MapFunction;
using qv_testing::source_map;

// Folds both results into one string, so that accepted and refused maps can share one table.
std::string outcome(std::string_view bytes) {
    const auto map = qv::SourceMap::parse(as_bytes(bytes));
    return map ? std::string("accepted") : map.error().text();
}

const std::string kBadMap = "qv_bad_srcmap: the program's source map is damaged: ";

TEST(SourceMap, RefusesEachDamage) {
    // Literals with a zero byte inside carry a length or the s suffix, because a plain literal
    // would be cut at its first zero. Literals such as "\x05" "ab" are split because the hex
    // escape would otherwise take the letters a and b as digits. In a file count, a fifth byte of
    // 0x10 stands for 16 << 28, which is 2^32 and so one past the 32-bit range.
    const std::pair<std::string, std::string> cases[] = {
        {"", kBadMap + "it ends early"},
        {"\x02", "qv_unknown_field: the program image was made for a newer system: its source map is version 2, and this "
                 "computer reads version 1"},
        {std::string("\x01\x00\x00", 3), "accepted"},
        {std::string("\x01\x00\x00\x00", 4), kBadMap + "it has bytes after its last function"},
        {std::string("\x01\x80\x00\x00", 4), kBadMap + "a file count is not in its shortest form"},
        {std::string("\x01\x80\x80\x80\x80\x80\x00", 7), kBadMap + "a file count is too large"},
        {std::string("\x01\x80\x80\x80\x80\x10", 6), kBadMap + "a file count is too large"},
        {std::string("\x01\x80\x80\x80\x80\x80", 6), kBadMap + "it ends early"},
        {"\x01" + qv_testing::varint(65537), kBadMap + "it names 65537 files; a map may name at most 65536"},
        {"\x01\x01" + qv_testing::varint(0), kBadMap + "a file name is 0 bytes; a name is 1 to 1024"},
        {"\x01\x01" + qv_testing::varint(1025), kBadMap + "a file name is 1025 bytes; a name is 1 to 1024"},
        {"\x01\x01\x05" "ab", kBadMap + "it ends early"},
        {"\x01\x01\x01\xff", kBadMap + "a file name is not UTF-8"},
        {"\x01\x01\x01\t", kBadMap + "a file name has a control character in it"},
        {source_map({}, {{0, {{1, 0, 1, 0}}}}), kBadMap + "an entry names file 0, and the map names 0"},
        {source_map({"a.c"}, {{0, {}}}), kBadMap + "function 0 has no entries"},
        {source_map({"a.c"}, {{0, {{5, 0, 1, 0}}}, {0, {{0, 0, 1, 0}}}}),
         kBadMap + "two entries share a code offset in function 1"},
        {source_map({"a.c"}, {{4294967295, {{1, 0, 1, 0}}}}), "accepted"},
        {source_map({"a.c"}, {{4294967295, {{1, 0, 1, 0}}}, {0, {{1, 0, 1, 0}}}}),
         kBadMap + "a function index is out of range"},
        {source_map({"a.c"}, {{0, {{4294967295, 0, 1, 0}, {1, 0, 1, 0}}}}), kBadMap + "a code offset is out of range"},
        {source_map({"a.c"}, {{0, {{1, 0, -1, 0}}}}), kBadMap + "a line is out of range"},
        {source_map({"a.c"}, {{0, {{1, 0, 1, 4294967296}}}}), kBadMap + "a column is out of range"},
        {source_map({"a.c"}, {{0, {{1, 0, 1, 4294967295}}}}), "accepted"},
        {"\x01\x01\x03" "a.c\x01\x00\x01\x01\x00\xff\x7f\x00"s, kBadMap + "a line is not in its shortest form"},
        {"\x01\x01\x03" "a.c\x01\x00\x01\x01\x00"s + std::string(10, '\x80') + "\x00"s, kBadMap + "a line is too large"},
        {"\x01\x01\x03" "a.c\x01\x00\x01\x01\x00"s + std::string(10, '\x80'), kBadMap + "it ends early"},
        {"\x01\x01\x03" "a.c\x01\x00\x01\x01\x00"s + std::string(9, '\x80') + "\x02", kBadMap + "a line is too large"},
    };
    // EXPECT lets the rows after a failing one still run, and the printed bytes tell which row it
    // was.
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(outcome(bytes), expected) << testing::PrintToString(bytes);
}

TEST(SourceMap, RunningValuesCarryAcrossFunctions) {
    const auto map = qv::SourceMap::parse(
        as_bytes(source_map({"main.c", "lib.c"}, {{5, {{10, 0, 3, 7}, {10, 1, 0, 1}}}, {0, {{5, 0, -3, -8}}}})));
    ASSERT_TRUE(map) << map.error().text();
    ASSERT_EQ(map->functions.size(), 2U);
    // An index is stored as a step from one past the previous function: 5 first, then 5 + 1 + 0 =
    // 6.
    EXPECT_EQ(map->functions[0].index, 5U);
    EXPECT_EQ(map->functions[1].index, 6U);
    // Offset, line and column add up while the file number is given outright: 10 + 10 = 20, 3 + 0
    // = 3, 7 + 1 = 8, file 1.
    EXPECT_EQ(map->functions[0].entries[1], (qv::SourceEntry{20, 1, 3, 8}));
    // The sums do not restart at a new function: 20 + 5 = 25, 3 - 3 = 0, 8 - 8 = 0.
    EXPECT_EQ(map->functions[1].entries[0], (qv::SourceEntry{25, 0, 0, 0}));
}

TEST(SourceMap, LookupFindsTheLastEntryAtOrBefore) {
    const auto map = qv::SourceMap::parse(as_bytes(source_map({"a.c"}, {{2, {{10, 0, 3, 4}, {10, 0, -3, 0}}}})));
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->lookup(2, 9));
    EXPECT_EQ(map->lookup(2, 10), (qv::SourceLocation{"a.c", 3, 4}));
    EXPECT_EQ(map->lookup(2, 19), (qv::SourceLocation{"a.c", 3, 4}));
    EXPECT_FALSE(map->lookup(2, 20));
    EXPECT_FALSE(map->lookup(2, 25));
    EXPECT_FALSE(map->lookup(3, 10));
}

TEST(SourceMap, AnImageGivesItsMapOrNothing) {
    using qv_testing::ImageWriter;
    const auto none = qv::ProgramImage::parse(ImageWriter::program().shared());
    ASSERT_TRUE(none);
    const auto absent = none->source_map();
    // The outer result says whether reading worked, the inner one whether there is a map; an image
    // without a map is not an error.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    const auto bytes = source_map({"prog.rs"}, {{0, {{1, 0, 12, 1}}}});
    const auto with = qv::ProgramImage::parse(
        ImageWriter::program()
            .section({.kind = 16, .name = "srcmap", .raw = bytes, .compress = true, .flags = 1})
            .shared());
    ASSERT_TRUE(with) << with.error().text();
    const auto map = with->source_map();
    ASSERT_TRUE(map && *map);
    EXPECT_EQ((*map)->lookup(0, 1)->line, 12U);

    const auto broken = qv::ProgramImage::parse(
        ImageWriter::program().section({.kind = 16, .name = "srcmap", .raw = "\x01\x00\x00\x00"s, .flags = 1}).shared());
    // The image still parses with a damaged map inside; the refusal appears when source_map is
    // called.
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->source_map().error().code, qv::RefusalCode::bad_srcmap);
}

} // namespace
