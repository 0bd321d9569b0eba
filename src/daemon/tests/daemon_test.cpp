/*
 * Starts a real Daemon on a temporary folder and checks what start-up leaves behind: files, view,
 * log lines and threads. The fixture's start() passes the settings in through StartOptions, so a
 * test first edits config or ai and then starts. Later calls on the Daemon are judged by the view
 * data it shares, which is read under the view's mutex. Threads come up and end on their own time,
 * so their presence is polled with eventually() and not checked once.
 */
#include "daemon/daemon.hpp"

#include "ai/tests/ai_env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "daemon/seed.hpp"
#include "daemon/tests/support.hpp"
#include "daemon/turn/loop.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;

// Reads each thread's name from /proc, so this works on Linux only. A thread that ends between the
// listing and the read is skipped, and the trim removes the newline the kernel adds.
std::vector<std::string> thread_names() {
    std::vector<std::string> out;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (auto comm = base::read_file(task.path() / "comm")) out.emplace_back(base::trim(*comm));
    return out;
}

// Compares whole names. Linux keeps 15 characters of a thread's name and "daemon-observer" has
// exactly 15, so a longer name would be cut and not be found.
bool has_thread(std::string_view name) { return std::ranges::count(thread_names(), name) > 0; }

using test_support::eventually;

class DaemonStart : public ai::testing::AiEnv {
  protected:
    DaemonStart() {
        config.enabled = true;
        config.data_dir = dir.path() / "daemon";
        config.daemon_md_path = dir.path() / "config" / "daemon.md";
        config.reflect_cadence_min = 0; // no model call from a quiet wait
        // No brain unless a test gives one; the gate stays off.
        ai.provider.provider = "anthropic";
        ai.provider.anthropic_api_key = "";
        // "none" is the deliberate off state, shown as "(disabled)"; a provider that can't be
        // built is a different case, tested further down.
        ai.role(ai::AiRole::Gate) = {"none", {}, {}};
    }

    std::shared_ptr<Daemon> start(StartOptions options = {}) {
        // The loaders hold copies taken now, so changing config or ai after start() has no effect
        // on that Daemon. They also replace loaders that a test put into its options.
        options.load_config = [c = config] { return c; };
        options.load_ai = [a = ai] { return a; };
        options.loop_wait = std::chrono::milliseconds(20);
        return Daemon::start([] {}, std::move(options));
    }

    // Takes the view's mutex itself, so call it before locking the view in the same scope.
    std::size_t transcript_size(const Daemon& d) {
        std::lock_guard lock(d.view->mutex);
        return d.view->data.transcript.lines.size();
    }

    testing_support::TempDir dir{"daemon-start"};
    DaemonConfig config;
    ai::AiSettings ai;
    // Captures for the whole test: after several starts the earlier lines are still there, so each
    // case must look for a line of its own.
    LogCapture log;
};

// The computer's own gateway, what answers when nothing else is set up, is
// not there: the fresh chat says where to set a model rather than promising to watch.
TEST_F(DaemonStart, WithNoModelTheFirstLineSaysWhereToSetOne) {
    ai.provider.provider = "nexary";
    auto d = start();
    ASSERT_NE(d, nullptr);
    // Declared after the handle, so the lock is released before the Daemon goes away at the end of
    // the test.
    std::lock_guard lock(d->view->mutex);
    ASSERT_EQ(d->view->data.transcript.lines.size(), 1u);
    EXPECT_EQ(d->view->data.transcript.lines.front().body, kNoModelText);
}

// Where no sandbox can be made the settings page says why; where one can, it says nothing of it.
TEST_F(DaemonStart, TheSettingsPageHearsWhyNoSandboxCanBeMade) {
    StartOptions missing;
    // Both programs are pointed at paths that don't exist, which rules out either way to a sandbox
    // on whatever machine runs this.
    missing.sandbox_program = dir.path() / "no-bwrap";
    missing.sandbox_runner = dir.path() / "no-runner";
    auto without = start(std::move(missing));
    ASSERT_NE(without, nullptr);
    // The status may arrive after start() has returned, so it is waited for before it is
    // dereferenced.
    ASSERT_TRUE(eventually([&] { return without->sandbox_status().has_value(); }));
    EXPECT_EQ(*without->sandbox_status(),
              fmt::format("Every command I'd run on my own waits for your click — no sandbox can be made: {} is not "
                          "installed and {} is not installed.",
                          (dir.path() / "no-bwrap").string(), (dir.path() / "no-runner").string()));
    // Ends the first Daemon before a second one opens the same folder.
    without.reset();
    auto with = start();
    ASSERT_NE(with, nullptr);
    // This half uses the default programs, so it passes only on a machine where a sandbox can be
    // made.
    EXPECT_FALSE(with->confinement->unavailable());
    EXPECT_EQ(with->sandbox_status(), std::nullopt);
}

TEST_F(DaemonStart, DisabledGivesNothingAndTouchesNoFile) {
    config.enabled = false;
    EXPECT_EQ(start(), nullptr);
    EXPECT_TRUE(log.has("daemon: disabled in config"));
    // The switch must be looked at before any folder or seed file is created.
    EXPECT_FALSE(fs::exists(config.data_dir));
    EXPECT_FALSE(fs::exists(config.daemon_md_path));
}

TEST_F(DaemonStart, EmptyFolderIsSeeded) {
    auto d = start();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*base::read_file(config.daemon_md_path), kDaemonMdSeed);
    EXPECT_EQ(std::ranges::count(kDaemonMdSeed, '\n'), 23);
    EXPECT_TRUE(fs::exists(config.data_dir / "persona.json"));
    EXPECT_TRUE(fs::exists(config.data_dir / "avatar.zeln"));
    // A recorded line need not be on disk yet, so the log is flushed before the file is read.
    d->chat_log->flush();
    const auto chat = *base::read_file(config.data_dir / "chat.jsonl");
    // The log holds one record per line, so one newline means one message.
    EXPECT_EQ(std::ranges::count(chat, '\n'), 1);
    EXPECT_NE(chat.find(kWelcomeLine), std::string::npos);
    EXPECT_TRUE(log.has("daemon schedule :: loaded 0 pending entries"));
    EXPECT_EQ(transcript_size(*d), 1u);
    // Mode 0700: the chat and persona are closed to the group and to others.
    EXPECT_EQ((fs::status(config.data_dir).permissions() & fs::perms::all), fs::perms::owner_all);
    std::lock_guard lock(d->view->mutex);
    EXPECT_EQ(d->view->data.persona_name, "Daemon");
    EXPECT_EQ(d->view->data.gate_label, "(disabled)");
}

TEST_F(DaemonStart, ExistingFilesAreKept) {
    fs::create_directories(config.daemon_md_path.parent_path());
    // An empty daemon.md counts as existing, so a user who cleared it doesn't get the seed text
    // back.
    ASSERT_TRUE(base::write_file_atomic(config.daemon_md_path, ""));
    {
        // The scope ends the first Daemon, so the second start reads a finished chat log.
        auto first = start();
        first->send_operator_line("hello");
        first->chat_log->flush();
    }
    const auto chat = *base::read_file(config.data_dir / "chat.jsonl");
    auto d = start();
    EXPECT_EQ(*base::read_file(config.daemon_md_path), "");
    EXPECT_EQ(*base::read_file(config.data_dir / "chat.jsonl"), chat) << "no second welcome line";
    // The welcome line and "hello", both loaded from the log; with no brain there is no answer to
    // count.
    EXPECT_EQ(transcript_size(*d), 2u);
}

TEST_F(DaemonStart, ChatLogThatCannotBeCreatedStaysInMemory) {
    ASSERT_TRUE(base::write_file_atomic(dir.path() / "file", "x"));
    // A folder below a regular file can't be created by anyone, root included, which a test based
    // on permissions could not promise.
    config.data_dir = dir.path() / "file" / "daemon";
    // Another program may own such a file, so the state before and after is compared instead of
    // expecting none.
    const bool tmp_had = fs::exists("/tmp/chat.jsonl");
    auto d = start();
    ASSERT_NE(d, nullptr);
    // A null chat_log is a valid state of a running Daemon, so code that uses it must allow for
    // that.
    EXPECT_EQ(d->chat_log, nullptr);
    EXPECT_EQ(log.starting_with("daemon: chat log open failed (chat will not persist): ").size(), 1u);
    EXPECT_EQ(transcript_size(*d), 1u) << "the welcome line, in memory";
    EXPECT_EQ(fs::exists("/tmp/chat.jsonl"), tmp_had);
}

TEST_F(DaemonStart, NoBrainProviderMeansNoTurnLoop) {
    auto d = start();
    {
        std::lock_guard lock(d->view->mutex);
        EXPECT_EQ(d->view->data.brain_label, "(no provider)");
        ASSERT_TRUE(d->view->data.brain_error);
        EXPECT_EQ(*d->view->data.brain_error,
                  "brain provider: brain (anthropic): config: anthropic: no API key configured");
    }
    // Waiting for the observer first matters: checked at once, the brain thread could be absent
    // merely because no thread had its name yet.
    EXPECT_TRUE(eventually([] { return has_thread("daemon-observer"); }));
    EXPECT_FALSE(has_thread("daemon-brain"));
}

TEST_F(DaemonStart, HeartbeatLine) {
    struct Case {
        bool ambient;
        std::uint64_t minutes;
        const char* line;
    };
    // Zero minutes turns the heartbeat off by itself, and ambient=false does so whatever the
    // minutes say.
    for (const Case& c : {Case{true, 20, "daemon observer :: ambient=true heartbeat=~20min"},
                          Case{true, 0, "daemon observer :: ambient=true heartbeat=off"},
                          Case{false, 20, "daemon observer :: ambient=false heartbeat=off"}}) {
        config.ambient_enabled = c.ambient;
        config.heartbeat_min = c.minutes;
        auto d = start();
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }
}

TEST_F(DaemonStart, GateThatCannotBeBuiltIsHeldNotOff) {
    ai.role(ai::AiRole::Gate) = {"openrouter", {}, {}};
    auto d = start();
    // A failed build leaves no client but must not set gate_off, or a broken setting would look
    // like a gate the user switched off.
    EXPECT_FALSE(d->gate->gate_off);
    EXPECT_EQ(d->gate->client, nullptr);
    EXPECT_TRUE(d->gate->gate_label.starts_with("(gate build failed: ")) << d->gate->gate_label;
    EXPECT_EQ(log.starting_with("daemon gate :: openrouter :: ").size(), 1u);
}

TEST_F(DaemonStart, LastHandleDroppedEndsEveryThread) {
    // With a key the brain can be built, so there are two threads to end.
    ai.provider.anthropic_api_key = "sk-ant";
    auto d = start();
    {
        std::lock_guard lock(d->view->mutex);
        EXPECT_EQ(d->view->data.brain_label, "anthropic :: claude-fable-5-1");
    }
    // Both must be seen running first; otherwise the last check could pass before they had
    // started.
    ASSERT_TRUE(eventually([] { return has_thread("daemon-brain") && has_thread("daemon-observer"); }));
    // The test holds the only handle, so this is the last one. It fails if a thread keeps the
    // Daemon alive through a handle of its own.
    d.reset();
    EXPECT_TRUE(eventually([] { return !has_thread("daemon-brain") && !has_thread("daemon-observer"); }));
}

TEST_F(DaemonStart, Records) {
    auto d = start();
    // The transcript cap, with the summarized count following the dropped lines.
    {
        std::lock_guard lock(d->view->mutex);
        d->view->data.transcript.summarized = 0;
    }
    // The welcome line is the first, so 2 to 200 fill the transcript to exactly its cap of 200 and
    // drop nothing yet.
    for (int i = 2; i <= 200; ++i) d->record_chat(new_line(Speaker::User, std::to_string(i)));
    {
        std::lock_guard lock(d->view->mutex);
        d->view->data.transcript.summarized = 10;
    }
    // The 201st line pushes out the welcome line, one of the ten summarized, so "2" becomes the
    // first and the count falls from 10 to 9. An unchanged count would cover a line never
    // summarized.
    d->record_chat(new_line(Speaker::User, "201"));
    {
        std::lock_guard lock(d->view->mutex);
        const auto& t = d->view->data.transcript;
        ASSERT_EQ(t.lines.size(), 200u);
        EXPECT_EQ(t.lines.front().body, "2");
        EXPECT_EQ(t.lines.back().body, "201");
        EXPECT_EQ(t.summarized, 9u);
    }

    // Unread follows the Daemon's lines only while the chat is off screen.
    struct Case {
        Speaker speaker;
        bool focused;
        bool unread;
    };
    for (const Case& c : {Case{Speaker::Daemon, false, true}, Case{Speaker::Daemon, true, false},
                          Case{Speaker::System, false, false}}) {
        {
            std::lock_guard lock(d->view->mutex);
            d->view->data.focused = c.focused;
            // Reset for each case, as the first one leaves it true.
            d->view->data.unread = false;
        }
        d->record_chat(new_line(c.speaker, "x"));
        std::lock_guard lock(d->view->mutex);
        EXPECT_EQ(d->view->data.unread, c.unread);
    }

    // Blanks send nothing; a word is sent bare.
    d->send_operator_line(" \t ");
    d->send_operator_line("  hi  ");
    std::lock_guard lock(d->view->mutex);
    EXPECT_EQ(d->view->data.transcript.lines.back().body, "hi");
}

TEST_F(DaemonStart, DontRunResolvesAndRunsNothing) {
    // Declared before the Daemon because the callback holds a reference to it and must not outlive
    // it.
    int runs = 0;
    StartOptions options;
    options.run_approved_call = [&](const ToolCall&, std::optional<std::string>) { ++runs; };
    auto d = start(std::move(options));
    ToolCall call{Now{}};
    auto held = held_action_message("may I?", call, "card", "/w");
    EXPECT_TRUE(held.consent.starts_with("▸ "));
    EXPECT_TRUE(held.consent.ends_with("\ncard"));
    ASSERT_EQ(held.actions.size(), 2u);
    // The ids are copied out before the message is moved into the transcript.
    const std::string line_id = held.id;
    const std::string decline = held.actions[1].id;
    const std::string run = held.actions[0].id;
    Transcript::record(*d->view, d->chat_log, std::move(held));

    // An unknown action id must leave the line open, so that the real decline after it still
    // counts.
    d->decide_action(line_id, "no-such-action");
    d->decide_action(line_id, decline);
    EXPECT_EQ(runs, 0);
    {
        std::lock_guard lock(d->view->mutex);
        // The decline adds a line of its own, so the question it resolves is now the last but one.
        const auto& lines = d->view->data.transcript.lines;
        EXPECT_EQ(lines.back().body, "⨯ Don't run");
        EXPECT_TRUE(lines[lines.size() - 2].resolved);
    }
    d->decide_action(line_id, run);
    EXPECT_EQ(runs, 1);
}

TEST_F(DaemonStart, ChainStopsAtSix) {
    auto d = start();
    const auto events = std::make_shared<ObserverChannel>(4);
    WorkerHandles handles = d->handles();
    // Swaps in a private channel, so the test receives the result and the Daemon's own observer
    // can't take it first.
    handles.events = events;
    forward_result(handles, TurnOrigin{std::nullopt, 5, false, false}, "read_file", "out", true, false);
    auto sent = events->try_recv();
    ASSERT_TRUE(sent);
    const auto* result = std::get_if<ToolResultMsg>(&sent->msg);
    ASSERT_NE(result, nullptr);
    // The message carries the depth it came from, 5; the step to 6 shows in the log line.
    EXPECT_EQ(result->origin.depth, 5u);
    EXPECT_TRUE(result->chained);
    EXPECT_TRUE(log.has("daemon effect :: forwarding `read_file` (chain depth 5 → 6)"));

    // At depth 6 nothing is queued. The channel was emptied above, so a message found here could
    // only be this one, and the user gets a line in the chat instead.
    forward_result(handles, TurnOrigin{std::nullopt, 6, false, false}, "read_file", "out", true, false);
    EXPECT_FALSE(events->try_recv());
    std::lock_guard lock(d->view->mutex);
    EXPECT_EQ(d->view->data.transcript.lines.back().body,
              "⏸ stopped after 6 steps on my own — `read_file` came back, but I won't act on it without you. Say "
              "\"go on\" to continue.");
}

} // namespace
} // namespace tallowin::daemon
