/*
 * Holds the in-memory side of the knowledge handle: the gate to the store, the cache of recent
 * memories, the status text and the retry counts. Callers get copies made under the matching
 * mutex, so no lock is held while they use the result or call the service.
 */
#include "daemon/memory/knowledge.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::daemon {

Knowledge::Knowledge(std::filesystem::path dir, std::string store_name, std::shared_ptr<KnowledgeService> service,
                     Timing timing)
    : dir_(std::move(dir)), store_name_(std::move(store_name)), service_(std::move(service)), timing_(timing) {
    // Tests the members, because the parameters they came from have been moved from.
    status_ = service_ ? fmt::format("memory: connecting to `{}`…", store_name_)
                       : std::string("memory: kept only until tallowin closes");
}

base::Result<StoreAccess> Knowledge::require_store() const {
    // service_ is const and needs no lock; only the store id can change after construction.
    if (!service_) return base::fail(std::string(kNotConfigured));
    std::lock_guard lock(store_mutex_);
    if (!store_id_) return base::fail(std::string(kNotResolved));
    return StoreAccess{service_, *store_id_};
}

std::optional<DocumentIndex> Knowledge::document_index() const {
    auto access = require_store();
    if (!access) return std::nullopt;
    auto listed = access->service->list_documents(access->store_id, timing_.call_timeout);
    // A failed listing must stay distinct from an empty store: migrate_legacy stops on none, but
    // uploads everything on an empty index.
    if (!listed) return std::nullopt;
    DocumentIndex index;
    for (const auto& doc : *listed) {
        // Any other status counts as present. A name listed twice can land in both sets.
        if (doc.status == "FAILED")
            index.failed[doc.filename] = doc.id;
        else
            index.present.insert(doc.filename);
    }
    return index;
}

void Knowledge::keep_recent(const MemoryRecord& record) {
    std::lock_guard lock(recent_mutex_);
    recent_.push_back(record);
    // Drops from the front, where the oldest are: a 17th record pushes out the first.
    if (recent_.size() > kRecentMemories)
        recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(recent_.size() - kRecentMemories));
}

std::vector<MemoryRecord> Knowledge::recent(std::size_t count) const {
    std::lock_guard lock(recent_mutex_);
    // Asking for 5 with 3 held gives 3; without the cap the iterator would run before the
    // beginning.
    const std::size_t n = std::min(count, recent_.size());
    return {recent_.end() - static_cast<std::ptrdiff_t>(n), recent_.end()};
}

std::string Knowledge::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

void Knowledge::set_status(std::string text) {
    std::lock_guard lock(status_mutex_);
    status_ = std::move(text);
}

std::size_t Knowledge::reflections_queued() const {
    std::lock_guard lock(queue_mutex_);
    return reflections_.size();
}

std::string kept_until_close_note(const base::Error& upload_error) {
    if (upload_error.message.starts_with(kNotConfigured)) return " · kept until tallowin closes";
    std::string_view reason = upload_error.message;
    // Cuts the retry remark, which the note below words itself: "timed out — queued for retry"
    // leaves "timed out".
    if (const auto tail = reason.find(" — queued for retry"); tail != std::string_view::npos)
        reason = reason.substr(0, tail);
    return fmt::format(" · kept until tallowin closes, its upload queued for retry ({})", reason);
}

std::size_t Knowledge::queued() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
}

std::string Knowledge::status_line() const {
    // Count and text are read under separate locks, so they may come from slightly different
    // moments. Waiting reflections are not counted here.
    const std::size_t waiting = queued();
    std::string line = status();
    if (waiting != 0) line += fmt::format(" · {} save(s) queued", waiting);
    return line;
}

} // namespace tallowin::daemon
