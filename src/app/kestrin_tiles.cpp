// The kestrin tiles' folders handed to the host, and its builds handed to the tiles.

#include "app/kestrin_tiles.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/openers.hpp"

#include "base/log.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "kestrin/folder_for.hpp"

#include <algorithm>

namespace tallowin::app {

namespace {


KestrinSource source_of(const kestrin::source::WatchKey& key) { return {key.folder, key.module}; }

} // namespace

kestrin::OpenKestrin App::kestrin_opener() {
    return [this](kestrin::source::WatchKey key) { open_kestrin_tab(source_of(key)); };
}

void deliver_kestrin_builds(Workers& workers, TabDeck& tabs) {
    if (!workers.services.kestrins) return;
    for (auto& built : workers.services.kestrins->take_builds()) {
        const KestrinSource source = source_of(built.key);
        std::size_t told = 0;
        for (tab::Tab& t : tabs.tabs()) {
            if (!source.matches_tab(t)) continue;
            auto& view = std::get<tab::KestrinView>(t.payload);
            ++told;
            if (!built.outcome) {
                (view.build ? view.build_error : view.load_error) = built.outcome.error();
                continue;
            }
            view.build = *built.outcome;
            view.slug = view.build->manifest.slug;
            view.load_error.reset();
            view.build_error.reset();
        }
        if (built.on_change && told > 0)
            base::log::info(kKestrinTilesLog, "kestrins :: {} changed; {} tile(s) told", built.key.folder.string(), told);
    }
}

void hand_over_watched_kestrins(Workers& workers, TabDeck& tabs) {
    auto& service = workers.services.kestrins;
    if (!service) return;
    std::vector<kestrin::source::WatchKey> keys;
    for (const tab::Tab& t : tabs.tabs())
        if (const auto* view = std::get_if<tab::KestrinView>(&t.payload)) {
            kestrin::source::WatchKey key{.folder = view->folder, .module = view->module};
            if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
        }
    auto& last = workers.watched_kestrins;
    if (keys == last) return;
    service->set_watched(keys);
    // A tile opened, restored or brought back runs the folder's build as it is now.
    for (const auto& key : keys) {
        if (std::ranges::find(last, key) != last.end() || service->open_folder(key.folder, key.module)) continue;
        const KestrinSource source = source_of(key);
        for (tab::Tab& t : tabs.tabs())
            if (source.matches_tab(t))
                std::get<tab::KestrinView>(t.payload).load_error = key.folder.string() + " has no kestrin.json";
    }
    last = std::move(keys);
}

} // namespace tallowin::app
