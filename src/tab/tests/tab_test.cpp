#include "tab/tab.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tallowin::tab {
namespace {

TEST(TabKey, RandomVersionFourInHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string key = new_key();
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        EXPECT_EQ(key[12], '4') << key;
        EXPECT_NE(std::string_view("89ab").find(key[16]), std::string_view::npos) << key;
        EXPECT_TRUE(seen.insert(key).second) << key;
    }
}

TEST(TabRecord, ConstructorsAndTitles) {
    using Content = ViewerState::Content;
    auto viewer = [](std::optional<std::filesystem::path> path, Content content, std::optional<std::string> title) {
        return Tab::new_viewer(5, 12, ViewerState{std::move(path), content}, std::move(title), "/home/me").title;
    };
    EXPECT_EQ(viewer("/pics/cat.png", Content::Image, std::nullopt), "cat.png");
    EXPECT_EQ(viewer("/pics/cat.png", Content::Image, "Cat"), "Cat");
    EXPECT_EQ(viewer("/pics/cat.png", Content::Image, ""), "");
    EXPECT_EQ(viewer("/pics/\xff\xfe.png", Content::Image, std::nullopt), "image");
    EXPECT_EQ(viewer("/notes/", Content::Markdown, std::nullopt), "markdown");
    EXPECT_EQ(viewer(std::nullopt, Content::Text, std::nullopt), "text");

    EXPECT_EQ(Tab::new_agent(1, 12, AgentChat{.name = "agent"}).title, "agent");
    EXPECT_EQ(Tab::new_agent(1, 12, AgentChat{.name = "fixer", .tag = "a1"}).title, "fixer#a1");
    EXPECT_EQ(Tab::new_kestrin(1, 12, KestrinView{.title = "clock"}).title, "clock");
    EXPECT_EQ(Tab::new_daemon(1, 12, DaemonView{}).title, "");
    EXPECT_EQ(Tab::new_daemon(1, 12, DaemonView{}, "Ärla VOSS").title, "ärla voss");
    EXPECT_EQ(Tab::assistant_title("Ärla VOSS"), "ärla voss");
    EXPECT_EQ(Tab::assistant_title("ΣΟΦΙΑ"), "σοφια");

    Tab v = Tab::new_viewer(9, 15, ViewerState{"/a/b.md", Content::Markdown}, std::nullopt, "/a");
    EXPECT_EQ(v.kind(), TabKind::Viewer);
    EXPECT_EQ(v.id, 9u);
    EXPECT_EQ(v.font_size, 15);
    EXPECT_EQ(v.cwd, "/a");
    EXPECT_EQ(v.grid_cols + v.grid_rows, 0);
    EXPECT_EQ(v.terminal(), nullptr);
    EXPECT_FALSE(v.exited || v.active_this_frame || v.user_title || v.last_command || v.bell_at);
    EXPECT_EQ(Tab::new_agent(1, 12, AgentChat{}).cwd, std::nullopt);

    // Terminal work on other kinds does nothing.
    v.send_text({app::TermAction::Kind::Bytes, "ls\r"}, {});
    v.pump();
    EXPECT_EQ(v.last_command, std::nullopt);
}

TEST(TabEvents, SendingNeverWaits) {
    const TabEvent event{TabEvent::Command{"ls", 0}};
    emit_event(nullptr, event);
    auto queue = std::make_shared<EventQueue>(1);
    const EventSink sink = queue;
    emit_event(sink, event);
    emit_event(sink, TabEvent{TabEvent::FocusChanged{}}); // full: dropped
    EXPECT_EQ(queue->try_recv(), event);
    EXPECT_EQ(queue->try_recv(), std::nullopt);
}

} // namespace
} // namespace tallowin::tab
