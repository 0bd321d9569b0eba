/*
 * Checks the file system's records at the level of single store calls: the setup of a store, the
 * order of writes when files and folders are made, replaced or freed, folder texts, and the
 * caches. Most tests open a Vfs on an empty recording store through Fixture and compare the list
 * of sets and deletes the store saw. That order is the point of many cases, because a call can
 * fail between two writes and must leave a tree that still reads. Inode numbers in the expected
 * keys follow from the counter, which starts at 2 in a new store.
 */
#include "recording_kv.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace vortel_kernel;
using kernel_test::RecordingKv;
using VfsChanges = std::vector<std::string>;

constexpr std::uint64_t kVfsNow = 1700000000000;

struct Fixture {
    std::shared_ptr<RecordingKv> kv = std::make_shared<RecordingKv>();
    std::optional<Vfs> vfs;

    Fixture() {
        auto opened = Vfs::open(kv, {}, kVfsNow);
        EXPECT_TRUE(opened) << opened.error().text();
        vfs.emplace(std::move(opened->vfs));
        // Drops the four records written by the setup, so a test's list of changes starts with its
        // own first call.
        kv->changes.clear();
    }
};

Bytes vfs_bytes(std::string_view text) { return to_bytes(text); }

TEST(VfsOpen, AFreshStoreGetsFourRecordsAndASecondOpenWritesNothing) {
    const auto kv = std::make_shared<RecordingKv>();
    auto opened = Vfs::open(kv, {"b", "a", "b"}, kVfsNow);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->fresh);
    // sb comes last and marks the setup as complete: a store without it is set up again at the
    // next open.
    EXPECT_EQ(kv->changes, (VfsChanges{"set i:1", "set d:1", "set fs.swept", "set sb"}));
    // The lines are the format version, d for a folder, the mode in decimal (493 is 0755), the
    // time in milliseconds, the size and the parent. The root is its own parent.
    EXPECT_EQ(kv->text("i:1"), "v1\nd\n493\n1700000000000\n0\n1\n");
    EXPECT_EQ(kv->text("d:1"), "");
    EXPECT_EQ(kv->text("fs.swept"), "1");
    // The second line is the next free inode number; 1 is taken by the root.
    EXPECT_EQ(kv->text("sb"), "v1\n2\n");
    // The names were given as b, a, b: they come out sorted and without the repeat.
    EXPECT_EQ(opened->vfs.bin_names(), (std::vector<std::string>{"a", "b"}));

    kv->changes.clear();
    auto again = Vfs::open(kv, {}, kVfsNow);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->fresh);
    EXPECT_EQ(again->vfs.inode_counter(), 2U);
    EXPECT_TRUE(kv->changes.empty());

    kv->put("sb", "v1\n17\n");
    EXPECT_EQ(Vfs::open(kv, {}, kVfsNow)->vfs.inode_counter(), 17U);
}

TEST(VfsOpen, StoreRefusalsBecomeFileSystemErrors) {
    const auto kv = std::make_shared<RecordingKv>();
    kv->fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        // Refusing the third of the four records stops the setup halfway, before sb.
        if (op == "set" && key == "fs.swept") return "kv_quota_exceeded: the service's storage quota is full";
        return std::nullopt;
    };
    const auto opened = Vfs::open(kv, {}, kVfsNow);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), FsError::no_space());
    EXPECT_EQ(kv->changes, (VfsChanges{"set i:1", "set d:1"}));
    EXPECT_EQ(kv->text("sb"), "<absent>");

    kv->fail = [](std::string_view op, std::string_view) -> std::optional<std::string> {
        if (op == "set") return "kv_call_cap: the machine made too many calls";
        return std::nullopt;
    };
    // The records i:1 and d:1 exist by now, but sb does not, so this open tries the setup again
    // and meets the refusal at its first set.
    const auto busy = Vfs::open(kv, {}, kVfsNow);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "the machine had too much to do on its disk at once, and stopped partway");
}

TEST(VfsTree, MakingAFolderWritesItsRecordsBeforeTheEntry) {
    Fixture f;
    const auto ino = f.vfs->create_folder("/", "/a", kVfsNow + 5);
    ASSERT_TRUE(ino) << ino.error().text();
    EXPECT_EQ(*ino, 2U);
    // The counter is stored first, so a number is never handed out twice even when a later write
    // fails. The folder's own records follow, then the entry in the root that makes it visible,
    // and last the root's new time.
    EXPECT_EQ(f.kv->changes, (VfsChanges{"set sb", "set i:2", "set d:2", "set d:1", "set i:1"}));
    EXPECT_EQ(f.kv->text("sb"), "v1\n3\n");
    EXPECT_EQ(f.kv->text("d:1"), "a\t2\n");
    EXPECT_EQ(f.kv->text("i:1"), "v1\nd\n493\n1700000000005\n0\n1\n");

    f.kv->changes.clear();
    // The path is relative this time and resolves to the same /a. The refusal comes before a
    // number is taken, so the counter stays at 3.
    const auto twice = f.vfs->create_folder("/", "a", kVfsNow);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), FsError(FsError::Kind::Exists, "/a"));
    EXPECT_TRUE(f.kv->changes.empty());
    EXPECT_EQ(f.vfs->inode_counter(), 3U);
}

TEST(VfsTree, FolderDepthIsCappedAt128) {
    Fixture f;
    std::string path;
    // The loop makes 127 nested folders, the next call makes the 128th, and the one after that
    // would be the 129th.
    for (int i = 0; i < 127; ++i) {
        path += "/d";
        ASSERT_TRUE(f.vfs->create_folder("/", path, kVfsNow));
    }
    EXPECT_TRUE(f.vfs->create_folder("/", path + "/d", kVfsNow));
    f.kv->changes.clear();
    const auto deep = f.vfs->create_folder("/", path + "/d/d", kVfsNow);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind(), FsError::Kind::TooDeep);
    EXPECT_TRUE(f.kv->changes.empty());
}

TEST(VfsTree, ReplacingAFileKeepsItsOwnerAndModeAndFreesTheOldOneLast) {
    const auto kv = std::make_shared<RecordingKv>();
    // Records put in directly do not show up in changes, and with sb present the open writes
    // nothing. The list below therefore holds the replacement's calls alone.
    kv->put("sb", "v1\n6\n");
    kv->put("i:1", "v1\nd\n493\n0\n0\n1\n");
    kv->put("d:1", "f\t5\n");
    // File 5 has mode 416, which is 0640, and the owner g in an extra last line; the new inode has
    // to carry over both.
    kv->put("i:5", "v1\nf\n416\n0\n3\n1\no g\n");
    kv->put("b:5:0", "old");
    auto opened = Vfs::open(kv, {}, kVfsNow);
    ASSERT_TRUE(opened);
    auto& vfs = opened->vfs;
    const auto ino = vfs.replace_file("/", "/f", vfs_bytes("new content"), kVfsNow);
    ASSERT_TRUE(ino) << ino.error().text();
    EXPECT_EQ(*ino, 6U);
    EXPECT_EQ(kv->changes,
              (VfsChanges{"set sb", "set b:6:0", "set i:6", "set d:1", "set i:1", "delete b:5:0", "delete i:5"}));
    EXPECT_EQ(kv->text("i:6"), "v1\nf\n416\n1700000000000\n11\n1\no g\n");
    EXPECT_EQ(kv->text("d:1"), "f\t6\n");
    const auto read = vfs.read_content(*vfs.read_inode(6));
    EXPECT_EQ(read, vfs_bytes("new content"));
}

TEST(VfsTree, NewFilesBelongToTheGuestThatWritesThem) {
    Fixture f;
    ASSERT_TRUE(f.vfs->replace_file("/", "/owned", vfs_bytes("x"), kVfsNow));
    // Without a guest scope the record has no owner line; 420 is mode 0644.
    EXPECT_EQ(f.kv->text("i:2"), "v1\nf\n420\n1700000000000\n1\n1\n");
    ASSERT_TRUE(f.vfs->create_folder("/", "/tmp", kVfsNow));
    f.vfs->scope.scope = FsScope::Guest{"g", "/home/g"};
    ASSERT_TRUE(f.vfs->replace_file("/", "/tmp/n", vfs_bytes("y"), kVfsNow));
    // The numbers so far are 2 for /owned and 3 for /tmp, so this file is 4, with 3 as its parent.
    // The guest's name follows as an owner line.
    EXPECT_EQ(f.kv->text("i:4"), "v1\nf\n420\n1700000000000\n1\n3\no g\n");
    f.vfs->scope.scope = FsScope::Guest{"has space", "/home/x"};
    ASSERT_TRUE(f.vfs->replace_file("/", "/tmp/m", vfs_bytes("z"), kVfsNow));
    // A guest name with a space in it is not stored as an owner: the write succeeds, but the
    // record has no owner line.
    EXPECT_EQ(f.kv->text("i:5"), "v1\nf\n420\n1700000000000\n1\n3\n");
    f.vfs->scope.scope = FsScope::Guest{"g", "/home/g", std::nullopt, true};
    // /srv does not exist here, yet the answer is Denied: this guest's access is decided before
    // the missing folder is reported.
    EXPECT_EQ(f.vfs->replace_file("/", "/srv/r", vfs_bytes("z"), kVfsNow).error().kind(), FsError::Kind::Denied);
}

TEST(VfsTree, WholeWritesAreCappedAndAFailedFolderWriteLeavesTheOldFile) {
    Fixture f;
    const Bytes limit(16777216, 'a');
    const auto big = f.vfs->replace_file("/", "/big", limit, kVfsNow);
    ASSERT_TRUE(big);
    // 16 MiB are 256 chunks of 65536 bytes, so the last one is 255, and it is full.
    EXPECT_EQ(f.kv->text(chunk_key(*big, 255)).size(), 65536U);
    const auto over = f.vfs->replace_file("/", "/over", Bytes(16777217, 'a'), kVfsNow);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), FsError(FsError::Kind::TooLarge, "/over"));

    ASSERT_TRUE(f.vfs->replace_file("/", "/f", vfs_bytes("first"), kVfsNow));
    const auto before = f.kv->text("d:1");
    f.kv->fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        // Refuses the root's folder text, the write that would point the name at the new file. Its
        // content and inode are stored by then.
        if (op == "set" && key == "d:1") return "kv_io: the disk is gone";
        return std::nullopt;
    };
    f.kv->changes.clear();
    const auto failed = f.vfs->replace_file("/", "/f", vfs_bytes("second"), kVfsNow);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "I/O error: kv_io: the disk is gone");
    // The failed call has used up a number, the one just below the counter.
    const std::uint64_t lost = f.vfs->inode_counter() - 1;
    // What was written for the new file is taken back, content first and then the inode. Entry and
    // old file were not touched, so /f still reads "first".
    EXPECT_EQ(f.kv->changes, (VfsChanges{"set sb", "set " + chunk_key(lost, 0), "set " + inode_key(lost),
                                      "delete " + chunk_key(lost, 0), "delete " + inode_key(lost)}));
    f.kv->fail = nullptr;
    EXPECT_EQ(f.kv->text("d:1"), before);
    EXPECT_EQ(f.vfs->read_content(*f.vfs->file_inode("/", "/f")), vfs_bytes("first"));
}

TEST(VfsTree, RemovingATreeFreesFilesThenFoldersDeepestFirst) {
    Fixture f;
    ASSERT_TRUE(f.vfs->create_folder("/", "/t", kVfsNow));        // 2
    ASSERT_TRUE(f.vfs->replace_file("/", "/t/x", vfs_bytes("x"), kVfsNow)); // 3
    ASSERT_TRUE(f.vfs->create_folder("/", "/t/s", kVfsNow));      // 4
    ASSERT_TRUE(f.vfs->replace_file("/", "/t/s/y", vfs_bytes("y"), kVfsNow)); // 5
    f.kv->changes.clear();
    ASSERT_TRUE(f.vfs->remove_tree(2));
    // Files go as they are met, each content before inode. The folders follow from the inside out,
    // 4 before 2, so a parent's record outlasts those of its children. The root's d:1 is not in
    // the list: remove_tree frees storage and leaves the entry to its caller.
    EXPECT_EQ(f.kv->changes, (VfsChanges{"delete b:3:0", "delete i:3", "delete b:5:0", "delete i:5", "delete d:4",
                                      "delete i:4", "delete d:2", "delete i:2"}));
}

TEST(VfsFolders, LargeFoldersAreEditedInPlaceAndRebuiltWhenMostlyBlank) {
    Fixture f;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back(fmt::format("n{:016}", i)); // 17 bytes + TAB + 1 digit + LF = 20
    for (const auto& name : names) ASSERT_TRUE(f.vfs->link(1, name, 9, kVfsNow, false));
    ASSERT_TRUE(f.vfs->save_folder(1));
    const std::string full = f.kv->text("d:1");
    // 1000 lines of 20 bytes each, so entry n starts at byte 20 * n and the edits below can be
    // checked by position.
    ASSERT_EQ(full.size(), 20000U);

    ASSERT_TRUE(f.vfs->unlink(1, names[10], kVfsNow, false));
    std::string expected = full;
    // Entry 10 occupies bytes 200 to 219. It is overwritten with line feeds, so the other lines
    // keep their places and the text its length.
    expected.replace(200, 20, 20, '\n');
    EXPECT_EQ(f.kv->text("d:1"), expected);
    ASSERT_TRUE(f.vfs->link(1, "added", 9, kVfsNow, false));
    // A new entry goes to the end; the blank space is not filled again.
    EXPECT_EQ(f.kv->text("d:1"), expected + "added\t9\n");

    // With entry 10 this takes out 590 of the 1000 names, enough to turn more than half of the
    // text blank and force a rebuild.
    for (int i = 11; i < 600; ++i) ASSERT_TRUE(f.vfs->unlink(1, names[static_cast<std::size_t>(i)], kVfsNow, false));
    const std::string rebuilt = f.kv->text("d:1");
    EXPECT_EQ(rebuilt.find("\n\n"), std::string::npos);
    // The entry appended last now stands first, because a rebuild writes the names in sorted
    // order.
    EXPECT_TRUE(rebuilt.starts_with("added\t9\n"));
    ASSERT_TRUE(f.vfs->last_folder_text());
    EXPECT_EQ(f.vfs->last_folder_text()->waste, 0U);
}

TEST(VfsFolders, AFolderFullOfNamesIsRefusedAndNothingIsWritten) {
    Fixture f;
    ASSERT_TRUE(f.vfs->create_folder("/", "/big", kVfsNow));
    const std::uint64_t big = 2;
    // Names of 250 bytes: each line is 250 + 1 + 1 + 1 = 253 bytes; 1,036 lines make 262,108.
    for (int i = 0; i < 1036; ++i) ASSERT_TRUE(f.vfs->link(big, fmt::format("{:0250}", i), 7, kVfsNow, false));
    const auto size = f.kv->text("d:2").size();
    // The text has 262108 bytes, so this name gets 33: with tab, digit and line feed its line is
    // 36 bytes and ends exactly at 262144.
    const std::string last(262144 - size - 3, 'z');
    ASSERT_TRUE(f.vfs->link(big, last, 7, kVfsNow, false));
    EXPECT_EQ(f.kv->text("d:2").size(), 262144U);
    f.kv->changes.clear();
    const auto full = f.vfs->link(big, "y", 7, kVfsNow, false);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text(), "/big is full: a folder holds 256 KiB of names. Put more in another folder");
    EXPECT_TRUE(f.kv->changes.empty());
    // The name must be missing from the loaded folder as well, or a lookup would find an entry
    // that was never stored.
    EXPECT_FALSE((*f.vfs->load_folder(big))->contains("y"));
}

TEST(VfsFolders, NamesThatCannotBeStoredAreRefused) {
    Fixture f;
    ASSERT_TRUE(f.vfs->replace_file("/", "/file", vfs_bytes("x"), kVfsNow));
    EXPECT_TRUE(f.vfs->resolve_parent("/", "/" + std::string(255, 'n')));
    // A name may have 255 bytes; this one has 256.
    EXPECT_EQ(f.vfs->resolve_parent("/", "/" + std::string(256, 'n')).error().kind(), FsError::Kind::InvalidPath);
    // A tab separates name and number in a folder's text, so a name containing one could not be
    // read back.
    EXPECT_EQ(f.vfs->resolve_parent("/", "/a\tb").error().kind(), FsError::Kind::InvalidPath);
    EXPECT_EQ(f.vfs->resolve_parent("/", "/bin/x").error(), FsError(FsError::Kind::ReadOnly, "/bin/x"));
    EXPECT_EQ(f.vfs->resolve_parent("/", "/file/x").error(), FsError(FsError::Kind::NotADirectory, "/file"));
    EXPECT_EQ(f.vfs->resolve_parent("/", "/").error().kind(), FsError::Kind::InvalidPath);
}

TEST(VfsFolders, TheRecorderKeepsPathsCreatedBelowItsPrefix) {
    Fixture f;
    // Paths below /out are recorded, but /out itself is not. /outx shares the letters without
    // lying below it, so it must stay out too.
    f.vfs->recorder = CreatedPaths{"/out", {}, true};
    ASSERT_TRUE(f.vfs->create_folder("/", "/out", kVfsNow));
    ASSERT_TRUE(f.vfs->create_folder("/", "/out/a", kVfsNow));
    ASSERT_TRUE(f.vfs->replace_file("/", "/out/a/b", vfs_bytes("b"), kVfsNow));
    ASSERT_TRUE(f.vfs->create_folder("/", "/outx", kVfsNow));
    ASSERT_TRUE(f.vfs->replace_file("/", "/outx/c", vfs_bytes("c"), kVfsNow));
    EXPECT_EQ(f.vfs->recorder->paths, (std::set<std::string>{"/out/a", "/out/a/b"}));
    const auto out = *f.vfs->lookup("/", "/out");
    // Unlinking a drops /out/a and also /out/a/b, which can no longer be reached. unlink takes the
    // folder's number, hence the lookup before it.
    ASSERT_TRUE(f.vfs->unlink(out, "a", kVfsNow, true));
    EXPECT_TRUE(f.vfs->recorder->paths.empty());
}

TEST(VfsInodes, CachedReadsTheFreeingListAndStaleness) {
    Fixture f;
    ASSERT_TRUE(f.vfs->replace_file("/", "/f", vfs_bytes("x"), kVfsNow));
    f.kv->put("i:9", "v1\nf\n420\n0\n0\n1\n");
    const int before = f.kv->gets;
    ASSERT_TRUE(f.vfs->read_inode(9));
    ASSERT_TRUE(f.vfs->read_inode(9));
    // Two reads cost one call to the store; the second comes from the cache.
    EXPECT_EQ(f.kv->gets, before + 1);
    // Raising the shared generation makes what this Vfs has cached stale, and refresh_if_stale
    // acts on it.
    ++*f.vfs->disk_generation();
    f.vfs->refresh_if_stale();
    ASSERT_TRUE(f.vfs->read_inode(9));
    EXPECT_EQ(f.kv->gets, before + 3); // "sb" again, then the inode

    f.kv->put("fs.freeing", "3\n12\n");
    f.kv->changes.clear();
    ASSERT_TRUE(f.vfs->mark_freeing(9));
    // The list is kept in number order: as text, 12 would come before 3 and 9. Marking 9 a second
    // time writes nothing.
    EXPECT_EQ(f.kv->text("fs.freeing"), "3\n9\n12\n");
    ASSERT_TRUE(f.vfs->mark_freeing(9));
    EXPECT_EQ(f.kv->changes, (VfsChanges{"set fs.freeing"}));

    f.kv->fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        if (op == "set" && key == "fs.freeing") return "kv_io: full";
        return std::nullopt;
    };
    EXPECT_FALSE(f.vfs->mark_freeing(20));
    // The number was not stored, so the list in memory must not hold it either; otherwise a later
    // mark would take it for done.
    EXPECT_FALSE((*f.vfs->freeing())->contains(20));

    f.kv->fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        if (op == "set" && key == "sb") return "kv_quota_exceeded";
        return std::nullopt;
    };
    const std::uint64_t next = f.vfs->inode_counter();
    EXPECT_EQ(f.vfs->create_folder("/", "/q", kVfsNow).error(), FsError::no_space());
    EXPECT_EQ(f.kv->text(inode_key(next)), "<absent>");
    f.kv->fail = nullptr;
    // The number from the failed attempt is skipped, not used again, although sb could not be
    // stored for it.
    EXPECT_EQ(*f.vfs->create_folder("/", "/q", kVfsNow), next + 1);

    EXPECT_EQ(f.vfs->file_inode("/", "/q").error(), FsError(FsError::Kind::IsADirectory, "/q"));
    // The chain is the root and f, and ends there because f has no x below it. For a missing first
    // name just the root is left.
    EXPECT_EQ(f.vfs->inode_chain("/f/x").size(), 2U);
    EXPECT_EQ(f.vfs->inode_chain("/nothing").size(), 1U);
}

TEST(VfsContent, ChunksCachesAndLostChunks) {
    Fixture f;
    f.kv->put("b:7:0", std::string(65536, 'a'));
    f.kv->put("b:7:2", "c");
    // Two full chunks and one byte, so chunks 0, 1 and 2 are expected. Chunk 1 is missing, which
    // has to be an error and not a run of zeros.
    const Inode seven{std::nullopt, 7, 0, 65536 * 2 + 1, 1, 420, false};
    const auto read = f.vfs->read_content(seven);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "I/O error: file 7 lost chunk 1");

    // A failed set at chunk 3 of 4 over a file that had 6.
    f.kv->fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        if (op == "set" && key == "b:8:3") return "kv_io: no";
        return std::nullopt;
    };
    f.kv->changes.clear();
    const auto stored = f.vfs->store_content(8, Bytes(65536 * 4, 'x'), 6);
    ASSERT_FALSE(stored);
    // Chunks 0 to 2 were stored, 3 * 65536 bytes; the caller needs this to set the size.
    EXPECT_EQ(stored.error().stored, 196608U);
    // The deletes run from the failed chunk to the last of the old six, so nothing of the old
    // content remains behind the new end.
    EXPECT_EQ(f.kv->changes, (VfsChanges{"set b:8:0", "set b:8:1", "set b:8:2", "delete b:8:3", "delete b:8:4",
                                      "delete b:8:5"}));
    f.kv->fail = nullptr;

    for (std::uint64_t ino = 20; ino < 25; ++ino) {
        f.kv->put(chunk_key(ino, 0), "c");
        ASSERT_TRUE(f.vfs->chunk(ino, 0));
    }
    EXPECT_EQ(f.vfs->recent_chunks().size(), 4U);
    // Five chunks were read and four are kept, so the oldest, from file 20, has gone.
    EXPECT_EQ(f.vfs->recent_chunks().front().ino, 21U);

    f.vfs->cache_put(30, Bytes(5 << 20, 'a'));
    f.vfs->cache_put(31, Bytes(4 << 20, 'b'));
    // 5 MiB and 4 MiB do not fit into the budget together, so the older entry makes room.
    EXPECT_FALSE(f.vfs->content_cached(30));
    EXPECT_TRUE(f.vfs->content_cached(31));
    f.vfs->cache_put(32, Bytes(kContentBudget, 'c'));
    EXPECT_TRUE(f.vfs->content_cached(32));
    EXPECT_EQ(f.vfs->content_bytes(), kContentBudget);
    // Content larger than the whole budget is not kept, and the earlier copy of 32 has to go as
    // well, since it is out of date.
    f.vfs->cache_put(32, Bytes(kContentBudget + 1, 'c'));
    EXPECT_FALSE(f.vfs->content_cached(32));

    f.vfs->cache_put(40, Bytes(10, 'z'));
    // The cached copy has 10 bytes and the write starts at 15, so bytes 10 to 14 have to become
    // zeros. No chunk of file 40 is in the store, so the read below relies on the cache.
    f.vfs->cache_write(40, 15, vfs_bytes("12345"), 20);
    const Inode forty{std::nullopt, 40, 0, 20, 1, 420, false};
    const auto grown = f.vfs->read_content(forty);
    ASSERT_TRUE(grown);
    EXPECT_EQ(Bytes(grown->begin() + 10, grown->begin() + 15), Bytes(5, 0));

    // One byte over 16 MiB means 257 chunks. Such a file is put on the freeing list instead of
    // being deleted within the call.
    const Inode pinned{std::nullopt, 50, 0, 16777217, 1, 420, false};
    f.kv->changes.clear();
    ASSERT_TRUE(f.vfs->free_inode(pinned));
    EXPECT_EQ(f.kv->changes, (VfsChanges{"set fs.freeing"}));
    // The path is resolved first, then its first part is compared as a whole: /binary and /srv/net
    // do not count.
    EXPECT_TRUE(reaches_bin_or_net("/", "bin/tool"));
    EXPECT_TRUE(reaches_bin_or_net("/", "/net/x"));
    EXPECT_FALSE(reaches_bin_or_net("/", "/binary"));
    EXPECT_FALSE(reaches_bin_or_net("/", "/srv/net"));
}

} // namespace
