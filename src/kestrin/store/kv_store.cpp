/*
 * Keeps one live store per file and writes changed stores to disk. Opening goes through a registry
 * that maps a normalized path to a weak reference, so the users of a store alone keep it alive,
 * and the deleter of the shared pointer does the closing save. Requests for a later save travel
 * over a channel to one background thread, which holds them until they are due. Two kinds of lock
 * are at work: the registry's guards the map, each store's guards its entries and counters, and
 * writing the file happens under neither.
 */
#include "kestrin/store/kv_store.hpp"

#include "base/channel.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "kestrin/store/kv_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tallowin::kestrin::store {

namespace {

constexpr std::string_view kLog = "tallowin::kestrin::store";

using FlushRequest = std::weak_ptr<KvStore>;

// Only the text is normalized: `s/./kv.json` and `s/kv.json` share a store, while a link and its
// target count as two.
std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

void set_aside(const std::filesystem::path& path, const std::string& reason) {
    if (auto moved = base::set_aside_unreadable(path))
        base::log::warn(kLog, "kestrin: set {} aside as {} because {}", path.string(), moved->string(), reason);
    else
        base::log::warn(kLog, "kestrin: {} is unreadable because {}, and couldn't be set aside: {}", path.string(),
                        reason, moved.error().message);
}

// The file's entries; an unusable file is moved out of the way so it is never overwritten.
kestrin_runtime::KvEntries load_entries(const std::filesystem::path& path) {
    auto text = base::read_file(path, kMaxStoreFileBytes);
    if (!text) {
        std::error_code ec;
        // Nothing there (also when a folder on the way is missing or is a file): a new store.
        if (text.error().code == base::kNotFound || !std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return {};
        if (text.error().code == base::kTooLarge)
            set_aside(path, "it is larger than any store tallowin writes");
        else
            set_aside(path, "it couldn't be read (" + text.error().message + ")");
        return {};
    }
    auto file = decode_store(*text);
    if (!file) {
        set_aside(path, "it isn't a store (" + file.error().message + ")");
        return {};
    }
    if (file->format != kStoreFormat) {
        set_aside(path, fmt::format("it is format {} and this tallowin reads format 1", file->format));
        return {};
    }
    return std::move(file->entries);
}

// Comparing owners still tells stores apart after they have closed, when `lock()` would give null
// for both.
bool same_store(const FlushRequest& a, const FlushRequest& b) { return !a.owner_before(b) && !b.owner_before(a); }

// Saves each store 400 ms after its first request; ends when the channel closes.
void flusher_main(const base::ChannelPtr<FlushRequest>& requests, std::chrono::milliseconds delay) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<FlushRequest, Clock::time_point>> due;
    for (;;) {
        std::optional<FlushRequest> got;
        if (due.empty()) {
            got = requests->recv();
        } else {
            const auto soonest = std::ranges::min_element(due, {}, [](const auto& d) { return d.second; })->second;
            got = requests->recv_for(std::max(Clock::duration::zero(), soonest - Clock::now()));
        }
        // The registry closes this channel in its destructor, which can't run while a store's
        // deleter still holds the registry, so no closing save is left to wait for.
        if (!got && requests->closed() && requests->size() == 0) return;
        // A store can be asked for twice when another save cleared its queued flag early; the
        // first deadline stands, so requests at 0 and 300 ms are served at 400.
        if (got && std::ranges::none_of(due, [&](const auto& d) { return same_store(d.first, *got); }))
            due.emplace_back(std::move(*got), Clock::now() + delay);
        const auto now = Clock::now();
        std::vector<FlushRequest> ready;
        std::erase_if(due, [&](auto& d) {
            if (d.second > now) return false;
            ready.push_back(std::move(d.first));
            return true;
        });
        // An empty lock means the store has already gone through its closing save. If this is the
        // last holder, that closing save runs here, on the flusher's thread.
        for (const FlushRequest& r : ready)
            if (auto store = r.lock()) save_or_warn(*store);
    }
}

} // namespace

// Shared by KvStores and by the deleter of each open store, so a store may outlive the KvStores
// that opened it.
struct StoreRegistry {
    struct Entry {
        std::weak_ptr<KvStore> store;
        // Kept beside the weak pointer, which gives no address once it has expired; close() knows
        // its own entry by it.
        const KvStore* identity = nullptr;
    };
    std::mutex mutex;
    std::condition_variable closed; // a store finished its closing save
    std::unordered_map<std::string, Entry> open;
    std::chrono::milliseconds flush_after{400};
    bool flusher_tried = false;
    base::ChannelPtr<FlushRequest> flush_requests;
    std::jthread flusher;

    ~StoreRegistry() {
        // flusher_main ignores the stop token, so closing the channel is what lets the join in the
        // thread's destructor end.
        if (flush_requests) flush_requests->close();
        // The last store can close on the flusher's own thread; it ends by itself then.
        if (flusher.joinable() && flusher.get_id() == std::this_thread::get_id()) flusher.detach();
    }

    // Starts the flusher on the first request; once, whether or not it starts.
    base::ChannelPtr<FlushRequest> requests() {
        std::lock_guard lock(mutex);
        if (std::exchange(flusher_tried, true)) return flush_requests;
        flush_requests = base::make_channel<FlushRequest>(std::numeric_limits<std::size_t>::max());
        try {
            flusher = base::spawn_named("kestrin-kv-flush", [rx = flush_requests, delay = flush_after](
                                                                std::stop_token) { flusher_main(rx, delay); });
        } catch (const std::exception& e) {
            base::log::error(kLog, "kestrin: the kv flusher didn't start ({}); stores save when they close", e.what());
            flush_requests->close();
        }
        return flush_requests;
    }

    // The last holder let go: save, then let a waiting open load the file afresh.
    static void close(const std::shared_ptr<StoreRegistry>& registry, KvStore* store) {
        const std::unique_ptr<KvStore> owned(store);
        // Saved while the entry is still in the map and without the registry's lock: an open of
        // this path sees the expired entry and waits, and other paths go on. Erasing first would
        // let that open read the old file.
        save_or_warn(*owned);
        {
            std::lock_guard lock(registry->mutex);
            if (auto it = registry->open.find(key_of(owned->path()));
                it != registry->open.end() && it->second.identity == owned.get())
                registry->open.erase(it);
        }
        registry->closed.notify_all();
    }
};

KvStore::KvStore(std::filesystem::path path, kestrin_runtime::KvEntries entries)
    : m_path(std::move(path)), m_entries(std::move(entries)), m_used(kestrin_runtime::kv_bytes(m_entries)) {}

kestrin_runtime::KvEntries KvStore::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::expected<bool, std::string_view> KvStore::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(m_mutex);
    if (auto refused = kestrin_runtime::kv_refusal(m_entries, m_used, key, value)) return std::unexpected(*refused);
    const auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second == value) return false;
    m_used = kestrin_runtime::kv_total_after(m_entries, m_used, key, value);
    if (found != m_entries.end())
        found->second = std::string(value);
    else
        m_entries.emplace(std::string(key), std::string(value));
    ++m_changes;
    return true;
}

bool KvStore::remove(std::string_view key) {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) return false;
    // A key of 1 byte with a value of 3 gives back 4; the minimum keeps the unsigned total from
    // wrapping below zero.
    m_used -= std::min(m_used, found->first.size() + found->second.size());
    m_entries.erase(found);
    ++m_changes;
    return true;
}

base::Result<void> KvStore::save() {
    // Cleared before the copy is taken: a change made after the copy can then queue its own
    // request. Clearing it after the write would drop that request and leave the change unsaved
    // until another save.
    m_queued.store(false);
    kestrin_runtime::KvEntries copy;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_changes == m_saved) return {};
        copy = m_entries;
        // The change count this copy stands for. If a sixth change comes while five are being
        // written, `m_saved` becomes 5 against 6 and the store still counts as unsaved.
        generation = m_changes;
    }
    TALLOWIN_TRY(base::create_private_folders(m_path.parent_path()));
    TALLOWIN_TRY(base::write_file_atomic(m_path, encode_store(copy), base::kPrivateFile));
    std::lock_guard lock(m_mutex);
    m_saved = std::max(m_saved, generation);
    ++m_writes;
    return {};
}

std::uint64_t KvStore::changes() const {
    std::lock_guard lock(m_mutex);
    return m_changes;
}

bool KvStore::unsaved() const {
    std::lock_guard lock(m_mutex);
    return m_changes != m_saved;
}

std::uint64_t KvStore::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void save_or_warn(KvStore& store) {
    if (auto saved = store.save(); !saved)
        base::log::warn(kLog, "kestrin: couldn't save {}: {}", store.path().string(), saved.error().message);
}

KvStores::KvStores(std::chrono::milliseconds flush_after) : m_registry(std::make_shared<StoreRegistry>()) {
    m_registry->flush_after = flush_after;
}

KvStores::~KvStores() = default;

std::shared_ptr<KvStore> KvStores::open(const std::filesystem::path& path) {
    const std::string key = key_of(path);
    std::unique_lock lock(m_registry->mutex);
    for (;;) {
        const auto it = m_registry->open.find(key);
        if (it == m_registry->open.end()) break;
        if (auto alive = it->second.store.lock()) return alive;
        // Its last holder is saving it; the file is read once that save is done.
        m_registry->closed.wait(lock);
    }
    // Loaded under the registry's lock, so two opens of one path can't both read the file and end
    // with two stores.
    auto loaded = std::make_unique<KvStore>(path, load_entries(path));
    std::shared_ptr<KvStore> store(loaded.release(),
                                   [registry = m_registry](KvStore* s) { StoreRegistry::close(registry, s); });
    m_registry->open.insert_or_assign(key, StoreRegistry::Entry{store, store.get()});
    return store;
}

void KvStores::request_flush(const std::shared_ptr<KvStore>& store) {
    if (!store || store->m_queued.exchange(true)) return;
    if (auto requests = m_registry->requests()) (void)requests->try_send(store);
}

void KvStores::save_all() {
    // Holding the stores here moves the saves out of the registry's lock. It also means that a
    // last release, which runs close() and takes that lock, happens after the lock is gone.
    std::vector<std::shared_ptr<KvStore>> alive;
    {
        std::lock_guard lock(m_registry->mutex);
        for (auto& [key, entry] : m_registry->open)
            if (auto store = entry.store.lock()) alive.push_back(std::move(store));
    }
    for (const auto& store : alive)
        save_or_warn(*store);
}

} // namespace tallowin::kestrin::store
