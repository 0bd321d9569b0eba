// Start-up of the knowledge handle: the first status line, the store's
// resolution on the "daemon-knowledge" thread and the warm-up of the recent
// cache from the newest memory documents.

#include "daemon/memory/knowledge.hpp"
#include "daemon/log_targets.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tallowin::daemon {
namespace {


std::string reason_of(const base::Error& error, std::string_view timed_out_text) {
    return timed_out(error) ? std::string(timed_out_text) : error.message;
}

} // namespace

// True means only that the lookup thread was started; whether a store was found is told later
// through set_status(). False means the session runs without a store. token_set does nothing but
// choose between the two warnings.
bool Knowledge::open(bool token_set) {
    if (!service_) {
        if (token_set)
            base::log::warn(kKnowledgeLog,
                            "daemon knowledge :: [torvane].pat is set, but no agent-service client could be "
                            "made — memories are kept only until tallowin closes");
        else
            base::log::warn(kKnowledgeLog, "daemon knowledge :: no [torvane].pat — memories will NOT persist this session");
        return false;
    }
    try {
        // The detached thread is never joined, so the lambda holds a shared_ptr that keeps this
        // object alive until resolve_store() returns. shared_from_this() needs the object to be
        // owned by a shared_ptr already, so open() can't be called from a constructor.
        std::thread([self = shared_from_this()] {
            base::set_current_thread_name("daemon-knowledge");
            self->resolve_store();
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        // std::thread throws std::system_error when the system can't start another thread; that is
        // turned into a status line instead of ending start-up.
        set_status(fmt::format("memory: can't reach your Meridel ({}), so it is kept only until tallowin closes",
                               e.what()));
        return false;
    }
}

// Matches by exact name and creates a store only when none matches. With two stores of the wanted
// name, the first not owned and the second owned, the loop notes the first, then replaces it with
// the second and stops.
base::Result<std::string> Knowledge::find_or_create_store(const std::string& name, KnowledgeService& service,
                                                          std::chrono::milliseconds timeout) {
    auto stores = service.list_stores(timeout);
    if (!stores) return base::fail(reason_of(stores.error(), "list stores timed out"));
    // Points into *stores, which stays alive until the id has been copied into the result.
    const KnowledgeStore* chosen = nullptr;
    for (const auto& store : *stores) {
        if (store.name != name) continue;
        if (!chosen) chosen = &store;
        // Another account's store of the same name may be shared with us; ours comes first.
        if (store.owned_by_user == true) {
            chosen = &store;
            break;
        }
    }
    if (chosen) return chosen->id;
    auto created = service.create_store({name, std::string(kCreatedStoreDescription)}, timeout);
    if (!created) return base::fail(reason_of(created.error(), "create store timed out"));
    base::log::info(kKnowledgeLog, "daemon knowledge :: created store `{}` → {}", name, created->id);
    return created->id;
}

// Runs on the thread that open() starts, so its blocking service calls don't hold up the caller.
// On failure store_id_ is left untouched and the three follow-up steps are skipped.
void Knowledge::resolve_store() {
    auto id = find_or_create_store(store_name_, *service_, timing_.call_timeout);
    if (!id) {
        const std::string& reason = id.error().message;
        set_status(fmt::format("memory: can't reach your Meridel ({}), so it is kept only until tallowin closes",
                               reason));
        base::log::warn(kKnowledgeLog, "daemon knowledge :: store resolution failed: {}", reason);
        return;
    }
    {
        // The id is set before the steps below, since reingest_failed() and warm_recent_cache()
        // begin by asking require_store() for a store id. The block ends the lock before they make
        // their slow calls.
        std::lock_guard lock(store_mutex_);
        store_id_ = *id;
    }
    set_status(fmt::format("memory: kept in your Meridel (`{}`)", store_name_));
    base::log::info(kKnowledgeLog, "daemon knowledge :: store `{}` resolved → {}", store_name_, *id);
    migrate_legacy();
    reingest_failed();
    warm_recent_cache();
}

// Fetches and parses without holding recent_mutex_, then merges under it. Any failure merely
// leaves the cache with fewer memories; nothing is reported to the caller.
void Knowledge::warm_recent_cache() {
    auto access = require_store();
    if (!access) return;
    auto listed = access->service->list_documents(access->store_id, timing_.call_timeout);
    if (!listed) return;
    std::vector<KnowledgeDocument> docs;
    for (auto& doc : *listed)
        if (doc.filename.starts_with("mem-")) docs.push_back(std::move(doc));
    // Newest first, so that the cut below keeps the latest documents and limits the detail calls,
    // one per document, to kRecentMemories.
    std::ranges::stable_sort(docs, std::greater<>{}, &KnowledgeDocument::created_at);
    if (docs.size() > kRecentMemories) docs.resize(kRecentMemories);

    std::vector<MemoryRecord> batch;
    for (const auto& doc : docs) {
        auto detail = access->service->document_detail(access->store_id, doc.id, timing_.call_timeout);
        if (!detail || !detail->content_preview) continue;
        if (auto record = MemoryRecord::from_document(*detail->content_preview)) batch.push_back(std::move(*record));
    }
    // The listing was ordered by the service's created_at; from here on the order is oldest first
    // by the memory's own time.
    std::ranges::stable_sort(batch, std::less<>{}, &MemoryRecord::at);

    std::lock_guard lock(recent_mutex_);
    // recent_ may have gained records while the documents were being fetched. If it holds a and
    // the batch brings a and b, only b is added.
    std::set<std::string> known;
    for (const auto& m : recent_) known.insert(m.id);
    for (auto& m : batch)
        if (!known.contains(m.id)) recent_.push_back(std::move(m));
    // Sorted again because appended records can be older than those already there. The oldest then
    // sit in front, where the trim below removes them: three over the limit means the first three
    // go.
    std::ranges::stable_sort(recent_, std::less<>{}, &MemoryRecord::at);
    if (recent_.size() > kRecentMemories)
        recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(recent_.size() - kRecentMemories));
    base::log::info(kKnowledgeLog, "daemon knowledge :: recent cache warmed ({} memories)", recent_.size());
}

} // namespace tallowin::daemon
