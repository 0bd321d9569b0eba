#include "base/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "base-files-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
    TempDir dir;
    auto file = dir.path / "session.json";
    ASSERT_TRUE(base::write_file_atomic(file, "old", {.temp_ending = "json.tmp"}));
    ASSERT_TRUE(base::write_file_atomic(file, "new", {.temp_ending = "json.tmp"}));
    EXPECT_EQ(*base::read_file(file), "new");
    EXPECT_FALSE(fs::exists(dir.path / "session.json.json.tmp"));
}

TEST(AtomicWrite, PrivateModeIsApplied) {
    TempDir dir;
    auto file = dir.path / "a.zst";
    ASSERT_TRUE(base::write_file_atomic(file, "x", {.temp_ending = "zst.tmp", .mode = fs::perms::owner_read | fs::perms::owner_write}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicWrite, MissingFolderIsAnErrorSentence) {
    auto r = base::write_file_atomic("/nonexistent-folder/x.json", "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("could not write"), std::string::npos);
}

// A writer killed at any moment leaves the old file or the new one, never a torn file.
TEST(AtomicWrite, KilledWriterNeverLeavesATornFile) {
    TempDir dir;
    auto file = dir.path / "state.json";
    const std::string old_text(1 << 20, 'o');
    const std::string new_text(1 << 20, 'n');
    ASSERT_TRUE(base::write_file_atomic(file, old_text));
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) (void)base::write_file_atomic(file, new_text);
        }
        ::usleep(static_cast<useconds_t>(1000 + round * 700));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        auto text = base::read_file(file);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == old_text || *text == new_text) << "torn file of " << text->size() << " bytes";
    }
}

TEST(SetAside, MovesTheFileAside) {
    TempDir dir;
    auto file = dir.path / "session.json";
    std::ofstream(file) << "{broken";
    auto aside = base::set_aside_unreadable(file);
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->filename(), "session.json.unreadable");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(*base::read_file(*aside), "{broken");
}

TEST(ReadFile, RefusesFilesOverTheCap) {
    TempDir dir;
    auto file = dir.path / "big";
    std::ofstream(file) << std::string(100, 'x');
    auto r = base::read_file(file, 99);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("larger than 99 bytes"), std::string::npos);
}

} // namespace
