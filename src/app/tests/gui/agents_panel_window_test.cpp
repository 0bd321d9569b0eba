// The agents panel in the real program under Xvfb: two Claude Code sessions
// in the test's own Claude folder, one started from the program's shell and
// one elsewhere, are listed on the left of the deck; resting the pointer on
// a row shows its hover card, its menu copies the session's id, « folds the
// panel to its rail and ⌘⇧A hides it.

#include "fleet_bridge.hpp"
#include "live_window.hpp"
#include "picture_marks.hpp"

#include "agents/claude/tests/claude_folder.hpp"
#include "testing/grpc_server.hpp"
#include "testing/http_server.hpp"

#include <algorithm>
#include <csignal>

namespace tallowin::gui_test {
namespace {

// The middles of the runs of rows in [y0, y1) holding a status dot in [x0, x1): eight accent pixels
// side by side, wider than a stroke of a letter, in six rows or more (a dot is nine rows tall; the
// edges of a selected cell's outline are one or two).
std::vector<int> accent_rows(const Png& png, int x0, int x1, int y0, int y1) {
    return colourful_bands(png, x0, x1, y0, y1, {.spread = 60, .run = 8, .rows = 6});
}

struct Box {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
// The smallest box around the pixels that differ between two pictures.
Box changed_box(const Png& a, const Png& b) {
    Box box;
    for (int y = 0; y < static_cast<int>(a.height); ++y)
        for (int x = 0; x < static_cast<int>(a.width); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
            if (std::equal(&a.rgba[at], &a.rgba[at] + 3, &b.rgba[at])) continue;
            box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
        }
    return box;
}

// How many pixels of [x0, x1) × [y0, y1) differ between two pictures.
int changed_pixels(const Png& a, const Png& b, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
            n += std::equal(&a.rgba[at], &a.rgba[at] + 3, &b.rgba[at]) ? 0 : 1;
        }
    return n;
}

// The program with the agents panel shown: the pointer on its rows.
class PanelRowsTest : public LiveShellTest {
protected:
    void hover(int x, int y) { run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y)); }
    // What the last item of the menu of the row at `y` copies: the menu opens
    // below and right of the pointer; the row's wash is the rest of what
    // changed. Empty when no menu opened.
    std::string copied_by_last_menu_item(int y) {
        hover(700, 300);
        std::this_thread::sleep_for(300ms);
        const std::optional<Png> plain = picture("agents-panel-before-menu.png");
        if (!plain) return {};
        hover(150, y);
        std::this_thread::sleep_for(200ms);
        run("xdotool click 3");
        Box box;
        const bool opened = wait_for([&] {
            const std::optional<Png> menu = picture("agents-panel-menu.png");
            box = menu ? changed_box(*plain, *menu) : Box{};
            return box.x1 > 250 && box.y1 > y + 40;
        });
        EXPECT_TRUE(opened) << "no menu for the row at " << y << "\n" << read_text(home / "log");
        if (!opened) return {};
        click_window_at(window, box.x1 - 60, box.y1 - 14);
        return run_out("timeout 5 xclip -o -selection clipboard");
    }
};

class AgentsPanelWindowTest : public PanelRowsTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        std::ofstream(config_dir() / "config.toml")
            << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nface_floats = false\n"
               "agents_panel = true\n";
        start_shell({"CLAUDE_CONFIG_DIR=" + claude.path().string()});
    }
    // A process one of the program's shells started.
    std::string shell_child() {
        for (const std::string& shell : children()) {
            std::istringstream in(read_text("/proc/" + shell + "/task/" + shell + "/children"));
            if (std::string pid; in >> pid) return pid;
        }
        return {};
    }

    claude::testing::ClaudeFolder claude;
    claude::testing::SleepChild elsewhere;
};

TEST_F(AgentsPanelWindowTest, ListsTheSessionsOfTheClaudeFolderWithTheirCards) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    ASSERT_GT(elsewhere.pid(), 0);
    const auto now_ms = claude::testing::ms_of(std::chrono::system_clock::now());
    claude.status(elsewhere.pid(), "s-elsewhere", "idle",
                  R"(,"cwd":"/tmp/elsewhere","name":"elsewhere job","statusUpdatedAt":)" + std::to_string(now_ms));
    type("sleep 600 &");
    key("Return");
    std::string in_tile;
    ASSERT_TRUE(wait_for([&] { return !(in_tile = shell_child()).empty(); })) << read_text(home / "log");
    claude.status(std::stoi(in_tile), "s-in-tile", "busy", R"(,"cwd":"/tmp/tile","name":"tile job")");

    // Both rows' dots, in the panel's first 40 points, below its header.
    std::vector<int> rows;
    std::optional<Png> before;
    ASSERT_TRUE(wait_for([&] {
        before = picture("agents-panel-wide.png");
        rows = before ? accent_rows(*before, 12, 40, 70, 600) : std::vector<int>{};
        return rows.size() == 2;
    })) << rows.size() << " rows\n" << read_text(home / "log");

    // Resting on a row shows its card beside the pointer, over the deck.
    hover(150, rows[0]);
    std::optional<Png> card;
    EXPECT_TRUE(wait_for([&] {
        card = picture("agents-panel-card.png");
        return card && changed_pixels(*before, *card, 170, 590, rows[0], std::min(rows[0] + 120, 719)) > 4000;
    })) << "no hover card";

    // Each row's menu copies its session's id: its last item. The waiting
    // session is listed first.
    std::vector<std::string> copied;
    for (int y : rows) copied.push_back(copied_by_last_menu_item(y));
    EXPECT_EQ(copied, (std::vector<std::string>{"s-elsewhere", "s-in-tile"}));

    // The session in the program's own tile: its card ends saying how to get there.
    hover(700, 300);
    std::this_thread::sleep_for(300ms);
    const std::optional<Png> plain = picture("agents-panel-before-card.png");
    ASSERT_TRUE(plain);
    hover(150, rows[1]);
    EXPECT_TRUE(wait_for([&] {
        card = picture("agents-panel-tile-card.png");
        return card && changed_pixels(*plain, *card, 170, 590, rows[1], std::min(rows[1] + 100, 719)) > 4000;
    })) << "no hover card";

    // « folds the panel to its rail, and only the fold is written to [app].
    const fs::path config = config_dir() / "config.toml";
    click_window_at(window, 278, 73);
    hover(700, 300);
    ASSERT_TRUE(wait_for([&] { return read_text(config).find("agents_collapsed = true") != std::string::npos; }))
        << read_text(config) << read_text(home / "log");
    EXPECT_EQ(read_text(config).find("agents_width"), std::string::npos) << read_text(config);
    std::vector<int> cells;
    EXPECT_TRUE(wait_for([&] {
        const std::optional<Png> folded = picture("agents-panel-folded.png");
        cells = folded ? accent_rows(*folded, 4, 24, 80, 400) : std::vector<int>{};
        return cells.size() == 4;
    })) << cells.size() << " dots on the rail: one working and one waiting, then the two sessions' cells";

    // ⌘⇧A brings it off its rail, and again puts it back there; each is saved.
    key("alt+shift+a");
    EXPECT_TRUE(wait_for([&] { return read_text(config).find("agents_collapsed = false") != std::string::npos; }))
        << read_text(config);
    key("alt+shift+a");
    EXPECT_TRUE(wait_for([&] { return read_text(config).find("agents_collapsed = true") != std::string::npos; }))
        << read_text(config);
    EXPECT_EQ(read_text(config).find("agents_panel = false"), std::string::npos) << read_text(config);
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}


// Another computer's agents in the real program under Xvfb, signed in to a
// loopback Meridel whose agent bridge is a loopback gRPC server: the other
// computer's session is listed under its name in the agents panel, its menu
// copies the session's id, and quitting tells the other computers this one
// is going.
namespace fleet_window_pb = sh::halvane::rig::v1;

class FleetWindowTest : public PanelRowsTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        meridel.set_handler([this](const testing_support::RecordedRequest& r) {
            using testing_support::Response;
            if (r.target == "/api/user/me")
                return Response::json(200, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"ada"})");
            if (r.target == "/api/meridels/mine")
                return Response::json(200, R"([{"id":"m-1","slug":"acme","name":"Acme","origin":")" +
                                               meridel.base_url() + "\"}]");
            if (r.target == "/api/user/tokens")
                return Response::json(200, R"({"id":"pat-1","plainTextToken":"scoped-SECRET"})");
            return Response::text(404, "no route");
        });
        std::ofstream(config_dir() / "config.toml")
            << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nface_floats = false\n"
               "agents_panel = true\n";
        start_shell({"CLAUDE_CONFIG_DIR=" + claude.path().string(), "TALLOWIN_HUB_URL=" + meridel.base_url(),
                     "TALLOWIN_HUB_PAT=hub-SECRET", "TALLOWIN_HUB_GRPC_URL=" + bridge.address()});
    }
    // The reports this computer sent, oldest first.
    std::vector<fleet_window_pb::AgentReport> reports() const {
        std::vector<fleet_window_pb::AgentReport> out;
        for (const auto& call : bridge.calls()) {
            fleet_window_pb::AgentReport report;
            if (call.method == "/sh.halvane.rig.v1.AgentBridge/Report" && report.ParseFromString(call.request))
                out.push_back(std::move(report));
        }
        return out;
    }

    testing_support::HttpServer meridel;
    // Each watch tells of the other computer and ends, which leaves the
    // bridge free for reports between watches.
    testing_support::GrpcServer bridge = testing_support::GrpcServer::answering([](const testing_support::GrpcCallSeen& call) {
        testing_support::GrpcReply reply;
        if (call.method == "/sh.halvane.rig.v1.AgentBridge/Watch")
            reply.stream = {studio_snapshot(false)};
        else
            reply.message = std::string("\x08\x01", 2);
        return reply;
    });
    claude::testing::ClaudeFolder claude;
};

TEST_F(FleetWindowTest, AnotherComputersSessionIsListedItsMenuCopiesItsIdAndQuittingSaysGoodbye) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    // This computer has no session of its own: the one dot is the other computer's.
    std::vector<int> rows;
    std::optional<Png> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = picture("fleet-panel.png");
        rows = shown ? accent_rows(*shown, 12, 40, 70, 600) : std::vector<int>{};
        return rows.size() == 1;
    })) << rows.size() << " rows\n" << read_text(home / "log");
    // The watch carried this computer's sign-in.
    const auto calls = bridge.calls();
    const auto watch = std::ranges::find_if(calls, [](const auto& c) { return c.method.ends_with("/Watch"); });
    ASSERT_NE(watch, calls.end());
    EXPECT_TRUE(std::ranges::any_of(watch->metadata, [](const auto& m) {
        return m.first == "authorization" && m.second.starts_with("Bearer ") && m.second.size() > 7;
    }));

    // The row's menu: its last item copies the session's id.
    EXPECT_EQ(copied_by_last_menu_item(rows[0]), kStudioSession);

    // Quitting: once this computer has reported, it says goodbye.
    ASSERT_TRUE(wait_for([&] { return !reports().empty(); })) << read_text(home / "log");
    EXPECT_FALSE(reports().front().leaving());
    ::kill(app.pid, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return !reports().empty() && reports().back().leaving(); }))
        << read_text(home / "log");
    EXPECT_EQ(reports().back().sessions_size(), 0);
    EXPECT_TRUE(wait_for([&] {
        return read_text(home / "log").find("fleet :: told the other computers this one is going") != std::string::npos;
    })) << read_text(home / "log");
}

} // namespace
} // namespace tallowin::gui_test
