/*
 * Runs Descriptor operations against real files in a temporary tree whose symlinks point both
 * inside and outside the opened folder. Each test builds its own Sandbox, works through its
 * directory descriptor, and compares either the result or the exact FsErrorCode. Some checks then
 * look at the host's files directly, so that an operation is judged by what happened on disk as
 * well as by what it returned.
 */
#include "wasm/wasi/filesystem.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace wasm::wasi;
namespace fs = std::filesystem;
namespace df = descriptor_flags;

namespace {

Bytes file_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The opened folder is a child of the temporary directory, not the directory itself, so there is a
// real parent holding secret.txt to escape to. The member order matters: root is built from
// outside, and dir is released before the tree it refers to.
struct Sandbox {
    testing_support::TempDir outside{"wasi-outside"};
    fs::path root = outside / "root";
    std::shared_ptr<Descriptor> dir;

    explicit Sandbox(uint8_t flags = df::Read | df::MutateDirectory) {
        fs::create_directories(root / "sub");
        outside.write("secret.txt", "outside");
        outside.write("root/hello.txt", "hello");
        // A relative target is resolved from the folder that holds the link, so this one names
        // outside/secret.txt.
        fs::create_symlink("../secret.txt", root / "up-link");
        fs::create_symlink(outside / "secret.txt", root / "abs-link");
        fs::create_symlink("hello.txt", root / "in-link");
        // This link leads from sub back to root, which is still inside. Only a further `..` after
        // it leaves the sandbox.
        fs::create_symlink("..", root / "sub" / "parent-link");
        // Placed directly in root, the same target names the parent, so the link is a directory
        // outside the sandbox.
        fs::create_symlink("..", root / "out-dir");
        auto d = Descriptor::open_directory(root, flags);
        EXPECT_TRUE(d) << d.error().text();
        dir = *d;
    }
};

} // namespace

TEST(Filesystem, ReadsAndWritesFilesBeneathThePreopen) {
    Sandbox sb;
    auto f = sb.dir->open_at(0, "hello.txt", 0, df::Read);
    ASSERT_TRUE(f);
    auto r = (*f)->read(100, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, file_bytes("hello"));
    // The second value tells whether the read reached the end of the file. With five bytes stored,
    // asking for 100 at offset 0 reaches it, asking for 2 does not, and a read at offset 5 returns
    // at the end at once.
    EXPECT_TRUE(r->second);
    EXPECT_FALSE((*f)->read(2, 0)->second);
    EXPECT_TRUE((*f)->read(100, 5)->second);

    auto w = sb.dir->open_at(0, "sub/new.txt", open_flags::Create | open_flags::Exclusive, df::Read | df::Write);
    ASSERT_TRUE(w);
    auto out = (*w)->write_via_stream(0);
    ASSERT_TRUE(out);
    ASSERT_TRUE(blocking_write_and_flush(**out, file_bytes("abc")));
    // The append stream starts at the current end, so "def" lands after the flushed "abc". Reading
    // from offset 1 then gives "bcdef".
    auto app = (*w)->append_via_stream();
    ASSERT_TRUE((*app)->write(file_bytes("def")));
    auto in = (*w)->read_via_stream(1);
    EXPECT_EQ(*blocking_read(**in, 100), file_bytes("bcdef"));
    // Once the data is used up, the stream reports Closed instead of handing back an empty chunk.
    EXPECT_EQ(blocking_read(**in, 100).error().kind, StreamError::Kind::Closed);
    EXPECT_EQ(sb.outside.read("root/sub/new.txt"), "abcdef");

    // Create with Exclusive demands a new file, so the second open of the same name fails even
    // though the first succeeded.
    EXPECT_EQ(sb.dir->open_at(0, "sub/new.txt", open_flags::Create | open_flags::Exclusive, df::Write).error(),
              FsErrorCode::Exist);
    EXPECT_EQ((*f)->write(file_bytes("x"), 0).error(), FsErrorCode::BadDescriptor); // opened read-only
    EXPECT_EQ(sb.dir->open_at(0, "missing", 0, df::Read).error(), FsErrorCode::NoEntry);
}

TEST(Filesystem, PathsCannotLeaveThePreopen) {
    Sandbox sb;
    struct Case {
        const char* path;
        uint8_t path_flags;
        FsErrorCode expected;
    };
    // Each row escapes in a different way: plain `..`, an absolute path, or a link. In
    // "sub/parent-link/../secret.txt" the link returns to root and the `..` then steps out, so the
    // check must follow the resolved position and not count path parts. "out-dir/secret.txt" has
    // no follow flag, yet out-dir is still resolved because the flag concerns only the last part
    // of a path.
    const Case cases[] = {
        {"../secret.txt", path_flags::SymlinkFollow, FsErrorCode::NotPermitted},
        {"sub/../../secret.txt", path_flags::SymlinkFollow, FsErrorCode::NotPermitted},
        {"..", path_flags::SymlinkFollow, FsErrorCode::NotPermitted},
        {"/etc/passwd", path_flags::SymlinkFollow, FsErrorCode::NotPermitted},
        {"up-link", path_flags::SymlinkFollow, FsErrorCode::NotPermitted},
        {"abs-link", path_flags::SymlinkFollow, FsErrorCode::NotPermitted},
        {"sub/parent-link/../secret.txt", path_flags::SymlinkFollow, FsErrorCode::NotPermitted},
        {"out-dir/secret.txt", 0, FsErrorCode::NotPermitted},
        {"up-link", 0, FsErrorCode::Loop}, // not following: the link itself cannot be opened as a file
        {"", 0, FsErrorCode::NoEntry},
    };
    for (const Case& c : cases) {
        auto f = sb.dir->open_at(c.path_flags, c.path, 0, df::Read);
        ASSERT_FALSE(f) << c.path;
        EXPECT_EQ(f.error(), c.expected) << c.path << ": " << describe(f.error());
        // Rows without the follow flag are skipped because stat_at then describes the link itself,
        // which is allowed, as the in-link check below shows.
        if (c.path_flags && *c.path) {
            EXPECT_FALSE(sb.dir->stat_at(c.path_flags, c.path)) << c.path;
        }
    }
    // The same guards hold for every *-at operation.
    EXPECT_EQ(sb.dir->create_directory_at("../escaped").error(), FsErrorCode::NotPermitted);
    // The last part is an ordinary file; it is the linked folder before it that leads out.
    EXPECT_EQ(sb.dir->unlink_file_at("out-dir/secret.txt").error(), FsErrorCode::NotPermitted);
    EXPECT_EQ(sb.dir->rename_at("hello.txt", *sb.dir, "../moved.txt").error(), FsErrorCode::NotPermitted);
    // An absolute target is refused when the link is created, before anything could follow it.
    EXPECT_EQ(sb.dir->symlink_at("/etc/passwd", "abs2").error(), FsErrorCode::NotPermitted);
    // The code here is Invalid, not NotPermitted as for the other escapes.
    EXPECT_EQ(sb.dir->link_at(path_flags::SymlinkFollow, "up-link", *sb.dir, "hard").error(), FsErrorCode::Invalid);
    // Error codes alone would not show a change made before the refusal, so the host's files are
    // checked too.
    EXPECT_EQ(sb.outside.read("secret.txt"), "outside");
    EXPECT_FALSE(fs::exists(sb.outside / "escaped"));
    EXPECT_FALSE(fs::exists(sb.outside / "moved.txt"));

    // Links that stay inside are followed; `..` that stays inside is fine.
    auto in = sb.dir->open_at(path_flags::SymlinkFollow, "in-link", 0, df::Read);
    ASSERT_TRUE(in);
    EXPECT_EQ((*in)->read(10, 0)->first, file_bytes("hello"));
    EXPECT_TRUE(sb.dir->open_at(path_flags::SymlinkFollow, "sub/../hello.txt", 0, df::Read));
    EXPECT_EQ(sb.dir->stat_at(0, "in-link")->type, DescriptorType::SymbolicLink);
    EXPECT_EQ(sb.dir->stat_at(path_flags::SymlinkFollow, "in-link")->type, DescriptorType::RegularFile);
    // Reading a link's text does not follow it, so a target that points outside may still be
    // returned.
    EXPECT_EQ(*sb.dir->readlink_at("up-link"), "../secret.txt");
}

TEST(Filesystem, DirectoriesAreListedAndChanged) {
    Sandbox sb;
    ASSERT_TRUE(sb.dir->create_directory_at("made"));
    EXPECT_EQ(sb.dir->create_directory_at("made").error(), FsErrorCode::Exist);
    ASSERT_TRUE(sb.dir->symlink_at("hello.txt", "sub/link2"));
    // The link stores "hello.txt" relative to sub, where no such file exists. Rename must
    // therefore act on the link itself and not on its target.
    ASSERT_TRUE(sb.dir->rename_at("sub/link2", *sb.dir, "made/link3"));
    ASSERT_TRUE(sb.dir->link_at(0, "hello.txt", *sb.dir, "made/hard"));
    // The hard link gives the same file a second name, which raises its count from 1 to 2.
    EXPECT_EQ(sb.dir->stat_at(0, "hello.txt")->link_count, 2u);

    auto list = sb.dir->read_directory();
    ASSERT_TRUE(list);
    std::set<std::string> names;
    // A failed result ends the loop through its condition, while a successful result holding no
    // entry marks the end of the listing.
    while (auto e = (*list)->next()) {
        if (!*e)
            break;
        names.insert((*e)->name);
        if ((*e)->name == "made") {
            EXPECT_EQ((*e)->type, DescriptorType::Directory);
        }
    }
    // Directory order is unspecified, so the names are compared as a set. The entries `.` and `..`
    // must not appear in it.
    EXPECT_EQ(names, (std::set<std::string>{"abs-link", "hello.txt", "in-link", "made", "out-dir", "sub", "up-link"}));

    // It still holds link3 and hard; both must be unlinked before the removal below can succeed.
    EXPECT_EQ(sb.dir->remove_directory_at("made").error(), FsErrorCode::NotEmpty);
    ASSERT_TRUE(sb.dir->unlink_file_at("made/link3"));
    ASSERT_TRUE(sb.dir->unlink_file_at("made/hard"));
    EXPECT_EQ(sb.dir->unlink_file_at("sub").error(), FsErrorCode::IsDirectory);
    ASSERT_TRUE(sb.dir->remove_directory_at("made"));
    EXPECT_FALSE(fs::exists(sb.root / "made"));
    EXPECT_EQ(sb.dir->remove_directory_at(".").error(), FsErrorCode::Invalid);

    auto sub = sb.dir->open_at(0, "sub", open_flags::Directory, df::Read | df::MutateDirectory);
    ASSERT_TRUE(sub);
    EXPECT_TRUE((*sub)->is_directory());
    EXPECT_EQ((*sub)->get_type(), DescriptorType::Directory);
    EXPECT_FALSE((*sub)->is_same_object(*sb.dir));
    auto again = sb.dir->open_at(0, ".", 0, df::Read);
    // The two descriptors were opened separately, so identity has to come from the underlying
    // directory and not from the object's address. The metadata hashes must agree for the same
    // reason.
    EXPECT_TRUE((*again)->is_same_object(*sb.dir));
    EXPECT_EQ((*again)->metadata_hash()->lower, sb.dir->metadata_hash()->lower);
    EXPECT_EQ(sb.dir->metadata_hash_at(0, ".")->upper, sb.dir->metadata_hash()->upper);
    EXPECT_EQ(sb.dir->open_at(0, "hello.txt", open_flags::Directory, df::Read).error(), FsErrorCode::NotDirectory);
}

TEST(Filesystem, ReadOnlyPreopenRefusesChanges) {
    Sandbox sb(df::Read);
    EXPECT_EQ(sb.dir->create_directory_at("x").error(), FsErrorCode::NotPermitted);
    EXPECT_EQ(sb.dir->unlink_file_at("hello.txt").error(), FsErrorCode::NotPermitted);
    EXPECT_EQ(sb.dir->open_at(0, "hello.txt", 0, df::Write).error(), FsErrorCode::NotPermitted);
    // Only Read is requested, but creating "n" would add an entry to the folder, so the folder's
    // missing right decides.
    EXPECT_EQ(sb.dir->open_at(0, "n", open_flags::Create, df::Read).error(), FsErrorCode::NotPermitted);
    EXPECT_TRUE(sb.dir->open_at(0, "hello.txt", 0, df::Read));
    // A folder opened from a read-only one cannot gain the right to change things.
    auto sub = sb.dir->open_at(0, "sub", open_flags::Directory, df::Read);
    ASSERT_TRUE(sub);
    EXPECT_EQ((*sub)->create_directory_at("y").error(), FsErrorCode::NotPermitted);
}

TEST(Filesystem, StatSizeAndTimes) {
    Sandbox sb;
    auto f = sb.dir->open_at(0, "hello.txt", 0, df::Read | df::Write);
    ASSERT_TRUE(f);
    auto st = (*f)->stat();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->type, DescriptorType::RegularFile);
    EXPECT_EQ(st->size, 5u);
    // Cutting the file to 2 bytes must show in the next stat, so the size cannot be one remembered
    // from the open.
    ASSERT_TRUE((*f)->set_size(2));
    EXPECT_EQ((*f)->stat()->size, 2u);
    NewTimestamp when{NewTimestamp::Kind::Timestamp, {1'000'000'000, 5}};
    ASSERT_TRUE((*f)->set_times({}, when));
    EXPECT_EQ((*f)->stat()->data_modification->seconds, 1'000'000'000u);
    // The link is followed, so the new time lands on hello.txt and is visible through the
    // descriptor that is already open. The same call on up-link is refused because its target is
    // outside.
    ASSERT_TRUE(sb.dir->set_times_at(path_flags::SymlinkFollow, "in-link", {}, {NewTimestamp::Kind::Timestamp, {7, 0}}));
    EXPECT_EQ((*f)->stat()->data_modification->seconds, 7u);
    EXPECT_EQ(sb.dir->set_times_at(path_flags::SymlinkFollow, "up-link", {}, when).error(), FsErrorCode::NotPermitted);
    EXPECT_TRUE((*f)->sync());
    EXPECT_TRUE((*f)->sync_data());
    EXPECT_TRUE((*f)->advise(0, 0, Advice::Sequential));
    EXPECT_EQ(*(*f)->get_flags(), df::Read | df::Write);
}
