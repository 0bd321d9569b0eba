/*
 * Adapts the agent-service client to the interface the Daemon's memory calls. Each method parses
 * the text ids it is given, makes one client call under the caller's time limit, and turns the
 * answer or the error into the Daemon's own types. Ids are text on the Daemon's side and Uuid on
 * the client's, and the conversion happens only here. The factories at the end build the service
 * from a client, or from settings when these hold a token.
 */
#include "daemon/memory/torvane_service.hpp"
#include "torvane/shared.hpp"

#include "hub/config.hpp"
#include "torvane-sdk/client.hpp"

#include <fmt/format.h>

namespace tallowin::torvane {
namespace {

using torvane_sdk::TorvaneError;
using torvane_sdk::Uuid;

// The code is what lets callers tell a timeout from other failures: it is kTimedOut when the limit
// ran out and empty otherwise, for instance for a 503.
base::Error error_of(const TorvaneError& error) {
    return base::Error(error.display(), error.timed_out ? std::string(daemon::kTimedOut) : std::string());
}

// `what` names the kind of id in the message: "store-1" as a knowledge store gives "`store-1` is
// not a knowledge store id".
base::Result<Uuid> uuid_of(std::string_view text, std::string_view what) {
    if (auto id = Uuid::parse(text)) return *id;
    return base::fail(fmt::format("`{}` is not a {} id", text, what));
}

// Stops at the first id that does not parse and returns its error, so a shortened list is never
// passed on. Order and duplicates are kept.
base::Result<std::vector<Uuid>> uuids_of(const std::vector<std::string>& texts, std::string_view what) {
    std::vector<Uuid> out;
    out.reserve(texts.size());
    for (const auto& text : texts)
        out.push_back(TALLOWIN_TRY(uuid_of(text, what)));
    return out;
}

// Taken by value so that the strings can be moved out; callers that are done with their document
// move it in.
daemon::KnowledgeDocument document_of(torvane_sdk::KnowledgeDocument document) {
    return {document.id.text(), std::move(document.filename), std::move(document.status),
            std::move(document.created_at)};
}

// Holds no state besides the client. The limit is applied anew for every call through limited_to,
// so one call's limit does not carry over to the next.
class ServiceKnowledge final : public daemon::KnowledgeService {
  public:
    explicit ServiceKnowledge(torvane_sdk::TorvaneClient client) : client_(std::move(client)) {}

    base::Result<std::vector<daemon::KnowledgeStore>> list_stores(Timeout timeout) override {
        auto stores = client_.limited_to(timeout).list_stores();
        if (!stores) return std::unexpected(error_of(stores.error()));
        std::vector<daemon::KnowledgeStore> out;
        out.reserve(stores->size());
        // The loop variable is not const, since the names are moved out of an answer that is
        // dropped right after.
        for (auto& store : *stores)
            out.push_back({store.id.text(), std::move(store.name), std::nullopt});
        return out;
    }

    base::Result<daemon::KnowledgeStore> create_store(const daemon::CreateStoreRequest& request,
                                                      Timeout timeout) override {
        auto store =
            client_.limited_to(timeout).create_store({.name = request.name, .description = request.description});
        if (!store) return std::unexpected(error_of(store.error()));
        // The id and name come from the service's answer, not from the request, so the caller gets
        // the id to use in later calls.
        return daemon::KnowledgeStore{store->id.text(), std::move(store->name), std::nullopt};
    }

    base::Result<std::vector<daemon::KnowledgeDocument>> list_documents(const std::string& store_id,
                                                                        Timeout timeout) override {
        // Parsed before the client is touched: a malformed id comes back as an error without a
        // request.
        const Uuid store = TALLOWIN_TRY(uuid_of(store_id, "knowledge store"));
        auto documents = client_.limited_to(timeout).list_documents(store);
        if (!documents) return std::unexpected(error_of(documents.error()));
        std::vector<daemon::KnowledgeDocument> out;
        out.reserve(documents->size());
        for (auto& document : *documents)
            out.push_back(document_of(std::move(document)));
        return out;
    }

    base::Result<daemon::KnowledgeDocumentDetail>
    document_detail(const std::string& store_id, const std::string& document_id, Timeout timeout) override {
        // The store id is checked first, so when both are malformed the error names the store.
        const Uuid store = TALLOWIN_TRY(uuid_of(store_id, "knowledge store"));
        const Uuid document = TALLOWIN_TRY(uuid_of(document_id, "document"));
        auto detail = client_.limited_to(timeout).document_detail(store, document);
        if (!detail) return std::unexpected(error_of(detail.error()));
        // The content preview is the one part of the client's detail that is handed on.
        return daemon::KnowledgeDocumentDetail{std::move(detail->content_preview)};
    }

    base::Result<void> delete_document(const std::string& store_id, const std::string& document_id,
                                       Timeout timeout) override {
        const Uuid store = TALLOWIN_TRY(uuid_of(store_id, "knowledge store"));
        const Uuid document = TALLOWIN_TRY(uuid_of(document_id, "document"));
        auto deleted = client_.limited_to(timeout).delete_document(store, document);
        if (!deleted) return std::unexpected(error_of(deleted.error()));
        // An empty result means success; there is nothing else to report about a deletion.
        return {};
    }

    base::Result<daemon::KnowledgeDocument>
    ingest_text(const std::string& store_id, const daemon::IngestTextRequest& request, Timeout timeout) override {
        const Uuid store = TALLOWIN_TRY(uuid_of(store_id, "knowledge store"));
        auto document = client_.limited_to(timeout).ingest_text(store, {.text = request.text, .name = request.name});
        if (!document) return std::unexpected(error_of(document.error()));
        // The status is the one the service gave in its answer to the upload, which may be a
        // waiting one such as PENDING.
        return document_of(std::move(*document));
    }

    base::Result<std::vector<daemon::KnowledgeSearchHit>> search(const daemon::KnowledgeSearchRequest& request,
                                                                 Timeout timeout) override {
        // These fields have the same form on both sides and are copied as they are; the two id
        // lists need parsing and follow separately.
        torvane_sdk::KnowledgeSearchRequest sent{
            .query = request.query,
            .limit = request.limit,
            .offset = request.offset,
            .kinds = request.kinds,
            .languages = request.languages,
            .source_ref_prefix = request.source_ref_prefix,
            .topic_keys = request.topic_keys,
            .graph_enrich = request.graph_enrich,
        };
        // An absent list leaves the field at its default, while a list that is present but empty
        // is still assigned. One bad id ends the search before anything is sent.
        if (request.store_ids) sent.store_ids = TALLOWIN_TRY(uuids_of(*request.store_ids, "knowledge store"));
        if (request.document_ids) sent.document_ids = TALLOWIN_TRY(uuids_of(*request.document_ids, "document"));
        auto answer = client_.limited_to(timeout).search(sent);
        if (!answer) return std::unexpected(error_of(answer.error()));
        std::vector<daemon::KnowledgeSearchHit> hits;
        hits.reserve(answer->hits.size());
        for (auto& hit : answer->hits) {
            std::optional<std::string> store;
            // A hit whose store id equals a default-built Uuid is passed on without a store,
            // rather than with a text id that names none.
            if (hit.store_id != Uuid{}) store = hit.store_id.text();
            hits.push_back({std::move(hit.content), std::move(store)});
        }
        return hits;
    }

  private:
    torvane_sdk::TorvaneClient client_;
};

} // namespace

std::shared_ptr<daemon::KnowledgeService> knowledge_service(const torvane_sdk::TorvaneClient& client) {
    // The constructor takes the client by value, so the service keeps a copy and the caller's
    // object may go away.
    return std::make_shared<ServiceKnowledge>(client);
}

std::shared_ptr<daemon::KnowledgeService> knowledge_service(const hub::TorvaneSettings& settings) {
    // Comes before the client is built, so having no token gives no service without going through
    // the client set-up at all.
    if (!settings.token || settings.token->empty()) return nullptr;
    // The shared client has told the user why it cannot be built.
    const auto client = client_from_config(settings);
    // The first dereference opens the result, the second the client it points to; the overload
    // above then copies that client.
    return client ? knowledge_service(**client) : nullptr;
}

} // namespace tallowin::torvane
