/*
 * Passes hand-made TileOutcomes to a started Daemon through hand_off and checks what arrives in
 * its transcript, on disk and in its queue of tab requests. The fixture keeps the Daemon's data
 * and settings paths inside a temporary folder. The transcript and the queue are shared with the
 * Daemon, so the tests read them under their mutexes.
 */
#include "views/daemon/hand_off.hpp"

#include "ai/tests/ai_env.hpp"
#include "base/files.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tallowin;
using namespace tallowin::daemon;
using namespace tallowin::views::daemon_view;

namespace {

class DaemonHandOff : public ai::testing::AiEnv {
  protected:
    DaemonHandOff() {
        config.enabled = true;
        config.data_dir = dir.path() / "daemon";
        config.daemon_md_path = dir.path() / "config" / "daemon.md";
        config.reflect_cadence_min = 0;
        ai.provider.provider = "anthropic";
        ai.provider.anthropic_api_key = "";
        ai.role(ai::AiRole::Gate) = {"none", {}, {}};
        StartOptions options;
        // The loaders hold copies, so changing the fixture's settings after this point does not
        // reach the Daemon.
        options.load_config = [c = config] { return c; };
        options.load_ai = [a = ai] { return a; };
        options.loop_wait = std::chrono::milliseconds(20);
        daemon = Daemon::start([] {}, std::move(options));
    }

    // Copies the texts under the lock. The result is a snapshot, so a test calls this again to see
    // lines added later.
    std::vector<std::string> bodies() const {
        std::lock_guard lock(daemon->view->mutex);
        std::vector<std::string> out;
        for (const auto& m : daemon->view->data.transcript.lines)
            out.push_back(m.body);
        return out;
    }

    // Declared before the Daemon and so destroyed after it: the folder is still there while the
    // Daemon's last reference goes.
    testing_support::TempDir dir{"daemon-hand-off"};
    DaemonConfig config;
    ai::AiSettings ai;
    std::shared_ptr<Daemon> daemon;
};

TEST_F(DaemonHandOff, TheLineGoesFirstAndSavesAreRecorded) {
    ASSERT_TRUE(daemon);
    ChatMessage long_one;
    long_one.id = new_uuid_v4();
    long_one.body = "# notes\nbody";
    const std::vector<ChatMessage> shown{long_one};
    const auto folder = dir.path() / "Downloads";

    TileOutcome outcome;
    outcome.submitted_line = "hello";
    // Both requests sit in one outcome, which is what puts their order to the test.
    outcome.body_command = BodyCommand{BodyCommand::Kind::Save, long_one.id};
    hand_off(*daemon, outcome, shown, folder);
    EXPECT_FALSE(outcome.submitted_line);
    EXPECT_FALSE(outcome.body_command);

    // Read straight after hand_off without waiting, so both lines must be in the transcript when
    // it returns.
    const auto lines = bodies();
    ASSERT_GE(lines.size(), 2u);
    const auto hello = std::ranges::find(lines, "hello");
    ASSERT_NE(hello, lines.end());
    const auto saved = std::ranges::find_if(lines, [](const std::string& b) { return b.starts_with("✓ saved to "); });
    ASSERT_NE(saved, lines.end());
    EXPECT_LT(hello, saved);
    // The path is taken from the transcript line itself. The prefix is measured in bytes, since
    // the check mark takes more than one.
    const std::filesystem::path path = saved->substr(std::string_view("✓ saved to ").size());
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(base::read_file(path).value_or(""), long_one.body);

    // A folder that cannot be made gives the failure line.
    ASSERT_TRUE(base::write_file_atomic(dir.path() / "blocked", "x"));
    // "blocked" is a file, so no folder can be made beneath it.
    TileOutcome again;
    again.body_command = BodyCommand{BodyCommand::Kind::Save, long_one.id};
    hand_off(*daemon, again, shown, dir.path() / "blocked" / "Downloads");
    EXPECT_TRUE(bodies().back().starts_with("⨯ save failed: ")) << bodies().back();
}

TEST_F(DaemonHandOff, OpenInTabQueuesTheBodyForAViewerWithoutFocus) {
    ASSERT_TRUE(daemon);
    struct Case {
        Speaker speaker;
        std::string body;
        std::string title;
    };
    // Two spaces and 38 letters make 40 characters, and the b is the 41st. The expected title has
    // just the 38 letters, so the cut at 40 counts the leading spaces, which are then dropped.
    const std::string forty_one = "  " + std::string(38, 'a') + "b and more";
    // A first line that is empty or blank gives the speaker's fixed title; otherwise the title
    // joins the speaker's name and the first line.
    const std::vector<Case> cases{
        {Speaker::Tool, "\nline two", "tool output"},
        {Speaker::System, "   \nx", "system output"},
        {Speaker::Daemon, "hello there\nmore", "Daemon · hello there"},
        {Speaker::User, forty_one, "you · " + std::string(38, 'a')},
    };
    for (const auto& c : cases) {
        ChatMessage m = new_line(c.speaker, c.body);
        TileOutcome outcome;
        outcome.body_command = BodyCommand{BodyCommand::Kind::OpenTab, m.id};
        hand_off(*daemon, outcome, std::vector{m}, dir.path());
        // Held to the end of this pass and released before the next hand_off adds its request.
        std::lock_guard lock(daemon->tab_requests->mutex);
        ASSERT_EQ(daemon->tab_requests->value.size(), 1u) << c.body;
        const auto* open = std::get_if<DaemonRequest::OpenTab>(&daemon->tab_requests->value.front().request);
        ASSERT_NE(open, nullptr);
        // The tab gets the whole body, blank first line included; the shortening applies to the
        // title alone.
        EXPECT_EQ(*open, (DaemonRequest::OpenTab{std::nullopt, c.body, c.title, false}));
        // Emptied so that the next case again finds exactly one request.
        daemon->tab_requests->value.clear();
    }
}

} // namespace
