// The views inside a headless App: file drops, the quit dialog, the palette
// and the switcher, with real shells.

#include "app/file_drops.hpp"
#include "views/quit_dialog/quit_dialog.hpp"
#include "app/views_frame.hpp"
#include "app_fixture.hpp"
#include "kestrin/tile/tile.hpp"
#include "viewer/doc.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tallowin::app {
namespace {

using testing::Headless;
using testing::LogCapture;
using namespace std::chrono_literals;

ev::Key press(Key k, Modifiers m = {}) { return ev::Key{k, true, false, m, k}; }

struct Fixture : Headless {
    App& app;
    Fixture() : app(make(fakes())) { frame(); }
    void drop(std::vector<std::string> paths) {
        host.input.dropped_files = std::move(paths);
        frame();
    }
    std::filesystem::path file(const std::string& name, const std::string& text = "x") {
        std::ofstream(dir / name) << text;
        return dir / name;
    }
};

TEST(ViewsApp, DropsOpenByKind) {
    Fixture f;
    LogCapture log;
    const std::size_t before = f.app.tab_deck.tabs().size();
    std::filesystem::create_directory(f.dir / "project");
    f.drop({(f.dir / "project").string(), f.file("notes.MD", "# Notes\n").string()});
    ASSERT_EQ(f.app.tab_deck.tabs().size(), before + 2);
    EXPECT_EQ(f.app.tab_deck.tabs()[before].cwd, (f.dir / "project").string());
    const tab::Tab& viewer = f.app.tab_deck.tabs()[before + 1];
    ASSERT_EQ(viewer.kind(), tab::TabKind::Viewer);
    EXPECT_EQ(f.app.tab_deck.active(), before + 1);
    EXPECT_EQ(viewer.cwd, f.dir.string());
    ASSERT_TRUE(std::get<tab::ViewerState>(viewer.payload).doc);
    EXPECT_EQ(log.count("drop :: "), 2);

    // An editor runs in a new shell in the file's folder, and really runs.
    const std::filesystem::path text = f.file("O'Brien.txt");
    f.app.prefs.config.editor = "printf 'ed-%s\\n' ok; :";
    f.drop({text.string()});
    ASSERT_EQ(f.app.tab_deck.tabs().size(), before + 3);
    const pty::Pty* p = f.app.tab_deck.tabs().back().terminal();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->replay_command, "printf 'ed-%s\\n' ok; : '" + f.dir.string() + "/O'\\''Brien.txt'");
    EXPECT_TRUE(p->replay_runs);
    EXPECT_EQ(f.app.tab_deck.tabs().back().cwd, f.dir.string());
}

// A kestrin's folder, manifest or module opens its tile, which the host
// then loads and watches; what stands for no kestrin drops as a file.
TEST(ViewsApp, DropsOpenKestrins) {
    Fixture f;
    auto& fake = dynamic_cast<testing::FakeKestrins&>(*f.app.workers.services.kestrins);
    std::filesystem::create_directories(f.dir / "k" / "Dist");
    const std::filesystem::path k = std::filesystem::canonical(f.dir / "k");
    f.file("k/kestrin.json", "{}");
    f.file("k/app.wasm");
    f.file("k/Dist/app.wasm");
    const std::size_t before = f.app.tab_deck.tabs().size();
    f.drop({(f.dir / "k/kestrin.json").string(), (f.dir / "k/app.wasm").string(), (f.dir / "k").string()});
    ASSERT_EQ(f.app.tab_deck.tabs().size(), before + 2);
    const auto& whole = std::get<tab::KestrinView>(f.app.tab_deck.tabs()[before].payload);
    const auto& by_module = std::get<tab::KestrinView>(f.app.tab_deck.tabs()[before + 1].payload);
    EXPECT_EQ(whole.folder, k);
    EXPECT_FALSE(whole.module);
    EXPECT_EQ(by_module.module, k / "app.wasm");
    f.frame();
    ASSERT_FALSE(fake.watched.empty());
    EXPECT_EQ(fake.watched.back(), (std::vector<kestrin::source::WatchKey>{{k, std::nullopt}, {k, k / "app.wasm"}}));
    EXPECT_EQ(fake.loaded, (std::vector<std::filesystem::path>{k, k}));

    f.drop({(f.dir / "k/Dist/app.wasm").string()});
    ASSERT_EQ(f.app.tab_deck.tabs().size(), before + 3);
    EXPECT_TRUE(f.app.tab_deck.tabs().back().terminal());

    // A tile whose folder lost its manifest (as a restored one may) says so.
    f.app.open_kestrin_tab({f.dir / "gone", std::nullopt});
    f.frame();
    const auto& gone = std::get<tab::KestrinView>(f.app.tab_deck.tabs().back().payload);
    ASSERT_TRUE(gone.tile);
    EXPECT_EQ(gone.tile->load_error, (f.dir / "gone").string() + " has no kestrin.json");
}

TEST(ViewsApp, RefusedDrops) {
    Fixture f;
    LogCapture log;
    const std::size_t before = f.app.tab_deck.tabs().size();
    f.drop({f.file("bad\nname.txt").string(), (f.dir / "gone.png").string()});
    EXPECT_EQ(f.app.tab_deck.tabs().size(), before);
    EXPECT_TRUE(log.has("control characters"));
    EXPECT_TRUE(log.has("drop :: viewer failed: read " + (f.dir / "gone.png").string()));
}

TEST(ViewsApp, QuitDialog) {
    Fixture f;
    LogCapture log;
    f.host.input.close_requested = true;
    f.frame();
    EXPECT_TRUE(f.app.views.quit_modal_open);
    EXPECT_TRUE(f.host.close_cancelled);
    EXPECT_TRUE(log.has("close_requested from OS — popping confirmation modal"));
    // Escape: the dialog goes, the window stays.
    f.frame({press(Key::Escape)});
    EXPECT_FALSE(f.app.views.quit_modal_open);
    EXPECT_FALSE(f.app.views.quit_intent);
    // Close idle only: the long-silent tabs go, highest first; the exact one stays.
    (void)f.app.spawn_shell_tab(std::nullopt, std::nullopt);
    (void)f.app.spawn_shell_tab(std::nullopt, std::nullopt);
    ASSERT_GE(f.app.tab_deck.tabs().size(), 3u);
    const auto now = std::chrono::steady_clock::now();
    f.app.tab_deck.tabs()[0].last_activity = now - 20min;
    f.app.tab_deck.tabs()[2].last_activity = now - 30min;
    const std::uint64_t kept = f.app.tab_deck.tabs()[1].id;
    std::vector<std::size_t> order =
        quit::idle_to_close(std::vector<quit::Clock::time_point>{f.app.tab_deck.tabs()[0].last_activity, now,
                                                                 f.app.tab_deck.tabs()[2].last_activity},
                            now, 15);
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 0}));
    for (std::size_t i : order) f.app.close_tab(i);
    ASSERT_EQ(f.app.tab_deck.tabs().size(), 1u);
    EXPECT_EQ(f.app.tab_deck.tabs()[0].id, kept);
}

TEST(ViewsApp, PaletteAndSwitcherRunInTheFrame) {
    Fixture f;
    f.app.run_command(*std::make_unique<Frame>(f.host), CommandId::SwitchTab);
    EXPECT_TRUE(f.app.views.switcher.open);
    f.frame();
    EXPECT_TRUE(f.app.views.switcher.open);  // stays open while shown
    f.frame({press(Key::Escape)});
    EXPECT_FALSE(f.app.views.switcher.open);

    const std::size_t before = f.app.tab_deck.tabs().size();
    f.app.views.palette.open = true;
    f.app.views.palette.query = "new tab";
    f.frame({press(Key::Enter)});
    EXPECT_FALSE(f.app.views.palette.open);
    EXPECT_EQ(f.app.tab_deck.tabs().size(), before + 1);
}

} // namespace
} // namespace tallowin::app
