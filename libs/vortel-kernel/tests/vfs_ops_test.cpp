/*
 * Runs the file system's path lookups, whole and ranged reads and writes, removals and read traps
 * against small stored trees. Each test builds a Tree, acts through its Vfs, and then checks the
 * answer, the records left in the store, or the ordered list of changes the store saw. Tests clear
 * that list just before the step they measure. Some install a fail hook that makes chosen store
 * calls return an error, and take it out again before looking at what was left behind.
 */
#include "tree_kv.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;
using kernel_test::FakeFacts;
using kernel_test::Node;
using kernel_test::Tree;
using VfsOpsKind = FsError::Kind;
using VfsOpsChanges = std::vector<std::string>;

constexpr std::uint64_t kVfsOpsNow = kernel_test::kTreeNow;

Bytes vfs_ops_bytes(std::string_view text) { return to_bytes(text); }

// Keeps the listing's own order, so comparing the result checks the sorting as well as the names.
std::vector<std::string> names(const std::vector<DirEntry>& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing) out.push_back(e.name);
    return out;
}

// A transport-holding mount that knows no host; enough to show "net".
class EmptyNet final : public NetMount {
  public:
    bool connected() const override { return true; }
    // Answers with the same number whatever the path, and node() then has nothing for it.
    FsResult<std::uint64_t> lookup(const FsScope&, std::string_view, std::string_view) override { return kNetInode + 1; }
    std::optional<NetNode> node(std::uint64_t) override { return std::nullopt; }
    FsResult<Bytes> read(const FsScope&, const NetNode&) override { return Bytes{}; }
    FsResult<std::vector<DirEntry>> list(const FsScope&, const NetNode&) override { return std::vector<DirEntry>{}; }
    FsResult<std::uint64_t> put(const FsScope&, std::string_view, std::string_view,
                                std::span<const std::uint8_t>) override {
        return kNetInode + 1;
    }
    FsResult<void> remove(const FsScope&, std::string_view, std::string_view, bool) override { return {}; }
    void forget() override {}
};

TEST(VfsPaths, ResolvingFoldsAgainstTheWorkingFolder) {
    // Climbing above the root stays at the root, a working folder without a leading slash counts
    // from the root, and an absolute path ignores the working folder. In the last case c/..
    // cancels out and the empty and "." parts drop away.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/", "", "/"}, {"/a/b", "../../..", "/"}, {"a/b", "c", "/a/b/c"},
        {"/x", "/y//./z/", "/y/z"}, {"/x", "a//b/./c/../d", "/x/a/b/d"},
    };
    for (const auto& [working, path, resolved] : cases) EXPECT_EQ(vfs::resolve_path(working, path), resolved) << path;
    EXPECT_EQ(vfs::split_parent("/a/b"), (vfs::ParentAndName{"/a", "b"}));
    EXPECT_EQ(vfs::split_parent("/a"), (vfs::ParentAndName{"/", "a"}));
    // The root has no parent to split off, so it comes back as both parent and name.
    EXPECT_EQ(vfs::split_parent("/"), (vfs::ParentAndName{"/", "/"}));
}

TEST(VfsPaths, LookupsSeeTheMountsBesideTheStoredTree) {
    Tree t({{2, 1, "a", false, 0644, std::nullopt, "text"}, {3, 1, "d", true, 0755}, {4, 1, "binaries", true, 0755}},
           {"x", "ls"});
    const int gets = t.kv->gets;
    EXPECT_EQ(t.vfs->lookup("/", ""), 1U);
    // An empty path means the working folder, here the root, whose number is known without asking
    // the store.
    EXPECT_EQ(t.kv->gets, gets);
    EXPECT_EQ(t.vfs->lookup("/", "/net"), kNetInode);
    EXPECT_EQ(t.vfs->lookup("/", "/bin"), kBinInode);
    // Programs are numbered from kBinInode + 1 in sorted order, not in the order given: ls is 1
    // and x is 2.
    EXPECT_EQ(t.vfs->lookup("/", "/bin/x"), kBinInode + 2);
    EXPECT_EQ(t.vfs->lookup("/", "/bin/y").error(), FsError(VfsOpsKind::NotFound, "/bin/y"));
    EXPECT_EQ(t.vfs->lookup("/", "/bin/x/y").error(), FsError(VfsOpsKind::NotFound, "/bin/x/y"));
    // The error names the part where the walk stopped, not the path asked for: /a is a file, so
    // nothing below it is tried. In the next case /d exists and /d/b is the first missing part.
    EXPECT_EQ(t.vfs->lookup("/", "/a/b/c").error(), FsError(VfsOpsKind::NotADirectory, "/a"));
    EXPECT_EQ(t.vfs->lookup("/", "/d/b/c").error(), FsError(VfsOpsKind::NotFound, "/d/b"));
    // The mount is matched as a whole path part. A plain prefix test would send /binaries to /bin.
    EXPECT_EQ(t.vfs->lookup("/", "/binaries"), 4U);
    EXPECT_EQ(t.vfs->path_of(1), "/");
    EXPECT_EQ(t.vfs->path_of(2), "/a");
    EXPECT_EQ(t.vfs->path_of(kBinInode + 1), "/bin/ls");
    EXPECT_EQ(t.vfs->read_ino(kBinInode + 1, "/bin/ls"), Bytes{});
}

TEST(VfsPaths, ALoopOfParentsFailsInsteadOfClimbingForever) {
    Tree t({});
    // Folders 5 and 6 are each other's parent, and each is properly listed in the other, so no
    // single step of the climb looks wrong. Without a bound on the climb, path_of would go round
    // for ever.
    t.kv->put("i:5", Inode{std::nullopt, 5, 0, 0, 6, 0755, true}.encode());
    t.kv->put("i:6", Inode{std::nullopt, 6, 0, 0, 5, 0755, true}.encode());
    t.kv->put("d:5", "six\t6\n");
    t.kv->put("d:6", "five\t5\n");
    const auto path = t.vfs->path_of(5);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), FsError::io("inode 5 is not in its parent"));
}

TEST(VfsPaths, WholeReadsStopAt16MiB) {
    // 16777216 bytes is exactly 16 MiB and still read; one byte more is refused. The message gives
    // the exact count, since the rounded size would equal the limit.
    Tree t({{2, 1, "f", false, 0644, std::nullopt, std::string(16777216, 'a')},
            {3, 1, "g", false, 0644, std::nullopt, std::string(16777217, 'b')}});
    EXPECT_EQ(t.vfs->read_file("/", "/f")->size(), 16777216U);
    const auto over = t.vfs->read_file("/", "/g");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "/g is 16,777,217 bytes, and commands here read files of up to 16 MiB");
    EXPECT_EQ(t.vfs->read_file("/", "/").error(), FsError(VfsOpsKind::IsADirectory, "/"));
}

TEST(VfsPaths, ListingsShowBinNetAndTheFactsFiles) {
    Tree t({{2, 1, "etc", true, 0755}, {3, 2, "grid", false, 0600, std::nullopt, "stored"}, {4, 1, "a", true, 0755}},
           {"sh", "cat"});
    // bin appears in sorted place although the stored root has no entry for it. net is added only
    // once a mount is set, as the second listing shows.
    EXPECT_EQ(names(*t.vfs->list_dir("/", "/")), (std::vector<std::string>{"a", "bin", "etc"}));
    t.vfs->net = std::make_shared<EmptyNet>();
    EXPECT_EQ(names(*t.vfs->list_dir("/", "/")), (std::vector<std::string>{"a", "bin", "etc", "net"}));
    const auto bin = *t.vfs->list_dir("/", "/bin");
    EXPECT_EQ(names(bin), (std::vector<std::string>{"cat", "sh"}));
    EXPECT_EQ(bin[0].mode, 0555);

    // A stored file at a facts path never shows, even with the facts file absent.
    EXPECT_TRUE(t.vfs->list_dir("/", "/etc")->empty());
    EXPECT_EQ(t.vfs->read_file("/", "/etc/grid").error(), FsError(VfsOpsKind::NotFound, "/etc/grid"));
    const auto facts = std::make_shared<FakeFacts>();
    // Index 0 is the facts file shown at /etc/grid. The text is 26 bytes long, which is the size
    // the listing has to report below.
    facts->texts[0] = "public public library=yes\n";
    t.vfs->facts = facts;
    const auto etc = *t.vfs->list_dir("/", "/etc");
    ASSERT_EQ(etc.size(), 1U);
    EXPECT_EQ(etc[0], (DirEntry{"grid", std::nullopt, kEtcInode, 26, 0, 0444, false}));
    EXPECT_EQ(t.vfs->read_file("/", "/etc/grid"), vfs_ops_bytes("public public library=yes\n"));
    // The parent is the stored etc folder, number 2 in this tree, so the facts file hangs below a
    // folder whose number is not fixed.
    EXPECT_EQ(t.vfs->inode_by_number(kEtcInode)->parent, 2U);
    // The write is refused as Remote, and the read after it shows that the facts text is
    // unchanged.
    EXPECT_EQ(t.vfs->write_file("/", "/etc/grid", vfs_ops_bytes("x"), kVfsOpsNow).error(),
              FsError(VfsOpsKind::Remote, "/etc/grid"));
    EXPECT_EQ(t.vfs->read_file("/", "/etc/grid"), vfs_ops_bytes("public public library=yes\n"));
}

TEST(VfsOps, MountedNamesAnswerWithoutRecords) {
    Tree t({});
    // This tree was opened with no program names, yet a number in the bin range still gets an
    // inode: it is made from the number alone.
    EXPECT_EQ(*t.vfs->inode_by_number(kBinInode + 5), (Inode{std::nullopt, kBinInode + 5, 0, 0, kBinInode, 0555, false}));
    EXPECT_EQ(*t.vfs->inode_by_number(kNetInode), (Inode{std::nullopt, kNetInode, 0, 0, 1, 0555, true}));
    // The third value is the path the error has to name. It is the path asked for except in the
    // last row, where the missing parent /nowhere is named instead.
    const std::tuple<std::string, VfsOpsKind, std::string> refused[] = {
        {"/net", VfsOpsKind::ReadOnly, "/net"},
        {"/net/box", VfsOpsKind::IsADirectory, "/net/box"},
        {"/bin/x", VfsOpsKind::ReadOnly, "/bin/x"},
        {"/", VfsOpsKind::InvalidPath, "/"},
        {"/nowhere/x", VfsOpsKind::NotFound, "/nowhere"},
    };
    for (const auto& [path, kind, shown] : refused)
        EXPECT_EQ(t.vfs->write_file("/", path, vfs_ops_bytes("x"), kVfsOpsNow).error(), FsError(kind, shown)) << path;
    EXPECT_EQ(t.vfs->write_file("/", "/big", Bytes(16777217, 'x'), kVfsOpsNow).error(), FsError(VfsOpsKind::TooLarge, "/big"));
    EXPECT_EQ(t.vfs->remove_file("/", "/net", kVfsOpsNow).error(), FsError(VfsOpsKind::ReadOnly, "/net"));
    // make_dirs accepts a folder that is already there, and that includes a mount, so it returns
    // the number where a write was refused.
    EXPECT_EQ(t.vfs->make_dirs("/", "/net", kVfsOpsNow), kNetInode);
}

TEST(VfsOps, WritesAppendsFoldersAndRemovals) {
    Tree t({});
    auto& vfs = *t.vfs;
    // The first append finds no file and creates it; the second adds to it.
    EXPECT_TRUE(vfs.append_file("/", "/log", vfs_ops_bytes("one"), kVfsOpsNow));
    EXPECT_TRUE(vfs.append_file("/", "/log", vfs_ops_bytes(" two"), kVfsOpsNow + 1));
    EXPECT_EQ(vfs.read_file("/", "/log"), vfs_ops_bytes("one two"));
    const auto ino = *vfs.lookup("/", "/log");
    // write_file on an existing file keeps its inode number and changes the content and time in
    // place.
    EXPECT_EQ(vfs.write_file("/", "/log", vfs_ops_bytes("new"), kVfsOpsNow + 2), ino);
    EXPECT_EQ(vfs.inode_by_number(ino)->mtime, kVfsOpsNow + 2);

    EXPECT_TRUE(vfs.make_dirs("/", "/a/b/c", kVfsOpsNow));
    t.kv->changes.clear();
    EXPECT_TRUE(vfs.make_dirs("/", "/a/b", kVfsOpsNow));
    // Nothing was missing on the path, so no record may be written, not even a new folder time.
    EXPECT_TRUE(t.kv->changes.empty());
    EXPECT_EQ(vfs.make_dirs("/", "/log/x", kVfsOpsNow).error(), FsError(VfsOpsKind::NotADirectory, "/log"));

    EXPECT_TRUE(vfs.write_file("/", "/a/b/c/f", vfs_ops_bytes("f"), kVfsOpsNow));
    EXPECT_EQ(vfs.remove_file("/", "/a/b", kVfsOpsNow).error(), FsError(VfsOpsKind::IsADirectory, "/a/b"));
    EXPECT_EQ(vfs.remove_dir("/", "/a/b/c", false, kVfsOpsNow).error(), FsError(VfsOpsKind::NotEmpty, "/a/b/c"));
    EXPECT_EQ(vfs.remove_dir("/", "/log", false, kVfsOpsNow).error(), FsError(VfsOpsKind::NotADirectory, "/log"));
    EXPECT_EQ(vfs.remove_file("/", "/gone", kVfsOpsNow).error(), FsError(VfsOpsKind::NotFound, "/gone"));

    // The number has to be fetched while the path still resolves, because the inode record is
    // checked after the removal.
    const auto file = *vfs.lookup("/", "/a/b/c/f");
    t.kv->changes.clear();
    EXPECT_TRUE(vfs.remove_file("/", "/a/b/c/f", kVfsOpsNow));
    // The entry goes before the storage behind it.
    EXPECT_EQ(t.kv->changes.front(), "set " + folder_key(*vfs.lookup("/", "/a/b/c")));
    EXPECT_EQ(t.kv->text(inode_key(file)), "<absent>");
    EXPECT_TRUE(vfs.remove_dir("/", "/a/b/c", false, kVfsOpsNow));
    EXPECT_EQ(vfs.lookup("/", "/a/b/c").error(), FsError(VfsOpsKind::NotFound, "/a/b/c"));
    const auto a = *vfs.lookup("/", "/a");
    EXPECT_TRUE(vfs.remove_dir("/", "/a", true, kVfsOpsNow));
    // A recursive removal takes out the entry and puts the top folder's number on the freeing
    // list; the path is gone although the number is still waiting there.
    EXPECT_EQ(t.kv->text("fs.freeing"), fmt::format("{}\n", a));
    EXPECT_EQ(vfs.lookup("/", "/a").error(), FsError(VfsOpsKind::NotFound, "/a"));
}

TEST(VfsOps, ANewFileWhoseContentCouldNotBeStoredLeavesNothing) {
    Tree t({});
    // The hook refuses the storing of chunks and lets other calls through, since nullopt means no
    // failure.
    t.kv->fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        if (op == "set" && key.starts_with("b:")) return "kv_quota_exceeded: full";
        return std::nullopt;
    };
    EXPECT_EQ(t.vfs->write_file("/", "/f", vfs_ops_bytes("x"), kVfsOpsNow).error(), FsError::no_space());
    // 1000 is the first number the tree's counter hands out, so this is the inode the failed write
    // would have used. The root's folder text has to be empty as well, or the name would lead
    // nowhere.
    EXPECT_EQ(t.kv->text("i:1000"), "<absent>");
    EXPECT_EQ(t.kv->text("d:1"), "");
    t.kv->fail = nullptr;
    EXPECT_EQ(t.vfs->lookup("/", "/f").error(), FsError(VfsOpsKind::NotFound, "/f"));
}

// An append stores the chunk it ends in and the inode, whatever the file's
// size before it, and takes a file past what one whole write may hold.
TEST(VfsOps, AnAppendWritesOnlyTheEndOfTheFile) {
    Tree t({{2, 1, "f", false, 0644, std::nullopt, std::string(200000, 'f')}});
    auto& vfs = *t.vfs;
    t.kv->changes.clear();
    ASSERT_EQ(vfs.append_file("/", "/f", vfs_ops_bytes("tail"), kVfsOpsNow + 1), 2U);
    // Chunk 3 starts at byte 196608 and holds 3392 bytes, so the four new ones fit into it. Chunks
    // 0 to 2 and the root's folder text stay untouched, and the inode comes after the content it
    // describes.
    EXPECT_EQ(t.kv->changes, (VfsOpsChanges{"set b:2:3", "set i:2"}));
    // Ten bytes are asked for, but the file ends at 200004, so six come back.
    EXPECT_EQ(vfs.read_at("/", "/f", 199998, 10), vfs_ops_bytes("fftail"));
    EXPECT_EQ(vfs.inode_by_number(2)->mtime, kVfsOpsNow + 1);

    // The whole write fills the limit exactly, and the append then goes beyond it. The result is
    // read with read_at.
    ASSERT_TRUE(vfs.write_file("/", "/big", Bytes(kMaxWholeWrite, 'b'), kVfsOpsNow));
    ASSERT_TRUE(vfs.append_file("/", "/big", vfs_ops_bytes("more"), kVfsOpsNow + 2));
    EXPECT_EQ(vfs.inode_by_number(*vfs.lookup("/", "/big"))->size, kMaxWholeWrite + 4);
    EXPECT_EQ(vfs.read_at("/", "/big", kMaxWholeWrite - 1, 10), vfs_ops_bytes("bmore"));
}

TEST(VfsRanged, WritesFillGapsWithZerosAndRespectTheirBounds) {
    Tree t({{2, 1, "twenty", false, 0644, std::nullopt, std::string(20, 't')}});
    auto& vfs = *t.vfs;
    // The last argument bounds where the write may end. Starting at byte 100 of a new file leaves
    // 100 zeros in front of the x.
    ASSERT_TRUE(vfs.write_at("/", "/f", 100, vfs_ops_bytes("x"), kVfsOpsNow, kMaxWholeWrite));
    Bytes expected(100, 0);
    expected.push_back('x');
    EXPECT_EQ(vfs.read_file("/", "/f"), expected);

    ASSERT_TRUE(vfs.write_at("/", "/g", 70000, vfs_ops_bytes("y"), kVfsOpsNow, kMaxWholeWrite));
    const auto g = *vfs.lookup("/", "/g");
    // The gap is stored as real zeros: chunk 0 is a full 65536 bytes, and chunk 1 holds the other
    // 4465, up to and including the y at 70000.
    EXPECT_EQ(t.kv->data.at(chunk_key(g, 0)), Bytes(65536, 0));
    EXPECT_EQ(t.kv->data.at(chunk_key(g, 1)).size(), 70001U - 65536U);

    // This byte ends at 16777216, exactly on the bound; the next write ends one past it.
    EXPECT_TRUE(vfs.write_at("/", "/h", 16777215, vfs_ops_bytes("z"), kVfsOpsNow, kMaxWholeWrite));
    EXPECT_EQ(vfs.write_at("/", "/h", 16777216, vfs_ops_bytes("z"), kVfsOpsNow, kMaxWholeWrite).error(), FsError(VfsOpsKind::TooLarge, "/h"));
    // UINT64_MAX plus one byte wraps round to 0, which would pass a plain comparison with the
    // bound. It has to be refused even when the bound itself is the largest number.
    EXPECT_EQ(vfs.write_at("/", "/h", UINT64_MAX, vfs_ops_bytes("z"), kVfsOpsNow, UINT64_MAX).error(), FsError(VfsOpsKind::TooLarge, "/h"));
    EXPECT_EQ(vfs.write_at("/", "/", 0, vfs_ops_bytes("z"), kVfsOpsNow, kMaxWholeWrite).error(), FsError(VfsOpsKind::IsADirectory, "/"));

    t.kv->changes.clear();
    // An empty write changes nothing, not even the file's time.
    ASSERT_TRUE(vfs.write_at("/", "/twenty", 10, {}, kVfsOpsNow + 9, kMaxWholeWrite));
    EXPECT_TRUE(t.kv->changes.empty());
    // Starting at 18 in a file of 20, two bytes are overwritten and two added, which makes 22.
    ASSERT_TRUE(vfs.write_at("/", "/twenty", 18, vfs_ops_bytes("abcd"), kVfsOpsNow + 9, kMaxWholeWrite));
    EXPECT_EQ(vfs.read_file("/", "/twenty"), vfs_ops_bytes(std::string(18, 't') + "abcd"));
    EXPECT_EQ(vfs.inode_by_number(2)->mtime, kVfsOpsNow + 9);
}

TEST(VfsRanged, AFailedChunkLeavesTheFileAsLongAsWhatWasWritten) {
    Tree t({{2, 1, "f", false, 0644, std::nullopt, std::string(10, 'f')}});
    auto& vfs = *t.vfs;
    ASSERT_EQ(vfs.read_file("/", "/f"), vfs_ops_bytes(std::string(10, 'f'))); // cached, and must not go stale
    t.kv->fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        // 150000 bytes need chunks 0, 1 and 2; refusing chunk 1 stops the write after one full
        // chunk.
        if (op == "set" && key == "b:2:1") return "kv_quota_exceeded: full";
        return std::nullopt;
    };
    EXPECT_EQ(vfs.write_at("/", "/f", 0, Bytes(150000, 'w'), kVfsOpsNow, kMaxWholeWrite).error(), FsError::no_space());
    t.kv->fail = nullptr;
    // The call fails, yet the size has to follow what was stored: one chunk, 65536 bytes. A size
    // of 150000 would promise chunks that do not exist, and the old size of 10 would hide bytes
    // already replaced.
    EXPECT_EQ(vfs.inode_by_number(2)->size, 65536U);
    EXPECT_EQ(t.kv->text("b:2:1"), "<absent>");
    EXPECT_EQ(vfs.read_file("/", "/f"), Bytes(65536, 'w'));
}

TEST(VfsRanged, TruncationCutsAndDeletesChunksAndReadsStopAtTheEnd) {
    Tree t({{2, 1, "f", false, 0644, std::nullopt, std::string(200000, 'f')}});
    auto& vfs = *t.vfs;
    t.kv->changes.clear();
    ASSERT_TRUE(vfs.truncate("/", "/f", 70000, kVfsOpsNow + 1));
    // 70000 bytes are chunk 0 in full and 4464 bytes of chunk 1. So chunk 1 is cut, 2 and 3 are
    // deleted, chunk 0 is not rewritten, and the inode with the new size comes last.
    EXPECT_EQ(t.kv->changes, (VfsOpsChanges{"set b:2:1", "delete b:2:2", "delete b:2:3", "set i:2"}));
    EXPECT_EQ(t.kv->data.at("b:2:0").size(), 65536U);
    EXPECT_EQ(t.kv->data.at("b:2:1").size(), 4464U);
    EXPECT_EQ(vfs.inode_by_number(2)->size, 70000U);

    t.kv->changes.clear();
    ASSERT_TRUE(vfs.truncate("/", "/f", 70000, kVfsOpsNow + 2));
    // Truncating to the present size writes nothing, so the time stays as it was too.
    EXPECT_TRUE(t.kv->changes.empty());
    ASSERT_TRUE(vfs.truncate("/", "/f", 70010, kVfsOpsNow + 3));
    // Growing from 70000 to 70010 adds zeros: from 69995 there are five old bytes and ten new
    // ones, and the read stops at the end.
    EXPECT_EQ(vfs.read_at("/", "/f", 69995, 100), vfs_ops_bytes(std::string(5, 'f') + std::string(10, '\0')));
    // Reading from the end of the file on gives empty bytes, not an error.
    EXPECT_EQ(vfs.read_at("/", "/f", 70010, 100), Bytes{});
    EXPECT_EQ(vfs.read_at("/", "/f", 0, 0), Bytes{});
    // Past the content cache: chunk by chunk from the store.
    ++*vfs.disk_generation();
    // The ten bytes cross a chunk border: six from the end of chunk 0 and four from the start of
    // chunk 1.
    EXPECT_EQ(vfs.read_at("/", "/f", 65530, 10), vfs_ops_bytes(std::string(10, 'f')));
    EXPECT_EQ(vfs.read_at("/", "/", 0, 1).error(), FsError(VfsOpsKind::IsADirectory, "/"));
    EXPECT_EQ(vfs.truncate("/", "/f", 16777217, kVfsOpsNow).error(), FsError(VfsOpsKind::TooLarge, "/f"));
    // Truncating a path that does not exist creates the file, filled with zeros.
    ASSERT_TRUE(vfs.truncate("/", "/new", 3, kVfsOpsNow));
    EXPECT_EQ(vfs.read_file("/", "/new"), Bytes(3, 0));
}

TEST(ReadTraps, RulesParseAndMatchWholeParts) {
    // The message quotes the rule back, so a long one is shortened: the last rule has 301
    // characters, of which 40 are shown, followed by an ellipsis.
    const std::pair<std::string, std::string> refused[] = {
        {"/srv/a**b", "`**` has to be a whole part of the path, like /srv/** (in `/srv/a**b`)"},
        {"/srv//x", "`/srv//x` has an empty part in it (`//`)"},
        {"/srv/../x", "`/srv/../x` has . or .. in it; write the path it means"},
        {"/srv/a b", "`/srv/a b` has a character no path can have"},
        {"srv/x", "`srv/x` is not a path: a path starts with /"},
        {"/" + std::string(300, 'a'), "`/" + std::string(39, 'a') + "…` is longer than a path in a rule may be (256 characters)"},
    };
    for (const auto& [text, sentence] : refused) EXPECT_EQ(RulePath::parse(text).error(), sentence) << text;

    const std::tuple<std::string, std::string, bool> cases[] = {
        {"/home/*/.ssh/**", "/home/ann/.ssh/id_key", true}, {"/home/*/.ssh/**", "/home/ann/.ssh", true},
        {"/home/*/.ssh/**", "/home/ann/.ssh2", false},      {"/srv/*.env", "/srv/prod.env", true},
        {"/srv/*.env", "/srv/a/prod.env", false},           {"/srv/?.txt", "/srv/a.txt", true},
        {"/srv/?.txt", "/srv/ab.txt", false},               {"/srv/", "/srv/a/b", true},
        {"/", "/", true},                                   {"/", "/a", false},
        {"*", "/anything", true},                           {"/a/**/z", "/a/z", true},
        {"/a/**/z", "/a/b/c/z", true},                      {"/a/**/z", "/a/b/c", false},
    };
    for (const auto& [rule, path, hit] : cases) EXPECT_EQ(RulePath::parse(rule)->matches(path), hit) << rule << " " << path;
}

TEST(ReadTraps, AGuestsTrappedReadIsNotedOnceAndStillSucceeds) {
    Tree t({{2, 1, "home", true, 0755}, {3, 2, "ann", true, 0700, "ann"}, {4, 3, ".ssh", true, 0700, "ann"},
            {5, 4, "id_key", false, 0600, "ann", "KEY"}, {6, 3, ".ssh2", false, 0600, "ann", "no"},
            {7, 3, "other", false, 0600, "ann", "o"}});
    // The comment and the blank line have to be skipped, which leaves two rules.
    t.kv->put("ice.traps", "# keys\n\n/home/*/.ssh/**\n/home/ann/other\n");
    auto& vfs = *t.vfs;
    EXPECT_EQ(vfs.read_file("/", "/home/ann/.ssh/id_key"), vfs_ops_bytes("KEY"));
    EXPECT_EQ(t.kv->text("ice.tripped"), "<absent>"); // the owner never trips

    vfs.scope = FsScope{FsScope::Guest{"ann", "/home/ann"}};
    EXPECT_EQ(vfs.read_file("/", "/home/ann/.ssh2"), vfs_ops_bytes("no"));
    EXPECT_FALSE(vfs.tripped);
    EXPECT_EQ(vfs.read_file("/", "/home/ann/.ssh/id_key"), vfs_ops_bytes("KEY"));
    // This second read of the same file adds no line, because the last line of the record already
    // has the same guest and path.
    EXPECT_EQ(vfs.read_at("/", "/home/ann/.ssh/id_key", 0, 1), vfs_ops_bytes("K"));
    EXPECT_TRUE(vfs.tripped);
    EXPECT_EQ(t.kv->text("ice.tripped"), "ann\t/home/ann/.ssh/id_key\n");
    EXPECT_TRUE(vfs.read_file("/", "/home/ann/other"));
    // The same path is noted again here, since another one was noted in between. Only a repeat
    // right after itself is dropped.
    EXPECT_TRUE(vfs.read_file("/", "/home/ann/.ssh/id_key"));
    EXPECT_EQ(t.kv->text("ice.tripped"),
              "ann\t/home/ann/.ssh/id_key\nann\t/home/ann/other\nann\t/home/ann/.ssh/id_key\n");

    std::string full;
    // 256 lines fill the record. A further trapped read still succeeds and still sets the flag,
    // but the stored text no longer grows.
    for (int i = 0; i < 256; ++i) full += fmt::format("x\t/{}\n", i);
    t.kv->put("ice.tripped", full);
    vfs.tripped = false;
    EXPECT_TRUE(vfs.read_file("/", "/home/ann/other"));
    EXPECT_EQ(t.kv->text("ice.tripped"), full);
    EXPECT_TRUE(vfs.tripped);
}

} // namespace
