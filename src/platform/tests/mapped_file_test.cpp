/*
 * Maps files from a temporary folder and checks the life of the mapping: its bytes, who holds
 * them, which pages stay in memory, and how a file is told from its replacement. Contents are
 * written first, mapped through `MappedFile::open` or `map_shared`, and compared through
 * `text_of`. Memory use is taken from the kernel's own account, not from the class under test.
 */
#include "platform/mapped_file.hpp"

#include "platform/tests/support.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

namespace tallowin::platform {
namespace {

using testing::TempDir;

std::string text_of(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(MappedFile, HoldsTheFileBytesAcrossMovesAndSharedHolders) {
    TempDir dir;
    std::string content(100'000, '\0');
    // Steps of 7 modulo 256 pass through each byte value, zero included, so handling that stops at
    // a NUL would show. The size is no multiple of 4096: 24 full pages and 1,696 bytes on the last
    // one.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    auto path = dir.write("face.ttf", content);

    auto mapped = MappedFile::open(path);
    ASSERT_TRUE(mapped) << mapped.error().message;
    MappedFile moved(std::move(*mapped));
    EXPECT_EQ(text_of(moved.bytes()), content);
    // The moved-from object must let go of its bytes, so that the mapping has one owner.
    EXPECT_TRUE(mapped->bytes().empty());

    std::shared_ptr<const MappedFile> shared;
    {
        auto held = map_shared(path);
        ASSERT_TRUE(held) << held.error().message;
        // The copied pointer outlives `held`, so the mapping has to last until its last holder is
        // gone.
        shared = *held;
    }
    EXPECT_EQ(text_of(shared->bytes()), content);

    // `mmap` refuses a length of zero, yet an empty file must open as a success with no bytes.
    auto empty = MappedFile::open(dir.write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());
}

// The kilobytes of `bytes`' mapping this process holds in memory, as the
// kernel counts them (the mapping's Rss line in /proc/self/smaps).
long resident_kib(std::span<const std::byte> bytes) {
    // The span must begin where the mapping begins, since mappings are matched by start address
    // alone.
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    std::ifstream smaps("/proc/self/smaps");
    bool in_mapping = false;
    for (std::string line; std::getline(smaps, line);) {
        const auto dash = line.find('-');
        // A mapping's header line starts `<from>-<to> `, in hex. A 64-bit address has at most 16
        // digits, so the dash is at index 16 or lower and comes before the first space; other
        // lines are taken as fields of the mapping last seen.
        if (dash != std::string::npos && dash < 17 && line.find(' ') > dash) {
            std::uintptr_t from = 0;
            std::from_chars(line.data(), line.data() + dash, from, 16);
            in_mapping = from == start;
        } else if (in_mapping && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

TEST(MappedFile, GivesBackThePagesItReadAndReadsThemAgain) {
    TempDir dir;
    std::string content(4 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
    auto mapped = MappedFile::open(dir.write("emoji.ttf", content));
    ASSERT_TRUE(mapped) << mapped.error().message;
    const auto bytes = mapped->bytes();
    unsigned sum = 0;
    // One byte per 4096-byte page brings the page in. The file is 4 MiB, or 4096 KiB, so the bound
    // of 4000 below leaves a little slack. The sum is printed on failure, which also keeps the
    // reads in use.
    for (std::size_t i = 0; i < bytes.size(); i += 4096) sum += static_cast<unsigned>(bytes[i]);
    EXPECT_GE(resident_kib(bytes), 4000) << "every page was read" << sum;
    // Only the pages go, not the mapping: `bytes` stays valid and is read again below.
    mapped->drop_resident();
    EXPECT_LE(resident_kib(bytes), 64);
    EXPECT_EQ(text_of(bytes), content) << "a page dropped is read again from the page cache";
}

TEST(MappedFile, KnowsAFileReplacedOnDiskFromTheOneItMapped) {
    TempDir dir;
    const auto path = dir.write("face.ttf", "first face");
    auto first = MappedFile::open(path);
    auto again = MappedFile::open(path);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->identity(), again->identity());
    EXPECT_EQ(first->identity().size, 10u);

    // As a package update does: a new file renamed over the old name.
    const auto next = dir.write("face.ttf.new", "second face");
    // The rename gives the name to another file, while the old one lives on as long as it is
    // mapped. Writing over the file in place would not test this.
    std::filesystem::rename(next, path);
    auto replaced = MappedFile::open(path);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->identity(), first->identity());
    EXPECT_EQ(text_of(first->bytes()), "first face") << "the first mapping keeps the file it mapped";
}

TEST(MappedFile, RefusesWhatIsNotAnOrdinaryFileInASentence) {
    TempDir dir;
    struct Case {
        std::filesystem::path path;
        const char* says;
    };
    // Linux lets a folder be opened for reading, so it has to be refused by its file type and not
    // by a failed open.
    const Case cases[] = {
        {dir.path() / "missing.ttf", "No such file or directory."},
        {dir.path(), "is not an ordinary file"},
    };
    for (const auto& c : cases) {
        auto mapped = MappedFile::open(c.path);
        ASSERT_FALSE(mapped) << c.path;
        EXPECT_NE(mapped.error().message.find(c.path.string()), std::string::npos) << mapped.error().message;
        EXPECT_NE(mapped.error().message.find(c.says), std::string::npos) << mapped.error().message;
    }
}

} // namespace
} // namespace tallowin::platform
