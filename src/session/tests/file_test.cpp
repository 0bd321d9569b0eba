#include "session/file.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace tallowin;
using namespace tallowin::session;
namespace fs = std::filesystem;

namespace {

struct Logs {
    std::vector<std::string> lines;
    int id;
    Logs() {
        id = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view m) {
            if (target.starts_with("tallowin::session")) lines.emplace_back(m);
        });
    }
    ~Logs() { base::log::remove_listener(id); }
};

}  // namespace

TEST(SessionFile, WritesAndReadsBack) {
    testing_support::TempDir dir("session");
    const fs::path config = dir / "config";
    SessionState s;
    s.tabs = {TabSnapshot{}};
    s.window = WindowSnapshot{{300, 5000}, Pair{10, 20}, false, false, std::nullopt};
    write(config, s);
    EXPECT_FALSE(fs::exists(config / "session.json.tmp"));
    Logs logs;
    auto back = read_at_startup(config);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tabs.size(), 1u);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0], "session: restored 1 tab(s) from " + (config / "session.json").string());
    auto window = load_window(config);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size, (Pair{400, 5000}));
}

TEST(SessionFile, MissingFileIsSilent) {
    testing_support::TempDir dir("session");
    Logs logs;
    EXPECT_FALSE(read_at_startup(dir.path()));
    EXPECT_FALSE(load_window(dir.path()));
    EXPECT_FALSE(read_at_startup(std::nullopt));
    EXPECT_TRUE(logs.lines.empty());
}

TEST(SessionFile, CorruptFileStartsFreshAndIsKeptAside) {
    testing_support::TempDir dir("session");
    const std::string bad = "{\"tabs\": [{\"kind\": \"shell\"}], \"tabs\": []}";
    dir.write("session.json", bad);
    Logs logs;
    EXPECT_FALSE(read_at_startup(dir.path()));
    ASSERT_EQ(logs.lines.size(), 1u);
    const std::string prefix = "session: parse " + (dir / "session.json").string() + " failed: duplicate field `tabs`";
    EXPECT_TRUE(logs.lines[0].starts_with(prefix)) << logs.lines[0];
    EXPECT_TRUE(logs.lines[0].ends_with(" — starting fresh")) << logs.lines[0];
    EXPECT_EQ(dir.read("session.json.unreadable"), bad);
    EXPECT_FALSE(fs::exists(dir / "session.json"));
    // The next save writes a fresh file and leaves the set-aside copy alone.
    write(dir.path(), SessionState{});
    EXPECT_EQ(dir.read("session.json.unreadable"), bad);
    EXPECT_TRUE(fs::exists(dir / "session.json"));
}

TEST(SessionFile, AFolderThatCannotBeMadeIsLoggedOnEverySave) {
    testing_support::TempDir dir("session");
    dir.write("blocker", "a file where the folder would go");
    Logs logs;
    write(dir / "blocker", SessionState{});
    write(dir / "blocker", SessionState{});
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_TRUE(logs.lines[0].starts_with("session: failed to create " + (dir / "blocker").string() + ": "));
}

TEST(SessionFile, SavedAtIsRfc3339WithTheLocalOffset) {
    ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
    ::tzset();
    using namespace std::chrono;
    const system_clock::time_point t{seconds(1'709'629'620)};  // 2024-03-05T09:07:00Z
    EXPECT_EQ(rfc3339_local(t), "2024-03-05T11:07:00+02:00");
    EXPECT_EQ(rfc3339_local(t + milliseconds(120)), "2024-03-05T11:07:00.120+02:00");
    EXPECT_EQ(rfc3339_local(t + microseconds(5)), "2024-03-05T11:07:00.000005+02:00");
    EXPECT_EQ(rfc3339_local(t + nanoseconds(7)), "2024-03-05T11:07:00.000000007+02:00");
    ::unsetenv("TZ");
    ::tzset();
    auto parsed = parse_saved_at("2024-03-05T09:07:00.123+01:00");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->month, 3);
    EXPECT_EQ(parsed->minute, 7);
    EXPECT_FALSE(parse_saved_at("yesterday"));
}
