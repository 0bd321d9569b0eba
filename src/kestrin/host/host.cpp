/*
 * Brings up the kestrin side of the application and carries messages between it and two background
 * threads, a folder watcher and a store. Commands go out through channels, and take_events
 * collects the replies on the caller's side, updating the latest known state and queueing builds
 * and store events until someone takes them. Start-up order matters: the root folder comes first,
 * then the key and the runtime, then the folder list that the watcher is given. Shutdown signals
 * the watcher, closes its channels and waits for it.
 */
#include "kestrin/host/host.hpp"

#include "kestrin/host/cache_key.hpp"
#include "kestrin/host/origin.hpp"
#include "kestrin/installed_fonts.hpp"
#include "kestrin/source/local.hpp"
#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/kv_store.hpp"
#include "kestrin/store/rooms.hpp"
#include "kestrin/tile_services.hpp"

#include "kestrin-runtime/engine/runtime.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <iterator>

namespace tallowin::kestrin {

namespace fs = std::filesystem;

KestrinHost KestrinHost::start(HostStart start) {
    KestrinHost host;
    // 1–2. Settings and the compiled-module cache folder.
    host.m_settings = read_kestrin_settings(start.config_dir);
    // Nearly everything below hangs off this path: the key, the bundled and installed folders, the
    // check record and the grants.
    host.m_root = root_dir_for(start.data_dir);
    host.m_kv_stores = std::make_shared<store::KvStores>();
    host.m_rooms = std::make_shared<store::RoomRegistry>();
    // Stays empty without a data folder, which also skips the prune further down.
    if (start.data_dir) host.m_cache_dir = *start.data_dir / "kestrins" / "cache";
    // 3–4. The cache key, then the runtime's settings.
    CacheKey key = prepare_cache_key(host.m_root);
    // A runtime handed in by the caller is configured in place, so the caller's other references
    // see these settings too; without one the host makes its own.
    host.m_runtime = start.runtime ? std::move(start.runtime) : std::make_shared<kestrin_runtime::Runtime>();
    host.m_runtime->configure({.cache_key = std::move(key.bytes),
                               .host_name = "tallowin",
                               .cache_dir = host.m_cache_dir,
                               .max_running = host.m_settings.max_running,
                               .max_memory_mb = 1024,
                               .interpreter = false,
                               .installed_faces = installed_faces()});
    // 5. Which folders hold kestrins.
    if (start.config_dir) host.m_folders.push_back(*start.config_dir / "kestrins");
    host.m_folders.push_back(host.m_root / "bundled");
    host.m_folders.push_back(host.m_root / "installed");
    // Folders from the settings come last, after the configuration folder and the two under the
    // root.
    for (const auto& folder : host.m_settings.folders) host.m_folders.emplace_back(folder);
    // 6–7. The folder watcher, its folder list, then a prune of modules no kestrin uses.
    host.m_sources_tx = base::make_channel<source::SourceMessage>(source::kSourceChannelCapacity);
    host.m_sources_rx = base::make_channel<source::SourceEvent>(source::kSourceChannelCapacity);
    if (auto watcher = source::spawn_local_sources(host.m_sources_tx, host.m_sources_rx, start.repaint))
        host.m_watcher = std::move(*watcher);
    else
        base::log::warn("tallowin::kestrin::source::local", "kestrins :: can't start the folder watcher: {}",
                        watcher.error());
    (void)host.send_source(source::SetFolders{host.m_folders});
    // Sent after SetFolders on the same channel, so the folder list is queued ahead of the prune
    // that depends on it.
    if (host.m_cache_dir)
        (void)host.send_source(source::PruneCompiled{*host.m_cache_dir, std::move(start.opened_elsewhere)});
    // 8–9. The store thread.
    KestrinStore store({.bundled = host.m_root / "bundled",
                        .installed = host.m_root / "installed",
                        .check_record = host.m_root / "catalog-checked"},
                       std::move(start.catalog_access), start.repaint, host.m_store.events(), start.builtins);
    // The result is set on failure and holds the message; an empty one means the thread runs.
    if (auto failed = host.m_store.start(std::move(store)))
        base::log::warn("tallowin::kestrin::source::catalog", "kestrins :: can't start the kestrin store: {}", *failed);
    // 10. The user's grants; a broken file is set aside only by the next save.
    // Without a data folder nothing is kept: the next run asks again.
    if (start.data_dir) {
        // Setting the path is what marks grants as having a file; it stays empty when there is no
        // data folder.
        host.m_grants.path = host.m_root / "grants.json";
        LoadedGrants loaded = load_grants(*host.m_grants.path);
        host.m_grants.list = std::move(loaded.grants);
        host.m_grants.unreadable = loaded.unreadable;
    }
    return host;
}

// The watcher first; the store handle stops its thread as its field goes.
// Both threads are waited for, so neither calls `repaint` once the host is gone.
KestrinHost::~KestrinHost() { stop_watcher(); }

// Stop goes first, while the channel still takes messages. It is sent without waiting and may find
// no room, so the close that follows is a second signal. The null tests cover a host destroyed
// before start made its channels.
void KestrinHost::stop_watcher() {
    if (m_sources_tx) {
        (void)m_sources_tx->try_send(source::SourceCommand{source::Stop{}});
        m_sources_tx->close();
    }
    // Closed before the join, because from here on nobody drains the events and the watcher must
    // not be left counting on a reader.
    if (m_sources_rx) m_sources_rx->close();
    // Not joinable when the watcher failed to start; joining then would throw.
    if (m_watcher.joinable()) m_watcher.join();
}

void KestrinHost::rescan() const { (void)send_source(source::Rescan{}); }

bool KestrinHost::send_source(source::SourceCommand command) const {
    // False for any outcome but Sent, and also when the channel was never made.
    return m_sources_tx && m_sources_tx->try_send(std::move(command)) == base::SendResult::Sent;
}

std::shared_ptr<TileServices> KestrinHost::tile_services(const fs::path& folder, std::string_view slug,
                                                         std::string room) const {
    // Each call makes a new object, but the key/value stores and the room registry are the host's
    // own, shared by all tiles. The state folder depends on both slug and folder.
    return std::make_shared<TileServices>(store::state_folder(m_root, slug, folder), std::move(room), m_kv_stores,
                                          m_rooms);
}

void KestrinHost::save_stores() const {
    if (m_kv_stores) m_kv_stores->save_all();
}

bool KestrinHost::take_events() {
    bool any = false;
    if (m_sources_rx)
        while (auto event = m_sources_rx->try_recv()) {
            if (auto* found = std::get_if<source::Found>(&*event)) {
                // A new list replaces the old one whole, while builds below pile up until
                // take_builds empties them.
                m_found = std::move(found->kestrins);
                m_found_received = true;
            } else {
                m_builds.push_back(std::get<source::Built>(std::move(*event)));
            }
            any = true;
        }
    auto events = m_store.drain();
    any |= !events.empty();
    for (auto& event : events) {
        // These fields take copies, because the events themselves are moved to the store window's
        // queue after the loop. A catalog listing overwrites only the one of its own scope.
        if (auto* placed = std::get_if<BuiltinsPlaced>(&event)) m_builtins_placed = placed->result;
        else if (auto* list = std::get_if<InstalledList>(&event)) m_installed = list->kestrins;
        else if (auto* listing = std::get_if<CatalogListing>(&event))
            m_catalog[static_cast<std::size_t>(listing->scope)] = *listing;
        else if (auto* installed = std::get_if<InstallFinished>(&event))
            m_last_install = *installed;
    }
    // The trim after this touches only the queue: with three events over the capacity, the first
    // three are erased, though the fields above have already taken in what they said.
    std::ranges::move(events, std::back_inserter(m_store_events));
    // Nobody took them: the oldest go first.
    if (m_store_events.size() > kStoreChannelCapacity)
        m_store_events.erase(m_store_events.begin(),
                             m_store_events.end() - static_cast<std::ptrdiff_t>(kStoreChannelCapacity));
    return any;
}

} // namespace tallowin::kestrin
