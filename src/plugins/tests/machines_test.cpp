/*
 * These tests drive the machines plug-in against a loopback hub and compare the text of its
 * `machines.list` answer, and they check the text helpers and the folder scan directly. A test
 * scripts replies on the fixture's hub, sets `local` if it needs saved machines, then calls
 * `list()`, which builds a fresh plug-in over the shared client. The plug-in waits through
 * `ScriptedClock`, so time limits are tested without sitting through them. Replies, holds and due
 * times have to be in place before `list()`, because the requests go out inside that call.
 */
#include "plugins/machines.hpp"

#include "hub/tests/worker_support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tallowin;
using hub_test::HeldHub;
using testing_support::Response;

namespace {

constexpr const char* kNet = "/api/net/contribution";
constexpr const char* kMachines = "/gantrel/api/machines";

// A clock the waits run on without waiting: each hub answer is held until
// the clock reaches the second it is due, and only then let go. Answers not
// scripted come in real time, unless the hub is frozen: then the clock runs
// straight to the end of the wait.
class ScriptedClock final : public hub::WaitClock {
public:
    explicit ScriptedClock(HeldHub& hub) : hub_(hub) {}
    // The path is held at once, so its reply cannot slip out before the clock reaches `at`. The
    // time counts from the clock's start, not from the beginning of a wait.
    void due(std::chrono::seconds at, std::string path) {
        hub_.hold(path);
        due_.emplace(at, std::move(path));
    }
    std::chrono::steady_clock::time_point now() const override { return start_ + elapsed_; }
    void pass(hub::ReplyWaiter& reply, std::chrono::steady_clock::duration left) override {
        // `left` is what remains of the current wait, so `target` is the moment it would run out.
        // An answer due exactly then still counts as in time.
        const auto target = elapsed_ + left;
        if (!due_.empty() && due_.begin()->first <= target) {
            // This has to be a copy: the erase on the next line destroys the map entry, and the
            // path is still needed to check and release it.
            auto [at, path] = *due_.begin();
            due_.erase(due_.begin());
            // The clock jumps to the due second, not to the end of the wait, so the time left over
            // shows in `elapsed()`.
            elapsed_ = at;
            EXPECT_TRUE(hub_.arrived(path)) << path;
            hub_.release(path);
            // The reply of what was let go comes in real time.
            (void)reply.wait_for(std::chrono::seconds(30));
            return;
        }
        // With nothing due in this wait, a reply that comes in real time ends it and leaves the
        // clock where it was. When frozen, the real wait is skipped, so a held path costs a test
        // no time.
        if (!frozen_ && reply.wait_for(std::chrono::seconds(30))) return;
        // Moving the clock to the end of the wait is what makes the caller see its time limit
        // pass. The cast drops fractions of a second; a 30 s wait from a whole second loses
        // nothing.
        elapsed_ = std::chrono::duration_cast<std::chrono::seconds>(target);
    }
    void freeze() { frozen_ = true; }
    [[nodiscard]] std::chrono::steady_clock::duration elapsed() const { return elapsed_; }

private:
    HeldHub& hub_;
    // Taken once, so `now()` moves only when `elapsed_` does, however long the test really takes.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration elapsed_{};
    // Sorted by due time, so `begin()` is the next answer whatever order a test scripted them in.
    // A multimap lets two paths be due in the same second.
    std::multimap<std::chrono::seconds, std::string> due_;
    bool frozen_ = false;
};

// The order of the members matters: the client needs `repaints` and the hub's address, and the
// clock keeps a reference to the hub. Being declared first, the hub is also destroyed last.
struct Fixture {
    HeldHub hub;
    hub_test::Repaints repaints;
    std::shared_ptr<hub::HubClient> client = hub_test::counted_client(repaints, hub.url());
    std::shared_ptr<ScriptedClock> clock = std::make_shared<ScriptedClock>(hub);
    std::vector<machines::SavedMachine> local;

    // The second callback captures `this`, so the plug-in must not outlive the fixture; it reads
    // `local` when it is asked, not when it is built. Passing false gives a plug-in whose client
    // source returns null.
    plugins::MachinesPlugin plugin(bool with_client = true) {
        return plugins::MachinesPlugin({[c = with_client ? client : nullptr] { return c; },
                                        [this] { return local; }, clock});
    }
    std::expected<std::string, std::string> list(const base::json::Value& args = base::json::Value::object()) {
        return plugin().call("machines.list", args, std::nullopt);
    }
};

// Untidy on purpose: a blank `since` must read as `?`, " box " must be trimmed, and a device with
// neither name nor id becomes `(unnamed)` with zero counts. The two 99s belong to fields the text
// leaves out, so a 99 in the output would mean the wrong field was read.
const char* const kContribution = R"({"windowDays":7,"since":"  ","totals":{"machines":2,"jobsRun":10,
"computeSeconds":30,"tokensGenerated":5,"tokensRead":6,"hostedRequests":3,"hostedErrors":1,"modelsHeld":2,
"inferenceJobs":99,"diskUsedBytes":99},"machines":[{"deviceId":"dev-1","name":" box ","jobsRun":4,
"computeSeconds":12,"hostedRequests":2,"modelsHeld":1},{"deviceId":" ","name":""}]})";

const char* const kHosted = R"([{"label":"web-1","status":"Running ","url":"https://web-1.example",
"device":{"name":"box","online":false},"requestsToday":5},{"label":" ","status":"","requestsToday":0,
"device":{"name":"box\u202E\n2","online":true}},{"label":"db","status":"stopped","requestsToday":-1,"url":"  "}])";

} // namespace

TEST(MachinesPlugin, FullRepliesMakeTheThreeSections) {
    Fixture f;
    f.hub.answer(kNet, Response::json(200, kContribution));
    f.hub.answer(kMachines, Response::json(200, kHosted));
    f.local = {{"alpha", 1'572'864}, {"box-2", 1'023}};
    // Unrelated arguments change nothing.
    base::json::Value args = base::json::Value::object();
    args.set("verbose", true);
    const auto text = f.list(args);
    ASSERT_TRUE(text) << text.error();
    // 1'572'864 bytes are 1.5 × 1'048'576, hence `1.5 MiB`, while 1'023 stays in bytes. `offline`
    // appears just for the device that says `online: false`.
    EXPECT_EQ(*text, "obrixnet — last 7 days (since ?)\n"
                     "  totals: 2 devices, 10 jobs, 30s compute, 5 tokens out / 6 in, 3 hosted requests (1 errors), "
                     "2 models held\n"
                     "  - [device] box — 4 jobs, 12s compute, 2 hosted requests, 1 models\n"
                     "  - [device] (unnamed) — 0 jobs, 0s compute, 0 hosted requests, 0 models\n"
                     "hosted machines\n"
                     "  - [machine] web-1 (running) on box, offline — 5 requests today — https://web-1.example\n"
                     "  - [machine] (unlabeled) (?) on box 2\n"
                     "  - [machine] db (stopped)\n"
                     "local machines — running in tallowin, on this computer only\n"
                     "  - [local] alpha — 1.5 MiB on disk\n"
                     "  - [local] box-2 — 1023 B on disk\n");
    const auto requests = f.hub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The two calls carry different tokens: the contribution path takes the hub's, the machines
    // path the Meridel's. Mixing them up would not show in the text, so the headers are checked.
    for (const auto& r : requests)
        EXPECT_EQ(r.header("authorization"), std::optional<std::string>(r.target == kNet ? "Bearer hub-token"
                                                                                         : "Bearer meridel-token"));
}

TEST(MachinesPlugin, EmptyAnswersAndA404SayWhatTheyMean) {
    Fixture f;
    f.hub.answer(kNet, Response::json(404, R"({"message":"no net here"})"));
    f.hub.answer(kMachines, Response::json(200, "[]"));
    auto text = f.list();
    ASSERT_TRUE(text) << text.error();
    // The 404 gets a sentence of its own, and the message in its body is not shown. An empty array
    // is a valid answer and reads as `nothing in play`.
    EXPECT_EQ(*text, "obrixnet devices: not on this hub yet\n"
                     "hosted machines: nothing in play\n"
                     "local machines: none on this computer\n");
    f.hub.answer(kNet, Response::json(200, R"({"windowDays":1,"since":"2026-12-12","totals":{}})"));
    f.hub.answer(kMachines, Response::json(500, "upstream down"));
    text = f.list();
    ASSERT_TRUE(text) << text.error();
    // An empty `totals` object is enough for a reply to count: its missing numbers read as 0 and
    // the missing `machines` list as no devices. The 500 spoils just its own section and shows
    // status and body.
    EXPECT_EQ(*text, "obrixnet — last 1 days (since 2026-12-12)\n"
                     "  totals: 0 devices, 0 jobs, 0s compute, 0 tokens out / 0 in, 0 hosted requests (0 errors), "
                     "0 models held\n"
                     "  devices: nothing in play\n"
                     "hosted machines: HTTP 500: upstream down\n"
                     "local machines: none on this computer\n");
}

// A reply without its own fields, or none where a list belongs, is not
// "nothing in play".
TEST(MachinesPlugin, RepliesWithoutTheirOwnFieldsAreRefused) {
    struct Case {
        const char* net;
        const char* machines;
        const char* says;
    };
    const Case cases[] = {
        {"{}", "null",
         "obrixnet devices: the service answered something tallowin does not understand for this call: it has no "
         "`totals`\nhosted machines: the service answered something tallowin does not understand for this call: it "
         "is empty\n"},
        {"null", R"([{"status":"ok"}])",
         "obrixnet devices: the service answered something tallowin does not understand for this call: it is "
         "empty\nhosted machines: the service answered something tallowin does not understand for this call: it "
         "has no `label`\n"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.hub.answer(kNet, Response::json(200, c.net));
        f.hub.answer(kMachines, Response::json(200, c.machines));
        const auto text = f.list();
        // The call itself succeeds even when both replies are refused; the refusals stand in the
        // text, and the local section still follows.
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, std::string(c.says) + "local machines: none on this computer\n") << c.net;
    }
}

TEST(MachinesPlugin, SignedOutStillAnswersWithTheStatusTwice) {
    Fixture f;
    f.client->clear_session();
    f.client->set_status(hub::SignedOut{});
    f.local = {{"alpha", 1024}};
    const auto text = f.list();
    ASSERT_TRUE(text) << text.error();
    // Asked from the client instead of written out, so the test fixes where the status appears and
    // not its wording.
    const std::string status = hub::status_text(*f.client);
    EXPECT_EQ(*text, "obrixnet devices: " + status + "\nhosted machines: " + status +
                         "\nlocal machines — running in tallowin, on this computer only\n"
                         "  - [local] alpha — 1 KiB on disk\n");
    // Without a session the plug-in must answer from the status alone and send nothing.
    EXPECT_TRUE(f.hub.requests().empty());
}

TEST(MachinesPlugin, EachWaitHasItsOwnThirtySeconds) {
    {  // The second wait begins when the first ends: 45 s from the start is in time.
        Fixture f;
        f.hub.answer(kNet, Response::json(200, R"({"windowDays":7,"since":"x","totals":{}})"));
        f.hub.answer(kMachines, Response::json(200, R"([{"label":"late","status":"ok"}])"));
        f.clock->due(std::chrono::seconds(29), kNet);
        // The first wait ends at 29 s, so the second runs until 59 s and 45 s falls inside it. One
        // limit of 30 s shared by both waits would have lost this answer.
        f.clock->due(std::chrono::seconds(45), kMachines);
        f.clock->freeze();
        const auto text = f.list();
        ASSERT_TRUE(text) << text.error();
        EXPECT_NE(text->find("obrixnet — last 7 days (since x)\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("  - [machine] late (ok)\n"), std::string::npos) << *text;
        EXPECT_EQ(f.clock->elapsed(), std::chrono::seconds(45));
    }
    {  // Nothing comes: both sections say so after 30 s each.
        Fixture f;
        // Held but never scripted as due, so each wait finds nothing to release and the frozen
        // clock runs 30 s on, twice: 60 s in all.
        f.hub.hold(kNet);
        f.hub.hold(kMachines);
        f.clock->freeze();
        const auto text = f.list();
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "obrixnet devices: machines.list: the hub did not answer within 30s\n"
                         "hosted machines: machines.list: the hub did not answer within 30s\n"
                         "local machines: none on this computer\n");
        EXPECT_EQ(f.clock->elapsed(), std::chrono::seconds(60));
    }
}

TEST(MachinesPlugin, RefusesOtherVerbsAndNeedsTheHubClient) {
    Fixture f;
    EXPECT_EQ(f.plugin().call("machines.nope", base::json::Value::object(), std::nullopt).error(),
              "machines: unknown tool `machines.nope`");
    EXPECT_TRUE(f.plugin().enabled());
    // A missing client switches the plug-in off, yet a direct call must still come back with an
    // error that says why.
    EXPECT_FALSE(f.plugin(false).enabled());
    EXPECT_EQ(f.plugin(false).call("machines.list", base::json::Value::object(), std::nullopt).error(),
              "machines: the obrix hub client is not running in this process");
    const auto verbs = f.plugin().verbs();
    ASSERT_EQ(verbs.size(), 1u);
    EXPECT_EQ(verbs[0].name, "machines.list");
    EXPECT_EQ(verbs[0].args_schema, "{}");
    EXPECT_FALSE(verbs[0].writes);
}

TEST(MachinesText, NamesAndDiskSizes) {
    EXPECT_EQ(machines::display_name("  web ", "id"), "web");
    // The blank here includes U+3000, the ideographic space, so trimming has to know more than
    // ASCII. The id, trimmed too, stands in for a blank name, and `(unnamed)` for a blank id.
    EXPECT_EQ(machines::display_name(" \u3000", " id "), "id");
    EXPECT_EQ(machines::display_name("", "  "), "(unnamed)");
    // The values sit on both sides of each change of unit. KiB are whole and rounded down
    // (1'048'575 / 1'024 is just under 1'024, so 1023), MiB have one decimal, and there is no
    // larger unit: 10 GiB stay 10240.0 MiB.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},           {1'023, "1023 B"},       {1'024, "1 KiB"},       {1'048'575, "1023 KiB"},
        {1'048'576, "1.0 MiB"}, {1'572'864, "1.5 MiB"}, {10'737'418'240, "10240.0 MiB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(machines::disk_size_text(bytes), text) << bytes;
}

TEST(MachinesPlugin, ReadsTheSavedMachinesOfItsFolder) {
    testing_support::TempDir dir("machines-plugin");
    // The temporary stream closes at the end of this statement, so the whole 1.5 MiB is in the
    // file before the folder is read.
    std::ofstream(dir.path() / "alpha.disk") << std::string(1'572'864, 'a');
    // A file whose name is not accepted as a machine name is left out without an error and without
    // hiding `alpha`.
    std::ofstream(dir.path() / "Bad Name.disk") << "x";
    const auto saved = machines::saved_machines(dir.path());
    // The error strings go into the hub sections as they are, which lets this test do without a
    // hub.
    EXPECT_EQ(machines::overview_text(std::unexpected("-"), std::unexpected("-"), saved),
              "obrixnet devices: -\nhosted machines: -\n"
              "local machines — running in tallowin, on this computer only\n"
              "  - [local] alpha — 1.5 MiB on disk\n");
    EXPECT_TRUE(machines::saved_machines(dir.path() / "missing").empty());
}
