// A kestrin's requests answered inside a headless App with real /bin/sh
// shells: what it reads of the tiles, and the shells it types into and opens
// once the person said yes.

#include "app_fixture.hpp"
#include "agents/activity/text.hpp"
#include "agents/claude/tests/claude_folder.hpp"
#include "kestrin/tile/of_view.hpp"
#include "kestrin/tile/tile.hpp"
#include "procs/process_table.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace tallowin::app {
namespace {

namespace kt = kestrin::tile;
using testing::Headless;

struct KestrinCallsAnswer {
    bool ok = false;
    std::uint32_t id = 0;
    std::string json;
};

class KestrinCallsRunner final : public kestrin_runtime::KestrinRunner {
public:
    explicit KestrinCallsRunner(std::vector<KestrinCallsAnswer>& answers) : answers_(answers) {}
    bool send(kestrin_runtime::TileInput input) override {
        if (auto* a = std::get_if<kestrin_runtime::tile_input::HostCallAnswer>(&input))
            answers_.push_back({a->ok, a->id, std::string(a->answer.begin(), a->answer.end())});
        return true;
    }
    std::vector<kestrin_runtime::HostEvent> drain() override { return {}; }

private:
    std::vector<KestrinCallsAnswer>& answers_;
};

struct KestrinCallsFixture : Headless {
    App& app;
    std::vector<KestrinCallsAnswer> answers;
    TabId kestrin_id = 0;
    KestrinCallsFixture() : app(make(fakes())) { frame(); }

    // A kestrin tile granted every tallowin verb, on screen and running.
    kt::KestrinTile& open_kestrin() {
        kestrin_id = app.tab_deck.next_id();
        (void)app.tab_deck.open(tab::Tab::new_kestrin(kestrin_id, 13, tab::KestrinView{.folder = dir / "k", .room = "tile-9"}),
                                TabDeck::Focus::Stay);
        auto& t = kt::tile_of(std::get<tab::KestrinView>(app.tab_deck.find_tab(kestrin_id)->payload));
        kt::GrantedAsks asks{{kestrin_runtime::Capability::Canvas, kestrin_runtime::Capability::HostCall},
                             {"tallowin:tiles.list", "tallowin:shell.type", "tallowin:shell.open",
                              "tallowin:tile.focus", "tallowin:activity.recent"}};
        t.state = kt::tile_state::Granted{asks};
        t.grants = asks;
        t.instance = std::make_unique<KestrinCallsRunner>(answers);
        t.status = kestrin_runtime::instance_status::Running{};
        t.sent_running = kt::Sent::True;
        t.drawn = true;
        return t;
    }
    kt::KestrinTile& tile() {
        return kt::tile_of(std::get<tab::KestrinView>(app.tab_deck.find_tab(kestrin_id)->payload));
    }
    // The answer to call `id`, after frames until it comes.
    std::optional<KestrinCallsAnswer> answer_to(std::uint32_t id) {
        std::optional<KestrinCallsAnswer> found;
        (void)frames_until([&] {
            for (const auto& a : answers)
                if (a.id == id) found = a;
            return found.has_value();
        });
        return found;
    }
    void ask(std::uint32_t id, std::string verb, std::string details) {
        tile().outbox.emplace_back(kt::outbox::HostCall{id, std::move(verb), std::move(details)});
    }
    // Frames until the call waits for the person; then the person says yes.
    bool allow() {
        if (!frames_until([&] { return tile().pending_request.has_value(); })) return false;
        tile().outbox.emplace_back(kt::outbox::Approved{*std::exchange(tile().pending_request, std::nullopt)});
        return true;
    }
    // A shell in the home folder, then one in `proj`, whose folder the tile
    // list knows, and the kestrin tile.
    TabId other = 0, shell = 0;
    std::filesystem::path proj = dir / "proj";
    bool two_shells_and_a_kestrin() {
        std::filesystem::create_directories(proj);
        if (!app.spawn_shell_tab(std::nullopt, std::nullopt)) return false;
        other = app.tab_deck.tabs().back().id;
        if (!app.spawn_shell_tab(proj.string(), std::nullopt)) return false;
        shell = app.tab_deck.tabs().back().id;
        open_kestrin();
        return frames_until([&] {
            for (const auto& s : app.tile_list())
                if (s.id == shell && s.folder) return true;
            return false;
        });
    }
    bool at_prompt(TabId id) {
        const pty::Pty* term = app.tab_deck.find_tab(id)->terminal();
        if (term->shell_pending() || !term->pid()) return false;
        auto table = procs::ProcessTable::snapshot();
        return table && !procs::foreground_child(*table, *term->pid()) &&
               testing::screen_text(*app.tab_deck.find_tab(id)).find_first_of("$#") != std::string::npos;
    }
};

TEST(KestrinCallsApp, AKestrinReadsTheTilesAndTypesIntoAnIdleShellOnlyAfterTheYes) {
    KestrinCallsFixture f;
    ASSERT_TRUE(f.two_shells_and_a_kestrin());
    const auto [other, shell] = std::pair(f.other, f.shell);
    const std::filesystem::path proj = f.proj;
    ASSERT_TRUE(f.frames_until([&] { return f.at_prompt(shell) && f.at_prompt(other); }));

    // The tiles as they are: both shells, that one's folder, and the kestrin.
    f.ask(1, "tallowin:tiles.list", "{}");
    const auto listed = f.answer_to(1);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->ok);
    for (TabId id : {other, shell})
        EXPECT_NE(listed->json.find(fmt::format(R"("id":{},"kind":"shell")", id)), std::string::npos) << listed->json;
    EXPECT_NE(listed->json.find(fmt::format(R"("id":{},"kind":"kestrin")", f.kestrin_id)), std::string::npos)
        << listed->json;
    EXPECT_NE(listed->json.find(R"("cwd":")" + proj.string() + "\""), std::string::npos) << listed->json;

    // The activity stream is read only while it is on.
    for (const bool on : {false, true}) {
        f.app.prefs.config.activity_panel = on;
        const std::uint32_t id = on ? 11 : 10;
        f.ask(id, "tallowin:activity.recent", "{}");
        const auto recent = f.answer_to(id);
        ASSERT_TRUE(recent);
        EXPECT_NE(recent->json.find(on ? R"("on":true)" : R"("on":false)"), std::string::npos) << recent->json;
    }

    // Typed exactly as shown, no line end; the shell tile gets the keyboard.
    (void)f.app.focus_tab_by_id(f.kestrin_id);
    f.ask(2, "tallowin:shell.type", R"({"text":"echo kc1"})");
    ASSERT_TRUE(f.allow());
    const auto typed = f.answer_to(2);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->json, fmt::format(R"({{"ok":true,"tile":{}}})", shell));
    EXPECT_EQ(f.app.tab_deck.active_id(), shell);
    const tab::Tab& shell_tab = *f.app.tab_deck.find_tab(shell);
    ASSERT_TRUE(f.frames_until([&] { return testing::screen_text(shell_tab).find("echo kc1") != std::string::npos; }))
        << testing::screen_text(shell_tab);
    EXPECT_EQ(testing::screen_text(shell_tab).find("\nkc1"), std::string::npos) << "run without Enter";

    // A program started between the ask and the yes; then asked while it runs.
    f.ask(3, "tallowin:shell.type", R"({"text":"ls"})");
    ASSERT_TRUE(f.frames_until([&] { return f.tile().pending_request.has_value(); }));
    f.app.tab_deck.find_tab(shell)->terminal()->write("\x15sleep 100\r");
    ASSERT_TRUE(f.frames_until([&] { return !f.at_prompt(shell); }));
    ASSERT_TRUE(f.allow());
    const auto busy = f.answer_to(3);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->ok);
    EXPECT_EQ(busy->json, R"({"error":"that shell is running something now"})");
    f.ask(4, "tallowin:shell.type", R"({"text":"ls"})");
    const auto refused = f.answer_to(4);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->json, R"({"error":"that shell is running something; it can only be typed into at its prompt"})");
    EXPECT_FALSE(f.tile().pending_request);
}

TEST(KestrinCallsApp, ANewShellOpensWhereThePersonWasToldAndAMinimizedTileComesBack) {
    KestrinCallsFixture f;
    ASSERT_TRUE(f.two_shells_and_a_kestrin());
    const auto [other, shell] = std::pair(f.other, f.shell);
    const std::filesystem::path proj = f.proj;

    // The last shell the person was in decides the folder, even once they moved on.
    f.ask(1, "tallowin:shell.open", R"({"command":"make test"})");
    ASSERT_TRUE(f.frames_until([&] { return f.tile().pending_request.has_value(); }));
    EXPECT_EQ(f.tile().pending_request->title, "open a new shell in " + proj.string());
    EXPECT_EQ(f.tile().pending_request->text, "make test");
    (void)f.app.focus_tab_by_id(other);
    ASSERT_TRUE(f.allow());
    const auto opened = f.answer_to(1);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->ok) << opened->json;
    const TabId added = f.app.tab_deck.tabs().back().id;
    EXPECT_EQ(opened->json, fmt::format(R"({{"ok":true,"tile":{}}})", added));
    EXPECT_TRUE(f.frames_until([&] {
        for (const auto& s : f.app.tile_list())
            if (s.id == added && s.folder == proj.string()) return true;
        return false;
    }));

    // A deleted folder opens nothing.
    const std::size_t tabs_before = f.app.tab_deck.tabs().size();
    const std::filesystem::path gone = f.dir / "gone";
    std::filesystem::create_directories(gone);
    f.ask(2, "tallowin:shell.open", fmt::format(R"({{"cwd":"{}"}})", gone.string()));
    ASSERT_TRUE(f.frames_until([&] { return f.tile().pending_request.has_value(); }));
    std::filesystem::remove(gone);
    ASSERT_TRUE(f.allow());
    const auto missing = f.answer_to(2);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->json, R"({"error":"there's no such folder"})");
    EXPECT_EQ(f.app.tab_deck.tabs().size(), tabs_before);

    // The focus moves to a tile in the tray, which comes back.
    f.app.minimize_tile(other);
    f.ask(3, "tallowin:tile.focus", fmt::format(R"({{"id":{}}})", other));
    ASSERT_TRUE(f.allow());
    const auto focused = f.answer_to(3);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->json, fmt::format(R"({{"ok":true,"tile":{}}})", other));
    EXPECT_EQ(f.app.tab_deck.active_id(), other);
    for (const auto& s : f.app.tile_list())
        if (s.id == other) {
            EXPECT_FALSE(s.in_tray);
        }
}

} // namespace
} // namespace tallowin::app

namespace tallowin::app {
namespace {

// The agents a kestrin reads are the ones the agents panel has: a Claude Code
// session of the test's own Claude folder, started from the app's shell, is
// listed with that shell's tile; the meters answer from the sampler.
TEST(KestrinCallsApp, AgentsAreTheAgentsPanelsAndTheMetersTheSamplers) {
    claude::testing::ClaudeFolder claude;
    ::setenv("CLAUDE_CONFIG_DIR", claude.path().c_str(), 1);
    const auto restore = std::unique_ptr<void, void (*)(void*)>(nullptr, [](void*) { ::unsetenv("CLAUDE_CONFIG_DIR"); });
    KestrinCallsFixture f;
    ASSERT_TRUE(f.app.spawn_shell_tab(std::nullopt, std::nullopt));
    const TabId shell = f.app.tab_deck.tabs().back().id;
    f.open_kestrin();
    auto& granted = std::get<kt::tile_state::Granted>(f.tile().state).asks;
    granted.host_calls.insert("tallowin:agents.list");
    granted.host_calls.insert("tallowin:meters.read");
    f.tile().grants = granted;
    ASSERT_TRUE(f.frames_until([&] { return f.app.tab_deck.find_tab(shell)->terminal()->pid().has_value(); }));
    const auto pid = *f.app.tab_deck.find_tab(shell)->terminal()->pid();
    claude.status(static_cast<pid_t>(pid), "s-here", "busy", R"(,"cwd":"/tmp/here","name":"fix the build")");

    std::uint32_t id = 100;
    // Asks `verb` frame after frame until its answer holds `text`: the last answer, or none.
    const auto asked_until = [&](const char* verb, std::string_view text) {
        std::optional<KestrinCallsAnswer> answer;
        const bool found = f.frames_until([&] {
            f.ask(++id, verb, "{}");
            answer = f.answer_to(id);
            return answer && answer->json.find(text) != std::string::npos;
        });
        return std::pair{found, std::move(answer)};
    };
    const auto [found, listed] = asked_until("tallowin:agents.list", "fix the build");
    ASSERT_TRUE(found) << (listed ? listed->json : "no answer");
    EXPECT_TRUE(listed->ok);
    EXPECT_NE(listed->json.find(R"("ready":true)"), std::string::npos) << listed->json;
    EXPECT_NE(listed->json.find(R"("state":"working")"), std::string::npos) << listed->json;
    EXPECT_NE(listed->json.find(fmt::format(R"("tile":{})", shell)), std::string::npos) << listed->json;
    EXPECT_NE(listed->json.find(R"("working":1)"), std::string::npos) << listed->json;
    EXPECT_NE(listed->json.find(R"("where":"here")"), std::string::npos) << listed->json;

    // Off with the meters; once they are on, what the sampler has.
    for (const bool on : {false, true}) {
        f.app.prefs.config.metrics_panel = on;
        f.ask(++id, "tallowin:meters.read", "{}");
        const auto read = f.answer_to(id);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->json.find("the meters are off") == std::string::npos, on) << read->json;
    }
    // This computer's disks, read by the sampler twice, give a rate.
    const auto [rated, rates] = asked_until("tallowin:meters.read", "disk_bytes_per_second");
    EXPECT_TRUE(rated) << (rates ? rates->json : "no answer");

    // Its tab closed and held, the session is where the agents panel says it is.
    f.app.close_tab(*f.app.tab_deck.index_of(shell));
    const auto minutes = f.app.tab_deck.closed.minutes_left(shell);
    ASSERT_TRUE(minutes) << "the closed shell is held";
    const std::string where = fmt::format(R"("where":"{}")", activity::closed_tab_words(*minutes));
    const auto [moved, closed] = asked_until("tallowin:agents.list", where);
    EXPECT_TRUE(moved) << (closed ? closed->json : "no answer");
}

} // namespace
} // namespace tallowin::app
