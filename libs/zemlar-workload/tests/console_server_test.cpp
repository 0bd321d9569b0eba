/*
 * Boots a fresh machine for each test and sends requests through its serve call to check how they
 * are routed. A request with the console header becomes an exchange for the owner and a 403 for
 * anyone else, while a request without it goes to the guest's page handler. The outcome is read
 * from the poll result, from the host's export counts and from the console size the machine
 * remembers.
 */
#include "zemlar-workload/pool.hpp"

#include "answering_machine.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_http/wire.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using machine_http::Headers;
using machine_http::Request;

std::vector<uint8_t> served_bytes(std::string_view text) { return {text.begin(), text.end()}; }

class ConsoleServerTest : public testing::AnsweringMachineTest {
  protected:
    void SetUp() override {
        AnsweringMachineTest::SetUp();
        machine.emplace(boot());
    }
    // Refers to the live table, so a test that compares before and after has to copy it first.
    const ExportTable& stats() { return machine->host().machine->stats.reported; }

    std::optional<MachineInstance> machine;
};

TEST_F(ConsoleServerTest, AnOwnersConsoleRequestIsAnExchange) {
    // The console header is matched whatever its case or value, and it outranks the method and the
    // path: a DELETE of /anything is still an exchange.
    auto poll = machine->serve(Request{"DELETE", "/anything", {{"X-Obrixnet-Console", "whatever"}}, {}}, true);
    ASSERT_TRUE(poll.result) << poll.result.error().text();
    EXPECT_EQ(poll.result->status, 200);
    EXPECT_EQ(poll.result->headers, (Headers{{"content-type", "application/octet-stream"}, {"x-console-cursor", "0"}}));
    EXPECT_TRUE(poll.result->body.empty());
    EXPECT_GT(poll.fuel, 0u);
    EXPECT_EQ(stats().cell(ExportKind::Exchange).count, 1u);
    EXPECT_EQ(stats().cell(ExportKind::Handle).count, 0u);

    // The cursor answered is the one sent plus the bytes typed: 7 + 2 = 9 here, and 0 + 3 = 3 for
    // the request without a cursor.
    auto typed = machine->serve(
        Request{"POST", "/", {{"x-obrixnet-console", ""}, {"x-console-since", "7"}}, served_bytes("ab")}, true);
    ASSERT_TRUE(typed.result);
    EXPECT_EQ(typed.result->body, served_bytes("ab"));
    EXPECT_EQ(typed.result->headers.at(1), (machine_http::Header{"x-console-cursor", "9"}));
    // Without a cursor the exchange starts from 0.
    auto fresh = machine->serve(Request{"POST", "/", {{"x-obrixnet-console", ""}}, served_bytes("abc")}, true);
    ASSERT_TRUE(fresh.result);
    EXPECT_EQ(fresh.result->headers.at(1).second, "3");
}

TEST_F(ConsoleServerTest, UnreadableSizesKeepTheLastOne) {
    // The rows run in order on one machine, so each depends on those before it. The 80 x 50 set by
    // "+80" and "50" survives three rows with an unreadable width, whose readable height of 30 is
    // dropped as well. The last pair can be read but is not used, and gives 80 x 24 instead of the
    // last size.
    struct Case {
        const char* cols;
        const char* rows;
        ConsoleSize used;
    } cases[] = {{" 120 ", "40", {120, 40}}, {"+80", "50", {80, 50}},   {"-1", "30", {80, 50}},
                 {"12a", "30", {80, 50}},    {"70000", "30", {80, 50}}, {"1001", "1001", {80, 24}}};
    for (const auto& c : cases) {
        auto out = machine->serve(
            Request{
                "GET", "/", {{"x-obrixnet-console", "1"}, {"x-console-cols", c.cols}, {"x-console-rows", c.rows}}, {}},
            true);
        ASSERT_TRUE(out.result) << c.cols;
        EXPECT_EQ(machine->size, c.used) << c.cols << " x " << c.rows;
    }
}

TEST_F(ConsoleServerTest, AStrangerNeverReachesTheConsoleEvenOfADeadMachine) {
    const Request asked{"GET", "/", {{"x-obrixnet-console", "1"}}, {}};
    for (bool dead : {false, true}) {
        if (dead) {
            // This failing exchange is what leaves the machine dead for the second round.
            ASSERT_FALSE(machine->exchange(served_bytes("t"), 0, 0, 0).result);
        }
        const uint64_t calls = machine->calls;
        const ExportTable before = stats();
        auto out = machine->serve(asked, false);
        ASSERT_TRUE(out.result) << dead;
        EXPECT_EQ(out.result->status, 403);
        EXPECT_EQ(out.result->headers, (Headers{{"content-type", "text/plain; charset=utf-8"}}));
        EXPECT_EQ(out.result->body, served_bytes("the console is for the machine's owner\n"));
        // No time, no fuel, the same call count and an equal table together show that the refusal
        // was made without entering the guest.
        EXPECT_EQ(out.elapsed, 0ns);
        EXPECT_EQ(out.fuel, 0u);
        EXPECT_EQ(machine->calls, calls);
        EXPECT_EQ(stats(), before);
    }
    // The owner of a dead machine hears why rather than an answer.
    auto owner = machine->serve(asked, true);
    ASSERT_FALSE(owner.result);
    EXPECT_EQ(owner.result.error().text(), "guest trapped: machine is dead; reboot it");
}

TEST_F(ConsoleServerTest, EveryOtherRequestIsAPageRequestPassedOnUnchanged) {
    // A size header alone does not make a console request: it is passed on like the others, and
    // the size stays 80 x 24.
    const Request page{"PUT", "/p?q=1", {{"x-console-cols", "120"}, {"Accept", "*/*"}}, served_bytes("form")};
    for (bool owner : {true, false}) {
        auto out = machine->serve(page, owner);
        ASSERT_TRUE(out.result) << out.result.error().text();
        EXPECT_EQ(out.result->status, 306);
        EXPECT_EQ(out.result->headers, page.headers);
        EXPECT_EQ(out.result->body, page.body);
    }
    EXPECT_EQ(stats().cell(ExportKind::Handle).count, 2u);
    EXPECT_EQ(stats().cell(ExportKind::Exchange).count, 0u);
    EXPECT_EQ(machine->size, (ConsoleSize{80, 24}));
}

} // namespace
} // namespace zemlar_workload
