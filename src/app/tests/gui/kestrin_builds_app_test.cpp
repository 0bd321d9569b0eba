// The builds the kestrin host loads, handed to the tiles of their folder
// inside a headless App.

#include "app_fixture.hpp"
#include "kestrin/tile/tile.hpp"

#include "kestrin-runtime/bundle.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tallowin::app {
namespace {

using testing::Headless;
using testing::LogCapture;

// A headless App over fake services, with a handle on its fake kestrin host. The test opens tiles
// by folder and optional module, queues build messages in the host's `builds`, then runs one frame
// for the App to hand them to the tiles. Results are read back through the tab index that
// `open_tile` returned.
struct KestrinBuildsFixture : Headless {
    App& app;
    // Declared after `app` because its initializer reads the App's services; members are
    // initialized in declaration order.
    testing::FakeKestrins& host;
    KestrinBuildsFixture()
        : app(make(fakes())), host(dynamic_cast<testing::FakeKestrins&>(*app.workers.services.kestrins)) {
        frame();
    }
    // The returned index is the last tab's, so it holds only while tabs are added at the end and
    // none before it closes.
    std::size_t open_tile(const std::filesystem::path& folder, std::optional<std::filesystem::path> module = {}) {
        tab::KestrinView view{.folder = folder, .module = std::move(module), .room = "tile-1"};
        (void)app.tab_deck.open(tab::Tab::new_kestrin(app.tab_deck.next_id(), 13, std::move(view)),
                                TabDeck::Focus::Stay);
        return app.tab_deck.tabs().size() - 1;
    }
    // Null while the view has no tile yet, so callers check before they dereference; a tab of
    // another kind makes `std::get` throw.
    kestrin::tile::KestrinTile* tile(std::size_t index) {
        return std::get<tab::KestrinView>(app.tab_deck.tabs()[index].payload).tile.get();
    }
};

std::shared_ptr<const kestrin_runtime::Bundle> kestrin_builds_bundle() {
    auto manifest = kestrin_runtime::Manifest::from_json(R"({"slug":"f","version":"1.0.0","title":"F"})");
    EXPECT_TRUE(manifest);
    kestrin_runtime::Bundle b;
    // EXPECT_TRUE doesn't end the function, so a manifest that failed to parse must not be
    // dereferenced here.
    if (manifest) b.manifest = *manifest;
    return std::make_shared<const kestrin_runtime::Bundle>(std::move(b));
}

TEST(KestrinBuildsApp, ABuildReachesEveryTileOfItsFolderOnly) {
    KestrinBuildsFixture f;
    LogCapture log;
    const std::filesystem::path F = f.dir / "F", G = f.dir / "G";
    for (const auto& folder : {F, G}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "kestrin.json") << "{}";
    }
    // The third tile shares folder F but names a module, so a build keyed {F, no module} must pass
    // it by.
    const std::size_t first = f.open_tile(F), second = f.open_tile(F), with_module = f.open_tile(F, F / "m.wasm"),
                      other = f.open_tile(G);
    // Opening tiles may already have asked for grants, so only the difference counts: two tiles,
    // one ask.
    const int asked_before = f.host.grants_asked;
    const auto build = kestrin_builds_bundle();
    f.host.builds.push_back({{F, std::nullopt}, build, true});
    f.frame();
    EXPECT_EQ(f.host.grants_asked - asked_before, 1) << "one decision for the message";
    for (std::size_t i : {first, second}) {
        ASSERT_NE(f.tile(i), nullptr);
        // Pointer equality: both tiles share the one bundle, not copies.
        EXPECT_EQ(f.tile(i)->build, build);
        EXPECT_TRUE(std::holds_alternative<kestrin::tile::tile_state::Asking>(f.tile(i)->state));
        EXPECT_EQ(std::get<tab::KestrinView>(f.app.tab_deck.tabs()[i].payload).slug, "f") << "kept in the session";
    }
    for (std::size_t i : {with_module, other})
        EXPECT_TRUE(!f.tile(i) || !f.tile(i)->build) << i;
    EXPECT_TRUE(log.has("kestrins :: " + F.string() + " changed; 2 tile(s) told"));

    // A failed load: the tiles with a build keep it and show why the new one
    // didn't load; one without a build shows its load error.
    f.host.builds.push_back({{F, std::nullopt}, std::unexpected(std::string("kestrin.json isn't JSON")), false});
    f.host.builds.push_back({{G, std::nullopt}, std::unexpected(std::string("no module found")), false});
    f.frame();
    EXPECT_EQ(f.tile(first)->build_error, "kestrin.json isn't JSON");
    EXPECT_EQ(f.tile(first)->build, build);
    EXPECT_FALSE(f.tile(first)->load_error);
    // The earlier loop accepted a null tile here, so this check comes before the dereferences.
    ASSERT_NE(f.tile(other), nullptr);
    EXPECT_EQ(f.tile(other)->load_error, "no module found");
    EXPECT_FALSE(f.tile(other)->build_error);
}

} // namespace
} // namespace tallowin::app
