#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <unistd.h>
#include <vector>

namespace tallowin::platform {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPages = 16;

constexpr std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>(i * 31 + 7); }

// Constant data the way a font is built into the program: in the file's read-only part.
alignas(kPage) constexpr std::array<std::uint8_t, kPages * kPage> kConstant = [] {
    std::array<std::uint8_t, kPages * kPage> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern(i);
    return bytes;
}();

// Data of the program's file that the program changes: a private copy of the file's pages.
alignas(kPage) std::array<std::uint8_t, kPages * kPage> g_written = kConstant;

std::span<const std::byte> bytes_of(std::span<const std::uint8_t> data) { return std::as_bytes(data); }

// Reads every page, so each is mapped in this process.
unsigned touch(std::span<const std::uint8_t> data) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < data.size(); i += kPage) sum += static_cast<const volatile std::uint8_t&>(data[i]);
    return sum;
}

// How many pages of `data` this process has mapped now, as its page map says.
std::size_t mapped_pages(std::span<const std::uint8_t> data) {
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t mapped = 0;
    const auto first = reinterpret_cast<std::uintptr_t>(data.data()) / kPage;
    for (std::size_t page = 0; page < data.size() / kPage; ++page) {
        std::uint64_t entry = 0;
        if (::pread(fd, &entry, sizeof entry, static_cast<off_t>((first + page) * sizeof entry)) != sizeof entry) break;
        mapped += (entry >> 63) & 1;
    }
    ::close(fd);
    return mapped;
}

TEST(DropConstantPages, LetsGoOfTheProgramsConstantPagesAndReadsThemAgain) {
    const std::span<const std::uint8_t> data(kConstant);
    (void)touch(data);
    ASSERT_EQ(mapped_pages(data), kPages) << "every page was read";
    drop_constant_pages(bytes_of(data));
    EXPECT_EQ(mapped_pages(data), 0u);
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], pattern(i)) << "a page dropped is read again from the file, at byte " << i;
}

TEST(DropConstantPages, KeepsThePagesAtTheEndsThatHoldOtherDataToo) {
    const std::span<const std::uint8_t> data(kConstant);
    (void)touch(data);
    // From the middle of the first page to the middle of the last: the pages between go.
    drop_constant_pages(bytes_of(data.subspan(kPage / 2, data.size() - kPage)));
    EXPECT_EQ(mapped_pages(data.first(kPage)), 1u);
    EXPECT_EQ(mapped_pages(data.last(kPage)), 1u);
    EXPECT_EQ(mapped_pages(data.subspan(kPage, data.size() - 2 * kPage)), 0u);
}

TEST(DropConstantPages, LeavesMemoryWrittenByTheProgramAsItIs) {
    std::vector<std::uint8_t> heap(kPages * kPage + kPage);
    // Whole pages of the heap, or the call would have none to drop.
    const auto aligned = (reinterpret_cast<std::uintptr_t>(heap.data()) + kPage - 1) / kPage * kPage;
    const std::span<std::uint8_t> on_heap(reinterpret_cast<std::uint8_t*>(aligned), kPages * kPage);
    struct Case {
        const char* what;
        std::span<std::uint8_t> data;
    };
    const Case cases[] = {{"the heap", on_heap}, {"data of the program's file it changed", g_written}};
    for (const Case& c : cases) {
        std::fill(c.data.begin(), c.data.end(), std::uint8_t{0xA5});
        drop_constant_pages(bytes_of(c.data));
        EXPECT_EQ(mapped_pages(c.data), kPages) << c.what;
        EXPECT_TRUE(std::all_of(c.data.begin(), c.data.end(), [](std::uint8_t b) { return b == 0xA5; })) << c.what;
    }
}

} // namespace
} // namespace tallowin::platform
