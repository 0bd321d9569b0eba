#pragma once
// The shared key/value stores of running kestrins: one KvStore per file,
// whatever number of tiles use it, loaded on first use, saved by the
// "kestrin-kv-flush" thread 400 ms after its first unsaved change, again when
// its last user lets go, and all at once when the application exits.

#include "base/error.hpp"
#include "kestrin-runtime/imports/bridge.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace tallowin::kestrin::store {

class KvStores;
struct StoreRegistry;

class KvStore {
  public:
    explicit KvStore(std::filesystem::path path, kestrin_runtime::KvEntries entries = {});

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // A copy of the entries as they are now.
    [[nodiscard]] kestrin_runtime::KvEntries snapshot() const;
    // The view's rules, then the change: true when something changed, the
    // refusal sentence when it was refused.
    [[nodiscard]] std::expected<bool, std::string_view> set(std::string_view key, std::string_view value);
    // True when the key was there.
    bool remove(std::string_view key);
    // Writes the file when something changed since the last save; the disk
    // work runs without the lock.
    [[nodiscard]] base::Result<void> save();

    [[nodiscard]] std::uint64_t changes() const;
    [[nodiscard]] bool unsaved() const;
    // Files written since the store was loaded.
    [[nodiscard]] std::uint64_t writes() const;

  private:
    friend class KvStores;
    std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    kestrin_runtime::KvEntries m_entries;
    std::uint64_t m_used = 0;
    std::uint64_t m_changes = 0;
    std::uint64_t m_saved = 0;
    std::uint64_t m_writes = 0;
    std::atomic<bool> m_queued{false};
};

// The registry of open stores and their flusher; the kestrin host keeps one.
class KvStores {
  public:
    explicit KvStores(std::chrono::milliseconds flush_after = std::chrono::milliseconds(400));
    ~KvStores();
    KvStores(const KvStores&) = delete;
    KvStores& operator=(const KvStores&) = delete;

    // The store of `path`: the open one, or the file loaded afresh (after a
    // closing save of the same file has finished). An unusable file is set
    // aside and the store starts empty.
    [[nodiscard]] std::shared_ptr<KvStore> open(const std::filesystem::path& path);
    // Asks the flusher to save the store soon; one request per save however many changes.
    void request_flush(const std::shared_ptr<KvStore>& store);
    // Saves every open store now; each failure is logged.
    void save_all();

  private:
    std::shared_ptr<StoreRegistry> m_registry;
};

// Logs "kestrin: couldn't save <store>: <error>" when the save failed.
void save_or_warn(KvStore& store);

} // namespace tallowin::kestrin::store
