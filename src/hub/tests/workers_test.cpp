#include "hub/workers.hpp"

#include "hub/tests/worker_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tallowin::hub;
using hub_test::HeldHub;
using hub_test::Repaints;
using hub_test::settle;
using testing_support::Response;

namespace {

constexpr const char* kMachines = "/gantrel/api/machines";

// Starts threads as the default does, and names each one it was asked for.
struct CountingStarter {
    std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
    ThreadStarter starter() const {
        return [names = names](std::string name, std::function<void()> body) {
            names->push_back(name);
            return detached_threads()(std::move(name), std::move(body));
        };
    }
};

const std::vector<Machine>* machines_in(const Polled<std::vector<Machine>>& polled) {
    const auto* reply = std::get_if<WorkerReply<std::vector<Machine>>>(&polled);
    return reply && *reply ? &**reply : nullptr;
}

std::string error_in(const auto& polled) {
    using Reply = std::variant_alternative_t<1, std::remove_cvref_t<decltype(polled)>>;
    const auto* reply = std::get_if<Reply>(&polled);
    return reply && !*reply ? reply->error() : std::string("(no error)");
}

} // namespace

TEST(HubWorkerSpawn, WithoutASessionTheStatusTextIsThereAtOnceAndNoThreadStarts) {
    Repaints repaints;
    auto client = hub_test::counted_client(repaints, "");
    client->set_status(SignedOut{});
    repaints.count->store(0);
    CountingStarter threads;
    auto reply = spawn_worker(*client, threads.starter());
    const auto first = reply.poll();
    EXPECT_EQ(error_in(first), status_text(*client));
    EXPECT_TRUE(error_in(first).starts_with("not signed in to the obrix hub")) << error_in(first);
    EXPECT_TRUE(std::holds_alternative<WorkerEnded>(reply.poll()));  // one message, then closed
    EXPECT_EQ(repaints.count->load(), 1);
    EXPECT_TRUE(threads.names->empty());
}

TEST(HubWorkerSpawn, OneReplyThenClosedAndTheThreadCarriesTheJobName) {
    HeldHub hub;
    hub.answer(kMachines, Response::json(200, R"([{"label":"web-1","status":"running"}])"));
    Repaints repaints;
    auto client = hub_test::counted_client(repaints, hub.url());
    CountingStarter threads;
    auto reply = spawn_worker(*client, threads.starter());
    const auto got = settle(reply);
    ASSERT_NE(machines_in(got), nullptr) << error_in(got);
    ASSERT_EQ(machines_in(got)->size(), 1u);
    EXPECT_EQ(machines_in(got)->front().label, "web-1");
    EXPECT_TRUE(std::holds_alternative<WorkerEnded>(settle(reply)));
    EXPECT_EQ(*threads.names, std::vector<std::string>{"hub-machines"});
    EXPECT_TRUE(repaints.reach(1));
}

TEST(HubWorkerSpawn, ARefreshDropsTheFirstReplyAndTheDroppedWorkerStillEndsQuietly) {
    HeldHub hub;
    hub.answer(kMachines, Response::json(200, R"([{"label":"old"}])"));
    hub.hold(kMachines);
    Repaints repaints;
    auto client = hub_test::counted_client(repaints, hub.url());
    std::optional<PendingReply<std::vector<Machine>>> shown;
    shown.emplace(spawn_worker(*client));
    ASSERT_TRUE(hub.arrived(kMachines));
    // The second refresh replaces the pending reply before the first answers.
    hub.answer(kMachines, Response::json(200, R"([{"label":"new"}])"));
    shown.reset();
    shown.emplace(spawn_worker(*client));
    hub.release(kMachines);
    const auto got = settle(*shown);
    ASSERT_NE(machines_in(got), nullptr) << error_in(got);
    EXPECT_EQ(machines_in(got)->front().label, "new");
    // Both workers asked for a frame, the dropped one too.
    EXPECT_TRUE(repaints.reach(2));
    EXPECT_EQ(hub.requests().size(), 2u);
}

TEST(HubWorkerSpawn, ARefusedThreadAndADyingWorkerEachSaySo) {
    Repaints repaints;
    auto client = hub_test::counted_client(repaints, "http://127.0.0.1:9");
    const ThreadStarter refusing = [](std::string, std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    auto refused = spawn_worker(*client, refusing);
    EXPECT_EQ(error_in(refused.poll()), "could not start hub-machines: Resource temporarily unavailable");
    EXPECT_TRUE(std::holds_alternative<WorkerEnded>(refused.poll()));
    EXPECT_EQ(repaints.count->load(), 1);

    auto dying = start_worker<int>(*client, "net", [](const ReplySender<int>&, const SharedSession&,
                                                      const RepaintRequest&) { throw std::runtime_error("boom"); });
    EXPECT_TRUE(std::holds_alternative<WorkerEnded>(settle(dying)));
    EXPECT_TRUE(repaints.reach(2));
    SteadyWaitClock clock;
    auto again = start_worker<int>(*client, "net", [](const ReplySender<int>&, const SharedSession&,
                                                      const RepaintRequest&) {});
    EXPECT_EQ(await_reply(again, clock, "machines.list", std::chrono::seconds(30)).error(),
              "machines.list: the hub worker stopped without answering");
}

TEST(HubWorkerSpawn, ASignOutDoesNotStopAConsoleWorkerAlreadyRunning) {
    HeldHub hub;
    const std::string path = "/gantrel/api/machines/m1/console";
    hub.answer(path, Response::json(200, R"({"output":"aGk=","cursor":2,"state":"ok"})"));
    hub.hold(path);
    Repaints repaints;
    auto client = hub_test::counted_client(repaints, hub.url());
    CountingStarter threads;
    auto reply = spawn_console_worker(*client, "m1", "ls\r", 0, 80, 24, threads.starter());
    ASSERT_TRUE(hub.arrived(path));
    client->clear_session();
    hub.release(path);
    const auto got = settle(reply);
    const auto* frame = std::get_if<WorkerReply<ConsoleFrame>>(&got);
    ASSERT_TRUE(frame && *frame) << error_in(got);
    EXPECT_EQ((*frame)->output, "hi");
    EXPECT_EQ((*frame)->cursor, 2);
    EXPECT_EQ(*threads.names, std::vector<std::string>{"hub-console"});
    EXPECT_EQ(hub.requests().at(0).header("authorization"), std::optional<std::string>("Bearer meridel-token"));
}
