/*
 * Writes a program image through a run's file view and checks that the disk's list of built
 * programs names it, both before and after the disk file is closed and opened again. The fixture
 * keeps one disk handle, which its store and the view share, so all of them must be released
 * before a reopen. A second disk, marked as copied, shows the other outcome: the file is kept but
 * the note is refused.
 */
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include "base/sha256.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/built/list.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

constexpr uint64_t kBuiltNoteNowMs = 1700000000000;
const vortel_kernel::built::PublisherId kDiskBuildPublisher{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// The smallest header the kernel accepts: the magic and a world record.
std::vector<uint8_t> smallest_program_image() {
    const std::string world = "vortel-program";
    std::string image("\x89QV1\r\n\x1a\n", 8);
    // This byte counts what follows it: the 0x81 byte, the length byte of the name and the 14
    // characters of the name, 16 in all.
    image += static_cast<char>(2 + world.size());
    image += '\x81';
    image += static_cast<char>(world.size());
    image += world;
    return {image.begin(), image.end()};
}

// Members are built in this order, each from the one before it, and destroyed in reverse, so the
// disk handle here goes before the folder that holds its file.
struct BuiltNoteMachine {
    testing_support::TempDir folder{"built-list"};
    std::filesystem::path disk_path = folder / "machine.disk";
    std::shared_ptr<FileDisk> disk = *FileDisk::open(disk_path, kMachineDiskQuota);
    std::shared_ptr<DiskStore> store = std::make_shared<DiskStore>(disk);

    // Gives null after recording a test failure, so callers assert on the result before they use
    // it.
    std::unique_ptr<ProgramFs> run_view() {
        DiskFsOpener opener(disk, {"sh"},
                            std::make_shared<vortel_kernel::built::StoreBuiltList>(store, kDiskBuildPublisher));
        auto opened = program_fs::open_for_run(opener, RunFsConfig{.fixed_clock_ms = kBuiltNoteNowMs}, "/");
        EXPECT_TRUE(opened) << opened.error().text();
        return opened ? std::move(*opened) : nullptr;
    }
};

TEST(BuiltListOnDisk, AnImageWrittenByARunIsNotedAndSurvivesTheDiskFile) {
    const auto image = smallest_program_image();
    {
        BuiltNoteMachine m;
        auto fs = m.run_view();
        ASSERT_TRUE(fs);
        ASSERT_TRUE(fs->mkdir("/", "/srv"));
        const auto written = fs->write("/", "/srv/tool.qv", image);
        ASSERT_TRUE(written) << written.error();
        ASSERT_TRUE(fs->write("/", "/srv/notes.txt", std::vector<uint8_t>{'h', 'i'}));
        ASSERT_TRUE(m.disk->persist());
        // The run's view holds the disk too; the file opens again once both let go.
        fs.reset();
        m.disk.reset();
        m.store.reset();
        auto reopened = FileDisk::open(m.disk_path, kMachineDiskQuota);
        ASSERT_TRUE(reopened) << reopened.error().text();
        DiskStore store(*reopened);
        EXPECT_EQ(vortel_kernel::built::was_built_here(store, "tool", base::sha256(image)).kind,
                  vortel_kernel::built::BuiltCheck::Kind::BuiltHere);
        // Two files were written but only the image is listed; notes.txt adds no entry.
        EXPECT_EQ(vortel_kernel::built::BuiltList::read(store)->entries.size(), 1U);
        EXPECT_EQ(vortel_kernel::built::BuiltList::read(store)->publisher, kDiskBuildPublisher);
    }
    // A disk copied from elsewhere keeps the file but tells the run its build went unnoted.
    BuiltNoteMachine m;
    ASSERT_TRUE(m.disk->set(vortel_kernel::built::kCopiedKey, std::vector<uint8_t>{'1'}));
    auto fs = m.run_view();
    ASSERT_TRUE(fs);
    const auto refused = fs->write("/", "/tool.qv", image);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("fs_io: This disk came from another machine")) << refused.error();
    // The error does not undo the write: the bytes are on the disk although the call failed.
    EXPECT_EQ(fs->read("/", "/tool.qv"), image);
    EXPECT_FALSE(m.disk->get(vortel_kernel::built::kBuiltKey));
}

} // namespace
} // namespace zemlar_workload
