/*
 * Exercises a program's view of a machine's disk, over a real disk file in a temporary folder. The
 * Machine helper owns the disk, the list of denials and the list that is asked to note builds, and
 * the views it opens share all three. Several tests therefore prepare files through an unscoped
 * view and then meet them through a guest's or a narrowed one. Errors come back as text that
 * starts with a code such as fs_denied, and the tests compare that text.
 */
#include "zemlar-workload/disk_program_fs.hpp"

#include "zemlar-workload/file_disk.hpp"

#include "testing/temp_dir.hpp"
#include "vortel-kernel/built/build_note.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "vortel-qv/image.hpp"
#include "test_bytes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using testing::bytes_of;

using vortel_kernel::FsScope;

// The time given to each view for its writes, fixed so that the tests can compare exact values.
constexpr uint64_t kFileTimeMs = 1700000000000;


std::vector<std::string> names(const std::vector<DirEntry>& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing) out.push_back(e.name);
    return out;
}

// Notes nothing, as a disk that came from another machine answers.
struct UnsettledList final : vortel_kernel::built::BuiltListHandle {
    // Paths in the order they were offered. Each is recorded before the refusal, so a test can
    // tell that noting was tried.
    std::vector<std::string> asked;
    std::expected<void, vortel_kernel::built::NoteRefusal> note_image(std::span<const uint8_t>,
                                                                      std::string_view path) override {
        asked.emplace_back(path);
        return std::unexpected(vortel_kernel::built::NoteRefusal{vortel_kernel::built::NoteFailure::NotSettled,
                                                                 "host.copied is set"});
    }
};

// Has text for index 0 alone, which the test reads back as /etc/grid.
struct GridFacts final : vortel_kernel::FactsFiles {
    std::optional<std::string> text(std::size_t index) override {
        if (index == 0) return "public public library=yes\n";
        return std::nullopt;
    }
};

// A machine's disk file in a temporary folder, and run views over it.
struct Machine {
    // Declared before the disk because the disk file lives in it: members are built in this order
    // and destroyed in reverse, so the folder outlives the disk's pointer here.
    testing_support::TempDir folder{"program-fs"};
    std::shared_ptr<FileDisk> disk = *FileDisk::open(folder / "machine.disk", kMachineDiskQuota);
    // One list for all views of this machine, so a refusal met while preparing files would show up
    // among those a test expects.
    std::shared_ptr<DenialList> denials = std::make_shared<DenialList>();
    std::shared_ptr<UnsettledList> built = std::make_shared<UnsettledList>();

    // Without a scope the view is held to no guest's or narrowed rules, which is how the tests
    // prepare files.
    std::unique_ptr<DiskProgramFs> view(std::string_view root = "/", std::shared_ptr<const FsScope> scope = nullptr) {
        DiskFsOpener opener(disk, {"ls", "sh"}, built);
        auto opened = program_fs::open_for_run(opener, RunFsConfig{kFileTimeMs, std::move(scope), denials}, root);
        EXPECT_TRUE(opened) << opened.error().text();
        // release() hands ownership over, so one pointer owns the view after the cast. The cast is
        // not checked and relies on DiskFsOpener making a DiskProgramFs.
        return std::unique_ptr<DiskProgramFs>(static_cast<DiskProgramFs*>(opened->release()));
    }
};

TEST(DiskProgramFs, AWholeTreeViewKeepsBinAndNetOutOfReach) {
    Machine m;
    auto fs = m.view();
    EXPECT_EQ(fs->read("/", "/bin/ls").error(), "fs_invalid_path: /bin/ls is not reachable from a program");
    EXPECT_EQ(fs->stat("/", "/net").error(), "fs_invalid_path: /net is not reachable from a program");
    // Going up from / stays at /, so ../bin resolves to /bin, and the error names the resolved
    // path.
    EXPECT_EQ(fs->write("/", "../bin", bytes_of("x")).error(), "fs_invalid_path: /bin is not reachable from a program");
    // /binaries begins with the same letters as /bin but is allowed: whole path components are
    // compared, not a text prefix.
    ASSERT_TRUE(fs->mkdir("/", "/binaries"));
    ASSERT_TRUE(fs->write("/binaries", "x", bytes_of("x")));
    EXPECT_EQ(fs->read("/", "/binaries/x"), bytes_of("x"));
    EXPECT_EQ(names(*fs->read_dir("/", "/")), (std::vector<std::string>{"binaries"}));

    // An mtime from a clock that was not a wall clock shows as 0.
    auto& vfs = fs->vfs();
    auto inode = *vfs.inode_by_number(*vfs.lookup("/", "/binaries/x"));
    // The time is right before the inode is changed, so the 0 afterwards comes from that change.
    EXPECT_EQ(fs->stat("/", "/binaries/x")->mtime_unix_ms, kFileTimeMs);
    inode.mtime = (uint64_t{1} << 62) | 5;
    ASSERT_TRUE(vfs.write_inode(inode));
    ASSERT_TRUE(vfs.reset());
    EXPECT_EQ(fs->stat("/", "/binaries/x")->mtime_unix_ms, 0U);
    EXPECT_EQ(fs->read_dir("/", "/binaries")->at(0).mtime_unix_ms, 0U);
}

TEST(DiskProgramFs, ARootedViewMakesItsRootAndShowsPathsWithoutIt) {
    Machine m;
    auto fs = m.view("/srv/app");
    // A folder named bin is out of reach in a whole-tree view only. Under this root it is an
    // ordinary folder, found on the disk at /srv/app/bin.
    ASSERT_TRUE(fs->mkdir("/", "bin"));
    EXPECT_TRUE(fs->vfs().lookup("/", "/srv/app/bin"));
    EXPECT_EQ(fs->read("/", "/notes.txt").error(), "fs_not_found: /notes.txt: No such file or directory");
    // Going up from the view's root gives the root itself, named /, so the folders above it stay
    // hidden.
    EXPECT_EQ(*fs->stat("/", ".."), (DirEntry{"/", true, 0, kFileTimeMs}));

    // A write does not make a missing parent folder, so the same path works only after the mkdir.
    ASSERT_TRUE(fs->write("/", "/d/f", bytes_of("x")).error().starts_with("fs_not_found: /d:"));
    ASSERT_TRUE(fs->mkdir("/", "/d"));
    ASSERT_TRUE(fs->write("/d", "f", bytes_of("abc")));
    EXPECT_EQ(fs->remove("/", "/d").error(), "fs_not_empty: /d: Directory not empty");
    EXPECT_EQ(fs->size("/", "/d").error(), "fs_is_a_directory: /d: Is a directory");
    EXPECT_TRUE(fs->stat("/", "/d")->dir);
    EXPECT_EQ(fs->size("/", "/d/f"), 3U);
    ASSERT_TRUE(fs->remove("/", "/d/f"));
    ASSERT_TRUE(fs->remove("/", "/d"));
    EXPECT_EQ(fs->stat("/", "/d").error(), "fs_not_found: /d: No such file or directory");
}

TEST(DiskProgramFs, RangedCallsAreBoundAt16MiBAndWhatIsWrittenReachesTheDiskFile) {
    Machine m;
    {
        auto fs = m.view();
        // Writing past the end of a file that does not exist creates it, and the 100 bytes before
        // the offset read as zeros.
        ASSERT_TRUE(fs->write_at("/", "/f", 100, bytes_of("x")));
        FsBytes expected(100, 0);
        expected.push_back('x');
        EXPECT_EQ(fs->read("/", "/f"), expected);
        // The limit is on where a write ends. One byte at 16777216 would end at 16777217, one over
        // 16 MiB, while one byte at 16777215 ends exactly on it.
        EXPECT_EQ(fs->write_at("/", "/f", 16777216, bytes_of("x")).error(), "fs_too_large: /f: File too large");
        ASSERT_TRUE(fs->write_at("/", "/f", 16777215, bytes_of("y")));
        // Only 6 bytes remain from 16777210 to the end, so a read of 100 is cut short: five zeros
        // from the gap, then y.
        EXPECT_EQ(fs->read_at("/", "/f", 16777210, 100), bytes_of(std::string(5, '\0') + "y"));
        // Cutting to 101 bytes keeps the 100 zeros and the x. The z is then appended at offset
        // 101, which makes 102 bytes.
        ASSERT_TRUE(fs->truncate("/", "/f", 101));
        ASSERT_TRUE(fs->append("/", "/f", bytes_of("z")));
        ASSERT_TRUE(m.disk->persist());
    }
    // The view ended with the block above. With this pointer dropped too, what is read next comes
    // from the file and not from memory.
    m.disk.reset();
    auto again = FileDisk::open(m.folder / "machine.disk", kMachineDiskQuota);
    ASSERT_TRUE(again) << again.error().text();
    m.disk = *again;
    auto fs = m.view();
    EXPECT_EQ(fs->size("/", "/f"), 102U);
    EXPECT_EQ(fs->read_at("/", "/f", 99, 10), bytes_of(std::string(1, '\0') + "xz"));
}

TEST(DiskProgramFs, RefusedPathsAreNotedForTheRunAtMostEightAndOnceEach) {
    Machine m;
    {
        auto owner = m.view();
        // mkdir makes missing parents, so the first call also creates /home and /home/bob.
        for (int i = 0; i < 9; ++i) ASSERT_TRUE(owner->mkdir("/", fmt::format("/home/bob/{}", i)));
        ASSERT_TRUE(owner->write("/", "/x", bytes_of("secret")));
        auto& vfs = owner->vfs();
        auto bob = *vfs.inode_by_number(*vfs.lookup("/", "/home/bob"));
        // Mode 0700 on bob's folder is enough to keep ann out of the nine folders in it, whose own
        // modes stay as they were made.
        bob.owner = "bob";
        bob.mode = 0700;
        ASSERT_TRUE(vfs.write_inode(bob));
        auto x = *vfs.inode_by_number(*vfs.lookup("/", "/x"));
        x.mode = 0600;
        ASSERT_TRUE(vfs.write_inode(x));
    }
    auto fs = m.view("/", std::make_shared<const FsScope>(FsScope{FsScope::Guest{"ann", "/home/ann"}}));
    // The owner's chmod 600 keeps a guest out of a file without an owner line.
    EXPECT_EQ(fs->read("/", "/x").error(), "fs_denied: /x: Permission denied");
    EXPECT_EQ(fs->write("/", "/x", bytes_of("y")).error(), "fs_denied: /x: Permission denied");
    EXPECT_EQ(fs->read("/", "/x").error(), "fs_denied: /x: Permission denied");
    // Entries are told apart by path and operation. Reading and writing /x take two places and the
    // repeated read none, which leaves six for /home/bob/0 to 5. Folders 6 to 8 are refused as
    // well but no longer listed.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(fs->read_dir("/", fmt::format("/home/bob/{}", i)));
    const auto noted = m.denials->entries();
    ASSERT_EQ(noted.size(), 8U);
    EXPECT_EQ(noted[0], (DenialList::Entry{"/x", "read"}));
    EXPECT_EQ(noted[1], (DenialList::Entry{"/x", "write"}));
    EXPECT_EQ(noted[2], (DenialList::Entry{"/home/bob/0", "read"}));
    EXPECT_EQ(noted[7], (DenialList::Entry{"/home/bob/5", "read"}));

    EXPECT_EQ(fs->write("/", "/tmp/x", bytes_of("t")).error(), "fs_not_found: /tmp: No such file or directory");
}

TEST(DiskProgramFs, ANarrowedRunSeesTheFoldersOnTheWayAndTheHostWritesPastItsRules) {
    Machine m;
    {
        auto owner = m.view();
        ASSERT_TRUE(owner->mkdir("/", "/srv/app/data"));
        ASSERT_TRUE(owner->write("/", "/srv/readme", bytes_of("r")));
    }
    auto rules = vortel_kernel::fs_scope::parse("rw=/srv/app/data");
    ASSERT_TRUE(rules);
    auto scope = std::make_shared<const FsScope>(
        FsScope{FsScope::Narrowed{*rules, std::make_shared<const FsScope>(FsScope{})}});
    auto fs = m.view("/", scope);
    // A folder on the way to an allowed one shows its name and kind, but its time is given as 0
    // and not as the time it was made.
    EXPECT_EQ(*fs->stat("/", "/srv"), (DirEntry{"srv", true, 0, 0}));
    EXPECT_EQ(fs->stat("/", "/srv/readme").error(), "fs_denied: /srv/readme: Permission denied");
    EXPECT_EQ(fs->read("/", "/srv/readme").error(), "fs_denied: /srv/readme: Permission denied");
    ASSERT_TRUE(fs->write("/", "/srv/app/data/db", bytes_of("d")));
    // write_own is not held to the run's rules and leaves no denial, yet the program still cannot
    // read the file it wrote.
    ASSERT_TRUE(fs->write_own("/srv/profile", bytes_of("p")));
    EXPECT_EQ(fs->read("/", "/srv/profile").error(), "fs_denied: /srv/profile: Permission denied");
    // The refused stat and the refused read of /srv/readme share one entry, since both count as
    // "read".
    EXPECT_EQ(m.denials->entries(),
              (std::vector<DenialList::Entry>{{"/srv/readme", "read"}, {"/srv/profile", "read"}}));
}

TEST(DiskProgramFs, AnImageIsWrittenEvenWhenItsBuildCannotBeNoted) {
    Machine m;
    auto fs = m.view();
    // The magic with a single byte after it is enough for the content to be offered as an image.
    FsBytes image(qv::kMagic.begin(), qv::kMagic.end());
    image.push_back(0);
    const auto written = fs->write("/", "/prog", image);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "fs_io: This disk came from another machine and isn't settled yet, so this machine couldn't note that it "
              "built this program. Restart the machine, then build it again.");
    // The error concerns the note alone: the image is already stored when noting it is refused, so
    // a failed write here does not mean a missing file.
    EXPECT_EQ(fs->read("/", "/prog"), image);
    EXPECT_EQ(m.built->asked, (std::vector<std::string>{"/prog"}));
    ASSERT_TRUE(fs->write("/", "/text", bytes_of("not an image")));
    EXPECT_EQ(m.built->asked.size(), 1U);

    // A facts file is the computer's: refused, and not a denial of the run's.
    fs->vfs().facts = std::make_shared<GridFacts>();
    EXPECT_EQ(fs->write("/", "/etc/grid", bytes_of("x")).error(),
              "fs_read_only: /etc/grid is kept by the computer holding this machine");
    EXPECT_EQ(fs->read("/", "/etc/grid"), bytes_of("public public library=yes\n"));
    EXPECT_TRUE(m.denials->entries().empty());
}

} // namespace
} // namespace zemlar_workload
