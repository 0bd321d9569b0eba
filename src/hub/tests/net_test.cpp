/*
 * Runs the hub's network workers and its address helpers against a loopback server that answers
 * from a queue. A worker body gets a sender, a session and a repaint hook, and sends back either a
 * parsed value or a sentence saying what went wrong. Replies go out in the order they were queued,
 * so a test has to make its calls in that same order. The server records the requests, whose
 * target, headers and body are checked afterwards. The readiness probe is called directly and
 * returns a plain bool, and the base-URL test needs no server.
 */
#include "hub/net.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tallowin::hub;
using testing_support::HttpServer;
using testing_support::Response;
using namespace std::chrono_literals;

namespace {

// The suffix goes on both base URLs, so a test can add trailing slashes and check that they do not
// reach the request target. The two tokens differ so that the authorization header shows which one
// a call used.
SharedSession session_on(const HttpServer& server, std::string suffix = "") {
    auto s = std::make_shared<HubSession>();
    s->hub_url = server.base_url() + suffix;
    s->base_url = server.base_url() + suffix;
    s->meridel.slug = "acme";
    s->hub_token = "hub-token";
    s->token = "meridel-token";
    return s;
}

// Counts repaint requests. The hook holds its own reference to the counter, so it stays valid even
// if it outlives this struct, and the counter is atomic because worker threads raise it.
struct NetRepaints {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    RepaintRequest hook() const {
        return std::make_shared<const std::function<void()>>([c = count] { ++*c; });
    }
};

// Runs a worker body on a thread of its own, as the hub client does, and takes its one message.
template <class T, class Body>
WorkerReply<T> run_worker(Body body) {
    // Room for one message lets the worker send and finish before anyone receives, which joining
    // first relies on.
    auto channel = base::make_channel<WorkerReply<T>>(1);
    // The body is captured by reference, which holds because the thread is joined before this
    // function returns.
    std::thread worker([&, sender = ReplySender<T>(channel)] { body(sender); });
    worker.join();
    auto reply = channel->recv_for(30s);
    // A worker that sends nothing turns into an ordinary error reply, so the calling test fails
    // with a readable text instead of hanging.
    if (!reply) return std::unexpected(std::string("no message"));
    return std::move(*reply);
}

} // namespace

// A list that did not come is not an empty one.
TEST(HubWorkers, MachinesAndDevicesReadNullishBodiesAsNoLists) {
    HttpServer server;
    // Each body is queued twice because each round below makes two calls, one for machines and one
    // for devices.
    for (const char* body : {"", "  \n", "null", "[]\n"}) {
        server.enqueue(Response::json(200, body));
        server.enqueue(Response::json(200, body));
    }
    // Three trailing slashes on the base, yet the targets checked below start with a single one.
    const auto session = session_on(server, "///");
    NetRepaints repaints;
    for (int i = 0; i < 4; ++i) {
        auto machines = run_worker<std::vector<Machine>>(
            [&](auto sender) { fetch_machines(sender, session, repaints.hook()); });
        auto devices = run_worker<std::vector<EligibleDevice>>(
            [&](auto sender) { fetch_eligible_devices(sender, session, repaints.hook()); });
        // Round 3 gets "[]\n", the one body that is a real list, and must succeed with no entries.
        // The empty, blank and null bodies before it must fail.
        if (i == 3) {
            ASSERT_TRUE(machines) << machines.error();
            EXPECT_TRUE(machines->empty());
            ASSERT_TRUE(devices) << devices.error();
            EXPECT_TRUE(devices->empty());
            continue;
        }
        for (const auto* error : {&machines.error(), &devices.error()})
            EXPECT_EQ(*error, "the service answered something tallowin does not understand for this call: it is empty");
    }
    // Four rounds of two workers make 8 repaints: a failed call asks for one just as a successful
    // call does.
    EXPECT_EQ(repaints.count->load(), 8);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[0].target, "/gantrel/api/machines");
    EXPECT_EQ(requests[1].target, "/gantrel/api/devices/eligible");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), std::optional<std::string>("Bearer meridel-token"));
    EXPECT_EQ(requests[0].header("accept"), std::optional<std::string>("application/json"));
}

TEST(HubWorkers, FailuresArriveAsTheirSentence) {
    HttpServer server;
    // The four fetches below take these in order: a list with text after it, an object, an HTML
    // page, and a list whose second element has a null label.
    server.enqueue(Response::json(200, "[]x"));
    server.enqueue(Response::json(200, R"({"label":"x"})"));
    server.enqueue(Response::text(200, "<html></html>", "text/html"));
    server.enqueue(Response::json(200, R"([{"label":"a"},{"label":null}])"));
    const auto session = session_on(server);
    NetRepaints repaints;
    auto fetch = [&] {
        return run_worker<std::vector<Machine>>([&](auto sender) { fetch_machines(sender, session, repaints.hook()); });
    };
    const auto trailing = fetch();
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().find("does not understand for this call") != std::string::npos) << trailing.error();
    // "[]x" begins with a valid empty list, but the text after it spoils the whole body, so it
    // must not pass for no machines.
    EXPECT_TRUE(trailing.error().ends_with(": it is not JSON")) << trailing.error();
    const auto object = fetch();
    ASSERT_FALSE(object);
    EXPECT_TRUE(object.error().ends_with(": it is an object where a list belongs")) << object.error();
    // A page in place of JSON gets a sentence of its own even with status 200, because it points
    // to a surface that is not there rather than to a malformed answer.
    EXPECT_EQ(fetch().error(),
              "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel");
    EXPECT_TRUE(fetch().error().find("does not understand for this call") != std::string::npos); // one bad element fails the list
}

TEST(HubWorkers, CreationPostsItsBodyAndNeedsAMachineBack) {
    HttpServer server;
    server.enqueue(Response::json(201, R"({"label":"box","status":"starting"})"));
    // A blank body with a success status: the server accepted the request but returned no machine.
    server.enqueue(Response::json(200, " "));
    const auto session = session_on(server, "/");
    NetRepaints repaints;
    auto create = [&] {
        return run_worker<Machine>(
            [&](auto sender) { create_machine(sender, "box", "d1", session, repaints.hook()); });
    };
    const auto made = create();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->status, "starting");
    const auto blank = create();
    ASSERT_FALSE(blank);
    EXPECT_TRUE(blank.error().find("does not understand for this call") != std::string::npos) << blank.error();
    // Reading a list changes nothing, so its error stops at "it is empty". A creation may have
    // taken effect even when its answer is unusable, so the sentence also warns against simply
    // trying again.
    EXPECT_TRUE(blank.error().ends_with(": it is empty — the server may still have done it; check before trying again"))
        << blank.error();

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/gantrel/api/machines");
    // The body is compared as text, so key order counts: deviceId comes first although
    // create_machine takes the label first.
    EXPECT_EQ(request.body, R"({"deviceId":"d1","label":"box"})");
    EXPECT_EQ(request.header("content-type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(request.header("authorization"), std::optional<std::string>("Bearer meridel-token"));
}

TEST(HubWorkers, ContributionComesFromTheHubWithTheHubToken) {
    HttpServer server;
    server.enqueue(Response::json(200, ""));
    // The totals are an empty object and the machine has just two fields, so this also shows that
    // missing figures do not fail the reply.
    server.enqueue(Response::json(200, R"({"windowDays":7,"totals":{},"machines":[{"deviceId":"d","jobsRun":3}]})"));
    server.enqueue(Response::json(404, R"({"message":"no route"})"));
    const auto session = session_on(server, "//");
    NetRepaints repaints;
    auto fetch = [&] {
        return run_worker<Contribution>(
            [&](auto sender) { fetch_net_contribution(sender, session, repaints.hook()); });
    };
    EXPECT_EQ(fetch().error(), "the service answered something tallowin does not understand for this call: it is empty");
    const auto share = fetch();
    ASSERT_TRUE(share) << share.error();
    EXPECT_EQ(share->window_days, 7);
    EXPECT_EQ(share->machines.at(0).jobs_run, 3);
    const auto missing = fetch();
    ASSERT_FALSE(missing);
    // For a failed status the message from the JSON body follows the code.
    EXPECT_EQ(missing.error(), "HTTP 404: no route");
    EXPECT_EQ(server.requests().at(0).target, "/api/net/contribution");
    // This call goes to the hub itself, so it carries the hub token, where the machine calls carry
    // the Meridel token.
    EXPECT_EQ(server.requests().at(0).header("authorization"), std::optional<std::string>("Bearer hub-token"));
}

TEST(HubWorkers, AWorkerWhoseReceiverIsGoneStillRepaints) {
    HttpServer server;
    server.enqueue(Response::json(200, "[]"));
    NetRepaints repaints;
    {
        auto channel = base::make_channel<WorkerReply<std::vector<Machine>>>(1);
        ReplySender<std::vector<Machine>> sender = channel;
        // Drops the test's handle before the worker starts, so nobody is left to receive the
        // reply.
        channel.reset();
        std::thread worker([&] { fetch_machines(sender, session_on(server), repaints.hook()); });
        worker.join();
    }
    // The worker still sends its request and asks for one repaint, whether or not its reply can be
    // delivered.
    EXPECT_EQ(repaints.count->load(), 1);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HubReadiness, OnlyAnUpStatusCounts) {
    struct Case {
        Response response;
        bool ready;
    };
    // Letter case does not matter, but the whole word must match: "Up" counts and "upp" does not.
    // Extra fields are ignored. A 503 is not ready even when its body says UP, and a missing
    // status, an empty body or an HTML page is not ready either.
    const Case cases[] = {
        {Response::json(200, R"({"status":"UP"})"), true},
        {Response::json(200, R"({"status":"Up","components":{}})"), true},
        {Response::json(200, R"({"status":"up"})"), true},
        {Response::json(200, R"({"status":"upp"})"), false},
        {Response::json(200, R"({"status":"ready"})"), false},
        {Response::json(200, R"({"status":""})"), false},
        {Response::json(200, R"({})"), false},
        {Response::json(200, "null"), false},
        {Response::json(200, ""), false},
        {Response::json(503, R"({"status":"UP"})"), false},
        {Response::text(200, "<html>UP</html>", "text/html"), false},
    };
    for (const auto& c : cases) {
        // A new server for each case keeps the check for exactly one request tied to that case.
        HttpServer server;
        server.enqueue(c.response);
        EXPECT_EQ(probe_readiness(server.base_url() + "//", "kilnor"), c.ready) << c.response.status;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/kilnor/actuator/health/readiness");
        // The probe is given only a base and a name, and it must send no credentials.
        EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    }
}

TEST(HubReadiness, NoServerIsNotReady) {
    std::string base;
    {
        // The server lives only inside this block, so its address was real but nothing answers
        // there when the probe runs.
        HttpServer gone;
        base = gone.base_url();
    }
    EXPECT_FALSE(probe_readiness(base, "kilnor"));
}

TEST(SurfaceBaseUrl, RoutedOrAPathUnderTheMeridel) {
    HubSession session;
    session.base_url = "https://m.example";
    session.meridel.slug = "acme";
    // Without a client there is no catalog to consult, so the path is appended to the session's
    // base. "/kilnor" with its slash still gives a single slash in the result.
    EXPECT_EQ(surface_base_url(nullptr, session, "/kilnor"), "https://m.example/kilnor");

    auto client = HubClient::create({}, nullptr);
    SurfaceCatalog catalog;
    catalog.meridel_slug = "acme";
    catalog.origin = "https://m.example";
    // The catalog puts this app at a path unlike its name, so the next check can tell a routed
    // address from a built one: "/forge", without the trailing slash, and not "/kilnor".
    catalog.apps["kilnor"] = CatalogApp{"kilnor", "Kilnor", "https://m.example/forge/", "", "", true};
    client->set_catalog(catalog);
    EXPECT_EQ(surface_base_url(client.get(), session, "kilnor"), "https://m.example/forge");
    // Not mounted: still an address to try.
    EXPECT_EQ(surface_base_url(client.get(), session, "parlen"), "https://m.example/parlen");
}
