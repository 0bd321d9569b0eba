/*
 * Checks who may do what to which path. A small tree is built once, then a table of scopes, kinds
 * of access and paths is run through authorize, each row naming the refusal it expects or none. A
 * second test asks a scope directly about single inodes and home paths, without a tree.
 */
#include "tree_kv.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;
using kernel_test::Node;
using kernel_test::Tree;
using AccessTestKind = FsError::Kind;

FsScope guest(std::string name, std::string home, bool read_only = false) {
    return FsScope{FsScope::Guest{std::move(name), std::move(home), std::nullopt, read_only}};
}

// The rules are dereferenced unchecked, so they must parse. The inner scope is moved into shared
// ownership, which lets the narrowed scope outlive the argument.
FsScope narrowed(std::string_view rules, FsScope inner) {
    return FsScope{FsScope::Narrowed{*fs_scope::parse(rules), std::make_shared<const FsScope>(std::move(inner))}};
}

// / holds home (ann 0700, bob 0700, annex), etc, tmp, srv, var/topics and two
// of the machine's own files, 0600 and 0644.
std::vector<Node> machine() {
    // The first number is the node's own and the second its parent's, with 1 for the root: secret
    // has parent 10, which is bob's home.
    return {
        {2, 1, "home", true, 0755},
        {3, 1, "etc", true, 0755},
        {4, 1, "tmp", true, 0777},
        {5, 1, "srv", true, 0755},
        {6, 1, "var", true, 0755},
        {7, 1, "x", false, 0600},
        {8, 1, "y", false, 0644},
        {9, 2, "ann", true, 0700, "ann"},
        {10, 2, "bob", true, 0700, "bob"},
        {11, 2, "annex", true, 0755},
        {12, 5, "f640", false, 0640, "ann"},
        {13, 5, "f604", false, 0604, "ann"},
        {14, 6, "topics", true, 0755},
        {15, 10, "secret", false, 0644, "bob"},
        {16, 5, "bobs", true, 0750, "bob"},
    };
}

TEST(VfsAuthorize, HomesAreasPermissionBitsAndProtectedPaths) {
    Tree t(machine());
    struct Case {
        FsScope scope;
        AccessKind kind;
        std::string path;
        std::optional<AccessTestKind> refused;
    };
    const auto ann = guest("ann", "/home/ann");
    const auto bob = guest("bob", "/home/bob");
    // Many rows come in pairs that differ in one thing. /home/annex and /var/topicsx begin with
    // the same letters as /home/ann and /var/topics, so they fail if paths are compared by
    // characters instead of by whole parts. On f640 bob reads through the group's 4 but cannot
    // write; on f604 the last digit would let him read, and the group's 0 still refuses him. The
    // narrowed rows show that the rules and the inner scope must both agree: rw=/srv gives bob no
    // write that he lacked.
    const Case cases[] = {
        {ann, AccessKind::Write, "/home/ann/notes", std::nullopt},
        {ann, AccessKind::Write, "/tmp/x", std::nullopt},
        {ann, AccessKind::Write, "/tmp", AccessTestKind::Denied},
        {ann, AccessKind::Write, "/home/annex/x", AccessTestKind::Denied},
        {ann, AccessKind::Write, "/etc/motd", AccessTestKind::Denied},
        {ann, AccessKind::Read, "/etc/motd", std::nullopt},
        {ann, AccessKind::Read, "/srv/f640", std::nullopt},
        {ann, AccessKind::Write, "/srv/f640", std::nullopt},
        {bob, AccessKind::Read, "/srv/f640", std::nullopt},
        {bob, AccessKind::Write, "/srv/f640", AccessTestKind::Denied},
        {bob, AccessKind::Read, "/srv/f604", AccessTestKind::Denied},
        // The machine's own records: their group bits decide.
        {bob, AccessKind::Read, "/x", AccessTestKind::Denied},
        {bob, AccessKind::Read, "/y", std::nullopt},
        {bob, AccessKind::List, "/", std::nullopt},
        // bob's 0700 home keeps ann out of everything below it.
        {ann, AccessKind::Read, "/home/bob/secret", AccessTestKind::Denied},
        {ann, AccessKind::Stat, "/home/bob/secret", AccessTestKind::Denied},
        {ann, AccessKind::Stat, "/home/bob", std::nullopt},
        {bob, AccessKind::Read, "/home/bob/secret", std::nullopt},
        {ann, AccessKind::Read, "/srv/bobs", std::nullopt},
        {ann, AccessKind::Entry, "/srv/bobs/new", AccessTestKind::Denied},
        {ann, AccessKind::Read, "/var/log/ice", AccessTestKind::Denied},
        {ann, AccessKind::Read, "/var/topics", AccessTestKind::Denied},
        {guest("v", "/var"), AccessKind::Read, "/var/topics/a", AccessTestKind::Denied},
        {guest("v", "/var"), AccessKind::Write, "/var/topicsx", std::nullopt},
        {guest("r", "/home/r", true), AccessKind::Write, "/srv/index.html", AccessTestKind::Denied},
        {guest("r", "/home/r"), AccessKind::Write, "/srv/index.html", std::nullopt},
        {FsScope{}, AccessKind::Write, "/etc/caps", AccessTestKind::Remote},
        {FsScope{}, AccessKind::Read, "/etc/grid", std::nullopt},
        {FsScope{}, AccessKind::Read, "/var/topics/x", std::nullopt},
        {narrowed("r=/srv", FsScope{}), AccessKind::Write, "/data/x", AccessTestKind::Denied},
        {narrowed("r=/srv", FsScope{}), AccessKind::Read, "/srv/a", std::nullopt},
        {narrowed("rw=/srv", ann), AccessKind::Write, "/srv/f640", std::nullopt},
        {narrowed("rw=/srv", bob), AccessKind::Write, "/srv/f640", AccessTestKind::Denied},
        {narrowed("rw=/tmp", ann), AccessKind::Write, "/home/ann/notes", AccessTestKind::Denied},
    };
    for (const auto& c : cases) {
        // The tree is shared by all rows, so the scope is set anew before each call.
        t.vfs->scope = c.scope;
        const auto allowed = t.vfs->authorize("/", c.path, c.kind);
        if (!c.refused) {
            // error() is evaluated only when the expectation fails, which is when there is an
            // error to read.
            EXPECT_TRUE(allowed) << c.path << ": " << allowed.error().text();
            continue;
        }
        // ASSERT rather than EXPECT, because the next line reads error(), which a granted access
        // does not have.
        ASSERT_FALSE(allowed) << c.path;
        // Compares the path as well as the kind, so the refusal must name the path that was asked
        // for.
        EXPECT_EQ(allowed.error(), FsError(*c.refused, c.path));
    }
}

TEST(VfsAuthorize, PermitsReadsTheOwnerOrGroupBitsOnly) {
    const auto ann = guest("ann", "/home/ann");
    const Inode folder{"bob", 5, 0, 0, 1, 0750, true};
    // With 0750 ann gets the group's 5, which reads but does not write; the second argument asks
    // for writing.
    EXPECT_TRUE(ann.permits(folder, false));
    EXPECT_FALSE(ann.permits(folder, true));
    // The same guest with "bob" as third field is treated as the owner, whose 7 includes writing.
    FsScope alias{FsScope::Guest{"ann", "/home/ann", "bob", false}};
    EXPECT_TRUE(alias.permits(folder, true));
    // 0607 gives the last digit everything and the group nothing, so a read by ann shows that the
    // last digit is ignored.
    EXPECT_FALSE(ann.permits(Inode{"bob", 6, 0, 0, 1, 0607, false}, false));
    EXPECT_FALSE(ann.in_home("/home/ann2"));
    // A guest whose home is / has no path counted as in its home; otherwise the whole tree would
    // be.
    EXPECT_FALSE(guest("g", "/").in_home("/x"));
}

} // namespace
