// The dock in the real program under Xvfb: entries arrive from a producer
// thread while it runs, Alt+Shift+Y shows the stream, a click on a row opens
// its detail, and the detail's "copy input" puts what the step was given on
// the clipboard; a run of the user's agent service shows in the stream.

#include "live_window.hpp"
#include "picture_marks.hpp"

#include "testing/http_server.hpp"
#include "torvane/tests/service_json.hpp"

#include <algorithm>
#include <fstream>

namespace tallowin::gui_test {
namespace {

class DockWindowTest : public WindowTest {
protected:
    std::string window;
    fs::path shot, feed;
    int shots = 0;

    std::optional<Png> picture(const std::string& keep_as) {
        const auto saved = [&] {
            const std::string log = read_text(home / "log");
            int n = 0;
            for (auto at = log.find("snapshot :: saved"); at != std::string::npos; at = log.find("snapshot :: saved", at + 1))
                ++n;
            return n;
        };
        std::ofstream(shot.string() + ".request").close();
        if (!wait_for([&] { return saved() > shots; })) return std::nullopt;
        shots = saved();
        std::error_code ec;
        fs::copy_file(shot, output_dir() / keep_as, fs::copy_options::overwrite_existing, ec);
        return read_png(shot);
    }
    // The pointer rests, presses and lets go on frames of their own, as a hand does.
    void click(int x, int y) { click_window_at(window, x, y); }
};

TEST_F(DockWindowTest, EntriesFromAProducerOpenTheirDetailAndCopyTheirInput) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nface_floats = false\n";
    shot = home / "shot.png";
    feed = home / "activity.txt";
    std::ofstream(feed) << "builder\tran the build\tmake -j5\\nmake test\n";
    start(shot, {}, {"TALLOWIN_ACTIVITY_REPLAY=" + feed.string(), "SHELL=/bin/sh", "TALLOWIN_LOG=info"});
    ASSERT_TRUE(wait_for([&] { return !(window = run_out("xdotool search --name '^tallowin$' | head -1")).empty(); }));
    std::this_thread::sleep_for(500ms);

    // Alt+Shift+Y shows the stream, and the setting is saved.
    run("xdotool windowfocus --sync " + window);
    run("xdotool key alt+shift+y");
    const fs::path config = config_dir() / "config.toml";
    ASSERT_TRUE(wait_for([&] { return read_text(config).find("activity_panel = true") != std::string::npos; }))
        << read_text(config) << read_text(home / "log");
    // A second step arrives while the program runs, its result with it.
    std::ofstream(feed, std::ios::app) << "reviewer\tread the diff\tgit diff\tlooks fine\n";

    // The dock is the right-hand 340 points; each row's dot sits after its time, below the filter box.
    const int dock_left = 1100 - 340;
    std::vector<int> rows;
    std::optional<Png> png;
    ASSERT_TRUE(wait_for([&] {
        png = picture("dock-stream.png");
        rows = png ? colourful_bands(*png, dock_left + 40, dock_left + 52, 140, 540) : std::vector<int>{};
        return rows.size() == 2;
    })) << rows.size() << " rows\n" << read_text(home / "log");
    EXPECT_NEAR(rows[1] - rows[0], 19, 3) << "one row under the other";

    click(dock_left + 250, rows[0]);
    std::vector<std::pair<int, int>> items;
    ASSERT_TRUE(wait_for([&] {
        png = picture("dock-detail.png");
        if (!png) return false;
        // The detail opens in the window's middle, 560 by 460; its actions are its lowest coloured line.
        const std::vector<int> bands = colourful_bands(*png, 280, 800, 140, 585);
        if (bands.empty()) return false;
        items = colourful_runs(*png, 280, 800, bands.back());
        return items.size() == 4;
    })) << items.size() << " items\n" << read_text(home / "log");
    // "open its conversation", "open as a tab", "copy input", "close".
    const std::vector<int> bands = colourful_bands(*png, 280, 800, 140, 585);
    click((items[2].first + items[2].second) / 2, bands.back());
    EXPECT_TRUE(wait_for([&] { return run_out("timeout 5 xclip -o -selection clipboard") == "make -j5\nmake test"; }))
        << run_out("timeout 5 xclip -o -selection clipboard");

    // Closed, paused from the header's "‖" and folded with its "»": the rail
    // shows the paused badge, and the fold is saved.
    click((items[3].first + items[3].second) / 2, bands.back());
    click(1051, 73);
    click(1078, 73);
    run("xdotool mousemove --window " + window + " 400 300");  // no tooltip over the rail
    ASSERT_TRUE(wait_for([&] { return read_text(config).find("dock_collapsed = true") != std::string::npos; }))
        << read_text(config);
    std::ofstream(feed, std::ios::app) << "builder\theld while paused\n";
    const auto amber = [](const Png& p, int x, int y) {
        const std::uint8_t* c = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
        return c[0] > 90 && c[0] > c[2] + 40 && c[1] > c[2] + 10;
    };
    EXPECT_TRUE(wait_for([&] {
        png = picture("dock-rail-paused.png");
        if (!png) return false;
        for (int y = 60; y < 140; ++y)
            for (int x = 1050; x < 1100; ++x)
                if (amber(*png, x, y)) return true;
        return false;
    })) << "the paused badge on the rail";
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}

// The program pointed at a loopback agent service whose one agent ran a
// moment ago: the watcher lists the run, and its start and end show in the
// stream as two rows with the agent service's dot.
TEST_F(DockWindowTest, AnAgentServiceRunShowsItsStartAndEndInTheStream) {
    const std::string agent = "7c4e1a2b-3d5f-4a6b-8c7d-9e0f1a2b3c4d";
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Active a minute ago, so the watcher asks for its runs.
    const auto minute_ago = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - 1min);
    const auto day = std::chrono::floor<std::chrono::days>(minute_ago);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{minute_ago - day};
    const std::string last_run =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                    clock.minutes().count(), clock.seconds().count());
    testing_support::HttpServer service;
    service.set_handler([&](const testing_support::RecordedRequest& r) {
        using testing_support::Response;
        if (r.target == "/api/agent/agents") {
            std::string listed = tallowin::torvane::test_support::agent_json(agent, "scout", "a1");
            listed.pop_back();
            return Response::json(200, "[" + listed + R"(,"lastExecutionAt":")" + last_run + R"("}])");
        }
        if (r.target == "/api/agent/" + agent + "/chat/runs?limit=3")
            return Response::json(200, fmt::format(R"([{{"runId":"0000000a-0000-4000-8000-b0000000000a",)"
                                                   R"("sessionId":"s-1","status":"COMPLETED","startedAt":{},)"
                                                   R"("completedAt":{},"message":"tidy the build","turnCount":3}}])",
                                                   now_ms - 120'000, now_ms - 60'000));
        if (r.target == "/api/agents/" + agent + "/runtime") return Response::json(200, R"({"mode":"REMOTE"})");
        return Response::text(404, "no route");
    });
    const auto runs_asked = [&] {
        const auto sent = service.requests();
        return std::count_if(sent.begin(), sent.end(), [](const auto& r) { return r.target.find("/chat/runs") != std::string::npos; });
    };
    std::ofstream(config_dir() / "config.toml")
        << "[app]\nonboarded = true\nactivity_panel = true\nmetrics_panel = false\nface_floats = false\n"
           "agents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    shot = home / "shot.png";
    start(shot, {},
          {"TALLOWIN_TORVANE_URL=" + service.base_url(), "TALLOWIN_TORVANE_PAT=watch-SECRET", "SHELL=/bin/sh",
           "TALLOWIN_LOG=info"});
    ASSERT_TRUE(wait_for([&] { return runs_asked() > 0; })) << read_text(home / "log");
    EXPECT_EQ(service.requests().at(0).header("authorization"), std::optional<std::string>("Bearer watch-SECRET"));

    const int dock_left = 1100 - 340;
    std::vector<int> rows;
    std::optional<Png> png;
    ASSERT_TRUE(wait_for([&] {
        png = picture("dock-torvane-run.png");
        rows = png ? colourful_bands(*png, dock_left + 40, dock_left + 52, 140, 540) : std::vector<int>{};
        return rows.size() == 2;
    })) << rows.size() << " rows\n" << read_text(home / "log");
    // Both dots are the agent service's colour: more blue than red.
    for (const int y : rows) {
        int bluest = -255;
        for (int x = dock_left + 40; x < dock_left + 52; ++x) {
            const std::uint8_t* p = &png->rgba[(static_cast<std::size_t>(y) * png->width + x) * 4];
            bluest = std::max(bluest, int{p[2]} - int{p[0]});
        }
        EXPECT_GT(bluest, 40) << "row at " << y;
    }
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}

} // namespace
} // namespace tallowin::gui_test
