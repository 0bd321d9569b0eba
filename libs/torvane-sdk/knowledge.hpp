#pragma once
// The agent service's knowledge stores as the client reads them: a store, its
// documents with their import detail, and a search answer with its hits and
// facets; and the two bodies the client writes (a new store, a search). The
// readers refuse a reply as a whole with the JSON reader's sentence.

#include "base/error.hpp"
#include "torvane-sdk/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane_sdk {

struct TopicMention {
    std::string key;
    std::string name;
    std::string type;
    std::int32_t mentions = 0;
    friend bool operator==(const TopicMention&, const TopicMention&) = default;
};

struct KnowledgeStore {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    Uuid owner_id; // nil when absent
    std::optional<Uuid> meridel_id;
    std::string ai_policy; // free text, as the service sent it
    std::string visibility;
    std::string status;
    std::optional<std::string> status_message;
    std::int64_t knowledge_version = 0;
    std::int64_t node_count = 0;
    std::int64_t edge_count = 0;
    std::int32_t document_count = 0;
    std::int64_t chunk_count = 0;
    std::optional<Uuid> embedding_integration_id;
    std::string embedding_model;
    std::int32_t embedding_dimensions = 0;
    std::optional<std::string> last_ingest_at; // times are kept as sent
    bool mcp_enabled = false;
    std::optional<std::string> machine_shelf;
    std::string created_at;
    std::string updated_at;
    std::optional<std::int64_t> topic_count;
    std::optional<std::int64_t> connection_count;
    std::optional<std::vector<TopicMention>> top_topics;
    std::optional<std::int32_t> region_count;
    std::optional<std::string> embedding_source;
    std::optional<std::int64_t> vector_count;
    std::optional<std::int64_t> vectors_pending;
    friend bool operator==(const KnowledgeStore&, const KnowledgeStore&) = default;
};

// Members left empty are not sent.
struct CreateKnowledgeStoreRequest {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> ai_policy;
    std::optional<std::string> visibility;
    std::optional<Uuid> embedding_integration_id;
    std::optional<std::string> embedding_model;
    std::optional<std::int32_t> embedding_dimensions;
};

struct KnowledgeDocument {
    Uuid id;
    std::string filename;
    std::string mime_type;
    std::int64_t file_size = 0;
    std::string status; // free text; "FAILED" marks a failed import
    std::optional<std::string> processing_error;
    std::int32_t chunk_count = 0;
    std::int32_t entities_extracted = 0;
    std::int32_t relationships_created = 0;
    std::string uploaded_by;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> title;
    std::optional<std::string> kept_by;
    friend bool operator==(const KnowledgeDocument&, const KnowledgeDocument&) = default;
};

struct ImportedChunk {
    std::string chunk_id;
    std::string source_ref;
    std::int32_t token_count = 0;
    friend bool operator==(const ImportedChunk&, const ImportedChunk&) = default;
};

struct ImportedEntity {
    std::string name;
    std::string type;
    friend bool operator==(const ImportedEntity&, const ImportedEntity&) = default;
};

struct KnowledgeDocumentDetail {
    Uuid id;
    std::string filename;
    std::optional<std::string> original_filename;
    std::string mime_type;
    std::int64_t file_size = 0;
    std::optional<std::string> content_hash;
    std::string uploaded_by;
    std::string status;
    std::optional<std::string> processing_error;
    std::int32_t chunk_count = 0;
    std::int32_t entities_extracted = 0;
    std::int32_t relationships_created = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> content_preview;
    std::vector<ImportedChunk> chunks;
    bool chunks_truncated = false;
    std::vector<ImportedEntity> entities;
    bool entities_truncated = false;
    friend bool operator==(const KnowledgeDocumentDetail&, const KnowledgeDocumentDetail&) = default;
};

struct RelatedEntity {
    std::string key;
    std::string name;
    std::string type;
    std::optional<std::string> description;
    friend bool operator==(const RelatedEntity&, const RelatedEntity&) = default;
};

struct KnowledgeSearchHit {
    Uuid store_id; // nil when absent
    std::string store_name;
    std::string chunk_id;
    std::string content;
    std::optional<std::string> source_ref;
    double score = 0;
    std::optional<double> bm25_score;
    std::optional<double> vector_distance;
    std::vector<RelatedEntity> related_entities;
    std::optional<std::int32_t> bm25_rank;
    std::optional<std::string> title;
    std::optional<std::string> kind;
    std::optional<std::string> language;
    std::optional<std::string> symbol;
    std::optional<std::int32_t> token_count;
    std::optional<Uuid> document_id;
    std::optional<std::string> source_name;
    std::optional<std::int32_t> position;
    std::optional<std::int32_t> position_of;
    friend bool operator==(const KnowledgeSearchHit&, const KnowledgeSearchHit&) = default;
};

struct SourceFacet {
    std::optional<Uuid> document_id;
    std::string name;
    std::int32_t count = 0;
    friend bool operator==(const SourceFacet&, const SourceFacet&) = default;
};

struct TopicFacet {
    std::string key;
    std::string name;
    std::string type;
    std::int32_t count = 0;
    friend bool operator==(const TopicFacet&, const TopicFacet&) = default;
};

struct KindFacet {
    std::string kind;
    std::int32_t count = 0;
    friend bool operator==(const KindFacet&, const KindFacet&) = default;
};

struct SearchFacets {
    std::vector<SourceFacet> sources;
    std::vector<TopicFacet> topics;
    std::vector<KindFacet> kinds;
    friend bool operator==(const SearchFacets&, const SearchFacets&) = default;
};

struct KnowledgeSearchResponse {
    std::vector<KnowledgeSearchHit> hits;
    std::vector<std::string> stores_searched;
    std::int64_t execution_time_ms = 0;
    std::optional<SearchFacets> facets;
    friend bool operator==(const KnowledgeSearchResponse&, const KnowledgeSearchResponse&) = default;
};

// Every member but the query is optional and left out when empty.
struct KnowledgeSearchRequest {
    std::string query;
    std::optional<std::vector<Uuid>> store_ids;
    std::optional<std::int32_t> limit;
    std::optional<std::uint32_t> offset;
    std::optional<std::vector<std::string>> kinds;
    std::optional<std::vector<std::string>> languages;
    std::optional<std::string> source_ref_prefix;
    std::optional<std::vector<Uuid>> document_ids;
    std::optional<std::vector<std::string>> topic_keys;
    std::optional<bool> graph_enrich;
};

// A text to take into a store; without a name the service picks one.
struct IngestTextRequest {
    std::string text;
    std::optional<std::string> name;
};

// Whole reply texts; only white space may follow the value.
[[nodiscard]] base::Result<KnowledgeStore> read_store(std::string_view text);
[[nodiscard]] base::Result<std::vector<KnowledgeStore>> read_stores(std::string_view text);
[[nodiscard]] base::Result<KnowledgeDocument> read_document(std::string_view text);
[[nodiscard]] base::Result<std::vector<KnowledgeDocument>> read_documents(std::string_view text);
[[nodiscard]] base::Result<KnowledgeDocumentDetail> read_document_detail(std::string_view text);
[[nodiscard]] base::Result<KnowledgeSearchResponse> read_search_response(std::string_view text);

// Compact JSON, keys in the service's order, absent members left out.
[[nodiscard]] std::string store_request_body(const CreateKnowledgeStoreRequest& request);
[[nodiscard]] std::string search_request_body(const KnowledgeSearchRequest& request);
[[nodiscard]] std::string ingest_request_body(const IngestTextRequest& request);

} // namespace torvane_sdk

namespace torvane_sdk::json {

// Whether `a` comes before `b` newest first by their `createdAt` (an RFC 3339
// time); a record without a readable one comes after every dated one.
[[nodiscard]] bool created_at(const base::json::Value& a, const base::json::Value& b);

} // namespace torvane_sdk::json
