// The kestrin tiles' folders handed to the host, and its builds handed to the tiles.

#include "app/kestrin_tiles.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/openers.hpp"

#include "base/log.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "kestrin/folder_for.hpp"
#include "kestrin/host/records.hpp"
#include "kestrin/tile/of_view.hpp"

#include <algorithm>

namespace tallowin::app {

namespace {


// Carries work between kestrin tabs and the service in both directions. The folders of open tabs
// go out as a watch list, and finished builds come back to the tabs with a matching folder and
// module. Once per frame each tile is updated, its outbox is emptied of grants and reopen
// requests, and a newly kept grant is applied to other tiles waiting for the same permission. Host
// calls are left in the outbox for a separate pass. Without a service, tiles are still updated but
// nothing is loaded or built.
KestrinSource source_of(const kestrin::source::WatchKey& key) { return {key.folder, key.module}; }

// The tab's tile, made ready to start its kestrin through the host.
kestrin::tile::KestrinTile& kestrin_tile(Workers& workers, const std::function<void()>& wake,
                                         tab::KestrinView& view) {
    auto& tile = kestrin::tile::tile_of(view);
    // Set once per tile, and tried again on later calls while there is no service. The tile holds
    // the service weakly, so an open tab does not keep it alive; once the service is gone, the
    // spawner returns null instead of a runner.
    if (!tile.spawner && workers.services.kestrins) {
        std::weak_ptr<KestrinService> service = workers.services.kestrins;
        tile.spawner = [service, folder = tile.folder](kestrin::tile::StartRequest start)
            -> std::unique_ptr<kestrin_runtime::KestrinRunner> {
            if (auto host = service.lock()) return host->start_kestrin(folder, std::move(start));
            return nullptr;
        };
        tile.repaint = wake;
    }
    return tile;
}

} // namespace

kestrin::OpenKestrin App::kestrin_opener() {
    // The callback keeps a plain pointer to the application, which must therefore outlive it.
    return [this](kestrin::source::WatchKey key) { open_kestrin_tab(source_of(key)); };
}

void deliver_kestrin_builds(Workers& workers, TabDeck& tabs, const std::function<void()>& wake) {
    auto& service = workers.services.kestrins;
    if (!service) return;
    for (auto& built : service->take_builds()) {
        const KestrinSource source = source_of(built.key);
        const auto origin = service->origin_of(built.key.folder);
        // Worked out once per build and shared by all matching tiles. It stays empty for a failed
        // build; the loop below leaves such tiles before reading it. A folder of unknown origin is
        // treated as Local.
        std::optional<kestrin::tile::OpenOutcome> outcome;
        if (built.outcome)
            outcome = kestrin::tile::open(
                service->grants(),
                kestrin::tile::FolderSource{built.key.folder, origin.value_or(kestrin::KestrinOrigin::Local)},
                (*built.outcome)->manifest);
        std::size_t told = 0;
        for (tab::Tab& t : tabs.tabs()) {
            if (!source.matches_tab(t)) continue;
            auto& view = std::get<tab::KestrinView>(t.payload);
            auto& tile = kestrin_tile(workers, wake, view);
            // A load asked for a new tile of a kestrin already open: the tiles that run a build keep it.
            if (!built.on_change && built.outcome && tile.build) continue;
            ++told;
            // A tile that already has a build keeps it and gets the message as a build error. A
            // tile with none gets a load error, as it has nothing to run.
            if (!built.outcome) {
                (tile.build ? tile.build_error : tile.load_error) = built.outcome.error();
                if (tile.repaint) tile.repaint();
                continue;
            }
            // An unknown origin compares unequal to BuiltIn, so it gives false.
            tile.built_in = origin == kestrin::KestrinOrigin::BuiltIn;
            view.slug = (*built.outcome)->manifest.slug;
            tile.take_build(*built.outcome, *outcome);
        }
        if (built.on_change && told > 0)
            base::log::info(kKestrinTilesLog, "kestrins :: {} changed; {} tile(s) told", built.key.folder.string(), told);
    }
}

void App::drive_kestrin_tiles(bool window_focused, bool window_hidden) {
    const std::function<void()> wake = wake_hook();
    auto& service = workers.services.kestrins;
    std::vector<kestrin::GrantRecord> kept;
    for (tab::Tab& t : tab_deck.tabs()) {
        auto* view = std::get_if<tab::KestrinView>(&t.payload);
        if (!view) continue;
        auto& tile = kestrin_tile(workers, wake, *view);
        tile.window_focused = window_focused;
        tile.window_hidden = window_hidden;
        // Reads the flag and clears it for the next frame in one step. A tile drawn since the last
        // pass is left alone here; one in the background is pumped so that it keeps going.
        if (!std::exchange(tile.drawn, false))
            tile.pump_undrawn(kestrin::tile::Clock::now(), &views.tiles.kestrin.of(t.id));
        // Host calls wait in the outbox for the pass that answers them.
        std::erase_if(tile.outbox, [&](kestrin::tile::OutboxItem& item) {
            if (auto* save = std::get_if<kestrin::tile::outbox::SaveGrant>(&item)) {
                // Grants are gathered and saved after the loop, so the second pass below sees all
                // of this frame's grants whatever the tab order.
                kept.push_back(std::move(save->grant));
                return true;
            }
            if (std::holds_alternative<kestrin::tile::outbox::Reopen>(item)) {
                // Without a service the request is still taken out of the outbox, so it is dropped
                // and not tried again each frame.
                if (service && !service->open_folder(tile.folder, tile.module))
                    tile.load_error = tile.folder.string() + " has no kestrin.json";
                return true;
            }
            return false;
        });
    }
    // A closed tab held for reopening keeps its kestrin, not shown.
    for (ClosedTab& closed : tab_deck.closed.entries)
        if (auto* view = std::get_if<tab::KestrinView>(&closed.tab.payload); view && view->tile)
            view->tile->pump_undrawn(kestrin::tile::Clock::now(), &views.tiles.kestrin.of(closed.tab.id));
    if (!service || kept.empty()) return;
    for (auto& grant : kept) service->keep_grant(grant);
    // Other tiles of a kestrin just granted run at once.
    for (tab::Tab& t : tab_deck.tabs()) {
        auto* view = std::get_if<tab::KestrinView>(&t.payload);
        if (!view || !view->tile || !view->tile->build) continue;
        auto& tile = *view->tile;
        // Only tiles waiting for an answer, or refused one, are looked at again. A tile already
        // running is not given its build a second time.
        if (!std::holds_alternative<kestrin::tile::tile_state::Asking>(tile.state) &&
            !std::holds_alternative<kestrin::tile::tile_state::Declined>(tile.state))
            continue;
        const auto origin = service->origin_of(tile.folder).value_or(kestrin::KestrinOrigin::Local);
        const auto outcome = kestrin::tile::open(service->grants(), kestrin::tile::FolderSource{tile.folder, origin},
                                                 tile.build->manifest);
        // The tile gets the build it already holds, now with a granted outcome. Any other outcome
        // leaves it asking or declined as before.
        if (std::holds_alternative<kestrin::tile::Granted>(outcome)) tile.take_build(tile.build, outcome);
    }
}

void hand_over_watched_kestrins(Workers& workers, TabDeck& tabs, const std::function<void()>& wake) {
    auto& service = workers.services.kestrins;
    if (!service) return;
    std::vector<kestrin::source::WatchKey> keys;
    for (const tab::Tab& t : tabs.tabs())
        if (const auto* view = std::get_if<tab::KestrinView>(&t.payload)) {
            kestrin::source::WatchKey key{.folder = view->folder, .module = view->module};
            // Two tabs on the same folder and module give one key, so the folder is watched and
            // loaded once for both.
            if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
        }
    auto& last = workers.watched_kestrins;
    // The comparison minds order, so moving tabs sends the watch list again. It loads nothing, as
    // loading is decided key by key below.
    if (keys == last) return;
    service->set_watched(keys);
    // A tile opened, restored or brought back runs the folder's build as it is now.
    for (const auto& key : keys) {
        // A key from the last list is skipped without asking for a load, because the left test
        // ends the condition. With {A} before and {A, B} now, only B is opened. The lines below
        // are reached when that request is refused, and every matching tab then shows the error.
        if (std::ranges::find(last, key) != last.end() || service->open_folder(key.folder, key.module)) continue;
        const KestrinSource source = source_of(key);
        for (tab::Tab& t : tabs.tabs())
            if (source.matches_tab(t))
                kestrin_tile(workers, wake, std::get<tab::KestrinView>(t.payload)).load_error =
                    key.folder.string() + " has no kestrin.json";
    }
    // Stored after the loop, which still needs the old list to tell new keys from known ones.
    last = std::move(keys);
}

void stop_kestrin_tiles(TabDeck& tabs) {
    // Lets go of the running instance but leaves the tile and its tab in place. Tabs held for
    // reopening keep their kestrins running, so they need stopping as well as the open ones.
    const auto stop = [](tab::Tab& t) {
        if (auto* view = std::get_if<tab::KestrinView>(&t.payload); view && view->tile) view->tile->instance.reset();
    };
    for (tab::Tab& t : tabs.tabs()) stop(t);
    for (ClosedTab& held : tabs.closed.entries) stop(held.tab);
}

} // namespace tallowin::app
