#include "machines/saved.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tallowin {
namespace {

TEST(MachineNames, RuleAndSavedList) {
    for (const char* ok : {"box", "box-2", "a", " lab ", "abcdefghijklmnopqrstuvwxyz012345"})
        EXPECT_TRUE(machines::is_valid_name(ok)) << ok;
    for (const char* bad : {"", "-x", "x-", "Lab", "a_b", "a.b", "a b", "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_FALSE(machines::is_valid_name(bad)) << bad;

    const auto dir = std::filesystem::temp_directory_path() / ("tallowin-machines-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* f : {"Lab.disk", "-x.disk", "box.disk.bak", "box-2.disk", "Bad Name.disk", "notes.txt"})
        std::ofstream(dir / f) << "x";
    std::ofstream(dir / "alpha.disk") << std::string(1'572'864, 'a');
    EXPECT_EQ(machines::saved_machines(dir),
              (std::vector<machines::SavedMachine>{{"alpha", 1'572'864}, {"box-2", 1}}));
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(machines::saved_machines(dir).empty());
}

} // namespace
} // namespace tallowin
