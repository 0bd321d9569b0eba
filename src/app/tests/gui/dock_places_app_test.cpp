// The dock's detail window in the headless app says where the entry's agent
// has its terminal, from the places the agents panel is given too, while the
// panel itself is hidden: a laid-out tile, a tile in the tray, a tab held
// after closing, another window, or a session that has ended. "Open as a
// tab" carries the line into the page, which is where it is read here.

#include "app_fixture.hpp"

#include "agents/activity/entry.hpp"
#include "agents/activity/text.hpp"
#include "agents/claude/tests/claude_folder.hpp"
#include "viewer/doc.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tallowin::app::testing {
namespace {

using claude::testing::ClaudeFolder;
using claude::testing::SleepChild;

activity::EntryPtr entry_of_session(const std::string& session, std::uint32_t pid) {
    auto e = std::make_shared<activity::ActivityEntry>();
    e->text = "ran the tests";
    e->at = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
    e->source.value = activity::ClaudeSource{.session_id = session, .label = "fixing", .cwd = "/w", .helper = {}, .pid = pid};
    return e;
}

// The middles of the detail's action items, left to right: the pointer
// swept along their row, one frame a step, noting each control it rests on.
std::vector<float> detail_item_middles(Headless& h) {
    const ImGuiWindow* detail = ImGui::FindWindowByName("###activity-detail");
    if (!detail) return {};
    const float y = detail->DC.CursorMaxPos.y - 10;
    std::vector<std::pair<ImGuiID, std::pair<float, float>>> seen;
    for (float x = detail->Pos.x + 2; x < detail->Pos.x + detail->Size.x - 2; x += 3) {
        ImGui::GetIO().MousePos = {x, y};
        h.frame();
        const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
        if (id == 0) continue;
        if (seen.empty() || seen.back().first != id) seen.push_back({id, {x, x}});
        seen.back().second.second = x;
    }
    ImGui::GetIO().MousePos = {-1000, -1000};
    std::vector<float> middles;
    for (const auto& [id, span] : seen) middles.push_back((span.first + span.second) / 2);
    return middles;
}

std::optional<std::uint32_t> shell_pid(const App& app, TabId id) {
    const auto index = app.tab_deck.index_of(id);
    const pty::Pty* term = index ? app.tab_deck.tabs()[*index].terminal() : nullptr;
    const auto pid = term ? term->pid() : std::nullopt;
    return pid ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*pid)) : std::nullopt;
}

TEST(DockPlacesApp, TheDetailSaysWhereTheAgentsTerminalIs) {
    ClaudeFolder claude;
    SleepChild elsewhere;
    ASSERT_GT(elsewhere.pid(), 0);
    platform::testing::EnvVar folder("CLAUDE_CONFIG_DIR", claude.path().string());
    Headless h;
    App& app = h.make(no_command_bar());
    ASSERT_TRUE(app.prefs.config.activity_panel);
    ASSERT_FALSE(app.prefs.config.agents_panel);
    while (app.tab_deck.tabs().size() < 4) app.new_shell_tab();
    std::vector<std::uint32_t> pids;
    for (TabId id = 1; id <= 4; ++id) {
        const auto pid = shell_pid(app, id);
        ASSERT_TRUE(pid) << "tab " << id;
        pids.push_back(*pid);
    }
    const auto status = [&](std::uint32_t pid, const std::string& session) {
        claude.status(static_cast<pid_t>(pid), session, "busy", R"(,"cwd":"/w","name":")" + session + "\"");
    };
    status(pids[1], "s-tray");
    status(pids[2], "s-tile");
    status(pids[3], "s-closed");
    status(static_cast<std::uint32_t>(elsewhere.pid()), "s-away");
    app.minimize_tile(2);
    app.close_tab(*app.tab_deck.index_of(4));
    ASSERT_TRUE(app.tab_deck.activate(*app.tab_deck.index_of(1)));
    ASSERT_TRUE(h.frames_until([&] { return app.views.agents_copy.inputs.sessions.size() == 4; }))
        << app.views.agents_copy.inputs.sessions.size() << " sessions reached the window";
    const auto minutes = app.tab_deck.closed.minutes_left(4);
    ASSERT_TRUE(minutes) << "the closed shell is held";

    const struct {
        const char* session;
        std::uint32_t pid;
        std::string line;
    } cases[] = {
        {"s-tile", pids[2], "in tile Alt+2 · /w"},
        {"s-tray", pids[1], "in a minimized tile · /w"},
        {"s-closed", pids[3], activity::closed_tab_words(*minutes) + " · /w"},
        {"s-away", static_cast<std::uint32_t>(elsewhere.pid()), "in another window · /w"},
        {"s-gone", 1, "no longer running · /w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        app.views.activity.open = entry_of_session(c.session, c.pid);
        h.frame();
        // Its agent's item, "open as a tab" and "close".
        const std::vector<float> items = detail_item_middles(h);
        ASSERT_EQ(items.size(), 3u);
        const std::size_t tabs_before = app.tab_deck.tabs().size();
        click(h, ImVec2(items[1], ImGui::FindWindowByName("###activity-detail")->DC.CursorMaxPos.y - 10));
        ASSERT_EQ(app.tab_deck.tabs().size(), tabs_before + 1) << "no page opened";
        const auto page = std::ranges::find_if(app.tab_deck.tabs(), [](const tab::Tab& t) { return t.kind() == tab::TabKind::Viewer; });
        ASSERT_NE(page, app.tab_deck.tabs().end());
        const auto* viewer = std::get_if<tab::ViewerState>(&page->payload);
        ASSERT_TRUE(viewer->doc);
        const auto* markdown = std::get_if<viewer::MarkdownContent>(&viewer->doc->content);
        ASSERT_TRUE(markdown);
        EXPECT_NE(markdown->text.find("**fixing** · " + c.line + " · "), std::string::npos) << markdown->text;
        app.close_tab(*app.tab_deck.index_of(page->id));
        ASSERT_TRUE(app.tab_deck.activate(*app.tab_deck.index_of(1)));
    }

    // The agent's item goes to the tile that hosts it, where a session it
    // cannot place would be looked for in the agents panel.
    app.views.activity.open = entry_of_session("s-tile", pids[2]);
    h.frame();
    const std::vector<float> items = detail_item_middles(h);
    ASSERT_EQ(items.size(), 3u);
    click(h, ImVec2(items[0], ImGui::FindWindowByName("###activity-detail")->DC.CursorMaxPos.y - 10));
    EXPECT_FALSE(app.prefs.config.agents_panel) << "a hosted session is gone to, not looked for in the panel";
}

} // namespace
} // namespace tallowin::app::testing
