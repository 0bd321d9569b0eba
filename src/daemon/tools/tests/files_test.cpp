#include "daemon/tools/files.hpp"

#include "base/files.hpp"
#include "daemon/tests/child_process.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace tallowin::daemon::tools {
namespace {

namespace fs = std::filesystem;

struct FileTools : ::testing::Test {
    testing_support::TempDir dir{"file-tools"};
    LoadedFiles loaded;
    std::string at(std::string_view name) const { return (dir.path() / name).string(); }
    void put(std::string_view name, std::string_view text) const { ASSERT_TRUE(base::write_file_atomic(at(name), text)); }
    std::size_t loaded_bytes() {
        std::size_t sum = 0;
        for (const auto& [_, f] : loaded.files) sum += f.contents.size();
        return sum;
    }
};

TEST_F(FileTools, ReadMergesPathsAndKeepsAClippedCopy) {
    put("a.txt", "alpha");
    put("b.txt", std::string(20'000, 'b'));
    const auto out = read_file(ReadFile{at("a.txt"), std::vector<std::string>{at("a.txt"), "", at("b.txt")}}, &loaded);
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.text.starts_with("read 2 files (20005 bytes total)\n\n")) << out.text.substr(0, 80);
    const auto& b = loaded.files.at(at("b.txt"));
    EXPECT_EQ(b.contents.size(), 16'442u);
    EXPECT_TRUE(b.contents.ends_with("… [clipped — re-read with read_file if you need more]"));
}

TEST_F(FileTools, RegistryLimits) {
    struct Case {
        int files;
        std::size_t size;
        std::size_t kept;
    };
    for (const Case& c : {Case{33, 10, 32}, Case{5, 20 * 1024, 3}}) {
        loaded.files.clear();
        std::vector<std::string> paths;
        for (int i = 0; i < c.files; ++i) {
            const std::string name = std::to_string(c.files) + "-" + std::to_string(i);
            put(name, std::string(c.size, 'x'));
            paths.push_back(at(name));
        }
        for (const auto& p : paths) (void)read_file(ReadFile{p, std::nullopt}, &loaded);
        EXPECT_EQ(loaded.files.size(), c.kept) << c.files;
        EXPECT_TRUE(loaded.files.contains(paths.back()));
        EXPECT_FALSE(loaded.files.contains(paths.front()));
        EXPECT_LE(loaded_bytes(), kLoadedTotal);
    }
}

TEST_F(FileTools, UnreadableFilesAreErrorsAndNotRemembered) {
    put("bad", "\xff\xfe");
    put("big", std::string(2 * 1024 * 1024, 'x'));
    const auto out = read_file(ReadFile{std::nullopt, std::vector<std::string>{at("bad"), "/dev/zero", at("big")}},
                               &loaded);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.text.find("── " + at("bad") + " ──\nERROR: "), std::string::npos);
    EXPECT_NE(out.text.find("── /dev/zero ──\nERROR: not a regular file"), std::string::npos);
    EXPECT_NE(out.text.find("(1048595 bytes) ──"), std::string::npos) << "1 MiB and the note";
    EXPECT_TRUE(out.text.ends_with("\n[clipped at 1 MiB]"));
    EXPECT_FALSE(loaded.files.contains(at("bad")));
}

TEST_F(FileTools, WriteNeedsContentsWithAPath) {
    const auto refused = write_file(WriteFile{at("w.txt"), std::nullopt, std::vector<FileWrite>{{at("x"), "x"}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "write_file: `path` set without `contents` (path=" + at("w.txt") +
                                ") — supply both, or use the `files` array");
    EXPECT_FALSE(fs::exists(at("x")));
    EXPECT_EQ(write_file(WriteFile{std::nullopt, std::nullopt, std::vector<FileWrite>{{"", "x"}}}).text,
              "write_file: no path/contents provided");
    const auto wrote = write_file(WriteFile{at("deep/new/a.md"), "hi", std::nullopt});
    EXPECT_TRUE(wrote.ok);
    EXPECT_EQ(wrote.text, "wrote " + at("deep/new/a.md") + " (2 bytes)\n✓ " + at("deep/new/a.md") + " (2 bytes)");
    EXPECT_EQ(*base::read_file(at("deep/new/a.md")), "hi");
}

TEST_F(FileTools, AWriteOnAFullDiskLeavesTheOldFileWhole) {
    put("notes.txt", "the old notes\n");
    fs::permissions(at("notes.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Exit code: bit 0 the write was refused with the system's sentence.
    daemon::test_support::Child child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{1000, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 64;
        const auto out = write_file(WriteFile{at("notes.txt"), std::string(5000, 'n'), std::nullopt});
        const bool refused = !out.ok && out.text.find("✗ " + at("notes.txt") + " : could not write") !=
                                            std::string::npos && out.text.ends_with(": File too large");
        return refused ? 1 : 0;
    });
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(dir.read("notes.txt"), "the old notes\n");
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(base::temporary_writer(entry.path().filename().string())) << entry.path();

    // A file replaced keeps its mode; a linked file is replaced where it lies.
    ASSERT_TRUE(write_file(WriteFile{at("notes.txt"), "new notes", std::nullopt}).ok);
    EXPECT_EQ(dir.read("notes.txt"), "new notes");
    EXPECT_EQ(fs::status(at("notes.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(dir / "dotfiles");
    put("dotfiles/rc", "old rc");
    fs::create_symlink(dir / "dotfiles/rc", dir / "rc");
    ASSERT_TRUE(write_file(WriteFile{at("rc"), "new rc", std::nullopt}).ok);
    EXPECT_TRUE(fs::is_symlink(dir / "rc"));
    EXPECT_EQ(dir.read("dotfiles/rc"), "new rc");
}

TEST_F(FileTools, DeleteReportsEachPath) {
    put("one", "1");
    put("two", "2");
    auto out = delete_file(DeleteFile{std::nullopt, std::vector<std::string>{at("one"), at("missing"), at("two")}});
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.text.starts_with("deleted 2/3 entries\n")) << out.text;
    EXPECT_FALSE(fs::exists(at("one")));

    fs::create_directories(at("full"));
    put("full/f", "x");
    EXPECT_FALSE(delete_file(DeleteFile{at("full"), std::nullopt}).ok);
    EXPECT_TRUE(fs::exists(at("full/f")));

    fs::create_directory_symlink(at("full"), at("link"));
    EXPECT_TRUE(delete_file(DeleteFile{at("link"), std::nullopt}).ok);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
    EXPECT_TRUE(fs::exists(at("full/f")));
}

} // namespace
} // namespace tallowin::daemon::tools
