// A dropped file's editor line really runs in its new shell, and a dropped
// path reaches the frame's input.

#include "ui/input.hpp"
#include "platform/tests/support.hpp"
#include "pty/pty.hpp"
#include "tab/tab.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

using namespace std::chrono_literals;

// The tab's output text, as the pump reports it.
std::string output_until(tab::Tab& t, const std::string& want, std::chrono::milliseconds limit) {
    std::string seen;
    auto sink = std::make_shared<tab::EventQueue>(4096);
    t.terminal()->event_sink = sink;
    platform::testing::eventually(
        [&] {
            t.pump_output();
            while (auto e = sink->try_recv())
                if (auto* out = std::get_if<tab::TabEvent::Output>(&e->event)) seen += out->summary;
            return seen.find(want) != std::string::npos;
        },
        limit);
    return seen;
}

TEST(DropEditor, TheCommandRunsWithEnter) {
    auto made = tab::Tab::new_shell(1, {}, 14, std::nullopt, std::nullopt, platform::ShellCommand{"/bin/sh", {}, false});
    ASSERT_TRUE(made) << made.error().message;
    pty::Pty* p = made->terminal();
    // As the drop step starts the editor: typed once the shell is up, then run.
    p->replay_command = "printf 'ran-%s\\n' $((40 + 2))";
    p->replay_due = std::chrono::steady_clock::now() + pty::kReplayDelay;
    p->replay_runs = true;
    const std::string seen = output_until(*made, "ran-42", 10s);
    EXPECT_NE(seen.find("ran-42"), std::string::npos) << seen;
}

TEST(DropEditor, DroppedPathsReachTheFrame) {
    InputFrame frame;
    for (const char* path : {"/tmp/a b.png", "/tmp/second.md"}) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(path);
        translate_event(e, frame, {});
    }
    EXPECT_EQ(frame.dropped_files, (std::vector<std::string>{"/tmp/a b.png", "/tmp/second.md"}));
    frame.clear_events();
    EXPECT_TRUE(frame.dropped_files.empty());
}

} // namespace
} // namespace tallowin::app
