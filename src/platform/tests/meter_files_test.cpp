#include "platform/meters.hpp"

#include "platform/tests/support.hpp"

#include <fstream>

namespace tallowin::platform {
namespace {

using testing::TempDir;

TEST(KeptMeterFile, EachReadIsWhatTheFileHoldsThen) {
    TempDir dir;
    const auto path = dir.path() / "stat";
    KeptMeterFile file(path);
    // Not there yet: none, and looked for again at the next read.
    EXPECT_FALSE(file.read());
    dir.write("stat", "cpu 10 20\n");
    EXPECT_EQ(file.read(), "cpu 10 20\n");
    // The kernel's files change in place; a shorter text leaves nothing of the longer one.
    std::ofstream(path, std::ios::trunc) << "cpu 9\n";
    EXPECT_EQ(file.read(), "cpu 9\n");
    KeptMeterFile moved = std::move(file);
    EXPECT_EQ(moved.read(), "cpu 9\n");
    // Longer than any text before it, and exactly as long as a power of two: whole.
    for (const std::size_t size : {std::size_t{70000}, std::size_t{1} << 17}) {
        std::string lines;
        for (int i = 0; lines.size() < size; ++i) lines += "cpu" + std::to_string(i) + " 1 2 3\n";
        lines.resize(size);
        std::ofstream(path, std::ios::trunc) << lines;
        EXPECT_EQ(moved.read(), lines) << size;
    }
    std::ofstream(path, std::ios::trunc) << "cpu 9\n";
    EXPECT_EQ(moved.read(), "cpu 9\n");
    // Past 1 MiB a file is not one of the meters' small ones.
    std::ofstream(path, std::ios::trunc) << std::string((1 << 20) + 1, 'x');
    EXPECT_FALSE(moved.read());
    std::ofstream(path, std::ios::trunc) << "cpu 11\n";
    EXPECT_EQ(moved.read(), "cpu 11\n");
    // A folder is no file to read.
    KeptMeterFile folder(dir.path());
    EXPECT_FALSE(folder.read());
}

} // namespace
} // namespace tallowin::platform
