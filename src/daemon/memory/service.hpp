#pragma once
// The knowledge-store calls of the agent service that the Daemon's memory
// uses. The agent-service client implements this; until one is configured
// the Daemon runs without it. Every call blocks for at most `timeout` and
// answers its record, or an error whose message is the service error's
// display text (code kTimedOut when the time ran out first).

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

inline constexpr std::string_view kTimedOut = "timed_out";

struct KnowledgeStore {
    std::string id; // hyphenated lower-case UUID
    std::string name;
    std::optional<bool> owned_by_user; // none: the service does not say
};

struct CreateStoreRequest {
    std::string name;
    std::optional<std::string> description;
};

struct KnowledgeDocument {
    std::string id;
    std::string filename;   // empty when absent
    std::string status;     // "FAILED" marks a document the service could not process
    std::string created_at; // empty when absent
};

struct KnowledgeDocumentDetail {
    std::optional<std::string> content_preview;
};

struct IngestTextRequest {
    std::string text;
    std::optional<std::string> name;
    // {"text":…,"name":…}; `name` left out when absent.
    [[nodiscard]] std::string to_json() const;
};

struct KnowledgeSearchRequest {
    std::string query;
    std::optional<std::vector<std::string>> store_ids;
    std::optional<std::int32_t> limit;
    std::optional<std::uint32_t> offset;
    std::optional<std::vector<std::string>> kinds;
    std::optional<std::vector<std::string>> languages;
    std::optional<std::string> source_ref_prefix;
    std::optional<std::vector<std::string>> document_ids;
    std::optional<std::vector<std::string>> topic_keys;
    std::optional<bool> graph_enrich;
    // One compact object, keys in the service's order, absent ones left out.
    [[nodiscard]] std::string to_json() const;
};

struct KnowledgeSearchHit {
    std::string content;
    std::optional<std::string> store_id;
};

class KnowledgeService {
  public:
    using Timeout = std::chrono::milliseconds;
    virtual ~KnowledgeService() = default;

    virtual base::Result<std::vector<KnowledgeStore>> list_stores(Timeout timeout) = 0;
    virtual base::Result<KnowledgeStore> create_store(const CreateStoreRequest& request, Timeout timeout) = 0;
    virtual base::Result<std::vector<KnowledgeDocument>> list_documents(const std::string& store_id,
                                                                        Timeout timeout) = 0;
    virtual base::Result<KnowledgeDocumentDetail> document_detail(const std::string& store_id,
                                                                  const std::string& document_id,
                                                                  Timeout timeout) = 0;
    virtual base::Result<void> delete_document(const std::string& store_id, const std::string& document_id,
                                               Timeout timeout) = 0;
    virtual base::Result<KnowledgeDocument> ingest_text(const std::string& store_id,
                                                        const IngestTextRequest& request, Timeout timeout) = 0;
    virtual base::Result<std::vector<KnowledgeSearchHit>> search(const KnowledgeSearchRequest& request,
                                                                 Timeout timeout) = 0;
};

[[nodiscard]] inline bool timed_out(const base::Error& error) { return error.code == kTimedOut; }

} // namespace tallowin::daemon
