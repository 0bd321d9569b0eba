// The frame's side of the two kestrin windows, with a headless App: the
// shortcut, Escape in the store, the store thread's events drained before
// drawing, a removal carried out, and the kestrins window's keys.

#include "app_fixture.hpp"

#include "base/files.hpp"
#include "ui/style.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

using testing::FakeKestrins;
using testing::Headless;
using testing::LogCapture;

// The fields are filled by position, with k in both the first and the last slot, so reordering the
// members of ev::Key would change what these tests send.
ev::Key kestrin_windows_key(Key k, Modifiers mods = {}) { return ev::Key{k, true, false, mods, k}; }

// Works only on an App made from h.fakes(): the cast is to a reference, so any other service
// behind the pointer throws std::bad_cast. The reference points into the App and must not outlive
// its service.
FakeKestrins& kestrin_windows_fake(App& app) { return dynamic_cast<FakeKestrins&>(*app.workers.services.kestrins); }

// The starting state is written straight into the window structs: the kestrins window is open and
// a removal is waiting, so one shortcut has to swap the windows and drop the removal.
TEST(KestrinWindowsApp, TheShortcutOpensTheStoreAndEscapeForgetsAWaitingRemovalFirst) {
    Headless h;
    App& app = h.make(h.fakes());
    KestrinWindows& w = app.views.kestrin_windows;
    w.kestrins.open = true;
    w.store.pending_removal = "/k/installed/public-a";
    h.frame({kestrin_windows_key(Key::S, {.shift = true, .alt = true})});
    EXPECT_TRUE(w.store.open);
    EXPECT_FALSE(w.kestrins.open);
    EXPECT_FALSE(w.store.pending_removal);
    EXPECT_EQ(h.counts.catalog, 1);
    // Stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(w.included);
    EXPECT_EQ(w.included->size(), 17u);

    // With a removal waiting, the first Escape is used up by it and the store stays open; the
    // second finds nothing waiting and closes the store. Each needs a frame of its own so the
    // state between them can be checked.
    w.store.pending_removal = "/k/installed/public-a";
    h.frame({kestrin_windows_key(Key::Escape)});
    EXPECT_FALSE(w.store.pending_removal);
    EXPECT_TRUE(w.store.open);
    h.frame({kestrin_windows_key(Key::Escape)});
    EXPECT_FALSE(w.store.open);
    // The window's Escapes never reach the shell in front.
    EXPECT_TRUE(app.tab_deck.tabs().front().terminal());
}

TEST(KestrinWindowsApp, StoreEventsAreTakenBeforeDrawing) {
    Headless h;
    App& app = h.make(h.fakes());
    LogCapture log;
    FakeKestrins& fake = kestrin_windows_fake(app);
    KestrinWindows& w = app.views.kestrin_windows;
    const kestrin::CatalogKey key{kestrin::CatalogScope::Public, "pub/clock"};
    // Marked as running beforehand, so that the failed install below has an entry to clear.
    w.store.installs_in_flight.insert(key);
    // A baseline, because making the App may already have counted rescans; only the difference is
    // checked.
    const int rescans = h.counts.refresh;
    // All four events are queued before a single frame, so that one frame has to drain the whole
    // queue.
    fake.store_events.push_back(kestrin::BuiltinsPlaced{std::size_t{3}});
    fake.store_events.push_back(
        kestrin::RemoveFinished{"/k/installed/public-x", std::string("it couldn't be removed")});
    fake.store_events.push_back(
        kestrin::InstallFinished{key.first, key.second, std::unexpected(std::string("no room"))});
    fake.store_events.push_back(kestrin::BuiltinsPlaced{std::unexpected(std::string("read-only disk"))});
    h.frame();
    EXPECT_TRUE(log.has("kestrins :: put 3 file(s) of the included kestrins on disk"));
    EXPECT_TRUE(log.has("kestrins :: /k/installed/public-x wasn't removed: it couldn't be removed"));
    EXPECT_TRUE(log.has("kestrins :: the included kestrins aren't on disk: read-only disk"));
    // Three of the four events carry a failure, yet two warnings are expected: the install's "no
    // room" is kept in install_failures under its catalog key. Filtering by level and target keeps
    // other log lines out of the count.
    int warned = 0;
    for (const auto& line : log.lines())
        if (line.level == base::log::Level::Warn && line.target == "tallowin::app::kestrins") ++warned;
    EXPECT_EQ(warned, 2);
    EXPECT_FALSE(w.store.installs_in_flight.contains(key));
    EXPECT_EQ(w.store.install_failures.at(key), "no room");
    // The placed built-ins and the pull's result each have the folders looked through again.
    EXPECT_EQ(h.counts.refresh - rescans, 2);
}

TEST(KestrinWindowsApp, ARemovalClosesItsTilesEndsHeldOnesSavesAndAsksTheStore) {
    Headless h;
    App& app = h.make(h.fakes());
    FakeKestrins& fake = kestrin_windows_fake(app);
    const std::filesystem::path doomed = h.dir / "installed" / "public-clock";
    const std::filesystem::path other = h.dir / "installed" / "public-timer";
    std::filesystem::create_directories(doomed);
    std::filesystem::create_directories(other);
    app.open_kestrin_tab({doomed, std::nullopt});
    app.open_kestrin_tab({other, std::nullopt});
    // One tile of the kestrin already closed and held, one open with a module of its own.
    for (std::size_t i = 0; i < app.tab_deck.tabs().size(); ++i)
        if (KestrinSource{doomed, std::nullopt}.matches_tab(app.tab_deck.tabs()[i])) app.close_tab(i);
    ASSERT_EQ(app.tab_deck.closed.size(), 1u);
    // The same folder spelled with a trailing separator, which std::filesystem::path compares as
    // unequal to the plain spelling, and with a module named. The removal has to find this tile
    // despite both differences.
    app.open_kestrin_tab({doomed / "", doomed / "app.wasm"});
    // Taken after the reopening, so the drop of one below is the open tile alone; the held one is
    // checked through closed.
    const std::size_t before = app.tab_deck.tabs().size();

    app.remove_installed_kestrin(doomed);
    EXPECT_EQ(app.tab_deck.tabs().size(), before - 1);
    for (const auto& t : app.tab_deck.tabs())
        if (const auto* view = std::get_if<tab::KestrinView>(&t.payload)) {
            EXPECT_EQ(view->folder, other);
        }
    EXPECT_TRUE(app.tab_deck.closed.empty());
    // One request to the store, although two tiles, one held and one open, belonged to the folder.
    EXPECT_EQ(fake.removed, std::vector<std::filesystem::path>{doomed});
    // No frame is run between the removal and this read, so the removal itself must have written
    // the session. Neither folder name contains the other, which keeps the substring searches
    // unambiguous.
    const auto saved = base::read_file(h.dir / "session.json");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->find(doomed.string()), std::string::npos) << *saved;
    EXPECT_NE(saved->find(other.string()), std::string::npos) << *saved;
}

TEST(KestrinWindowsApp, TheKestrinsWindowOpensTheHighlightedRowWithEnter) {
    Headless h;
    App& app = h.make(h.fakes());
    FakeKestrins& fake = kestrin_windows_fake(app);
    const auto row = [&](std::string name, bool problem) {
        kestrin_runtime::LocalKestrin k;
        // The folder is built first because the next line moves name away.
        k.folder = h.dir / name;
        k.title = std::move(name);
        if (problem) k.problem = "its kestrin.json doesn't read";
        return k;
    };
    fake.found_list = std::vector{row("a", false), row("b", true), row("c", false)};
    app.open_kestrins_window();
    KestrinWindows& w = app.views.kestrin_windows;
    h.frame({kestrin_windows_key(Key::Down)});
    // The highlight skips rows with a problem in its numbering: a is 0 and c is 1, although c
    // stands at index 2 in found_list. That is why Enter below opens c and not b.
    EXPECT_EQ(w.kestrins.selected, 1u);
    const std::size_t before = app.tab_deck.tabs().size();
    h.frame({kestrin_windows_key(Key::Enter)});
    EXPECT_FALSE(w.kestrins.open);
    ASSERT_EQ(app.tab_deck.tabs().size(), before + 1);
    EXPECT_EQ(std::get<tab::KestrinView>(app.tab_deck.active_tab()->payload).folder, h.dir / "c");

    // Escape closes it without opening anything.
    app.open_kestrins_window();
    h.frame({kestrin_windows_key(Key::Escape)});
    EXPECT_FALSE(w.kestrins.open);
    EXPECT_EQ(app.tab_deck.tabs().size(), before + 1);
}

// The pointer rests on a point for a frame; whether an item is under it.
bool kestrin_windows_hovers(Headless& h, float x, float y) {
    // ImGui works out hovering while a frame is built, so the position is set before the frame and
    // the question asked after it.
    ImGui::GetIO().MousePos = {x, y};
    h.frame();
    return ImGui::IsAnyItemHovered();
}

// Moving, pressing and releasing each get their own frame. ImGui compares the button's state
// between frames and a plain button fires on release, so a press and release inside one frame
// would go unnoticed.
void kestrin_windows_click(Headless& h, float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {x, y};
    h.frame();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    h.frame();
    io.MouseDown[ImGuiMouseButton_Left] = false;
    h.frame();
}

TEST(KestrinWindowsApp, RemovingTakesTwoClicksOnTheRow) {
    Headless h;
    App& app = h.make(h.fakes());
    FakeKestrins& fake = kestrin_windows_fake(app);
    KestrinWindows& w = app.views.kestrin_windows;
    // Only the installed kestrin's row has buttons at the window's right edge.
    w.included.emplace();
    kestrin::InstalledKestrin clock;
    clock.folder = h.dir / "installed" / "public-clock";
    clock.manifest.slug = "clock";
    clock.manifest.title = "Clock";
    clock.manifest.version = "1.0.0";
    clock.record.scope = "public";
    clock.record.repository = "pub/clock";
    clock.record.reference = "1.0.0";
    fake.store_events.push_back(kestrin::InstalledList{{clock}});
    // An answer with no listing, so the public catalog adds no rows whose buttons the probe below
    // could hit first.
    fake.store_events.push_back(kestrin::CatalogListing{kestrin::CatalogScope::Public, kestrin::NotOffered{}});
    app.open_kestrin_store();
    // Gives the removal an open tile to close, which the last loop checks.
    app.open_kestrin_tab({clock.folder, std::nullopt});
    h.frame();
    ASSERT_TRUE(w.store.open);
    ASSERT_EQ(w.store.installed.size(), 1u);

    // The row's rightmost button, found from the top at the window's right edge.
    const float s = style::ui_scale();
    // Assumes the store is centred: half the display plus half the store's width, less an inset of
    // 24 that grows with the scale, so 48 pixels at scale 2.
    const float right = ImGui::GetIO().DisplaySize.x / 2 + (kestrin::kStoreWidth / 2 - 24) * s;
    std::optional<float> row_y;
    // Each step draws a whole frame, and the first hit ends the loop through row_y.
    for (float y = 60 * s; y < ImGui::GetIO().DisplaySize.y && !row_y; y += 3)
        if (kestrin_windows_hovers(h, right, y)) row_y = y;
    ASSERT_TRUE(row_y);
    kestrin_windows_click(h, right, *row_y);
    EXPECT_EQ(w.store.pending_removal, clock.folder);
    EXPECT_TRUE(fake.removed.empty());

    // Now "keep" is rightmost and "remove" left of it.
    float x = right;
    // Walks left off "keep" in steps of 2 pixels, then the next loop crosses the gap to "remove".
    // The bound of 200 scaled pixels ends both walks if the layout changes.
    while (x > right - 200 * s && kestrin_windows_hovers(h, x, *row_y))
        x -= 2;
    while (x > right - 200 * s && !kestrin_windows_hovers(h, x, *row_y))
        x -= 2;
    // Four pixels further left, to land inside the button and not on its edge.
    kestrin_windows_click(h, x - 4, *row_y);
    EXPECT_EQ(fake.removed, std::vector<std::filesystem::path>{clock.folder});
    EXPECT_FALSE(w.store.pending_removal);
    EXPECT_TRUE(w.store.open);
    for (const auto& t : app.tab_deck.tabs())
        EXPECT_FALSE(std::holds_alternative<tab::KestrinView>(t.payload));
}

TEST(KestrinWindowsApp, OpenOnAnIncludedRowOpensItsTileAndClosesTheStore) {
    Headless h;
    App& app = h.make(h.fakes());
    KestrinWindows& w = app.views.kestrin_windows;
    // The last entry of the built-in table has to be the whiteboard, since its folder is expected
    // at the end; a kestrin added after it would break this test.
    auto all = kestrin::included_kestrins(kestrin::builtin_table());
    w.included.emplace();
    w.included->push_back(std::move(all.back()));
    app.open_kestrin_store();
    h.frame();
    const float s = style::ui_scale();
    const float right = ImGui::GetIO().DisplaySize.x / 2 + (kestrin::kStoreWidth / 2 - 24) * s;
    std::optional<float> row_y;
    for (float y = 60 * s; y < ImGui::GetIO().DisplaySize.y && !row_y; y += 3)
        if (kestrin_windows_hovers(h, right, y)) row_y = y;
    ASSERT_TRUE(row_y);
    // Unlike a removal, opening takes a single click.
    kestrin_windows_click(h, right, *row_y);
    EXPECT_FALSE(w.store.open);
    ASSERT_TRUE(app.tab_deck.active_tab());
    const auto* view = std::get_if<tab::KestrinView>(&app.tab_deck.active_tab()->payload);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->folder, kestrin::root_dir() / "bundled" / "whiteboard");
}

} // namespace
} // namespace tallowin::app
