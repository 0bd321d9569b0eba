// Uploads to the knowledge store: one memory or reflection, the retry queue
// of memories whose upload failed, and the healing of documents the service
// failed to process.

#include "daemon/memory/knowledge.hpp"
#include "daemon/log_targets.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <thread>

namespace tallowin::daemon {
namespace {

// A preview this long or longer may be cut short by the service.
constexpr std::size_t kPreviewCap = 1'990;

} // namespace

// The one path by which memories, reflections and healed documents are uploaded. It takes the
// StoreAccess from its caller, so reingest_failed() can use one for its whole run.
base::Result<void> Knowledge::ingest(const StoreAccess& access, const IngestTextRequest& request) const {
    auto sent = access.service->ingest_text(access.store_id, request, timing_.call_timeout);
    if (sent) return {};
    if (timed_out(sent.error())) return base::fail("torvane ingest timed out");
    return base::fail("torvane ingest: " + sent.error().message);
}

// Makes a single attempt and queues nothing; remember() and flush_queue() each decide what happens
// to a record that fails.
base::Result<void> Knowledge::store_memory(const MemoryRecord& record) const {
    auto access = require_store();
    if (!access) return std::unexpected(std::move(access).error());
    return ingest(*access, {record.to_document(), record.document_name()});
}

base::Result<void> Knowledge::save_reflection(ReflectionRecord record) const {
    auto access = require_store();
    if (!access) return std::unexpected(std::move(access).error());
    return ingest(*access, {record.to_document(), record.document_name()});
}

// Passes a copy to save_reflection(), so the record is still whole when it has to be queued. The
// error is returned even though the reflection was kept, and flush_queue() tries it again later.
base::Result<void> Knowledge::keep_reflection(ReflectionRecord record) {
    auto sent = save_reflection(record);
    if (!sent) {
        std::lock_guard lock(queue_mutex_);
        reflections_.push_back(std::move(record));
    }
    return sent;
}

// Puts the memory in the recent cache before the upload, so a store that can't be reached doesn't
// keep it out. An error here means the memory is queued, not dropped, so a caller that repeats the
// call would add it twice.
base::Result<void> Knowledge::remember(MemoryRecord record) {
    keep_recent(record);
    if (auto stored = store_memory(record); !stored) {
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(record));
        }
        return base::fail(stored.error().message + " — queued for retry (lost if tallowin exits first)");
    }
    // An upload has just worked, so the store is in reach and waiting records are tried now. Their
    // failure doesn't change the result, which is about this record alone.
    flush_queue();
    return {};
}

// Takes one record at a time out of its queue, uploads it with queue_mutex_ released and puts it
// back on failure. Holding the lock during the upload would block remember() and keep_reflection()
// for up to a whole call timeout.
void Knowledge::flush_queue() {
    // Reflections kept while the store was out of reach go up first, oldest first.
    while (true) {
        ReflectionRecord record;
        {
            std::lock_guard lock(queue_mutex_);
            if (reflections_.empty()) break;
            record = std::move(reflections_.front());
            reflections_.erase(reflections_.begin());
        }
        if (auto sent = save_reflection(record); !sent) {
            std::lock_guard lock(queue_mutex_);
            // Back to the front, so the oldest reflection is still first next time. The break
            // leaves only this loop; the memories below still get their try.
            reflections_.insert(reflections_.begin(), std::move(record));
            break;
        }
    }
    while (true) {
        MemoryRecord record;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) return;
            // Memories go newest first, from the back. With a, b, c queued, c is sent first; if b
            // then fails it returns to the end, leaving a, b for the next flush.
            record = std::move(queue_.back());
            queue_.pop_back();
        }
        if (auto stored = store_memory(record); !stored) {
            base::log::debug(kKnowledgeLog, "daemon knowledge :: retry still failing: {}", stored.error().message);
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(record));
            return;
        }
        base::log::info(kKnowledgeLog, "daemon knowledge :: flushed 1 queued memory");
    }
}

// Uploads each failed document again under its old name, using the preview as the source of its
// text, and then deletes the failed one.
void Knowledge::reingest_failed() {
    const auto index = document_index();
    if (!index || index->failed.empty()) return;
    auto access = require_store();
    if (!access) return;
    std::size_t healed = 0, ours = 0;
    for (const auto& [name, document_id] : index->failed) {
        // Documents other programs keep in the same store are theirs to mend.
        if (!name.starts_with("mem-") && !name.starts_with("reflection-")) continue;
        // Counted before the checks that may skip the document, so the closing "healed 2/5"
        // includes those that could not be mended.
        ++ours;
        auto detail = access->service->document_detail(access->store_id, document_id, timing_.call_timeout);
        if (!detail || !detail->content_preview) {
            base::log::warn(kKnowledgeLog, "daemon knowledge :: FAILED doc {} has no recoverable preview — skipping", name);
            continue;
        }
        // Uploading a shortened preview and deleting the original would lose the rest of the text.
        // A preview of 1,989 bytes is used; one of 1,990 is left alone.
        if (detail->content_preview->size() >= kPreviewCap) {
            base::log::warn(kKnowledgeLog, "daemon knowledge :: FAILED doc {} may be preview-truncated — skipping", name);
            continue;
        }
        // The new copy goes up first: the old one is deleted only once its text is safe.
        if (auto sent = ingest(*access, {*detail->content_preview, name})) {
            (void)access->service->delete_document(access->store_id, document_id, timing_.call_timeout);
            // Counts the upload alone. The result of the delete is ignored, so when it fails the
            // old document stays beside the new one.
            ++healed;
        } else {
            base::log::warn(kKnowledgeLog, "daemon knowledge :: re-ingest of {} failed: {}", name, sent.error().message);
        }
        // Spaces out the uploads, whether they worked or not; documents skipped above don't wait.
        std::this_thread::sleep_for(timing_.pause);
    }
    if (healed > 0)
        base::log::info(kKnowledgeLog, "daemon knowledge :: healed {}/{} FAILED document(s)", healed, ours);
}

} // namespace tallowin::daemon
