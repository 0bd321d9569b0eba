#include "torvane-sdk/client.hpp"
#include "torvane-sdk/knowledge.hpp"

#include "base/json.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testing_support::HttpServer;
using testing_support::Response;
using torvane_sdk::TorvaneClient;
using torvane_sdk::Uuid;

constexpr std::string_view kStoreText = "5a1e0c2b-7d3f-4e9a-8b6c-1f2e3d4c5b6a";
constexpr std::string_view kDocText = "9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";
const Uuid kStore = *Uuid::parse(kStoreText);
const Uuid kDoc = *Uuid::parse(kDocText);

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Whether a reply text reads, and the start of the sentence when it does not.
template <class Read>
void expect_refusal(Read read, const std::string& text, std::string_view start, const char* what) {
    auto got = read(text);
    ASSERT_FALSE(got) << what;
    EXPECT_TRUE(got.error().message.starts_with(start)) << what << ": " << got.error().message;
}

TEST(KnowledgeStoreRecord, DefaultsRefusalsAndArrays) {
    const std::string id = quoted(kStoreText);
    auto store = torvane_sdk::read_store(R"({"id":)" + id + R"(,"name":"m","unknown":{"a":[1,{}]}})");
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->name, "m");
    EXPECT_EQ(store->owner_id, Uuid{});
    EXPECT_FALSE(store->mcp_enabled);
    EXPECT_EQ(store->status, "");
    EXPECT_FALSE(store->top_topics);
    EXPECT_FALSE(store->description);

    auto upper = torvane_sdk::read_store(
        R"({"id":"{5A1E0C2B-7D3F-4E9A-8B6C-1F2E3D4C5B6A}","name":"m","topTopics":[{}],"nodeCount":9223372036854775807,"statusMessage":null})");
    ASSERT_TRUE(upper) << upper.error().message;
    EXPECT_EQ(upper->id, kStore);
    ASSERT_TRUE(upper->top_topics);
    ASSERT_EQ(upper->top_topics->size(), 1u);
    EXPECT_EQ(upper->top_topics->at(0), torvane_sdk::TopicMention{});

    const auto read = [](const std::string& text) { return torvane_sdk::read_store(text); };
    const struct {
        const char* what;
        std::string text;
        std::string_view start;
    } refused[] = {
        {"ownerId null", R"({"id":)" + id + R"(,"name":"m","ownerId":null})", "invalid type: null"},
        {"status null", R"({"id":)" + id + R"(,"name":"m","status":null})", "invalid type: null"},
        {"no id, no name", R"({"ID":)" + id + R"(,"Name":"m"})", "missing field `id`"},
        {"no name", R"({"id":)" + id + "}", "missing field `name`"},
        {"description twice", R"({"id":)" + id + R"(,"name":"m","description":null,"description":"d"})",
         "duplicate field `description`"},
        {"documentCount past 32 bits", R"({"id":)" + id + R"(,"name":"m","documentCount":2147483648})",
         "invalid value"},
        {"chunkCount 3.0", R"({"id":)" + id + R"(,"name":"m","chunkCount":3.0})", "invalid type"},
        {"an array of one value", "[" + id + "]", "invalid length 1, expected struct KnowledgeStore with 29 elements"},
        {"an empty array", "[]", "invalid length 0, expected struct KnowledgeStore with 29 elements"},
        {"a number", "5", "invalid type: integer `5`, expected struct KnowledgeStore"},
    };
    for (const auto& c : refused)
        expect_refusal(read, c.text, c.start, c.what);

    auto listed = torvane_sdk::read_stores("[]");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    expect_refusal([](const std::string& t) { return torvane_sdk::read_stores(t); }, "{}",
                   "invalid type: map, expected a sequence", "a list that is an object");
}

TEST(KnowledgeStoreRecord, CreationBodies) {
    EXPECT_EQ(torvane_sdk::store_request_body({.name = "m"}), R"({"name":"m"})");
    const torvane_sdk::CreateKnowledgeStoreRequest all{
        .name = "m\"q",
        .description = "d",
        .ai_policy = "p",
        .visibility = "v",
        .embedding_integration_id = *Uuid::parse("urn:uuid:5A1E0C2B-7D3F-4E9A-8B6C-1F2E3D4C5B6A"),
        .embedding_model = "e",
        .embedding_dimensions = -3,
    };
    EXPECT_EQ(torvane_sdk::store_request_body(all),
              R"({"name":"m\"q","description":"d","aiPolicy":"p","visibility":"v","embeddingIntegrationId":")" +
                  std::string(kStoreText) + R"(","embeddingModel":"e","embeddingDimensions":-3})");
}

TEST(KnowledgeDocumentRecord, DocumentsAndDetails) {
    const std::string id = quoted(kDocText);
    auto only_id = torvane_sdk::read_document("[" + id + "]");
    ASSERT_TRUE(only_id) << only_id.error().message;
    EXPECT_EQ(only_id->id, kDoc);
    EXPECT_EQ(only_id->file_size, 0);
    auto lower = torvane_sdk::read_document(R"({"id":)" + id + R"(,"status":"failed","fileSize":-1,"title":null})");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->status, "failed");
    EXPECT_EQ(lower->file_size, -1);

    auto detail = torvane_sdk::read_document_detail(
        R"({"id":)" + id +
        R"(,"title":"t","keptBy":"k","chunks":[["c1"],{}],"entities":[{"name":"n","description":"x"}],"chunksTruncated":true})");
    ASSERT_TRUE(detail) << detail.error().message;
    ASSERT_EQ(detail->chunks.size(), 2u);
    EXPECT_EQ(detail->chunks[0], (torvane_sdk::ImportedChunk{.chunk_id = "c1"}));
    EXPECT_EQ(detail->chunks[1], torvane_sdk::ImportedChunk{});
    EXPECT_EQ(detail->entities.at(0).name, "n");
    EXPECT_TRUE(detail->chunks_truncated);
    EXPECT_FALSE(detail->entities_truncated);

    const auto doc = [](const std::string& t) { return torvane_sdk::read_document(t); };
    const auto det = [](const std::string& t) { return torvane_sdk::read_document_detail(t); };
    expect_refusal(doc, R"({"id":"9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6"})", "UUID parsing failed: ", "id of 35");
    expect_refusal(doc, R"({"Id":)" + id + R"(,"fileName":"f"})", "missing field `id`", "keys in another case");
    expect_refusal(doc, R"({"id":)" + id + R"(,"status":"a","status":"a"})", "duplicate field `status`", "twice");
    expect_refusal(doc, R"({"id":)" + id + R"(,"fileSize":1024.0})", "invalid type", "a size with a fraction");
    expect_refusal(doc, "[]", "invalid length 0, expected struct KnowledgeDocument with 14 elements", "empty array");
    expect_refusal(det, R"({"id":)" + id + R"(,"chunks":null})", "invalid type: null, expected a sequence",
                   "chunks null");
    expect_refusal(det, R"({"id":)" + id + R"(,"chunks":[null]})", "invalid type: null, expected struct ImportedChunk",
                   "a null chunk");
    expect_refusal(det, R"({"id":)" + id + R"(,"chunksTruncated":"true"})", "invalid type", "a flag as text");
    expect_refusal(det, R"({"id":)" + id + R"(,"entities":[{"name":"a","name":"b"}]})", "duplicate field `name`",
                   "an entity's name twice");
    expect_refusal([](const std::string& t) { return torvane_sdk::read_documents(t); },
                   std::string("[") + R"({"id":)" + id + "},{}]", "missing field `id`",
                   "the second document lacks its id");
}

TEST(KnowledgeSearchRecord, AnswersFacetsAndHits) {
    auto empty = torvane_sdk::read_search_response("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, torvane_sdk::KnowledgeSearchResponse{});
    auto facets = torvane_sdk::read_search_response(R"({"facets":{},"executionTimeMs":-5})");
    ASSERT_TRUE(facets);
    EXPECT_EQ(facets->facets, torvane_sdk::SearchFacets{});
    EXPECT_EQ(facets->execution_time_ms, -5);
    auto no_facets = torvane_sdk::read_search_response(R"({"facets":null})");
    ASSERT_TRUE(no_facets);
    EXPECT_FALSE(no_facets->facets);

    auto hits = torvane_sdk::read_search_response(
        R"({"hits":[{},{"score":3,"bm25Score":null,"relatedEntities":[{"key":"k"}],"documentId":"9C8B7A6D5E4F4A3B9C2D1E0F9A8B7C6D","position":-1},[")" +
        std::string(kStoreText) + R"(","s","c","text"]],"storesSearched":["m"]})");
    ASSERT_TRUE(hits) << hits.error().message;
    ASSERT_EQ(hits->hits.size(), 3u);
    EXPECT_EQ(hits->hits[0], torvane_sdk::KnowledgeSearchHit{});
    EXPECT_EQ(hits->hits[1].score, 3.0);
    EXPECT_FALSE(hits->hits[1].bm25_score);
    EXPECT_EQ(hits->hits[1].related_entities.at(0), (torvane_sdk::RelatedEntity{.key = "k"}));
    EXPECT_EQ(hits->hits[1].document_id, kDoc);
    EXPECT_EQ(hits->hits[1].position, -1);
    EXPECT_EQ(hits->hits[2].store_id, kStore);
    EXPECT_EQ(hits->hits[2].content, "text");

    const auto read = [](const std::string& t) { return torvane_sdk::read_search_response(t); };
    const struct {
        const char* what;
        std::string text;
        std::string_view start;
    } refused[] = {
        {"hits null", R"({"hits":null})", "invalid type: null, expected a sequence"},
        {"sources null", R"({"facets":{"sources":null}})", "invalid type: null, expected a sequence"},
        {"a time with a fraction", R"({"executionTimeMs":12.0})", "invalid type"},
        {"a count past 32 bits", R"({"facets":{"kinds":[{"count":2147483648}]}})", "invalid value"},
        {"a source whose document is no UUID", R"({"facets":{"sources":[{"documentId":"x"}]}})",
         "UUID parsing failed: "},
        {"a hit's score null", R"({"hits":[{"score":null}]})", "invalid type: null"},
        {"a hit's position past 32 bits", R"({"hits":[{"position":3000000000}]})", "invalid value"},
        {"a hit's rank as 2e0", R"({"hits":[{"bm25Rank":2e0}]})", "invalid type"},
        {"a hit's entities null", R"({"hits":[{"relatedEntities":null}]})", "invalid type: null"},
        {"a hit's score twice", R"({"hits":[{"score":1,"score":1}]})", "duplicate field `score`"},
        {"a hit of twenty values",
         R"({"hits":[[)"
         R"("00000000-0000-0000-0000-000000000000","","","","",0,0,0,[],0,"","","","",0,null,"",0,0,0]]})",
         "invalid length 20"},
        {"a broken unknown value", R"({"hits":[{"x":[1,}]})", "expected value"},
        {"the answer null", "null", "invalid type: null, expected struct KnowledgeSearchResponse"},
        {"five values", "[[],[],0,null,1]", "invalid length 5"},
    };
    for (const auto& c : refused)
        expect_refusal(read, c.text, c.start, c.what);
}

TEST(KnowledgeSearchRecord, RequestBodies) {
    EXPECT_EQ(torvane_sdk::search_request_body({.query = "q"}), R"({"query":"q"})");
    EXPECT_EQ(torvane_sdk::search_request_body({.query = "q", .graph_enrich = false}),
              R"({"query":"q","graphEnrich":false})");
    EXPECT_EQ(torvane_sdk::search_request_body({.query = "q",
                                                .store_ids = std::vector{kStore},
                                                .limit = 6,
                                                .offset = 2,
                                                .topic_keys = std::vector<std::string>{}}),
              R"({"query":"q","storeIds":[")" + std::string(kStoreText) + R"("],"limit":6,"offset":2,"topicKeys":[]})");
}

TEST(KnowledgeCreatedAt, NewestFirstByTheInstant) {
    const auto record = [](std::string_view at) {
        return *base::json::parse(at.empty() ? std::string("{}") : R"({"createdAt":")" + std::string(at) + "\"}");
    };
    std::vector<base::json::Value> records{record(""),
                                           record("2024-05-02T09:00:00Z"),
                                           record("yesterday"),
                                           record("2024-05-02T10:00:00+02:00"),
                                           *base::json::parse("[1]"),
                                           record("2024-05-02T09:00:00.500Z")};
    std::stable_sort(records.begin(), records.end(), torvane_sdk::json::created_at);
    std::vector<std::string> order;
    for (const auto& r : records) {
        const auto* at = r.is_object() ? r.find("createdAt") : nullptr;
        order.push_back(at ? *at->as_string() : (r.is_array() ? "array" : "none"));
    }
    // 10:00+02:00 is 08:00 UTC, before 09:00Z; the undated keep their order at the end.
    EXPECT_EQ(order, (std::vector<std::string>{"2024-05-02T09:00:00.500Z", "2024-05-02T09:00:00Z",
                                               "2024-05-02T10:00:00+02:00", "none", "yesterday", "array"}));
}

TorvaneClient knowledge_client(const HttpServer& server, std::optional<std::string> token = std::nullopt,
                               std::optional<std::string> refresh = std::nullopt) {
    return *TorvaneClient::create(
        {.base_url = server.base_url(), .token = std::move(token), .refresh_token = std::move(refresh)});
}

TEST(KnowledgeCalls, PathsMethodsAndBodies) {
    HttpServer server;
    const std::string store = R"({"id":")" + std::string(kStoreText) + R"(","name":"m"})";
    const std::string doc = R"({"id":")" + std::string(kDocText) + R"(","filename":"mem-1"})";
    server.enqueue(Response::json(200, "[" + store + "]"));
    server.enqueue(Response::json(201, store));
    server.enqueue(Response::json(200, "[" + doc + "]"));
    server.enqueue(Response::json(200, doc));
    server.enqueue(Response::json(200, R"({"id":")" + std::string(kDocText) + R"(","contentPreview":"p"})"));
    server.enqueue(Response::text(204, ""));
    server.enqueue(Response::json(200, R"({"hits":[{"content":"found"}]})"));
    const auto client = knowledge_client(server, "tok");

    EXPECT_EQ(client.list_stores()->at(0).name, "m");
    EXPECT_EQ(client.create_store({.name = "m", .description = "d"})->id, kStore);
    EXPECT_EQ(client.list_documents(kStore)->at(0).filename, "mem-1");
    EXPECT_EQ(client.ingest_text(kStore, {.text = "t", .name = "mem-1"})->id, kDoc);
    EXPECT_EQ(client.document_detail(kStore, kDoc)->content_preview, "p");
    EXPECT_TRUE(client.delete_document(kStore, kDoc));
    EXPECT_EQ(client.search({.query = "q"})->hits.at(0).content, "found");

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 7u);
    const std::string s(kStoreText), d(kDocText);
    const struct {
        std::string method, target, body;
    } expected[] = {
        {"GET", "/api/knowledge/stores", ""},
        {"POST", "/api/knowledge/stores", R"({"name":"m","description":"d"})"},
        {"GET", "/api/knowledge/stores/" + s + "/documents", ""},
        {"POST", "/api/knowledge/stores/" + s + "/ingest/text", R"({"text":"t","name":"mem-1"})"},
        {"GET", "/api/knowledge/stores/" + s + "/documents/" + d + "/detail", ""},
        {"DELETE", "/api/knowledge/stores/" + s + "/documents/" + d, ""},
        {"POST", "/api/knowledge/stores/search", R"({"query":"q"})"},
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].method, expected[i].method) << i;
        EXPECT_EQ(sent[i].target, expected[i].target) << i;
        EXPECT_EQ(sent[i].body, expected[i].body) << i;
        EXPECT_EQ(sent[i].header("authorization"), "Bearer tok") << i;
        if (!expected[i].body.empty()) {
            EXPECT_EQ(sent[i].header("content-type"), "application/json") << i;
        }
    }
}

TEST(KnowledgeCalls, FailuresAreOneSentence) {
    const struct {
        const char* what;
        Response reply;
        bool remove; // the delete, else the search
        std::string display;
    } cases[] = {
        {"delete 204 with a body", Response::text(204, "ignored"), true, ""},
        {"delete 200 whose body is cut", Response::text(200, "half").cut_short(), true, ""},
        {"delete 403 unreadable", Response::text(403, "half").cut_short(), true, "Authentication error: "},
        {"delete 500 unreadable", Response::text(500, "half").cut_short(), true, "HTTP error 500: "},
        {"delete 404", Response::text(404, "no such document"), true, "HTTP error 404: no such document"},
        {"search 500 unreadable", Response::text(500, "half").cut_short(), false, "HTTP error 500: Unknown error"},
        {"search 200 empty", Response::json(200, ""), false,
         "Serialization error: invalid type: null, expected struct KnowledgeSearchResponse"},
        {"search 403", Response::text(403, "denied"), false, "Authentication error: denied"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.enqueue(c.reply);
        const auto client = knowledge_client(server, "tok", "r");
        std::string display;
        if (c.remove) {
            auto done = client.delete_document(kStore, kDoc);
            if (!done) display = done.error().display();
        } else {
            auto found = client.search({.query = "q"});
            if (!found) display = found.error().display();
        }
        if (c.display.empty() || c.display.ends_with(": ")) {
            EXPECT_EQ(display, c.display) << c.what;
        } else {
            EXPECT_TRUE(display.starts_with(c.display)) << c.what << ": " << display;
        }
        EXPECT_EQ(server.requests().size(), 1u) << c.what << ": a 403 or 500 is not refreshed";
    }
}

TEST(KnowledgeCalls, A401RefreshesAndSendsTheSameSearchAgain) {
    HttpServer server;
    server.enqueue(Response::text(401, "expired"));
    server.enqueue(Response::json(
        200,
        R"({"accessToken":"new","refreshToken":"r2","expiresIn":1,"user":{"id":"00000000-0000-0000-0000-000000000001","username":"u","email":"e"}})"));
    server.enqueue(Response::json(200, R"({"hits":[]})"));
    const auto client = knowledge_client(server, "old", "r");
    const torvane_sdk::KnowledgeSearchRequest request{.query = "q", .limit = 3};
    ASSERT_TRUE(client.search(request));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"query":"q","limit":3})");
    EXPECT_EQ(sent[2].body, sent[0].body);
    EXPECT_EQ(sent[2].header("authorization"), "Bearer new");
}

} // namespace
