// The one-time migration of the older local memory files into the store.

#include "daemon/memory/knowledge.hpp"
#include "daemon/log_targets.hpp"
#include "daemon/memory/legacy.hpp"

#include "base/log.hpp"

#include <thread>

namespace tallowin::daemon {
namespace {


// An error while checking counts as absent, so the migration passes over the file and leaves it
// where it is.
bool file_exists(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec) && !ec;
}

void warn_kept(const std::filesystem::path& file, const std::string& error) {
    base::log::warn(kKnowledgeLog, "daemon knowledge :: {} could not be read to its end ({}) — local file kept for next boot",
                    file.string(), error);
}

} // namespace

// Clears the way for a new upload under the same name; does nothing when the index has no FAILED
// copy. The result of the deletion is ignored, so the upload that follows goes ahead either way.
void Knowledge::delete_failed_document(const DocumentIndex& index, const std::string& name) const {
    const auto failed = index.failed.find(name);
    if (failed == index.failed.end()) return;
    auto access = require_store();
    if (!access) return;
    (void)access->service->delete_document(access->store_id, failed->second, timing_.call_timeout);
}

void Knowledge::migrate_legacy() {
    if (!require_store()) return;
    const auto memories_file = dir_ / kLegacyMemoryFile;
    const auto reflections_file = dir_ / kLegacyReflectionFile;
    // One snapshot serves both files. It is what makes a repeated run cheap: records that reached
    // the store earlier are skipped by name.
    const auto index = document_index();
    if (!index) {
        // Without the list every record would be sent again, duplicates and all.
        if (file_exists(memories_file) || file_exists(reflections_file))
            base::log::warn(kKnowledgeLog, "daemon knowledge :: couldn't list the store's documents — migration skipped "
                                     "this run");
        return;
    }

    if (file_exists(memories_file)) {
        auto read = read_legacy_memories(memories_file);
        std::size_t done = 0, failed = 0;
        for (const auto& record : read.records) {
            const std::string name = record.document_name();
            // Checked before the failed set, so a name that has both a good and a FAILED copy is
            // left alone. Skipped records also avoid the pause.
            if (index->present.contains(name)) {
                ++done;
                continue;
            }
            // Deleting first loses nothing even if the upload then fails, because the local file
            // still holds the record and is kept for another run.
            delete_failed_document(*index, name);
            if (auto stored = store_memory(record)) {
                ++done;
            } else {
                ++failed;
                base::log::warn(kKnowledgeLog, "daemon knowledge :: migrate memory {}: {}", record.id, stored.error().message);
            }
            std::this_thread::sleep_for(timing_.pause);
        }
        const std::size_t total = read.records.size();
        // The file is retired only when no upload failed and the read reached the end. With 10
        // records, 4 present, 5 uploaded and 1 failed, the log says 9/10 up and the file stays.
        if (failed > 0) {
            base::log::warn(kKnowledgeLog,
                            "daemon knowledge :: migration incomplete ({}/{} up, {} failed) — local file kept for next "
                            "boot",
                            done, total, failed);
        } else if (read.error) {
            warn_kept(memories_file, *read.error);
        } else {
            retire_legacy_file(memories_file);
            base::log::info(kKnowledgeLog, "daemon knowledge :: migrated {}/{} memories to torvane; local file retired",
                            done, total);
        }
    }

    // Runs whatever became of the memories file; each file is kept or retired on its own.
    if (file_exists(reflections_file)) {
        auto read = read_legacy_reflections(reflections_file);
        std::size_t failed = 0;
        const std::size_t total = read.records.size();
        for (auto& record : read.records) {
            // Taken before the record is moved into save_reflection below.
            const std::string name = record.document_name();
            if (index->present.contains(name)) continue;
            delete_failed_document(*index, name);
            if (auto stored = save_reflection(std::move(record)); !stored) {
                ++failed;
                base::log::warn(kKnowledgeLog, "daemon knowledge :: migrate reflection: {}", stored.error().message);
            }
            std::this_thread::sleep_for(timing_.pause);
        }
        // Each failure was logged in the loop. Returning here keeps the file, and would also skip
        // any step added after this block.
        if (failed > 0) return;
        if (read.error) {
            warn_kept(reflections_file, *read.error);
        } else {
            retire_legacy_file(reflections_file);
            base::log::info(kKnowledgeLog, "daemon knowledge :: migrated {} reflections; local file retired", total);
        }
    }
}

} // namespace tallowin::daemon
