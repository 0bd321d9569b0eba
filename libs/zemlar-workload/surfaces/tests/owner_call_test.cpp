// Requests to the owner's apps against a scripted carrier: the checks in
// their order, the places on the way, the turn's cap, the deadlines and
// what an app's answer or failure becomes.
#include "zemlar-workload/surfaces/owner_call.hpp"
#include "zemlar-workload/surfaces/tasks.hpp"

#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// Offers "notes" with two scopes and answers each call with what it was given.
struct ScriptedOwnerCarrier final : SurfaceCarrier {
    // Matches the app and scopes that `owner_call_grant` allows by default, so a test narrows or
    // renames only the side it is about.
    std::vector<OwnerAppEntry> apps = {{.surface = "notes", .scopes = {"notes.read", "notes.write"}}};
    std::optional<CallAnswer> answer; // none: the app stays silent
    // Both `call` and `open` add to this before they spawn anything, so a request is listed even
    // when its app never answers.
    std::vector<SurfaceRequest> asked;
    std::vector<OwnerAppEntry> catalog(const Grant&) override { return apps; }
    Pending<CallAnswer> call(SurfaceRequest request) override {
        asked.push_back(request);
        // The answer is copied into the task, so a test may set `carrier->answer` again without
        // touching calls already sent. With no answer the task must stay in its loop: leaving it
        // without completing would be an unanswered request, which `await_answer` turns into a
        // failure, not a deadline that passed.
        return Pending<CallAnswer>::spawn([answer = answer](Completer<CallAnswer>& done) {
            if (answer) done.complete(*answer);
            while (!answer && !done.stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    // The task returns without completing, so no stream ever opens through this carrier. The
    // stream tests feed `pump_stream` from a `HeldOwnerSource` instead.
    Pending<OpenAnswer> open(SurfaceRequest request) override {
        asked.push_back(std::move(request));
        return Pending<OpenAnswer>::spawn([](Completer<OpenAnswer>&) {});
    }
};

// The single rung has an empty budget. Tests that need a limit or no rung at all edit `rungs`
// before signing in, since the grant is const once `sign_in` has stored it.
Grant owner_call_grant(std::vector<std::string> scopes = {"notes.read", "notes.write"}) {
    Grant g{.label = "box", .owner_id = "u-1", .owner = {.name = "ann@m", .kind = "person"}, .is_signed = true};
    g.rungs.push_back(Rung{.name = "owner", .budget = {}});
    g.owner_apps = {{.surface = "notes", .scopes = std::move(scopes)}};
    return g;
}

class OwnerCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        // The link is built on the same grant state that `sign_in` writes, so each later `sign_in`
        // shows through `run.link` without building it anew.
        run.grants = std::make_shared<SurfacesGrantState>();
        run.link = std::make_shared<OwnerLink>(run.grants);
        sign_in(owner_call_grant(), carrier);
    }
    // Replaces grant and carrier together but hands over the same meter, so usage keeps adding up
    // across sign-ins within a test. A null carrier means not signed in.
    void sign_in(Grant grant, std::shared_ptr<OwnerAppCarrier> with) {
        run.grants->set({.grant = {.grant = std::make_shared<const Grant>(std::move(grant)), .meter = meter},
                         .carrier = std::move(with),
                         .apps = {}});
    }
    // Makes the run a program that was built for one method under one scope. While `run.owner` is
    // empty the caller is the kernel, which is how each test starts.
    void as_program(std::string scope = "notes.read") {
        run.owner = SurfacesRun::OwnerContext{};
        run.owner->program = "writer";
        run.owner->calls = {{.surface = "notes", .scope = std::move(scope), .method = "/pkg.S/M"}};
    }
    // The `OwnerCall` returned holds a place on the way until it is dropped. A test that only
    // compares text therefore gives the place back at the end of the statement, and one that wants
    // the place taken must keep the result.
    std::expected<OwnerCall, obrixnet::Refusal> prepare(std::string surface = "notes", std::string method = "/pkg.S/M",
                                                        size_t body = 3) {
        return surfaces::prepare_owner_call(run, {.surface = std::move(surface),
                                                  .method = std::move(method),
                                                  .body = std::vector<uint8_t>(body, 'b'),
                                                  .deadline = std::chrono::steady_clock::now() + 10s,
                                                  .streaming = false});
    }
    static std::string text(const std::expected<OwnerCall, obrixnet::Refusal>& r) {
        return r ? "prepared" : r.error().text();
    }
    // Looks the usage up under the grant signed in now. A grant without an "owner" rung gives an
    // empty record, so its counts cannot be told from a rung that was never used.
    RungUse owner_use() {
        for (auto& u : Grant::usage_record(*meter, *run.grants->snapshot().grant.grant))
            if (u.name == "owner") return u;
        return {};
    }

    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<ScriptedOwnerCarrier> carrier = std::make_shared<ScriptedOwnerCarrier>();
    SurfacesRun run;
};

TEST_F(OwnerCalls, WithoutACarrierNothingIsCatalogedAndEveryRequestIsRefusedWithItsBytesGivenBack) {
    sign_in(owner_call_grant(), nullptr);
    // Without a carrier the snapshot still hands out one that can be called: its catalog is empty
    // and both kinds of request fail with `owner_none`. That is why `view.carrier` is used here
    // with no null check.
    const auto view = run.link->snapshot();
    EXPECT_FALSE(view.signed_in);
    EXPECT_TRUE(view.carrier->catalog(owner_call_grant()).empty());
    const AppFailure none{.code = "owner_none", .message = "this machine is not signed in to anyone's apps"};
    const auto soon = std::chrono::steady_clock::now() + 30s;
    auto called = view.carrier->call({});
    EXPECT_EQ(surfaces::await_answer(called, soon), CallAnswer(std::unexpected(none)));
    auto opening = view.carrier->open({});
    auto opened = surfaces::await_answer(opening, soon);
    // Two layers are checked: the outer optional says an answer came before `soon`, the inner one
    // that this answer is a failure. Reading `error()` below needs both.
    ASSERT_TRUE(opened && !*opened);
    EXPECT_EQ(opened->error(), none);

    EXPECT_EQ(text(prepare()), "owner_none: this machine is not signed in to anyone's apps");
    // The refused request stays counted as a call, while the 3 bytes of its body are not left on
    // the meter.
    EXPECT_EQ(owner_use().calls_this_minute, 1u);
    EXPECT_EQ(owner_use().units_this_minute, 0u);
    EXPECT_EQ(run.link->machine_in_flight(), 0u);
}

TEST_F(OwnerCalls, TheChecksRefuseInTheirOrder) {
    struct Case {
        std::string surface, method;
        size_t body;
        std::string want;
    };
    // Rows that break one rule show its wording, and the row with both `Notes` and `x` shows the
    // order, as the app's name is reported before the method. `notes-2` is a well-formed name that
    // the grant lacks, so it is denied, not invalid. The two large bodies sit on either side of
    // the limit: 1,048,576 bytes pass and one more is refused.
    const std::vector<Case> cases = {
        {"notes", "/pkg.S/M", 3, "prepared"},
        {"notes-2", "/pkg.S/M", 3, "owner_denied: this machine has not been allowed to act as you in notes-2"},
        {"Notes", "/pkg.S/M", 3, "owner_invalid: `Notes` is not the name of an app"},
        {"-a", "/pkg.S/M", 3, "owner_invalid: `-a` is not the name of an app"},
        {"a_b", "/pkg.S/M", 3, "owner_invalid: `a_b` is not the name of an app"},
        {"", "/pkg.S/M", 3, "owner_invalid: `` is not the name of an app"},
        {std::string(33, 'a'), "/pkg.S/M", 3,
         "owner_invalid: `" + std::string(33, 'a') + "` is not the name of an app"},
        {"Notes", "x", 3, "owner_invalid: `Notes` is not the name of an app"},
        {"notes", "x", 3, "owner_invalid: `x` is not a method; write it as /package.Service/Method"},
        {"notes", "/pkg.S/M", 1'048'576, "prepared"},
        {"notes", "/pkg.S/M", 1'048'577,
         "owner_too_large: a request to an app may be at most 1 MB, and this one is larger"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(prepare(c.surface, c.method, c.body)), c.want) << c.surface << " " << c.method;
    EXPECT_EQ(run.link->machine_in_flight(), 0u) << "every prepared call gave its place back when dropped";
}

TEST_F(OwnerCalls, AProgramCallsOnlyWhatItWasBuiltToCallUnderItsOwnScope) {
    as_program();
    auto ok = prepare();
    ASSERT_TRUE(ok) << ok.error().text();
    // The grant allows reading and writing, yet the call carries only the scope the program
    // declared for this method.
    EXPECT_EQ(ok->scopes, std::vector<std::string>{"notes.read"});
    EXPECT_EQ(ok->request.caller, "writer");
    // Methods are compared exactly, so one trailing space is enough to miss the declared
    // `/pkg.S/M`. The refusal names just the last part of the method, without that space.
    EXPECT_EQ(text(prepare("notes", "/pkg.S/M ")), "owner_denied: this program was not built to call M in notes");
    EXPECT_EQ(text(prepare("notes", "/pkg.S/N")), "owner_denied: this program was not built to call N in notes");
    // The program still declares `notes.read` but the grant no longer has it, so the refusal now
    // speaks of the machine's permission and not of how the program was built.
    sign_in(owner_call_grant({"notes.write"}), carrier);
    EXPECT_EQ(text(prepare()), "owner_denied: this machine has not been allowed to do that in notes");

    // With no program in charge there is no declared scope to narrow to: the call carries every
    // scope the grant gives for the app, here the one that is left.
    run.owner.reset();
    auto kernel = prepare();
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->scopes, std::vector<std::string>{"notes.write"});
    EXPECT_EQ(kernel->request.caller, "kernel");
}

TEST_F(OwnerCalls, AGrantWithoutTheOwnerRungLetsNothingOutAndCountsNoTurn) {
    Grant g = owner_call_grant();
    g.rungs.clear();
    sign_in(std::move(g), carrier);
    EXPECT_EQ(text(prepare()), "owner_none: this machine may not act as its owner in their apps");
    // The missing rung is found before the turn's counter moves, unlike a refusal for want of a
    // place, which uses up one of the turn's calls.
    EXPECT_EQ(run.turn_calls->load(), 0u);
}

TEST_F(OwnerCalls, PlacesOnTheWayAreCappedPerProgramForAllProgramsAndForTheMachine) {
    // A new counter stands for a new program: its own count starts at zero, while the link's
    // counts for all programs and for the machine carry on.
    auto other_program = [&] { run.in_flight = std::make_shared<std::atomic<uint64_t>>(0); };
    as_program();
    // Keeping the calls here is what keeps their places taken; each `pop_back` gives one back.
    std::vector<OwnerCall> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(*prepare());
    EXPECT_EQ(text(prepare()), "owner_call_cap: this program already has 4 calls to your apps on the way; let a "
                               "stream go or wait for one to finish");
    // One of four is dropped, so the machine has 3 on the way and the same program can prepare
    // again at once.
    held.pop_back();
    EXPECT_EQ(run.link->machine_in_flight(), 3u);
    held.push_back(*prepare());
    held.pop_back();
    held.pop_back(); // first program: 2 on the way
    other_program();
    for (int i = 0; i < 4; ++i)
        held.push_back(*prepare()); // second program: 4
    other_program();
    // This third program has none of its own on the way, so the cap of 4 is not what stops it: 2
    // from the first and 4 from the second make the 6 that programs may hold together.
    EXPECT_EQ(text(prepare()), "owner_call_cap: the programs on this machine already have 6 calls to your apps on "
                               "the way, and the rest are kept for your own commands; wait for one to finish");
    // The kernel may take the two places that programs cannot, which brings the machine to 8. The
    // next call is refused by the machine's cap, and the programs' count stays at 6 because the
    // kernel's calls are not part of it.
    run.owner.reset();
    held.push_back(*prepare());
    held.push_back(*prepare());
    EXPECT_EQ(text(prepare()),
              "owner_call_cap: this machine already has 8 calls to your apps on the way; wait for one to finish");
    EXPECT_EQ(run.link->programs_in_flight(), 6u);

    // A slot released by hand is not given back a second time when dropped.
    held.back().slot->release();
    held.back().slot->release();
    EXPECT_EQ(run.link->machine_in_flight(), 7u);
    held.pop_back();
    EXPECT_EQ(run.link->machine_in_flight(), 7u);
}

TEST_F(OwnerCalls, ATurnLetsOut64RequestsCountingCapRefusalsButNotSizeRefusals) {
    std::vector<OwnerCall> held;
    // These take all 8 places of the machine, and 8 of the turn's 64.
    for (int i = 0; i < 8; ++i)
        held.push_back(*prepare());
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(prepare()); // the slots refuse; the turn counts them
    // The places must be free again here, so that the next refusals come from the size of the body
    // and not from a lack of places.
    held.clear();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(prepare("notes", "/pkg.S/M", 1'048'577));
    // Starts at 18 because 8 prepared calls and 10 refused for want of a place are already
    // counted; the 5 oversized ones are not. The pass with `i` at 63 prepares the 64th, and the
    // request after the loop is the 65th.
    for (int i = 18; i < 64; ++i)
        ASSERT_TRUE(prepare()) << i;
    EXPECT_EQ(text(prepare()),
              "owner_call_cap: at most 64 calls to your apps go out in one turn; try the rest in your next turn");
}

TEST_F(OwnerCalls, ANinthStreamWaitsUntilOneIsLetGoEvenAnEndedOne) {
    auto open = [&] {
        return text(surfaces::prepare_owner_call(run, {.surface = "notes",
                                                       .method = "/pkg.S/M",
                                                       .body = {},
                                                       .deadline = std::chrono::steady_clock::now() + 10s,
                                                       .streaming = true}));
    };
    // Filling the table directly stands in for eight opened streams, as the check looks at the
    // entries the run holds and not at the places on the way.
    for (uint32_t h = 1; h <= 8; ++h)
        run.streams.entries.emplace(h, SurfaceStreamEntry{});
    // A finished stream keeps its entry, so it still counts among the 8. Only removing the entry
    // below makes room for another.
    run.streams.entries.at(1).state->status = SurfaceStream::Status::Finished;
    EXPECT_EQ(open(), "owner_call_cap: this already holds 8 answers streaming from your apps; let one go first");
    EXPECT_EQ(text(prepare()), "prepared") << "a unary call is not a stream";
    run.streams.remove(1);
    EXPECT_EQ(open(), "prepared");
}

TEST(OwnerCallDeadlines, TheExportKeepsAFifthOfItsTimeAtMost250Ms) {
    // One instant is used for every deadline and every question, so the differences below are
    // exact and do not depend on how fast the test runs.
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        // None means there is no export deadline to keep to, and a `timeout_ms` of 0 means the
        // caller asked for no limit of its own.
        std::optional<std::chrono::milliseconds> export_left;
        uint32_t timeout_ms;
        std::chrono::milliseconds want;
    };
    // The part held back is a fifth of the time left, up to 250 ms. From 1 s it is 200 ms, leaving
    // 800 ms; from 2 s a fifth would be 400 ms, so 250 ms is held back and 1750 ms remain. A
    // shorter timeout wins (500 ms of 10 s), a longer one cannot stretch the time (5 s asked, 800
    // ms given), and with neither limit a call gets 60 s.
    const Case cases[] = {
        {std::nullopt, 0, 60s}, {1s, 0, 800ms},    {2s, 0, 1750ms},    {10s, 0, 9750ms},
        {100ms, 0, 80ms},       {10s, 500, 500ms}, {1s, 5'000, 800ms},
    };
    for (const auto& c : cases) {
        std::optional<MonotonicInstant> export_deadline;
        if (c.export_left) export_deadline = now + *c.export_left;
        auto d = surfaces::call_deadline(surfaces::time_left(export_deadline, now), c.timeout_ms, now);
        ASSERT_TRUE(d);
        EXPECT_EQ(*d - now, c.want) << c.timeout_ms;
    }
    EXPECT_EQ(surfaces::call_deadline(surfaces::time_left(now, now), 0, now).error().text(),
              "owner_timeout: there was no time left in this call to ask the app");

    // Only the first wait is bound by the export: of its 1 s, 800 ms may be spent waiting. The
    // stream itself may outlive the export and runs for the 5 s that were asked for.
    auto s = surfaces::stream_deadline(surfaces::time_left(now + 1s, now), 5'000, now);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first_wait, 800ms);
    EXPECT_EQ(s->deadline - now, 5s);
    // A stream's life is cut to 600 s however much is asked for. Without an export deadline its
    // first wait is 3 s.
    EXPECT_EQ(surfaces::stream_deadline(std::nullopt, 900'000, now)->deadline - now, 600s);
    EXPECT_EQ(surfaces::stream_deadline(std::nullopt, 0, now)->first_wait, 3s);
    EXPECT_EQ(surfaces::stream_deadline(surfaces::time_left(now + 100ms, now), 0, now)->first_wait, 80ms);
    EXPECT_FALSE(surfaces::stream_deadline(surfaces::time_left(now, now), 0, now));
}

TEST(OwnerAppFailures, OnlyKnownOwnerCodesAreKeptAndTheMessageIsCleaned) {
    const std::string printable(300, 'x');
    // Alternates a letter with a control character, 1000 bytes in all. The expected 300 letters
    // show that controls are removed before the text is cut: cutting to 300 bytes first would
    // leave only 150.
    std::string long_message;
    for (int i = 0; i < 500; ++i)
        long_message += "x\x01";
    struct Case {
        AppFailure failure;
        std::string want;
    };
    // A code is kept only if it is a known owner code, so another family's code, an unknown
    // `owner_x` and a bare `owner` all become `owner_failed`. In the last row the two bytes after
    // the space encode U+0085, a control character, and go together with the escape byte, while
    // the accented letter stays whole and the blanks at both ends are trimmed.
    const std::vector<Case> cases = {
        {{"owner_not_found", "no such note"}, "owner_not_found: no such note"},
        {{"kv_quota_exceeded", "full"}, "owner_failed: full"},
        {{"owner_x", "odd"}, "owner_failed: odd"},
        {{"owner", "short"}, "owner_failed: short"},
        {{"owner_none", " \t\x02 \n"}, "owner_none: the app failed without saying why"},
        {{"owner_conflict", long_message}, "owner_conflict: " + printable},
        {{"owner_unready", "  caf\xc3\xa9 \xc2\x85\x1b[1m  "}, "owner_unready: caf\xc3\xa9 [1m"},
    };
    for (const auto& c : cases) {
        const auto r = surfaces::refusal_from_app_failure(c.failure);
        EXPECT_EQ(r.text(), c.want) << c.failure.code;
        // The kind has to follow from the code that was kept, not from the one the app sent.
        EXPECT_EQ(r.kind, obrixnet::refusal::kind_of_code(r.code));
    }
    EXPECT_EQ(surfaces::refusal_from_app_failure({"kv_quota_exceeded", "x"}).kind, obrixnet::RefusalKind::Trapped);
}

TEST_F(OwnerCalls, AnAnswerIsCappedAt4MiBAndChargedEitherWay) {
    // The largest answer let through, then one byte more. Both are charged in full, because the
    // bytes have arrived by the time the size is judged.
    for (size_t size : {size_t(4'194'304), size_t(4'194'305)}) {
        carrier->answer = std::vector<uint8_t>(size, 'a');
        auto call = prepare("notes", "/pkg.S/M", 10);
        ASSERT_TRUE(call);
        // Read after `prepare`, so whatever preparing the request put on the meter is left out and
        // the difference is the answer alone.
        const uint64_t before = owner_use().units_this_minute;
        auto pending = call->carrier->call(call->request);
        auto r = surfaces::finish_owner_call(*call, surfaces::await_answer(pending, call->request.deadline));
        EXPECT_EQ(owner_use().units_this_minute - before, size);
        // `call` is still alive here, so it is `finish_owner_call` that gave the place back and
        // not the end of the call's scope.
        EXPECT_EQ(run.link->machine_in_flight(), 0u);
        if (size == 4'194'304)
            EXPECT_EQ(r ? r->size() : 0, size);
        else
            EXPECT_EQ(r.error().text(),
                      "owner_too_large: notes's answer was larger than 4 MB, the most one answer may be");
    }
    auto late = prepare("notes", "/pkg.S/M", 10);
    ASSERT_TRUE(late);
    // No answer is what `await_answer` gives when the deadline comes first. This call is never
    // handed to the carrier, which is why only 2 requests were asked in the end.
    EXPECT_EQ(surfaces::finish_owner_call(*late, std::nullopt).error().text(),
              "owner_timeout: notes did not answer in time");
    EXPECT_EQ(carrier->asked.size(), 2u);
    EXPECT_EQ(carrier->asked[0].caller, "kernel");
}

// Hands out its messages in order, then answers nothing more.
struct HeldOwnerSource final : AnswerSource {
    std::vector<std::vector<uint8_t>> messages;
    size_t at = 0;
    // Keeping the callback, not dropping it, leaves the last question open, so the stream is
    // silent but has not ended.
    std::function<void(StreamAnswer)> held;
    // While messages remain, `done` runs before `next` returns, so the pump gets its answer in the
    // middle of its own question.
    void next(std::function<void(StreamAnswer)> done) override {
        if (at < messages.size())
            done(std::optional<std::vector<uint8_t>>(messages[at++]));
        else
            held = std::move(done);
    }
};

// Runs the real pump over a scripted source. `start` puts a stream into the run's table without
// `prepare_owner_call`, so no request is counted or charged and what the meter shows comes from
// the messages alone.
class OwnerStreams : public OwnerCalls {
  protected:
    // Opens notes.read on a stream fed by `messages`, living `life`.
    uint32_t start(std::vector<std::vector<uint8_t>> messages, std::chrono::milliseconds life = 600s) {
        auto source = std::make_unique<HeldOwnerSource>();
        source->messages = std::move(messages);
        SurfaceStreamEntry entry;
        entry.surface = "notes";
        entry.scope = "notes.read";
        entry.carrier = carrier;
        // The pump and the table's entry share one `SurfaceStream`: the pump fills it and
        // `stream_next` reads it. The slot is taken for the machine with no program's counter, so
        // `machine_in_flight` tells whether the pump has let it go.
        surfaces::StreamPumpStart pumped{.source = std::move(source),
                                         .stream = entry.state,
                                         .check = {},
                                         .checked = {},
                                         .slot = OwnerLink::take_slot(run.link, nullptr).value(),
                                         .deadline = std::chrono::steady_clock::now() + life};
        pumped.checked.surface = entry.surface;
        pumped.checked.scope = entry.scope;
        pumped.checked.carrier = carrier;
        // Shares the live grant state and not a copy, so a `sign_in` after the start is what the
        // pump checks its answers against.
        pumped.check.grants = run.grants;
        auto handles = surfaces::pump_stream(std::move(pumped));
        // The pump is already running at this point and may queue messages before the entry is in
        // the table. Both handles go into the entry first, since it is moved into the table after
        // that.
        entry.wake = std::move(handles.wake);
        entry.cancel = std::move(handles.cancel);
        run.streams.entries.emplace(++handle, std::move(entry));
        return handle;
    }
    // What `next` hands out until the stream fails: each message's size, then the refusal.
    std::vector<std::string> drain(uint32_t h) {
        std::vector<std::string> got;
        EXPECT_TRUE(testing_support::eventually([&] {
            // Asks again until a refusal comes; items that are not messages are passed over
            // without a record. It therefore suits only streams that end in a refusal.
            auto item = surfaces::stream_next(run, h);
            if (!item)
                got.push_back(item.error().text());
            else if (item->kind == StreamItem::Kind::Message)
                got.push_back(std::to_string(item->message.size()));
            return !item;
        }));
        return got;
    }
    uint32_t handle = 0;
};

TEST_F(OwnerStreams, MessagesPastTheirCapsStopTheStreamAfterTheOnesBefore) {
    const std::vector<uint8_t> mib(1'048'576, 'm');
    EXPECT_EQ(drain(start({mib, {'x'}, std::vector<uint8_t>(1'048'577, 'm')})),
              (std::vector<std::string>{
                  "1048576", "1",
                  "owner_too_large: one message from notes was larger than 1 MB, the most one message may be"}));
    // The first two messages make 1,048,576 + 1 units.
    EXPECT_EQ(owner_use().units_today, 1'048'577u) << "the refused message is not noted";

    // 64 messages of 1 MiB reach the stream's total exactly and all get through; the single byte
    // after them is what passes it. That makes 64 sizes and one refusal, 65 entries.
    std::vector<std::vector<uint8_t>> all(64, mib);
    all.push_back({'x'});
    const auto got = drain(start(all));
    ASSERT_EQ(got.size(), 65u);
    EXPECT_EQ(got.back(), "owner_too_large: notes's answers passed 64 MB together, so the stream was stopped");
    EXPECT_EQ(run.link->machine_in_flight(), 0u);
}

TEST_F(OwnerStreams, AStreamEndsAtItsDeadlineAndALostScopeStopsItsAnswers) {
    // The source has nothing to give and holds the question open, so only the 50 ms deadline can
    // end this stream.
    EXPECT_EQ(drain(start({}, 50ms)),
              (std::vector<std::string>{"owner_timeout: notes did not finish answering in time"}));

    const uint32_t h = start({{'a'}});
    // The app stays allowed but the stream's scope is gone. Whether or not the message was already
    // queued, the reader gets the refusal alone.
    sign_in(owner_call_grant({"notes.write"}), carrier);
    EXPECT_EQ(drain(h), (std::vector<std::string>{"owner_denied: what this machine may do as you in notes changed, so "
                                                  "this answer was stopped"}));
    // The next stream has to start under a grant that allows it. It then loses the whole app and
    // not just a scope, which has its own wording.
    sign_in(owner_call_grant(), carrier);
    const uint32_t gone = start({{'a'}});
    Grant other = owner_call_grant();
    other.owner_apps[0].surface = "mail";
    sign_in(std::move(other), carrier);
    EXPECT_EQ(drain(gone), (std::vector<std::string>{"owner_denied: this machine may no longer act as you in notes"}));
    EXPECT_EQ(run.link->machine_in_flight(), 0u);
}

TEST_F(OwnerStreams, AMessageThatSpendsTheMinutesBudgetIsNotedButNotQueued) {
    Grant g = owner_call_grant();
    // The first message uses 2 of the 5 units and is queued. The second brings the use to exactly
    // 5, which already counts as spent, so the stream stops there.
    g.rungs[0].budget.units_per_minute = 5;
    sign_in(std::move(g), carrier);
    const auto got = drain(start({{'a', 'b'}, {'c', 'd', 'e'}, {'f'}}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "2");
    EXPECT_TRUE(got[1].starts_with("owner_budget: ")) << got[1];
    EXPECT_EQ(owner_use().units_this_minute, 5u) << "the second message is noted, the third never asked for";
}

TEST_F(OwnerStreams, AChangeOfTheGrantOrCarrierStopsASilentStreamAndDropsWhatWaited) {
    auto other_app = [] {
        Grant g = owner_call_grant();
        g.owner_apps[0].surface = "mail";
        return g;
    };
    // `change` is only run inside the loop, once the stream has two messages waiting, so each case
    // strikes a stream that was valid when it started.
    struct Case {
        std::function<void()> change;
        std::string want;
    };
    // The first case signs in an equal grant with another carrier object that offers the same app.
    // The stream still stops, as it is bound to the very carrier it was opened on.
    const std::vector<Case> cases = {
        {[&] { sign_in(owner_call_grant(), std::make_shared<ScriptedOwnerCarrier>()); },
         "owner_unreachable: this computer stopped carrying calls to your apps"},
        {[&] { sign_in(owner_call_grant({"notes.write"}), carrier); },
         "owner_denied: what this machine may do as you in notes changed, so this answer was stopped"},
        {[&] { sign_in(other_app(), carrier); }, "owner_denied: this machine may no longer act as you in notes"},
    };
    for (const auto& c : cases) {
        sign_in(owner_call_grant(), carrier);
        const uint32_t h = start({{'a'}, {'b'}});
        SurfaceStream& stream = *run.streams.entries.at(h).state;
        // Waits for both messages to be queued; otherwise an empty queue later would not show that
        // anything was dropped. The pump works on another thread, so the queue is read under the
        // stream's lock.
        ASSERT_TRUE(testing_support::eventually([&] {
            std::lock_guard lock(stream.lock);
            return stream.queue.size() == 2;
        }));
        c.change();
        // Nobody asks for the next message: the change alone stops the stream and gives its place back.
        EXPECT_TRUE(testing_support::eventually([&] { return run.link->machine_in_flight() == 0; })) << c.want;
        {
            std::lock_guard lock(stream.lock);
            EXPECT_TRUE(stream.queue.empty()) << c.want;
        }
        // The two messages that were waiting do not come out any more: the refusal is all the
        // reader gets.
        EXPECT_EQ(drain(h), std::vector<std::string>{c.want});
    }
}

} // namespace
} // namespace zemlar_workload
