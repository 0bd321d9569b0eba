/*
 * Checks how session status files are turned into records, first from JSON text in memory and then
 * from a real temporary folder. The folder test reuses one cache over several passes and edits the
 * files in between, so its steps depend on their order. Text clipping, blank collapsing and the
 * choice of configuration folder are covered as well. The last of these changes the process
 * environment and puts it back afterwards.
 */
#include "agents/claude_status.hpp"
#include "agents/claude_text.hpp"

#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tallowin::claude {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// `name_pid` is the number that would come from the file's name. It is used when the JSON has no
// pid or a null one; a pid that is present but unusable (0, negative, fractional, text) refuses
// the whole record and does not fall back to the name.
TEST(ClaudeStatus, ParsingOneFile) {
    struct Case {
        const char* what;
        std::string json;
        std::int32_t name_pid;
        std::optional<ClaudeStatusRecord> expected;
    };
    // Builds an expected record without times; a case that leaves out the folder or kind expects
    // them empty.
    auto rec = [](std::string id, std::int32_t pid, std::string name, SessionStatus status, std::string cwd = {},
                  std::string kind = {}) {
        ClaudeStatusRecord r;
        r.session_id = std::move(id);
        r.pid = pid;
        r.name = std::move(name);
        r.status = std::move(status);
        r.cwd = std::move(cwd);
        r.kind = std::move(kind);
        return r;
    };
    // The name is tried in order: the cleaned `name`, the last part of `cwd`, then the first eight
    // characters of the id, so "abcdefghij" becomes "abcdefgh". Cleaning affects what is shown,
    // while `cwd` itself keeps its escape bytes because it is a real path. A status other than the
    // exact words "busy" and "idle" is kept as text, at most 40 characters: 60 become 39 and an
    // ellipsis.
    const Case cases[] = {
        {"pid from the file name", R"({"sessionId":"abc","status":"busy"})", 4711, rec("abc", 4711, "abc", Busy{})},
        {"pid of its own", R"({"pid":99,"sessionId":"abc"})", 4711, rec("abc", 99, "abc", OtherStatus{"unknown"})},
        {"pid 0", R"({"pid":0,"sessionId":"abc"})", 4711, std::nullopt},
        {"pid negative", R"({"pid":-5,"sessionId":"abc"})", 4711, std::nullopt},
        {"pid with a fraction", R"({"pid":1.5,"sessionId":"abc"})", 4711, std::nullopt},
        {"pid as text", R"({"pid":"99","sessionId":"abc"})", 4711, std::nullopt},
        {"pid null uses the name", R"({"pid":null,"sessionId":"abc"})", 7, rec("abc", 7, "abc", OtherStatus{"unknown"})},
        {"name pid out of range", R"({"sessionId":"abc"})", 0, std::nullopt},
        {"id with a blank", R"({"sessionId":"a b"})", 1, std::nullopt},
        {"empty id", R"({"sessionId":""})", 1, std::nullopt},
        {"129-character id", R"({"sessionId":")" + std::string(129, 'a') + "\"}", 1, std::nullopt},
        {"blank name falls back to the folder", R"({"sessionId":"s-1","name":" \n ","cwd":"/work/repo","kind":"interactive"})",
         1, rec("s-1", 1, "repo", OtherStatus{"unknown"}, "/work/repo", "interactive")},
        {"runs of blanks collapse", R"({"sessionId":"abcdefghij","name":"  fix \t  the   bug "})", 1,
         rec("abcdefghij", 1, "fix the bug", OtherStatus{"unknown"})},
        {"id prefix as the name", R"({"sessionId":"abcdefghij"})", 1, rec("abcdefghij", 1, "abcdefgh", OtherStatus{"unknown"})},
        {"status is case-sensitive", R"({"sessionId":"abc","status":"Busy"})", 1, rec("abc", 1, "abc", OtherStatus{"Busy"})},
        {"idle", R"({"sessionId":"abc","status":"idle"})", 1, rec("abc", 1, "abc", Idle{})},
        // Another program wrote the file: escapes, controls and direction overrides are not drawn.
        {"escapes and controls in the name, status and kind",
         R"({"sessionId":"abc","name":"\u001b[31mRED\u001b[0m \u0007bell\u0000\u202eevil","status":"\u001b]52;c;aGk=\u0007copying\u009b2J",)"
         R"("kind":"\u001bPq#0\u001b\\cli"})",
         1, rec("abc", 1, "RED bellevil", OtherStatus{"copying"}, {}, "cli")},
        {"a name of escapes alone falls back to the folder",
         R"({"sessionId":"abcdefghij","name":"\u001b[2J\u001b[H","cwd":"/w/\u001b[1mproj"})", 1,
         rec("abcdefghij", 1, "proj", OtherStatus{"unknown"}, "/w/\x1b[1mproj")},
        {"a status of controls alone is unknown", R"({"sessionId":"abc","status":"\u0001\u0002"})", 1,
         rec("abc", 1, "abc", OtherStatus{"unknown"})},
        {"a long status is cut", R"({"sessionId":"abc","status":")" + std::string(60, 's') + "\"}", 1,
         rec("abc", 1, "abc", OtherStatus{std::string(39, 's') + "…"})},
        {"not an object", R"(["abc"])", 1, std::nullopt},
        {"not JSON", "{", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_status(c.json, c.name_pid);
        // Fatal on a mismatch, because the comparison below dereferences `expected` and that needs
        // both sides to hold a record.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            // The expected records carry no times, so both are cleared before the comparison; the
            // next test checks them.
            got->status_updated_at.reset();
            got->started_at.reset();
            EXPECT_EQ(*got, *c.expected) << c.what;
        }
    }
}

TEST(ClaudeStatus, Times) {
    // `statusUpdatedAt` is text here and is passed over, so the time comes from the number in
    // `updatedAt`. A number in exponent form is accepted as milliseconds: 1.9e3 gives 1900.
    auto r = parse_status(R"({"sessionId":"a","statusUpdatedAt":"2023-11-14","updatedAt":1700000000000,"startedAt":1.9e3})", 1);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->status_updated_at);
    EXPECT_EQ(r->status_updated_at->time_since_epoch().count(), 1'700'000'000'000);
    ASSERT_TRUE(r->started_at);
    EXPECT_EQ(r->started_at->time_since_epoch().count(), 1900);
}

TEST(ClaudeStatus, ClipAndCollapse) {
    EXPECT_EQ(clip("abc", 3), "abc");
    EXPECT_EQ(clip("abcd", 3), "ab…");
    // The limit counts characters, not bytes: each "ä" takes two bytes, yet four of them against a
    // limit of 3 keep two and the ellipsis, which itself counts as one.
    EXPECT_EQ(clip("ääää", 3), "ää…");
    // The no-break space and the em space count as blanks too, and blanks at either end are
    // dropped.
    EXPECT_EQ(collapse_ws("\u00a0 a\u2003 b\n"), "a b");
}

// Only a regular file named by a number and ending in `.json` is considered. The other entries
// here each break one part of that: letters in the name, a further extension, no number at all,
// and a folder with a fitting name.
TEST(ClaudeStatus, FolderPassesAndTheCache) {
    TempDir claude;
    claude.write("sessions/4711.json", R"({"sessionId":"abc","status":"busy"})");
    claude.write("sessions/x1.json", R"({"sessionId":"x"})");
    claude.write("sessions/12.json.tmp", R"({"sessionId":"x"})");
    claude.write("sessions/.json", R"({"sessionId":"x"})");
    fs::create_directories(claude.path() / "sessions/12.json");
    // The padding takes the file over the size cap, though its JSON is otherwise valid.
    const fs::path big = claude.write("sessions/5.json", R"({"sessionId":"big","pad":")" + std::string(70'000, 'x') + "\"}");

    StatusFileCache cache;
    auto first = read_status_records(cache, claude.path());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].pid, 4711);
    EXPECT_EQ(cache.size(), 2u); // the oversized file is remembered as unusable

    // Same size and change time: the stored result is used, the file not read again.
    const fs::path file = claude.path() / "sessions/4711.json";
    // The new text has the same length as the old ("abc" against "xyz"), so once the change time
    // is put back nothing but the content differs, and the cache cannot notice that.
    const auto when = fs::last_write_time(file);
    claude.write("sessions/4711.json", R"({"sessionId":"xyz","status":"busy"})");
    fs::last_write_time(file, when);
    EXPECT_EQ(read_status_records(cache, claude.path())[0].session_id, "abc");
    // A changed time alone is enough to have the file read again.
    fs::last_write_time(file, when + std::chrono::seconds(5));
    EXPECT_EQ(read_status_records(cache, claude.path())[0].session_id, "xyz");

    // The big file shrinks below the cap: read on the next pass.
    claude.write("sessions/5.json", R"({"sessionId":"big"})");
    // Two records now: 4711 from the cache and 5 from its new, smaller content.
    EXPECT_EQ(read_status_records(cache, claude.path()).size(), 2u);

    // A missing folder is an empty result, not an error, and entries for files that are gone leave
    // the cache, so it does not grow with old sessions.
    fs::remove_all(claude.path() / "sessions");
    EXPECT_TRUE(read_status_records(cache, claude.path()).empty());
    EXPECT_TRUE(cache.empty());
    (void)big;
}

TEST(ClaudeStatus, ConfigFolder) {
    const char* old_dir = std::getenv("CLAUDE_CONFIG_DIR");
    // Copied into a string before the first `setenv`, since the pointer from `getenv` may no
    // longer be valid after the environment changes.
    const std::optional<std::string> saved_dir = old_dir ? std::optional<std::string>(old_dir) : std::nullopt;
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("CLAUDE_CONFIG_DIR", "/x/claude", 1);
    // Non-fatal checks are used up to the end, so that a failure does not skip the restoring below
    // and leak these values into later tests.
    EXPECT_EQ(config_dir(), fs::path("/x/claude"));
    ::setenv("CLAUDE_CONFIG_DIR", "", 1);
    ::setenv("HOME", "/home/me", 1);
    // A variable that is set but empty counts as not set, and the folder under `HOME` is used.
    EXPECT_EQ(config_dir(), fs::path("/home/me/.claude"));
    ::setenv("HOME", saved_home.c_str(), 1);
    // A variable that was not set before is removed again, not left empty.
    if (saved_dir) ::setenv("CLAUDE_CONFIG_DIR", saved_dir->c_str(), 1);
    else ::unsetenv("CLAUDE_CONFIG_DIR");
}

} // namespace
} // namespace tallowin::claude
