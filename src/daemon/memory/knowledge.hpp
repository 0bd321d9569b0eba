#pragma once
// The Daemon's knowledge handle: where its long-term memories go. One per
// Daemon, shared by the "daemon-knowledge" start-up thread and every thread
// that remembers or recalls. The knowledge store is reached only through
// require_store; without a service, memories live until the program closes.
// Each guarded field has its own mutex, never two held at once and none
// held across a service call, a file read or a pause.

#include "base/error.hpp"
#include "daemon/memory/records.hpp"
#include "daemon/memory/service.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tallowin::daemon {

inline constexpr std::size_t kRecentMemories = 16;
inline constexpr std::string_view kNotConfigured = "torvane not configured — set [torvane].pat in config.toml";
inline constexpr std::string_view kNotResolved = "knowledge store not resolved (hub unreachable at boot?)";
inline constexpr std::string_view kCreatedStoreDescription =
    "tallowin daemon agent long-term memory (auto-provisioned, ADR-020)";

// The store's documents by name, taken before documents are re-sent.
struct DocumentIndex {
    std::set<std::string> present;             // names of documents not FAILED
    std::map<std::string, std::string> failed; // FAILED document name → its id (the last listed wins)
};

struct StoreAccess {
    std::shared_ptr<KnowledgeService> service;
    std::string store_id;
};

// What a save that did not reach the store adds to its "saved" line: the
// memory is in use all the same, kept until the program closes.
[[nodiscard]] std::string kept_until_close_note(const base::Error& upload_error);

struct KnowledgeTiming {
    std::chrono::milliseconds call_timeout{15'000}; // every service call
    std::chrono::milliseconds pause{250};           // after each upload of a batch
};

class Knowledge : public std::enable_shared_from_this<Knowledge> {
  public:
    using Timing = KnowledgeTiming;

    // `service` none: nothing leaves this computer during the run.
    Knowledge(std::filesystem::path dir, std::string store_name, std::shared_ptr<KnowledgeService> service,
              Timing timing = {});

    // Sets the first status line and, with a service, starts the
    // "daemon-knowledge" thread. True when that thread started. Without a
    // service, `token_set` says whether [torvane].pat is there all the same
    // (no agent-service client could be made with it).
    bool open(bool token_set = false);
    // The thread's body: resolve, migrate, heal, warm, in that order.
    void resolve_store();

    // The service and the store id, or kNotConfigured / kNotResolved.
    [[nodiscard]] base::Result<StoreAccess> require_store() const;
    // None when the store cannot be listed (no store, error, time-out).
    [[nodiscard]] std::optional<DocumentIndex> document_index() const;
    void warm_recent_cache();

    [[nodiscard]] base::Result<void> ingest(const StoreAccess& access, const IngestTextRequest& request) const;
    [[nodiscard]] base::Result<void> store_memory(const MemoryRecord& record) const;
    [[nodiscard]] base::Result<void> save_reflection(ReflectionRecord record) const;
    // Uploads a new reflection; one that does not reach the store is kept
    // until the program closes and goes up with the next flush.
    [[nodiscard]] base::Result<void> keep_reflection(ReflectionRecord record);
    // Keeps the memory in the recent cache at once and uploads it; a failed
    // upload waits in the retry queue, a successful one flushes that queue.
    [[nodiscard]] base::Result<void> remember(MemoryRecord record);
    void flush_queue();
    // Replaces the store's FAILED memory and reflection documents from their
    // previews: the new copy is uploaded before the old one is deleted.
    void reingest_failed();
    // Uploads what the older local files still hold and retires each file
    // that was read to its end and fully uploaded.
    void migrate_legacy();
    void delete_failed_document(const DocumentIndex& index, const std::string& name) const;

    // The newest `count` memories, oldest first.
    [[nodiscard]] std::vector<MemoryRecord> recent(std::size_t count) const;
    [[nodiscard]] std::string status() const;
    [[nodiscard]] std::size_t queued() const;
    [[nodiscard]] std::size_t reflections_queued() const;
    // The status line, with " · {n} save(s) queued" while saves wait.
    [[nodiscard]] std::string status_line() const;

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
    [[nodiscard]] const std::string& store_name() const { return store_name_; }
    [[nodiscard]] const Timing& timing() const { return timing_; }

    // Store resolution itself: the first store of that name (one the user
    // owns first, when the service says), else a new one.
    [[nodiscard]] static base::Result<std::string> find_or_create_store(const std::string& name,
                                                                        KnowledgeService& service,
                                                                        std::chrono::milliseconds timeout);

  private:
    void set_status(std::string text);
    void keep_recent(const MemoryRecord& record);

    const std::filesystem::path dir_;
    const std::string store_name_;
    const std::shared_ptr<KnowledgeService> service_;
    const Timing timing_;

    mutable std::mutex recent_mutex_;
    std::vector<MemoryRecord> recent_;
    mutable std::mutex queue_mutex_;
    std::vector<MemoryRecord> queue_;
    std::vector<ReflectionRecord> reflections_; // under queue_mutex_ too
    mutable std::mutex status_mutex_;
    std::string status_;
    mutable std::mutex store_mutex_;
    std::optional<std::string> store_id_;
};

} // namespace tallowin::daemon
