#include "daemon/turn/approved.hpp"

#include "ai/tests/ai_env.hpp"
#include "daemon/tests/support.hpp"
#include "daemon/tile/rows.hpp"
#include "daemon/turn/actions.hpp"
#include "daemon/turn/tests/effect_world.hpp"
#include "daemon/turn/tests/fake_plugins.hpp"
#include "daemon/turn/titles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallowin::daemon {
namespace {

using testing::EffectWorld;
using testing::eventually;
using testing::fake_set;
using testing::write_verb;

struct Approved : ::testing::Test {
    EffectWorld world;
    test_support::EnvVar home{"HOME", (world.dir.path() / "home").string()};

    std::string detail() const {
        std::lock_guard lock(world.handles.view->mutex);
        return world.handles.view->data.activity_detail;
    }
};

TEST_F(Approved, TerminalTakesItsDefaultsAndExpandsHome) {
    std::filesystem::create_directories(world.dir.path() / "home" / "src");
    // Colour codes, the shell's own name and the folder it ran in.
    ToolCall call{Terminal{"printf '\\033[31mred\\033[0m\\n'; echo \"$0\"; pwd", std::nullopt, std::nullopt, "~/src"}};
    run_approved_call(world.handles, call, "/nowhere");
    EXPECT_EQ(world.lines().front().body, "→ " + title(call));
    const auto result = world.next_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->text;
    EXPECT_FALSE(result->chained);
    EXPECT_EQ(result->text.find('\x1b'), std::string::npos) << result->text;
    EXPECT_NE(result->text.find("red\n/bin/sh\n" + (world.dir.path() / "home" / "src").string()), std::string::npos)
        << result->text;
    EXPECT_TRUE(world.lines().back().body.starts_with("✦ " + title(call) + " — done\n\n")) << world.lines().back().body;
}

// A clicked command's head says how it ended, as one the Daemon ran alone does.
TEST_F(Approved, AClickedCommandsHeadSaysHowItEnded) {
    struct Case {
        std::string command;
        std::uint64_t timeout_secs;
        std::string ended;
    };
    const std::vector<Case> cases{
        {"echo oops; exit 3", 30, "✗ {} — failed (exit 3)"},
        {"kill -9 $$", 30, "✗ {} — killed by SIGKILL"},
        {"sh -c 'kill -9 $$'", 30, "✗ {} — killed by SIGKILL (exit 137)"},
        {"echo slow; sleep 20", 1, "✗ {} — stopped after its limit"},
        {"sleep 20 & echo left running", 1, "✗ {} — stopped after its limit"},
    };
    for (const auto& c : cases) {
        const ToolCall call{Terminal{c.command, std::nullopt, c.timeout_secs, "/tmp"}};
        run_approved_call(world.handles, call, std::nullopt);
        const auto result = world.next_result();
        ASSERT_TRUE(result) << c.command;
        EXPECT_FALSE(result->ok) << c.command;
        const std::string head = fmt::format(fmt::runtime(c.ended), title(call)) + "\n\n";
        EXPECT_TRUE(world.lines().back().body.starts_with(head)) << c.command << ": " << world.lines().back().body;
    }
    // A `shell` call's too.
    const ToolCall shell{Shell{"kill -9 $$", std::nullopt}};
    run_approved_call(world.handles, shell, "/tmp");
    ASSERT_TRUE(world.next_result());
    EXPECT_TRUE(world.lines().back().body.starts_with("✗ " + title(shell) + " — killed by SIGKILL\n\n"))
        << world.lines().back().body;
}

TEST_F(Approved, QueuedTabRequestsAndTheirFollowUps) {
    const std::string first_line = std::string(300, 'c');
    const ToolCall type_it{RunInTab{first_line + "\nsecond", std::nullopt}};
    run_approved_call(world.handles, type_it, std::nullopt);
    EXPECT_EQ(detail(), "queueing `" + std::string(80, 'c') + "…`");

    run_approved_call(world.handles, ToolCall{OpenTab{}}, std::nullopt);
    auto result = world.next_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "queued in-memory tab (0 chars, focus=false)")
        << "a queued \"type it\" reports nothing until the window has typed it";
    EXPECT_EQ(detail(), "sharing a tab");
    const auto requests = world.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0],
              (DaemonRequest{DaemonRequest::TypeIntoTerminal{first_line + "\nsecond", std::nullopt, title(type_it)}}));
    EXPECT_EQ(requests[1], DaemonRequest{DaemonRequest::OpenTab{}});
    const auto all = world.lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].body, "→ " + title(ToolCall{OpenTab{}}));
}

TEST_F(Approved, TheWindowReportsWhatItTypedOrThatNothingWas) {
    report_typed(world.handles.workers(), "→ ls", "ls -la\nmore", std::string("shell · ~/src"));
    auto result = world.next_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->title, "→ ls");
    EXPECT_EQ(result->text, "typed into the tile \"shell · ~/src\" for review: `ls -la`");

    const std::size_t lines = world.lines().size();
    report_typed(world.handles.workers(), "→ ls", "ls", std::nullopt);
    EXPECT_EQ(world.handles.events->size(), 0u) << "nothing was typed: no result claims it was";
    ASSERT_EQ(world.lines().size(), lines + 1);
    EXPECT_EQ(world.lines().back().body,
              "→ ls\n\nnot typed: there is no terminal tile to type into — click into one and ask again");
}

TEST_F(Approved, SetActivityKeepsTheDetailWithoutAFlavor) {
    run_approved_call(world.handles, ToolCall{SetActivity{"focused", "deep in it"}}, std::nullopt);
    run_approved_call(world.handles, ToolCall{SetActivity{"   ", std::nullopt}}, std::nullopt);
    run_approved_call(world.handles, ToolCall{SetActivity{"busy", std::nullopt}}, std::nullopt);
    std::vector<std::string> outputs;
    for (int i = 0; i < 3; ++i) outputs.push_back(world.next_result().value_or(ToolResultMsg{}).text);
    EXPECT_EQ(outputs, (std::vector<std::string>{"now showing as: focused", "now showing as:    ", "now showing as: busy"}));
    std::lock_guard lock(world.handles.view->mutex);
    EXPECT_EQ(world.handles.view->data.activity, "busy");
    EXPECT_EQ(world.handles.view->data.activity_detail, "deep in it");
}

TEST_F(Approved, OutsideTextComesBackUntrustedAndBounded) {
    auto fake = fake_set("kilnor", {write_verb("kilnor.vibe_merge")});
    fake.fake->answer([](const base::json::Value&) { return std::string(10'000, 'm'); });
    world.handles.plugins = fake.set;
    struct Case {
        ToolCall call;
        bool web_page;
        std::size_t chars; // 0: not looked at
    };
    for (const Case& c : {Case{ToolCall{Plugin{"kilnor.vibe_merge", base::json::Value::object()}}, false, 6'000},
                          Case{ToolCall{BrowseWeb{"not a web address", std::nullopt}}, true, 0}}) {
        run_approved_call(world.handles, c.call, std::nullopt);
        const auto result = world.next_result();
        ASSERT_TRUE(result) << title(c.call);
        EXPECT_TRUE(result->untrusted) << title(c.call);
        EXPECT_EQ(result->web_page, c.web_page) << title(c.call);
        ASSERT_TRUE(eventually([&] { return !world.lines().empty() && world.lines().back().speaker == Speaker::Tool; }));
        const auto line = world.lines().back();
        EXPECT_TRUE(line.untrusted) << title(c.call);
        EXPECT_EQ(line.web_page, c.web_page);
        if (c.chars) {
            EXPECT_EQ(tile::char_count(result->text), c.chars);
            EXPECT_TRUE(result->text.ends_with("\n[clipped]"));
            EXPECT_EQ(line.body, title(c.call) + "\n\n" + std::string(10'000, 'm'));
        }
        std::lock_guard lock(world.handles.view->mutex);
        world.handles.view->data.transcript.lines.clear();
    }
}

TEST_F(Approved, ReflectAsksForAReflectionInsteadOfAFollowUp) {
    {
        std::lock_guard lock(world.handles.last_reflection->mutex);
        world.handles.last_reflection->value = std::chrono::steady_clock::now();
    }
    run_approved_call(world.handles, ToolCall{ReflectNow{}}, std::nullopt);
    std::optional<ObserverMsg> sent;
    ASSERT_TRUE(eventually([&] { return (sent = world.handles.events->try_recv()).has_value(); }));
    EXPECT_TRUE(std::holds_alternative<ObserverMsg::ReflectNow>(sent->msg));
    ASSERT_TRUE(eventually([&] { return world.lines().size() == 3; }));
    const auto all = world.lines();
    EXPECT_EQ(all[0].body, "→ " + title(ToolCall{ReflectNow{}}));
    EXPECT_EQ(all[1].body, title(ToolCall{ReflectNow{}}) + "\n\nreflection scheduled");
    EXPECT_EQ(all[2].body, "✦ reflecting…");
    EXPECT_FALSE(world.handles.events->try_recv());
    std::lock_guard lock(world.handles.last_reflection->mutex);
    EXPECT_FALSE(world.handles.last_reflection->value);
}

// A click in the Daemon's chat reaches the runner and the call runs.
struct ClickedAction : ai::testing::AiEnv {
    testing_support::TempDir dir{"daemon-click"};
    std::shared_ptr<Daemon> daemon;

    ClickedAction() {
        DaemonConfig config;
        config.enabled = true;
        config.data_dir = dir.path() / "daemon";
        config.daemon_md_path = dir.path() / "config" / "daemon.md";
        config.reflect_cadence_min = 0;
        ai::AiSettings settings;
        settings.provider.provider = "anthropic";
        settings.provider.anthropic_api_key = "";
        settings.role(ai::AiRole::Gate) = {"none", {}, {}};
        StartOptions options;
        options.load_config = [config] { return config; };
        options.load_ai = [settings] { return settings; };
        options.loop_wait = std::chrono::milliseconds(20);
        daemon = Daemon::start([] {}, std::move(options));
    }
};

TEST_F(ClickedAction, RunOnAHeldWriteWritesTheFile) {
    ASSERT_TRUE(daemon);
    const auto target = dir.path() / "clicked.txt";
    const ToolCall call{WriteFile{target.string(), "approved", std::nullopt}};
    ChatMessage held = held_line("may I?", call, {}, dir.path().string());
    const std::string line_id = held.id;
    const std::string run_id = held.actions[0].id;
    Transcript::record(*daemon->view, daemon->chat_log, std::move(held));
    daemon->decide_action(line_id, run_id);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(target); }));
    EXPECT_EQ(dir.read("clicked.txt"), "approved");
    // One line says what the click started.
    std::lock_guard lock(daemon->view->mutex);
    const auto& lines = daemon->view->data.transcript.lines;
    EXPECT_EQ(std::ranges::count_if(lines, [](const ChatMessage& m) { return m.body.starts_with("→ "); }), 1);
    EXPECT_EQ(std::ranges::count(lines, "→ " + title(call), &ChatMessage::body), 1);
}

} // namespace
} // namespace tallowin::daemon
