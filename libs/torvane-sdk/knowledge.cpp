/*
 * Maps the knowledge records to and from JSON and orders raw records by creation time. Each Record
 * table ties JSON keys to struct members, and the read_ and _request_body functions hand a type to
 * base::json's from_text or to_text, which work from its table. The tables must come before those
 * functions, since a specialisation has to be declared before its first use. They are local to
 * this source, so other code reaches them through the functions declared in the header. The
 * ordering at the end works on untyped JSON values and needs no table.
 */
#include "torvane-sdk/knowledge.hpp"

#include "base/rfc3339.hpp"
#include "torvane-sdk/json_codecs.hpp"

#include <limits>

namespace json = base::json;
using json::Default;
using json::field;
using json::OmitAbsent;
namespace t = torvane_sdk;

// Read as an element of KnowledgeStore's topTopics. Every key is marked Default, so a topic that
// comes without "mentions" keeps the member's initial 0.
template <> struct base::json::Record<t::TopicMention> {
    using M = t::TopicMention;
    static constexpr std::string_view name = "TopicMention";
    static constexpr auto fields = std::tuple{
        field("key", &M::key, Default),
        field("name", &M::name, Default),
        field("type", &M::type, Default),
        field("mentions", &M::mentions, Default),
    };
};

// Three kinds of member appear here: id and name are plain, the other non-optional members carry
// Default, and the std::optional ones are plain because their type can already express absence. A
// new non-optional member that some replies leave out needs Default as well. The policy,
// visibility and status members are strings, not enumerations, so a word new to the client does
// not refuse the store.
template <> struct base::json::Record<t::KnowledgeStore> {
    using S = t::KnowledgeStore;
    static constexpr std::string_view name = "KnowledgeStore";
    static constexpr auto fields = std::tuple{
        field("id", &S::id),
        field("name", &S::name),
        field("description", &S::description),
        field("ownerId", &S::owner_id, Default),
        field("meridelId", &S::meridel_id),
        field("aiPolicy", &S::ai_policy, Default),
        field("visibility", &S::visibility, Default),
        field("status", &S::status, Default),
        field("statusMessage", &S::status_message),
        field("knowledgeVersion", &S::knowledge_version, Default),
        field("nodeCount", &S::node_count, Default),
        field("edgeCount", &S::edge_count, Default),
        field("documentCount", &S::document_count, Default),
        field("chunkCount", &S::chunk_count, Default),
        field("embeddingIntegrationId", &S::embedding_integration_id),
        field("embeddingModel", &S::embedding_model, Default),
        field("embeddingDimensions", &S::embedding_dimensions, Default),
        field("lastIngestAt", &S::last_ingest_at),
        field("mcpEnabled", &S::mcp_enabled, Default),
        field("machineShelf", &S::machine_shelf),
        field("createdAt", &S::created_at, Default),
        field("updatedAt", &S::updated_at, Default),
        field("topicCount", &S::topic_count),
        field("connectionCount", &S::connection_count),
        field("topTopics", &S::top_topics),
        field("regionCount", &S::region_count),
        field("embeddingSource", &S::embedding_source),
        field("vectorCount", &S::vector_count),
        field("vectorsPending", &S::vectors_pending),
    };
};

// A request is written, not read, so the marker is OmitAbsent: a request with only the name "Docs"
// becomes {"name":"Docs"}. The name has no marker and is always written.
template <> struct base::json::Record<t::CreateKnowledgeStoreRequest> {
    using C = t::CreateKnowledgeStoreRequest;
    static constexpr std::string_view name = "CreateKnowledgeStoreRequest";
    static constexpr auto fields = std::tuple{
        field("name", &C::name),
        field("description", &C::description, OmitAbsent),
        field("aiPolicy", &C::ai_policy, OmitAbsent),
        field("visibility", &C::visibility, OmitAbsent),
        field("embeddingIntegrationId", &C::embedding_integration_id, OmitAbsent),
        field("embeddingModel", &C::embedding_model, OmitAbsent),
        field("embeddingDimensions", &C::embedding_dimensions, OmitAbsent),
    };
};

// Only id is plain among the non-optional members. The two times stay text and are not checked as
// dates when the document is read.
template <> struct base::json::Record<t::KnowledgeDocument> {
    using D = t::KnowledgeDocument;
    static constexpr std::string_view name = "KnowledgeDocument";
    static constexpr auto fields = std::tuple{
        field("id", &D::id),
        field("filename", &D::filename, Default),
        field("mimeType", &D::mime_type, Default),
        field("fileSize", &D::file_size, Default),
        field("status", &D::status, Default),
        field("processingError", &D::processing_error),
        field("chunkCount", &D::chunk_count, Default),
        field("entitiesExtracted", &D::entities_extracted, Default),
        field("relationshipsCreated", &D::relationships_created, Default),
        field("uploadedBy", &D::uploaded_by, Default),
        field("createdAt", &D::created_at, Default),
        field("updatedAt", &D::updated_at, Default),
        field("title", &D::title),
        field("keptBy", &D::kept_by),
    };
};

template <> struct base::json::Record<t::ImportedChunk> {
    using C = t::ImportedChunk;
    static constexpr std::string_view name = "ImportedChunk";
    static constexpr auto fields = std::tuple{
        field("chunkId", &C::chunk_id, Default),
        field("sourceRef", &C::source_ref, Default),
        field("tokenCount", &C::token_count, Default),
    };
};

template <> struct base::json::Record<t::ImportedEntity> {
    using E = t::ImportedEntity;
    static constexpr std::string_view name = "ImportedEntity";
    static constexpr auto fields = std::tuple{
        field("name", &E::name, Default),
        field("type", &E::type, Default),
    };
};

// Repeats most keys of KnowledgeDocument instead of nesting it, so a key that changes in the
// service has to change in both tables. It has no title or keptBy, and adds the chunk and entity
// lists, each with its own flag for a list that was cut short.
template <> struct base::json::Record<t::KnowledgeDocumentDetail> {
    using D = t::KnowledgeDocumentDetail;
    static constexpr std::string_view name = "KnowledgeDocumentDetail";
    static constexpr auto fields = std::tuple{
        field("id", &D::id),
        field("filename", &D::filename, Default),
        field("originalFilename", &D::original_filename),
        field("mimeType", &D::mime_type, Default),
        field("fileSize", &D::file_size, Default),
        field("contentHash", &D::content_hash),
        field("uploadedBy", &D::uploaded_by, Default),
        field("status", &D::status, Default),
        field("processingError", &D::processing_error),
        field("chunkCount", &D::chunk_count, Default),
        field("entitiesExtracted", &D::entities_extracted, Default),
        field("relationshipsCreated", &D::relationships_created, Default),
        field("createdAt", &D::created_at, Default),
        field("updatedAt", &D::updated_at, Default),
        field("contentPreview", &D::content_preview),
        field("chunks", &D::chunks, Default),
        field("chunksTruncated", &D::chunks_truncated, Default),
        field("entities", &D::entities, Default),
        field("entitiesTruncated", &D::entities_truncated, Default),
    };
};

// Used through the relatedEntities list of a search hit.
template <> struct base::json::Record<t::RelatedEntity> {
    using E = t::RelatedEntity;
    static constexpr std::string_view name = "RelatedEntity";
    static constexpr auto fields = std::tuple{
        field("key", &E::key, Default),
        field("name", &E::name, Default),
        field("type", &E::type, Default),
        field("description", &E::description),
    };
};

// No member is both non-optional and unmarked, so no single key has to be there for a hit to read.
// Default covers only an absent storeId: one that is present but malformed still fails in the UUID
// codec. The optional scores and ranks keep "not given" apart from a real 0.
template <> struct base::json::Record<t::KnowledgeSearchHit> {
    using H = t::KnowledgeSearchHit;
    static constexpr std::string_view name = "KnowledgeSearchHit";
    static constexpr auto fields = std::tuple{
        field("storeId", &H::store_id, Default),
        field("storeName", &H::store_name, Default),
        field("chunkId", &H::chunk_id, Default),
        field("content", &H::content, Default),
        field("sourceRef", &H::source_ref),
        field("score", &H::score, Default),
        field("bm25Score", &H::bm25_score),
        field("vectorDistance", &H::vector_distance),
        field("relatedEntities", &H::related_entities, Default),
        field("bm25Rank", &H::bm25_rank),
        field("title", &H::title),
        field("kind", &H::kind),
        field("language", &H::language),
        field("symbol", &H::symbol),
        field("tokenCount", &H::token_count),
        field("documentId", &H::document_id),
        field("sourceName", &H::source_name),
        field("position", &H::position),
        field("positionOf", &H::position_of),
    };
};

// The document id is optional here, so a source without one still has its name and count.
template <> struct base::json::Record<t::SourceFacet> {
    using F = t::SourceFacet;
    static constexpr std::string_view name = "SourceFacet";
    static constexpr auto fields = std::tuple{
        field("documentId", &F::document_id),
        field("name", &F::name, Default),
        field("count", &F::count, Default),
    };
};

template <> struct base::json::Record<t::TopicFacet> {
    using F = t::TopicFacet;
    static constexpr std::string_view name = "TopicFacet";
    static constexpr auto fields = std::tuple{
        field("key", &F::key, Default),
        field("name", &F::name, Default),
        field("type", &F::type, Default),
        field("count", &F::count, Default),
    };
};

template <> struct base::json::Record<t::KindFacet> {
    using F = t::KindFacet;
    static constexpr std::string_view name = "KindFacet";
    static constexpr auto fields = std::tuple{
        field("kind", &F::kind, Default),
        field("count", &F::count, Default),
    };
};

// An absent list reads as an empty one, so callers can loop over all three without a check.
template <> struct base::json::Record<t::SearchFacets> {
    using F = t::SearchFacets;
    static constexpr std::string_view name = "SearchFacets";
    static constexpr auto fields = std::tuple{
        field("sources", &F::sources, Default),
        field("topics", &F::topics, Default),
        field("kinds", &F::kinds, Default),
    };
};

// The facets stay optional, which keeps an answer without facets apart from one whose facet lists
// are empty. The searched stores are plain strings and, unlike a hit's storeId, are not parsed as
// UUIDs.
template <> struct base::json::Record<t::KnowledgeSearchResponse> {
    using R = t::KnowledgeSearchResponse;
    static constexpr std::string_view name = "KnowledgeSearchResponse";
    static constexpr auto fields = std::tuple{
        field("hits", &R::hits, Default),
        field("storesSearched", &R::stores_searched, Default),
        field("executionTimeMs", &R::execution_time_ms, Default),
        field("facets", &R::facets),
    };
};

// Keys are written in the order of this table: the query "cache" with a limit of 20 gives
// {"query":"cache","limit":20}. The optional graphEnrich flag separates a choice left to the
// service, which is not written, from an explicit false.
template <> struct base::json::Record<t::KnowledgeSearchRequest> {
    using Q = t::KnowledgeSearchRequest;
    static constexpr std::string_view name = "KnowledgeSearchRequest";
    static constexpr auto fields = std::tuple{
        field("query", &Q::query),
        field("storeIds", &Q::store_ids, OmitAbsent),
        field("limit", &Q::limit, OmitAbsent),
        field("offset", &Q::offset, OmitAbsent),
        field("kinds", &Q::kinds, OmitAbsent),
        field("languages", &Q::languages, OmitAbsent),
        field("sourceRefPrefix", &Q::source_ref_prefix, OmitAbsent),
        field("documentIds", &Q::document_ids, OmitAbsent),
        field("topicKeys", &Q::topic_keys, OmitAbsent),
        field("graphEnrich", &Q::graph_enrich, OmitAbsent),
    };
};

// A text "hi" without a name is written as {"text":"hi"}.
template <> struct base::json::Record<t::IngestTextRequest> {
    static constexpr std::string_view name = "IngestTextRequest";
    static constexpr auto fields = std::tuple{
        field("text", &t::IngestTextRequest::text),
        field("name", &t::IngestTextRequest::name, OmitAbsent),
    };
};

namespace torvane_sdk {

// The type argument alone selects the table, so these readers hold no parsing logic of their own.
// Failure comes back in the Result, never as a partly filled record.
base::Result<KnowledgeStore> read_store(std::string_view text) { return base::json::from_text<KnowledgeStore>(text); }
base::Result<std::vector<KnowledgeStore>> read_stores(std::string_view text) {
    // One bad element costs the whole list: if the second of two stores has the id "x", the first
    // is not returned either.
    return base::json::from_text<std::vector<KnowledgeStore>>(text);
}
base::Result<KnowledgeDocument> read_document(std::string_view text) {
    return base::json::from_text<KnowledgeDocument>(text);
}
base::Result<std::vector<KnowledgeDocument>> read_documents(std::string_view text) {
    return base::json::from_text<std::vector<KnowledgeDocument>>(text);
}
base::Result<KnowledgeDocumentDetail> read_document_detail(std::string_view text) {
    return base::json::from_text<KnowledgeDocumentDetail>(text);
}
base::Result<KnowledgeSearchResponse> read_search_response(std::string_view text) {
    return base::json::from_text<KnowledgeSearchResponse>(text);
}

// Writing has no failure path: these three return a plain string where the readers return a
// Result.
std::string store_request_body(const CreateKnowledgeStoreRequest& request) { return base::json::to_text(request); }
std::string search_request_body(const KnowledgeSearchRequest& request) { return base::json::to_text(request); }
std::string ingest_request_body(const IngestTextRequest& request) { return base::json::to_text(request); }

namespace {

// Milliseconds since the epoch of a record's `createdAt`; the lowest value
// when it has none that reads.
std::int64_t created_key(const base::json::Value& record) {
    // RFC 3339 years have four digits, so a real time in milliseconds stays within about 15 digits
    // and cannot collide with this value.
    constexpr std::int64_t undated = std::numeric_limits<std::int64_t>::min();
    // Anything but an object is caught before find() is called, and a createdAt that is not a
    // string ends up undated like one that is absent.
    const base::json::Value* at = record.is_object() ? record.find("createdAt") : nullptr;
    const std::string* text = at != nullptr ? at->as_string() : nullptr;
    if (text == nullptr) return undated;
    const auto time = base::read_rfc3339(*text);
    if (!time) return undated;
    using namespace std::chrono;
    // Whole seconds and the fraction are held apart and added here: 1970-01-01T00:00:02.5Z gives
    // 2000 + 500 = 2500. Parts finer than a millisecond are dropped, so two times within the same
    // millisecond compare as equal.
    return duration_cast<milliseconds>(time->seconds.time_since_epoch()).count() +
           duration_cast<milliseconds>(time->fraction).count();
}

} // namespace

// Within torvane_sdk the name json means torvane_sdk::json from the header, not the alias at the
// top, which is why base::json is spelled out here. The operands are swapped to put the larger key
// first: keys 2500 for a and 1250 for b give 1250 < 2500, so a comes first. Equal keys, two
// undated records included, give false both ways, as a sort's comparison requires; only a stable
// sort keeps their order. Both times are parsed again on every call.
bool json::created_at(const base::json::Value& a, const base::json::Value& b) {
    return created_key(b) < created_key(a);
}

} // namespace torvane_sdk
