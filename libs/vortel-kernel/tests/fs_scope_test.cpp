/*
 * Checks how a run's file access is worked out from two environment entries. parse turns the scope
 * text into a sorted list, allows and leads_to answer questions about paths, and for_run and
 * run_identity each take their entry out of the environment. run_scope joins the two, narrowing
 * the identity to the scope. An entry that can't be understood refuses the run instead of widening
 * its access, and the entry is removed even then.
 */
#include "vortel-kernel/built/run_identity.hpp"
#include "vortel-kernel/fs_scope.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;

TEST(FsScopeParse, EntriesAreSortedAndEachBadEntryHasItsSentence) {
    // Sorted by path and then by mode, with exact repeats dropped: four entries go in and three
    // come out. The same path with two modes stays as two entries.
    const auto two = fs_scope::parse("  rw=/tmp   r=/srv  r=/srv rw=/srv ");
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->entries, (std::vector<ScopeEntry>{{"/srv", ScopeMode::r}, {"/srv", ScopeMode::rw}, {"/tmp", ScopeMode::rw}}));
    // Spaces separate the entries, so a space within a path has to be written as %20; it is
    // decoded after the split.
    EXPECT_EQ(fs_scope::parse("r=/srv/a%20b")->entries, (std::vector<ScopeEntry>{{"/srv/a b", ScopeMode::r}}));
    EXPECT_EQ(fs_scope::parse("r=/")->entries, (std::vector<ScopeEntry>{{"/", ScopeMode::r}}));
    // Entries at or under /bin and /net are left out without an error. /binaries stays, because
    // names are compared as whole path parts.
    EXPECT_EQ(fs_scope::parse("rw=/bin r=/net/cache r=/binaries")->entries,
              (std::vector<ScopeEntry>{{"/binaries", ScopeMode::r}}));

    // One bad entry fails the whole text, even after a good one such as r=/a. An escape needs two
    // hex digits, and the decoded bytes must be UTF-8. A quoted entry is cut to 79 characters and
    // an ellipsis. The length limit applies even to a text of nothing but spaces, here one byte
    // over 65536.
    const std::pair<std::string, std::string> refused[] = {
        {"x=/srv", "`x` is not a scope entry"},
        {"=/srv", "`` is not a scope entry"},
        {"/srv", "a scope entry has no `=`"},
        {"r=/srv/a%2", "a scope escape is cut short"},
        {"r=/srv/a%2\xc3\xa9", "a scope escape is cut short"},
        {"r=/srv/a%zz", "a scope escape is not hex"},
        {"r=/srv/%ff", "a scope path is not text"},
        {"r=/srv/%00", "`/srv/" + std::string(1, '\0') + "` is not a whole path"},
        {"r=/srv/", "`/srv/` is not a whole path"},
        {"r=/srv//a", "`/srv//a` is not a whole path"},
        {"r=/srv/./a", "`/srv/./a` is not a whole path"},
        {"r=srv", "`srv` is not a whole path"},
        {"r=/a " + std::string(100, 'x') + "=/b", "`" + std::string(79, 'x') + "…` is not a scope entry"},
        {std::string(65537, ' '), "the scope is longer than 65536 bytes"},
    };
    for (const auto& [text, sentence] : refused) {
        const auto parsed = fs_scope::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), sentence) << text;
    }
}

TEST(FsScopeAllows, ModesPrefixesAndCompanionFiles) {
    struct Case {
        std::string scope;
        std::string path;
        bool read;
        bool write;
    };
    // No scope opens /bin or /net, not even rw=/. With rw-nodot, a part that begins with a dot
    // anywhere below the scope makes the path read-only, so .git/config can't be written. A file
    // entry also covers names that go on with a dash, dot, tilde or slash, such as
    // data.db-journal, but not data.dbx. The rw-one mode covers that one path and nothing below
    // it.
    const Case cases[] = {
        {"r=/srv", "/srv/a", true, false},
        {"r=/srv", "/srvx", false, false},
        {"r=/", "/anything", true, false},
        {"r=/", "/bin/tool", false, false},
        {"rw=/", "/net/x", false, false},
        {"rw=/", "/bin", false, false},
        {"rw-nodot=/srv", "/srv/.env", true, false},
        {"rw-nodot=/srv", "/srv/.git/config", true, false},
        {"rw-nodot=/srv", "/srv/app/config", true, true},
        {"rw-file=/srv/data.db", "/srv/data.db", true, true},
        {"rw-file=/srv/data.db", "/srv/data.db-journal", true, true},
        {"rw-file=/srv/data.db", "/srv/data.db.tmp", true, true},
        {"rw-file=/srv/data.db", "/srv/data.db~", true, true},
        {"rw-file=/srv/data.db", "/srv/data.db/x", true, true},
        {"rw-file=/srv/data.db", "/srv/data.dbx", false, false},
        {"rw-file=/srv/data.db", "/srv/data", false, false},
        {"rw-file=/srv/data", "/srv/data.db.bak", true, true},
        {"rw-file=/data", "/data-wal", true, true},
        {"r-file=/srv/data.db", "/srv/data.db-wal", true, false},
        {"rw-one=/srv/a", "/srv/a", true, true},
        {"rw-one=/srv/a", "/srv/a/b", false, false},
    };
    for (const auto& c : cases) {
        const auto list = fs_scope::parse(c.scope);
        ASSERT_TRUE(list) << c.scope;
        EXPECT_EQ(list->allows(c.path, false), c.read) << c.scope << " read " << c.path;
        EXPECT_EQ(list->allows(c.path, true), c.write) << c.scope << " write " << c.path;
    }
    const auto list = fs_scope::parse("r=/srv/app/data");
    // Holds for the folders above an entry, not for the entry itself. /sr is the start of the text
    // but not a folder on the way, so it doesn't count.
    EXPECT_TRUE(list->leads_to("/srv"));
    EXPECT_TRUE(list->leads_to("/"));
    EXPECT_FALSE(list->leads_to("/srv/app/data"));
    EXPECT_FALSE(list->leads_to("/sr"));
}

TEST(FsScopeForRun, TheEntryLeavesTheEnvironmentAndABadOneRefusesTheRun) {
    RunEnv env{{"A", "1"}, {"VORTEL_FS_SCOPE", "r=/srv"}, {"B", "2"}};
    const auto scope = fs_scope::for_run(env);
    // There are two layers: the outer one says whether the run may go ahead, the inner one whether
    // it has a scope. Once the entry has been taken, a second call succeeds with no scope.
    ASSERT_TRUE(scope && *scope);
    EXPECT_EQ((*scope)->entries.size(), 1U);
    EXPECT_EQ(env, (RunEnv{{"A", "1"}, {"B", "2"}}));
    const auto gone = fs_scope::for_run(env);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    env.emplace_back("VORTEL_FS_SCOPE", "x=/srv");
    EXPECT_EQ(fs_scope::for_run(env).error(), "the machine could not say what this program may touch, so it was not run");
    EXPECT_EQ(env.size(), 2U);

    // Two entries are refused even when they are equal, rather than picking one. Both are removed,
    // and the other variables keep their order.
    for (const auto* second : {"r=/srv", "rw=/tmp"}) {
        RunEnv twice{{"VORTEL_FS_SCOPE", "r=/srv"}, {"A", "1"}, {"VORTEL_FS_SCOPE", second}, {"B", "2"}};
        EXPECT_EQ(fs_scope::for_run(twice).error(), fs_scope::kRefusal) << second;
        EXPECT_EQ(twice, (RunEnv{{"A", "1"}, {"B", "2"}}));
    }
    RunEnv bad_escape{{"VORTEL_FS_SCOPE", "r=/srv/%zz"}};
    // The caller gets the general refusal, not the sentence that parse gives for a bad escape.
    EXPECT_EQ(fs_scope::for_run(bad_escape).error(), fs_scope::kRefusal);
    EXPECT_TRUE(bad_escape.empty());
}

TEST(RunScope, TheIdentityIsNarrowedToTheScopeOrTheRunRefused) {
    RunEnv env{{"VORTEL_FS_SCOPE", "rw=/tmp/work"}, {"A", "1"}, {"VORTEL_WRITES_AS", "guest rw ann /home/ann"}};
    const auto narrowed = built::run_scope(env);
    ASSERT_TRUE(narrowed) << narrowed.error();
    EXPECT_EQ(env, (RunEnv{{"A", "1"}}));
    // The guest is still found underneath the narrowing. The scope cuts down what the guest could
    // reach, so even ann's own home can't be read, as it lies outside /tmp/work.
    ASSERT_NE(narrowed->guest(), nullptr);
    EXPECT_EQ(narrowed->guest()->name, "ann");
    EXPECT_FALSE(narrowed->owner_at_top());
    EXPECT_TRUE(narrowed->check_access("/tmp/work/a", true, nullptr));
    EXPECT_FALSE(narrowed->check_access("/home/ann/a", false, nullptr));

    RunEnv unscoped{{"A", "1"}};
    ASSERT_TRUE(built::run_scope(unscoped));
    EXPECT_TRUE(built::run_scope(unscoped)->owner_at_top());

    // With both entries bad, the identity's sentence is the one given. Both entries are still gone
    // afterwards, so neither may be left behind by an early return.
    const std::pair<RunEnv, std::string_view> refused[] = {
        {{{"VORTEL_WRITES_AS", "nobody"}, {"VORTEL_FS_SCOPE", "bad"}}, built::kNoIdentity},
        {{{"VORTEL_WRITES_AS", "owner"}, {"VORTEL_FS_SCOPE", "bad"}}, fs_scope::kRefusal},
        {{{"VORTEL_FS_SCOPE", "r=/a"}, {"VORTEL_FS_SCOPE", "r=/a"}}, fs_scope::kRefusal},
    };
    // Taken by value on purpose: the table is const, and run_scope changes the environment it is
    // given.
    for (auto [run_env, sentence] : refused) {
        EXPECT_EQ(built::run_scope(run_env).error(), sentence);
        EXPECT_TRUE(run_env.empty());
    }
}

TEST(RunIdentity, OwnerGuestOrRefusedAndTheEntryIsAlwaysTaken) {
    using Guest = FsScope::Guest;
    struct Case {
        std::string value;
        std::optional<Guest> guest; // none with owner: the owner
        bool refused;
    };
    // Spaces around the value are trimmed, but the words must match in case. The home is
    // everything after the name, so it may hold spaces, as in /home/bob/my files. It must be a
    // whole path other than /. The two spaces in the value before /x leave an empty name, which is
    // refused.
    const Case cases[] = {
        {" owner ", std::nullopt, false},
        {"Owner", std::nullopt, true},
        {"guest ro alice /srv/site", Guest{"alice", "/srv/site", std::nullopt, true}, false},
        {"guest rw bob /home/bob/my files", Guest{"bob", "/home/bob/my files", std::nullopt, false}, false},
        {"guest rw bob /", std::nullopt, true},
        {"guest rw bob /a/../b", std::nullopt, true},
        {"guest rw bob /a/", std::nullopt, true},
        {"guest rw  /x", std::nullopt, true},
        {"guest rx bob /x", std::nullopt, true},
        {"guest rw bob", std::nullopt, true},
    };
    for (const auto& c : cases) {
        RunEnv env{{"PATH", "/bin"}, {"VORTEL_WRITES_AS", c.value}};
        const auto scope = built::run_identity(env);
        EXPECT_EQ(env, (RunEnv{{"PATH", "/bin"}})) << c.value;
        if (c.refused) {
            ASSERT_FALSE(scope) << c.value;
            EXPECT_EQ(scope.error(), "the machine could not say who is running this, so it was not run");
            continue;
        }
        ASSERT_TRUE(scope) << c.value;
        if (!c.guest) {
            EXPECT_TRUE(scope->owner_at_top()) << c.value;
            continue;
        }
        // Looks straight into the variant, so it also proves that run_identity returns a plain
        // guest that has not been narrowed.
        const auto* guest = std::get_if<Guest>(&scope->scope);
        ASSERT_NE(guest, nullptr) << c.value;
        EXPECT_EQ(guest->name, c.guest->name);
        EXPECT_EQ(guest->home, c.guest->home);
        EXPECT_EQ(guest->read_only, c.guest->read_only);
    }
    RunEnv none{{"A", "1"}};
    EXPECT_TRUE(built::run_identity(none)->owner_at_top());
    // Unlike the scope entry, a repeated identity is not refused: the last one counts, here the
    // guest a and not the owner. Both are removed.
    RunEnv two{{"VORTEL_WRITES_AS", "owner"}, {"VORTEL_WRITES_AS", "guest ro a /p"}};
    const auto last = built::run_identity(two);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->guest()->name, "a");
    EXPECT_TRUE(two.empty());
}

} // namespace
