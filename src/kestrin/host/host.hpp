#pragma once
// The kestrin host as the application keeps it: made once at start, it reads
// [kestrins], keeps the compiled-module cache key, configures the runtime,
// starts the folder watcher and the store thread, and loads the user's
// grants. Nothing in it is fatal: each step that fails logs and falls back.

#include "kestrin/grants.hpp"
#include "kestrin/host/origin.hpp"
#include "kestrin/host/records.hpp"
#include "kestrin/host/settings.hpp"
#include "kestrin/host/store_thread.hpp"
#include "kestrin/source/messages.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kestrin_runtime {
class Runtime;
}

namespace tallowin::kestrin {

class TileServices;
namespace store {
class KvStores;
class RoomRegistry;
} // namespace store

struct HostStart {
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::filesystem::path> data_dir;
    // Configured here; kestrins run on it.
    std::shared_ptr<kestrin_runtime::Runtime> runtime;
    // Asks the window for a frame; callable from any thread.
    std::function<void()> repaint;
    CatalogAccessFn catalog_access;
    // Kestrins opened from outside the kestrin folders (--kestrin), whose
    // compiled modules the start-up prune keeps.
    std::vector<source::WatchKey> opened_elsewhere;
    // The built-ins the store thread puts on disk.
    std::span<const BuiltinKestrin> builtins = builtin_table();
};

class KestrinHost {
public:
    [[nodiscard]] static KestrinHost start(HostStart start);

    KestrinHost(KestrinHost&&) noexcept = default;
    KestrinHost& operator=(KestrinHost&&) = delete;
    ~KestrinHost();

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    [[nodiscard]] const std::vector<std::filesystem::path>& folders() const { return m_folders; }
    [[nodiscard]] const std::optional<std::filesystem::path>& cache_dir() const { return m_cache_dir; }
    [[nodiscard]] const KestrinSettings& settings() const { return m_settings; }
    [[nodiscard]] const std::vector<GrantRecord>& grants() const { return m_grants.list; }
    // None without a data folder.
    [[nodiscard]] const std::optional<std::filesystem::path>& grants_path() const { return m_grants.path; }
    [[nodiscard]] bool grants_unreadable() const { return m_grants.unreadable; }
    // Keeps the user's yes in grants.json; the waiting tiles decide again.
    void keep_grant(GrantRecord grant, std::span<grants::WaitingTile* const> tiles = {}) {
        grants::keep(m_grants, std::move(grant), tiles);
    }
    [[nodiscard]] const std::shared_ptr<kestrin_runtime::Runtime>& runtime() const { return m_runtime; }

    // Where a kestrin's folder came from; any thread may ask.
    [[nodiscard]] KestrinOrigin origin_of(const std::filesystem::path& folder) const {
        return kestrin::origin_of(*m_real_paths, m_root, folder);
    }

    // The storage and live room of a kestrin tile running `slug` from `folder`.
    [[nodiscard]] std::shared_ptr<TileServices> tile_services(const std::filesystem::path& folder,
                                                              std::string_view slug, std::string room) const;
    // Every open key/value store written to disk now; at exit.
    void save_stores() const;

    // Store commands; false once the store has stopped.
    bool send(StoreCommand command) const { return m_store.send(std::move(command)); }
    // Has the watcher look through the folders again.
    void rescan() const;
    // Commands to the local source; false once it has stopped.
    bool send_source(source::SourceCommand command) const;
    // Takes what the two threads sent and keeps the latest of each; false
    // when nothing came.
    bool take_events();
    // The builds the local source sent since the last call, oldest first.
    [[nodiscard]] std::vector<source::Built> take_builds() { return std::exchange(m_builds, {}); }
    // Every store event since the last call, oldest first, for the store window.
    [[nodiscard]] std::vector<StoreEvent> take_store_events() { return std::exchange(m_store_events, {}); }

    // What the threads last said.
    [[nodiscard]] const std::optional<std::expected<std::size_t, std::string>>& builtins_placed() const {
        return m_builtins_placed;
    }
    [[nodiscard]] const std::vector<InstalledKestrin>& installed() const { return m_installed; }
    [[nodiscard]] const std::vector<kestrin_runtime::LocalKestrin>& found() const { return m_found; }
    // Whether the local source has sent its list at least once.
    [[nodiscard]] bool found_received() const { return m_found_received; }
    [[nodiscard]] const std::optional<CatalogListing>& catalog(CatalogScope scope) const {
        return m_catalog[static_cast<std::size_t>(scope)];
    }
    [[nodiscard]] const std::optional<InstallFinished>& last_install() const { return m_last_install; }

private:
    KestrinHost() = default;
    void stop_watcher();

    base::ChannelPtr<source::SourceMessage> m_sources_tx;
    base::ChannelPtr<source::SourceEvent> m_sources_rx;
    std::jthread m_watcher;
    std::vector<kestrin_runtime::LocalKestrin> m_found;
    bool m_found_received = false;
    std::vector<source::Built> m_builds;
    std::vector<StoreEvent> m_store_events;
    StoreHandle m_store;
    grants::KeptGrants m_grants;
    std::optional<std::expected<std::size_t, std::string>> m_builtins_placed;
    std::vector<InstalledKestrin> m_installed;
    std::array<std::optional<CatalogListing>, 2> m_catalog;
    std::optional<InstallFinished> m_last_install;

    std::filesystem::path m_root;
    std::vector<std::filesystem::path> m_folders;
    std::optional<std::filesystem::path> m_cache_dir;
    KestrinSettings m_settings;
    std::shared_ptr<kestrin_runtime::Runtime> m_runtime;
    std::unique_ptr<RealPathCache> m_real_paths = std::make_unique<RealPathCache>();
    std::shared_ptr<store::KvStores> m_kv_stores;
    std::shared_ptr<store::RoomRegistry> m_rooms;
};

} // namespace tallowin::kestrin
