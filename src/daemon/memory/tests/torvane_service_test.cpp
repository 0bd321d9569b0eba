/*
 * Runs the knowledge service end to end against a local HTTP server and a temporary directory. The
 * fixture's server hands its requests to an in-memory far end, and the tests drive it through the
 * memory tools and the client, then compare what came back with what the far end recorded. The
 * last two tests leave the fixture out: one sets up its own slow server to check time limits and
 * malformed ids, the other needs no server because no service is built. In the fixture tests the
 * store has to be resolved before memories are saved.
 */
#include "daemon/memory/torvane_service.hpp"

#include "base/json.hpp"
#include "daemon/memory/knowledge.hpp"
#include "daemon/tools/memory_tools.hpp"
#include "hub/config.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "torvane-sdk/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

namespace tallowin::torvane {
namespace {

using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::Response;

// The knowledge side of the agent service, in memory: stores, the texts taken
// in, and a search that finds the texts holding the query.
struct KnowledgeFarEnd {
    // Guards the lists below; the handler takes it for each request, and the first test takes it
    // before reading them.
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> stores; // id, name
    std::vector<std::pair<std::string, std::string>> texts;  // document name, text
    bool refuse = false;

    // Routes are tried from top to bottom while the lock is held, so a request sees the lists as
    // the one before it left them. The refusal comes before the token check, which comes before
    // every route.
    Response answer(const RecordedRequest& request) {
        std::lock_guard lock(mu);
        if (refuse) return Response::text(503, "down for maintenance");
        if (request.header("authorization") != "Bearer pat") return Response::text(401, "who are you");
        if (request.target == "/api/knowledge/stores" && request.method == "GET") {
            std::string out = "[";
            // The text starts as "[", so its size is above 1 just from the second store on, and
            // commas land only between entries.
            for (const auto& [id, name] : stores)
                out += fmt::format(R"({}{{"id":"{}","name":"{}"}})", out.size() > 1 ? "," : "", id, name);
            return Response::json(200, out + "]");
        }
        // The list request has already returned, so an empty body there is never parsed. The
        // routes that read the body are the create, ingest and search ones; the document list
        // ignores it.
        auto body = base::json::parse(request.body);
        if (request.target == "/api/knowledge/stores" && request.method == "POST") {
            // The count becomes the last group, padded to 12 digits, so the first store ends in
            // 000000000001. The id must have the full UUID form, because the service parses store
            // ids before it sends them.
            const std::string id = fmt::format("5a1e0c2b-7d3f-4e9a-8b6c-{:012}", stores.size() + 1);
            stores.emplace_back(id, *body->find("name")->as_string());
            return Response::json(201, fmt::format(R"({{"id":"{}","name":"{}"}})", id, stores.back().second));
        }
        if (request.target.ends_with("/ingest/text")) {
            // Added before the answer is formatted: the size then numbers this document, 1 for the
            // first, and back() is its name.
            texts.emplace_back(*body->find("name")->as_string(), *body->find("text")->as_string());
            return Response::json(
                200, fmt::format(R"({{"id":"9c8b7a6d-5e4f-4a3b-9c2d-{:012}","filename":"{}","status":"PENDING"}})",
                                 texts.size(), texts.back().first));
        }
        if (request.target == "/api/knowledge/stores/search") {
            const std::string query = *body->find("query")->as_string();
            base::json::Writer w;
            w.begin_object().key("hits").begin_array();
            // A plain, case-sensitive substring match over all texts. Each hit is credited to the
            // first store, so at(0) throws if a text matches before a store exists.
            for (const auto& [name, text] : texts)
                if (text.find(query) != std::string::npos)
                    w.begin_object().key("storeId").string(stores.at(0).first).key("content").string(text).end_object();
            w.end_array().end_object();
            return Response::json(200, w.take());
        }
        if (request.target.ends_with("/documents")) return Response::json(200, "[]");
        return Response::text(404, "no route " + request.target);
    }
};

struct DaemonMemoryOnTheService : ::testing::Test {
    DaemonMemoryOnTheService() {
        // The constructor body runs once all members are built, so the handler can use far_end
        // although it is declared after the server.
        server.set_handler([this](const RecordedRequest& r) { return far_end.answer(r); });
    }
    // The token has to be the one the far end compares with, or every call ends in a 401.
    std::shared_ptr<daemon::KnowledgeService> service() {
        hub::TorvaneSettings settings;
        settings.rest = server.base_url();
        settings.token = "pat";
        return knowledge_service(settings);
    }
    // Every call builds a new Knowledge over the same directory and store name, which is how a
    // test plays a second start.
    std::shared_ptr<daemon::Knowledge> memory(std::shared_ptr<daemon::KnowledgeService> s) {
        return std::make_shared<daemon::Knowledge>(dir.path(), "tallowin-memories", std::move(s));
    }
    HttpServer server;
    KnowledgeFarEnd far_end;
    testing_support::TempDir dir{"torvane-knowledge"};
};

TEST_F(DaemonMemoryOnTheService, TheStoreIsCreatedOnceAndAMemoryIsFoundBySearch) {
    auto first = memory(service());
    first->resolve_store();
    ASSERT_TRUE(first->require_store()) << first->require_store().error().message;
    EXPECT_EQ(first->require_store()->store_id, "5a1e0c2b-7d3f-4e9a-8b6c-000000000001");

    const auto saved = daemon::tools::save_memory(first.get(), {"project", "builds with meson", {"build"}});
    EXPECT_TRUE(saved.ok) << saved.text;
    const auto found = daemon::tools::search_memory(first.get(), {"meson", 4});
    // The query has to occur in the saved text, since the far end finds by substring.
    EXPECT_EQ(found.text, "1 hit(s) for 'meson':\n• [project] builds with meson");

    // The next start finds the store it made.
    auto second = memory(service());
    second->resolve_store();
    ASSERT_TRUE(second->require_store());
    EXPECT_EQ(second->require_store()->store_id, "5a1e0c2b-7d3f-4e9a-8b6c-000000000001");
    std::lock_guard lock(far_end.mu);
    // Still one store after two starts: the second one took the id from the list and posted
    // nothing.
    EXPECT_EQ(far_end.stores.size(), 1u);
    ASSERT_EQ(far_end.texts.size(), 1u);
    EXPECT_TRUE(far_end.texts[0].first.starts_with("mem-project-")) << far_end.texts[0].first;
    // Request 0 is the list that came back empty; request 1 is the create call it led to. The body
    // is compared as text, so the order of its keys counts too.
    const auto created = server.requests().at(1);
    EXPECT_EQ(
        created.body,
        R"json({"name":"tallowin-memories","description":"tallowin daemon agent long-term memory (auto-provisioned, ADR-020)"})json");
}

TEST_F(DaemonMemoryOnTheService, AnUnreachableServiceKeepsTheMemoryHere) {
    // Set before the store is resolved, so the very first request already gets the 503 whose text
    // shows up in the status line.
    far_end.refuse = true;
    auto kept = memory(service());
    kept->resolve_store();
    EXPECT_EQ(kept->status_line(),
              "memory: can't reach your Meridel (HTTP error 503: down for maintenance), so it is kept only until "
              "tallowin closes");
    const auto saved = daemon::tools::save_memory(kept.get(), {"note", "the build needs ninja", {}});
    EXPECT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(kept->recent(4).at(0).body, "the build needs ninja") << "nothing is lost";
}

TEST(TorvaneKnowledgeService, CallsEndAtTheirLimitAndSayTheyTimedOut) {
    HttpServer server;
    server.enqueue(Response::json(200, "[]").with_header("x-slow", "1"));
    server.set_handler([](const RecordedRequest&) {
        Response slow = Response::json(200, "[]");
        // Five seconds is far beyond the 200 ms limit of the late call, yet well inside the 30 s
        // given to the other one.
        slow.head_delay = std::chrono::seconds(5);
        return slow;
    });
    auto client = torvane_sdk::TorvaneClient::create({.base_url = server.base_url(), .token = "pat"});
    ASSERT_TRUE(client);
    auto service = knowledge_service(*client);
    ASSERT_TRUE(service->list_stores(std::chrono::seconds(30))) << "a call within its limit";
    auto late = service->list_stores(std::chrono::milliseconds(200));
    ASSERT_FALSE(late);
    EXPECT_TRUE(daemon::timed_out(late.error())) << late.error().text();
    EXPECT_TRUE(late.error().message.starts_with("Network error: ")) << late.error().message;

    // This id fails to parse before a request is made, so the slow handler plays no part and the
    // error carries no timeout code.
    auto bad_id = service->list_documents("store-1", std::chrono::seconds(30));
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().message, "`store-1` is not a knowledge store id");
    EXPECT_FALSE(daemon::timed_out(bad_id.error()));
}

TEST(TorvaneKnowledgeService, NoTokenNoService) {
    // Neither an unset nor an empty token gets as far as building a client, so no address is
    // needed here.
    hub::TorvaneSettings settings;
    EXPECT_EQ(knowledge_service(settings), nullptr);
    settings.token = "";
    EXPECT_EQ(knowledge_service(settings), nullptr);
}

} // namespace
} // namespace tallowin::torvane
