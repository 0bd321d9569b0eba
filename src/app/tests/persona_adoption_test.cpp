// A persona handed to the running Daemon is adopted on a thread of its own:
// the identity card is replaced and the name taken, without holding the caller.

#include "app/daemon_host.hpp"

#include "app/tests/quiet_daemon.hpp"

#include "base/files.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tallowin::app {
namespace {

TEST(DaemonHostAdoption, TheRunningDaemonTakesTheNewCardAndName) {
    daemon::test_support::LogCapture log;
    testing_support::TempDir dir{"persona-adoption"};
    daemon::DaemonConfig file;
    file.data_dir = dir.path() / "daemon";
    file.daemon_md_path = dir.path() / "daemon.md";
    DaemonHostHooks hooks;
    hooks.load = [&file] { return file; };
    hooks.save = [&file, &dir](const daemon::DaemonConfig& c) -> base::Result<std::filesystem::path> {
        file = c;
        return dir.path() / "config.toml";
    };
    hooks.start = [](daemon::Repaint repaint, daemon::DaemonConfig config, std::shared_ptr<daemon::Knowledge> memory) {
        return testing::start_quiet_daemon(std::move(repaint), std::move(config), false, std::move(memory));
    };
    DaemonHost host([] {}, hooks);

    host.adopt_persona({.name = "Ignored", .traits = {}, .identity = "nobody runs"});
    ASSERT_TRUE(host.set_enabled(true));
    host.adopt_persona({.name = "Quill", .traits = {{"focus", 0.9F}}, .identity = "I ship carefully.\n"});

    // The last thing the adoption does is record its chat line.
    const auto recorded = [&] {
        // Turned on, it starts on a worker: the adoption waits for it.
        const auto d = host.daemon();
        if (!d) return false;
        const auto& view = d->view;
        std::lock_guard lock(view->mutex);
        for (const auto& line : view->data.transcript.lines)
            if (line.body.starts_with("persona adopted: Quill")) return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!recorded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(recorded());
    EXPECT_EQ(*base::read_file(file.daemon_md_path), "I ship carefully.\n");
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(host.daemon()->persona->mutex);
        EXPECT_EQ(host.daemon()->persona->snapshot.name, "Quill");
        revision = host.daemon()->persona->snapshot.revision;
    }
    // What the tile, its tab, the chip, the settings page and the chat labels show.
    EXPECT_EQ(host.daemon()->display_name(), "Quill");
    std::lock_guard lock(host.daemon()->view->mutex);
    EXPECT_EQ(host.daemon()->view->data.persona_revision, revision);
}

} // namespace
} // namespace tallowin::app
