// Two windows on one folder: the one holding the session lock owns the Daemon,
// the other runs none and says so once.

#include "app/daemon_host.hpp"

#include "app/tests/quiet_daemon.hpp"
#include "base/files.hpp"
#include "daemon/tests/child_process.hpp"
#include "daemon/tests/support.hpp"
#include "session/lock.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tallowin::app {
namespace {

using daemon::test_support::Child;
using daemon::test_support::LogCapture;
using daemon::test_support::Signal;
namespace fs = std::filesystem;

// With the greeting, 20 compactions and 200 lines left.
constexpr int kAppends = 199 + 20 * 600;

std::size_t lines_with(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [text](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// One window: takes the lock, starts its host, appends `kAppends` lines when it
// has a Daemon. Exit code: bit 0 it had a Daemon, bit 1 "second window" was
// logged exactly once, bit 2 it was never logged.
int window(const fs::path& home, const Signal& ready, const Signal& go) {
    LogCapture log;
    auto lock = session::InstanceLock::take(home / "config");
    DaemonHostHooks hooks;
    hooks.second_window = lock.second();
    daemon::DaemonConfig config;
    config.enabled = true;
    config.data_dir = home / "daemon";
    config.daemon_md_path = home / "daemon" / "daemon.md";
    hooks.load = [config] { return config; };
    hooks.save = [home](const daemon::DaemonConfig&) -> base::Result<fs::path> { return home / "config.toml"; };
    hooks.start = [](daemon::Repaint repaint, daemon::DaemonConfig c, std::shared_ptr<daemon::Knowledge> memory) {
        return testing::start_quiet_daemon(std::move(repaint), std::move(c), true, std::move(memory));
    };
    DaemonHost host([] {}, hooks);
    ready.say();
    if (!go.hear()) return 98;
    // Asking again changes nothing in a second window.
    (void)host.set_enabled(true);
    if (auto d = host.handle())
        for (int i = 0; i < kAppends; ++i)
            d->record_chat(daemon::new_line(daemon::Speaker::User, "line " + std::to_string(i)));
    const std::size_t said = lines_with(log.lines(), "second window");
    return (host.running() ? 1 : 0) | (said == 1 ? 2 : 0) | (said == 0 ? 4 : 0);
}

TEST(SecondWindow, OnlyTheLockHolderHasADaemonAndTheChatLogStaysWhole) {
    testing_support::TempDir home("second-window");
    Signal first_ready, second_ready, go_first, go_second;
    Child first([&] { return window(home.path(), first_ready, go_first); });
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first_ready.hear()) << "the first window did not come up";
    Child second([&] { return window(home.path(), second_ready, go_second); });
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second_ready.hear()) << "the second window did not come up";
    // Both write at once, as two windows would.
    go_first.say();
    go_second.say();
    const auto first_code = first.wait(std::chrono::seconds(120));
    const auto second_code = second.wait();
    ASSERT_TRUE(first_code && second_code);
    EXPECT_EQ(*first_code, 1 | 4) << "the first window has the Daemon and never says second window";
    EXPECT_EQ(*second_code, 2) << "the second window has no Daemon and says so once";

    // Every line of the newest 200 is there, whole and in order.
    std::ifstream in(home / "daemon" / "chat.jsonl");
    std::vector<std::string> bodies;
    for (std::string line; std::getline(in, line);) {
        auto message = daemon::read_chat_line(line);
        ASSERT_TRUE(message) << "a torn line: " << line;
        bodies.push_back(message->body);
    }
    ASSERT_EQ(bodies.size(), 200u);
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(bodies[i], "line " + std::to_string(kAppends - 200 + static_cast<int>(i)));
    for (const auto& entry : fs::directory_iterator(home / "daemon"))
        EXPECT_FALSE(base::temporary_writer(entry.path().filename().string())) << entry.path();
}

} // namespace
} // namespace tallowin::app
