/*
 * Drives the mail, fabric and inference calls of a run and checks what each one leaves in the
 * grant's meter, the per-run counters, the outcome statistics and the trace. Charged ties a run to
 * scripted back ends and keeps shared pointers to them, so a test can read the effects even after
 * the run has moved into a store. Most tests call the host functions directly; the last ones send
 * the same calls through a compiled guest and the machine linker. The feature lists a run reports
 * are tested in between.
 */
#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/host_info.hpp"
#include "zemlar-workload/infer_entry.hpp"
#include "zemlar-workload/mail.hpp"
#include "zemlar-workload/run_host.hpp"

#include "components.hpp"
#include "guests.hpp"

#include "zemlar-workload/engine.hpp"

#include "base/rt.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zemlar_workload {
namespace {

using testing::byte_view;

using wasm::canon::Val;

// A mailbox that notes what it was asked and answers from a script.
struct ScriptedMailbox final : MailBackEnd {
    // Keeps only the length of the body, which is enough to compare messages at the 65536-byte
    // cap.
    struct Sent {
        std::string to, subject;
        size_t body_bytes;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    std::vector<Sent> sent;
    std::vector<uint32_t> fetch_counts;
    uint32_t acks = 0;
    std::vector<MailMessage> waiting;
    // Makes send and fetch fail; ack does not look at it.
    std::optional<MailError> fail;
    bool real = true;

    // A scripted failure returns before the message is noted, so sent holds delivered messages
    // only.
    std::expected<void, MailError> send(std::string_view to, std::string_view subject,
                                        std::span<const uint8_t> body) override {
        if (fail) return std::unexpected(*fail);
        sent.push_back({std::string(to), std::string(subject), body.size()});
        return {};
    }
    // The count is noted even when the fetch then fails. Messages are copied and stay waiting, so
    // a test that wants an empty mailbox has to clear them. The smaller of the two counts is taken
    // so that asking 50 of 40 messages does not read past the end.
    std::expected<std::vector<MailMessage>, MailError> fetch(uint32_t count) override {
        fetch_counts.push_back(count);
        if (fail) return std::unexpected(*fail);
        return std::vector<MailMessage>(waiting.begin(), waiting.begin() + std::min<size_t>(count, waiting.size()));
    }
    // Counts calls, not ids, so an ack of 200 ids adds one.
    std::expected<void, MailError> ack(std::span<const std::string>) override {
        ++acks;
        return {};
    }
    bool is_real() const override { return real; }
};

struct ScriptedFabric final : FabricBackEnd {
    std::vector<FabricTarget> asked;
    std::vector<HttpRequest> requests;
    size_t answer_bytes = 2;
    std::optional<FabricError> fail;
    bool throws = false;
    bool real = true;
    bool streams = false;

    // Target and request are noted first, so a test can tell a call that failed here from one that
    // never arrived. A throw goes before a scripted error when both are set.
    std::expected<HttpResponse, FabricError> fetch(const FabricTarget& target, const HttpRequest& request) override {
        asked.push_back(target);
        requests.push_back(request);
        if (throws) throw std::runtime_error("the task was cancelled");
        if (fail) return std::unexpected(*fail);
        return HttpResponse{.status = 201, .headers = {}, .body = std::vector<uint8_t>(answer_bytes, 'a')};
    }
    bool is_real() const override { return real; }
    bool carries_streams() const override { return streams; }
};


// Passed to Charged this gives a signed grant that allows nothing, which is not the same as having
// no grant.
const std::vector<std::string> kNoRungs;

// A run on a fresh meter with scripted back ends and a signed grant of `rungs`.
struct Charged {
    // The run holds these same four objects. They stay readable through this struct once run has
    // been moved away.
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<ScriptedMailbox> mailbox = std::make_shared<ScriptedMailbox>();
    std::shared_ptr<ScriptedFabric> client = std::make_shared<ScriptedFabric>();
    std::shared_ptr<TraceBuffer> trace = std::make_shared<TraceBuffer>();
    RunHost run;

    // The rungs carry no budget figures, so nothing is limited by amount. Tests that need figures
    // put their own grant in place afterwards.
    explicit Charged(std::vector<std::string> rungs = {"mail", "fabric", "infer"}, bool is_signed = true) {
        Grant g{.label = "m", .is_signed = is_signed};
        for (auto& r : rungs)
            g.rungs.push_back({.name = std::move(r), .budget = {}});
        run.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter};
        run.mailbox = mailbox;
        run.fabric = client;
        run.trace = trace;
    }
    // Reads the meter against the open grant instead of the run's own, so that a rung the run
    // lacks can still show its refusals. An unknown name gives an empty record.
    RungUse use(RungKind kind) const {
        for (auto& u : Grant::usage_record(*meter, Grant::open()))
            if (u.name == rung_name(kind)) return u;
        return {};
    }
    // Reads the run itself, so it has to be called before run is moved into a store; use and
    // events have no such limit.
    uint64_t count(CallFamily f, CallOutcome o) const { return run.stats.reported.cell(f, o).count; }
    // Draining empties the buffer: each call returns only the events since the last one, which the
    // tests below rely on when they expect exact counts.
    std::vector<TraceEvent> events() { return trace->drain(1000); }
};

TraceFields fields_of(const TraceEvent& e) { return e.fields; }

TEST(MailHost, ARunWithoutAMailboxIsToldSoBeforeTheGrantIsAsked) {
    Charged c(kNoRungs);
    c.run.mailbox.reset();
    const std::string text = "mail_unreachable: this run has no mailbox on obrixnet";
    EXPECT_EQ(mail::send(c.run, "notes", "s", byte_view("b")).error(), text);
    EXPECT_EQ(mail::fetch(c.run, 5).error(), text);
    const std::vector<std::string> ids = {"1"};
    EXPECT_EQ(mail::ack(c.run, ids).error(), text);
    // The missing mailbox is found before the send cap and the meter are touched. Only the
    // statistics see these calls, and they count them as errors, not refusals.
    EXPECT_EQ(c.run.mail_sends, 0u);
    EXPECT_EQ(c.use(RungKind::Mail).refused_today, 0u);
    EXPECT_EQ(c.count(CallFamily::MailSend, CallOutcome::Error), 1u);
    EXPECT_EQ(c.count(CallFamily::MailFetch, CallOutcome::Error), 1u);
    EXPECT_EQ(c.count(CallFamily::MailAck, CallOutcome::Error), 1u);

    // Under a signed grant without mail the grant refuses, and the cap is untouched.
    Charged refused({"fabric"});
    EXPECT_EQ(mail::send(refused.run, "notes", "s", byte_view("b")).error(), "mail_refused: this machine has no mail");
    EXPECT_EQ(refused.run.mail_sends, 0u);
    EXPECT_TRUE(refused.mailbox->sent.empty());
    EXPECT_EQ(refused.count(CallFamily::MailSend, CallOutcome::Refused), 1u);
    auto events = refused.events();
    ASSERT_EQ(events.size(), 1u);
    // The verdict is the code in front of the colon of the error text.
    EXPECT_EQ(fields_of(events[0]), (TraceFields{{"to", "notes"}, {"bytes", "1"}, {"verdict", "mail_refused"}}));
}

TEST(MailHost, ARunSendsSixteenMessagesAndARefusedOneStillCounts) {
    Charged c;
    // This send fails on its size yet takes the first of the sixteen places, which is why only 15
    // good ones fit after it.
    EXPECT_EQ(mail::send(c.run, "notes", std::string(201, 's'), byte_view("b")).error(),
              "mail_too_large: the subject is 201 bytes; the cap is 200");
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(mail::send(c.run, "notes", "s", byte_view("b")));
    EXPECT_EQ(mail::send(c.run, "notes", "s", byte_view("b")).error(), "mail_call_cap: at most 16 messages sent per run");
    EXPECT_EQ(c.mailbox->sent.size(), 15u);
    // The counter stops at 16, so the send past the cap adds nothing to it. The meter goes on: 1
    // too large, 15 sent and 1 past the cap make 17 calls, while only the 15 sent ones cost a unit
    // each.
    EXPECT_EQ(c.run.mail_sends, 16u);
    // Refused sends cost no mail budget; every admitted call stays counted.
    EXPECT_EQ(c.use(RungKind::Mail),
              (RungUse{.name = "mail", .calls_this_minute = 17, .units_this_minute = 15, .units_today = 15}));
    // The size check and the cap both count as refusals, not as errors.
    EXPECT_EQ(c.count(CallFamily::MailSend, CallOutcome::Refused), 2u);
    EXPECT_EQ(c.count(CallFamily::MailSend, CallOutcome::Ok), 15u);
}

// Each limit is tried at its last accepted value and one past it: 253 and 254 bytes for the name,
// 65536 and 65537 for the body. Blanks around the name are removed before delivery, Unicode ones
// included, and a name of blanks alone is then empty and unknown. An error quotes at most 80 bytes
// of the name.
TEST(MailHost, RecipientsAreTrimmedAndSizesCheckedAtTheirCaps) {
    struct Case {
        const char* name;
        std::string to;
        size_t subject, body;
        std::string failure; // empty: sent
        // The name the mailbox must see after trimming; not read for cases that fail.
        std::string received;
    } cases[] = {
        {"trimmed", " notes ", 1, 1, "", "notes"},
        {"Unicode blanks", "\u2003notes\u00a0", 1, 1, "", "notes"},
        {"blanks only", "   ", 1, 1, "mail_unknown_target: `` is not a name on obrixnet", ""},
        {"253 bytes", std::string(253, 'n'), 1, 1, "", std::string(253, 'n')},
        {"254 bytes", std::string(254, 'n'), 1, 1,
         "mail_unknown_target: `" + std::string(80, 'n') + "` is not a name on obrixnet", ""},
        {"subject at the cap", "notes", 200, 1, "", "notes"},
        {"body at the cap", "notes", 1, 65'536, "", "notes"},
        {"body over the cap", "notes", 1, 65'537, "mail_too_large: the message is 65537 bytes; the cap is 65536", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new run and meter for each case, so that the counts below can be exact.
        Charged c;
        auto r = mail::send(c.run, k.to, std::string(k.subject, 's'), byte_view(std::string(k.body, 'b')));
        if (k.failure.empty()) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(c.mailbox->sent.size(), 1u);
            EXPECT_EQ(c.mailbox->sent[0], (ScriptedMailbox::Sent{k.received, std::string(k.subject, 's'), k.body}));
            EXPECT_EQ(c.use(RungKind::Mail).units_this_minute, 1u);
        } else {
            EXPECT_EQ(r.error(), k.failure);
            EXPECT_TRUE(c.mailbox->sent.empty());
            EXPECT_EQ(c.use(RungKind::Mail).units_this_minute, 0u); // settled to nothing
        }
        // Holds for both branches: a send refused for its name or size has used a place of the
        // run.
        EXPECT_EQ(c.run.mail_sends, 1u);
    }
    // A back end's failure is its text; the admission stands.
    Charged full;
    full.mailbox->fail = MailError(MailError::Kind::Full, "the mailbox of notes is full");
    EXPECT_EQ(mail::send(full.run, "notes", "s", byte_view("b")).error(), "mail_full: the mailbox of notes is full");
    // The unit stays charged because the message had passed every check and reached the mailbox,
    // unlike the refusals in the table, which cost nothing.
    EXPECT_EQ(full.use(RungKind::Mail).units_this_minute, 1u);
}

TEST(MailHost, FetchAsksForAtMostFiftyAndAckChecksItsIdsFirst) {
    Charged c;
    // Zero asks for as many as allowed and becomes 50, and so do 51 and 1000. Only 7 and 50 pass
    // as they are.
    for (uint32_t limit : {0u, 7u, 50u, 51u, 1000u})
        ASSERT_TRUE(mail::fetch(c.run, limit));
    EXPECT_EQ(c.mailbox->fetch_counts, (std::vector<uint32_t>{50, 7, 50, 50, 50}));
    // Fetching counts calls but charges no units.
    EXPECT_EQ(c.use(RungKind::Mail), (RungUse{.name = "mail", .calls_this_minute = 5}));

    // An empty ack succeeds without a call to the mailbox.
    EXPECT_TRUE(mail::ack(c.run, {}));
    EXPECT_EQ(c.mailbox->acks, 0u);
    const std::vector<std::string> many(201, "id"), most(200, "id");
    EXPECT_EQ(mail::ack(c.run, many).error(), "mail_too_large: 201 messages acked at once; the cap is 200");
    EXPECT_EQ(c.mailbox->acks, 0u);
    EXPECT_TRUE(mail::ack(c.run, most));
    EXPECT_EQ(c.mailbox->acks, 1u);
    // Acks consult no grant.
    EXPECT_EQ(c.use(RungKind::Mail).calls_this_minute, 5u);
    // The refusal is the ack of 201 ids. The two good ones are the ack of 200 and the empty one,
    // which is counted although the mailbox never saw it.
    EXPECT_EQ(c.count(CallFamily::MailAck, CallOutcome::Refused), 1u);
    EXPECT_EQ(c.count(CallFamily::MailAck, CallOutcome::Ok), 2u);
}

TEST(MailHost, TraceEventsRecordEachExchange) {
    Charged c;
    const std::string long_to(100, 't');
    ASSERT_TRUE(mail::send(c.run, long_to, "hi", byte_view("hello")));
    auto sent = c.events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, "mail.out");
    EXPECT_EQ(sent[0].source, "host");
    // The message goes to the full name of 100 bytes, but the trace keeps 80. Sent bytes are those
    // of the body alone: 5 for hello, without the 2 of the subject.
    EXPECT_EQ(fields_of(sent[0]), (TraceFields{{"to", std::string(80, 't')}, {"bytes", "5"}, {"verdict", "ok"}}));

    // Forty lies between two limits: below the 50 a fetch may return, above the 32 events it may
    // trace.
    for (int i = 0; i < 40; ++i)
        c.mailbox->waiting.push_back(
            {.id = std::to_string(i), .sender = "from" + std::to_string(i), .subject = "ab", .body = {'x', 'y', 'z'}});
    auto got = mail::fetch(c.run, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 40u);
    auto in = c.events();
    // One fetch writes at most 32 events. Each carries the full count of 40, so a reader of the
    // trace can see that 8 messages have no event of their own.
    ASSERT_EQ(in.size(), 32u);
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(in[i].kind, "mail.in");
        // Received bytes include the subject, unlike those of a sent message: 2 for ab and 3 for
        // the body.
        EXPECT_EQ(
            fields_of(in[i]),
            (TraceFields{{"from", "from" + std::to_string(i)}, {"bytes", "5"}, {"count", "40"}, {"verdict", "ok"}}));
    }
    c.mailbox->waiting.clear();
    ASSERT_TRUE(mail::fetch(c.run, 3));
    // A fetch that finds nothing leaves no event, so polling an empty mailbox does not fill the
    // trace.
    EXPECT_TRUE(c.events().empty());

    c.mailbox->fail = MailError(MailError::Kind::Io, "the hub dropped the line");
    EXPECT_EQ(mail::fetch(c.run, 3).error(), "mail_io: the hub dropped the line");
    auto failed = c.events();
    ASSERT_EQ(failed.size(), 1u);
    // No message came back, so the event has neither sender nor sizes.
    EXPECT_EQ(fields_of(failed[0]), (TraceFields{{"verdict", "mail_io"}}));
    EXPECT_EQ(c.count(CallFamily::MailFetch, CallOutcome::Error), 1u);

    // A verdict of a text without a valid code is "error".
    EXPECT_EQ(trace::failure_verdict("Broken: x"), "error");
    EXPECT_EQ(trace::failure_verdict("fabric_io: x"), "fabric_io");
}

// The default body of 3 bytes is part of the charges worked out in the tests below.
HttpRequest request(size_t body = 3, std::string path = "/v1/items?page=2") {
    return {.method = "POST", .path = std::move(path), .headers = {}, .body = std::vector<uint8_t>(body, 'q')};
}

TEST(FabricHost, ChecksRunInOrderAndTheChargeIsTheBytesMoved) {
    Charged none;
    none.run.fabric.reset();
    EXPECT_EQ(fabric::fetch(none.run, "notes", request()).error(),
              "fabric_unreachable: this run is not on the obrixnet fabric");
    // A run without the fabric uses up none of its fetches.
    EXPECT_EQ(none.run.fabric_fetches, 0u);

    Charged c;
    auto answer = fabric::fetch(c.run, " notes ", request(3));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 201);
    ASSERT_EQ(c.client->asked.size(), 1u);
    EXPECT_EQ(c.client->asked[0].target, "notes");
    EXPECT_EQ(c.client->asked[0].host, "notes");
    EXPECT_FALSE(c.client->asked[0].apex);
    // The charge is 3 bytes of request body and 2 of answer body, 5 in all. Path and target add
    // nothing.
    EXPECT_EQ(c.use(RungKind::Fabric),
              (RungUse{.name = "fabric", .calls_this_minute = 1, .units_this_minute = 5, .units_today = 5}));

    // Over-size answers are refused but still charged; over-size requests cost nothing.
    c.client->answer_bytes = 1'048'577;
    EXPECT_EQ(fabric::fetch(c.run, "notes", request(3)).error(),
              "fabric_too_large: the answer is 1048577 bytes; the cap is 1048576");
    // The answer had already been carried when its size was found too large, so it is charged with
    // its request: 5 + 3 + 1048577 = 1048585. The over-size request that follows leaves this sum
    // as it is.
    EXPECT_EQ(c.use(RungKind::Fabric).units_this_minute, 5u + 3u + 1'048'577u);
    EXPECT_EQ(fabric::fetch(c.run, "notes", request(1'048'577)).error(),
              "fabric_too_large: request body is 1048577 bytes; the cap is 1048576");
    EXPECT_EQ(c.use(RungKind::Fabric).units_this_minute, 5u + 3u + 1'048'577u);
    // Only the first two fetches reached the back end; the third was stopped by its own size.
    EXPECT_EQ(c.client->asked.size(), 2u);

    // The target is measured as the guest gave it.
    const std::string long_target(300, 'x');
    // A name that is too long is quoted with its first 80 bytes only, so the guest's input cannot
    // swell the error text.
    EXPECT_EQ(fabric::fetch(c.run, long_target, request()).error(),
              "fabric_unknown_target: `" + std::string(80, 'x') + "` is not a name on the fabric");
    EXPECT_EQ(fabric::fetch(c.run, "", request()).error(), "fabric_unknown_target: `` is not a name on the fabric");

    c.client->answer_bytes = 0;
    c.client->throws = true;
    // An exception from the back end ends here as an error text; it does not pass through fetch to
    // the caller.
    EXPECT_EQ(fabric::fetch(c.run, "notes", request()).error(),
              "fabric_io: the fabric request failed on this computer: the task was cancelled");
    // Has to be cleared before fail is set, because the scripted fabric throws before it looks at
    // fail.
    c.client->throws = false;
    c.client->fail = FabricError(FabricError::Kind::Hops, "the request went round too often");
    EXPECT_EQ(fabric::fetch(c.run, "notes", request()).error(), "fabric_hops: the request went round too often");

    // These all fail with the hops error and still use a place each, otherwise the loop would not
    // end. The earlier fetches, refused ones included, are left to the same counter.
    while (c.run.fabric_fetches < 32)
        (void)fabric::fetch(c.run, "notes", request());
    const size_t asked = c.client->asked.size();
    EXPECT_EQ(fabric::fetch(c.run, "notes", request()).error(), "fabric_call_cap: at most 32 fetches per run");
    // The cap is checked before the back end is asked.
    EXPECT_EQ(c.client->asked.size(), asked);
    // The scripted hops failures reached the back end too, yet they are not counted under this
    // outcome.
    EXPECT_EQ(c.count(CallFamily::FabricFetch, CallOutcome::Error), 1u); // the thrown fetch
}

TEST(FabricHost, OnlyTheApexItselfIsFetchedWithoutTheFabricRung) {
    struct Case {
        std::string target;
        bool apex;
        std::string host;
    } cases[] = {
        {"HTTPS://Apex.Example./x?y", true, "apex.example"},
        {"  http://apex.example/feed", true, "apex.example"},
        {"apex.example?q=1", true, "apex.example"},
        {"apex.example...", true, "apex.example"},
        {"apex.example.evil", false, "apex.example.evil"},
        {"apex.example@evil.net/x", false, "apex.example@evil.net"},
        {"apex.example:443/x", false, "apex.example:443"},
        {"evil.net/apex.example", false, "evil.net"},
        {"sub.apex.example", false, "sub.apex.example"},
        {"ftp://apex.example", false, "ftp:"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.target);
        Charged c(kNoRungs);
        // Set in mixed case on purpose: the comparison must not depend on how the setting is
        // written.
        c.run.fabric_apex = "Apex.Example";
        auto r = fabric::fetch(c.run, k.target, request());
        if (k.apex) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(c.client->asked.size(), 1u);
            EXPECT_TRUE(c.client->asked[0].apex);
            EXPECT_EQ(c.client->asked[0].host, k.host);
            // A fetch of the apex leaves no mark on the fabric meter, neither a call nor units.
            EXPECT_EQ(c.use(RungKind::Fabric), RungUse{.name = "fabric"});
        } else {
            EXPECT_EQ(r.error(), "fabric_refused: this machine may not reach other machines");
            EXPECT_TRUE(c.client->asked.empty());
            EXPECT_EQ(c.use(RungKind::Fabric).refused_today, 1u);
            // The back end was never asked, so the host is checked on the function that works it
            // out.
            EXPECT_EQ(fabric::target_host(k.target), k.host);
        }
    }
    // Without an apex setting nothing is the apex.
    Charged c(kNoRungs);
    // This target has nothing before its slash. Its empty host must not be taken as equal to an
    // apex that was never set.
    EXPECT_FALSE(fabric::fetch(c.run, "/x", request()));
    EXPECT_TRUE(c.client->asked.empty());
}

// Time does not move between the start and the end of a fetch, so the traced duration is exactly 0
// and whole events can be compared.
struct StillClock final : ClockSource {
    MonotonicInstant monotonic() const override { return MonotonicInstant(std::chrono::seconds(5)); }
    SystemInstant system() const override { return SystemInstant(std::chrono::seconds(1'700'000'000)); }
};

TEST(FabricHost, TheTraceEventCarriesTheResponseOnlyWhenOneCameBack) {
    Charged c({"fabric"});
    c.run.clocks = {std::make_shared<StillClock>()};
    ASSERT_TRUE(fabric::fetch(c.run, "notes", request(3, "/v1/items?page=2#top")));
    c.client->answer_bytes = 1'048'577;
    EXPECT_FALSE(fabric::fetch(c.run, "notes", request(3, "/big")));
    Charged refused(kNoRungs);
    refused.run.clocks = c.run.clocks;
    EXPECT_FALSE(fabric::fetch(refused.run, "notes", request(0, "/p")));

    auto events = c.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "fabric.out");
    // The path is traced without its query and fragment: /v1/items?page=2#top becomes /v1/items.
    // Sizes are those of the bodies, 3 out and 2 in.
    EXPECT_EQ(fields_of(events[0]), (TraceFields{{"to", "notes"},
                                                 {"path", "/v1/items"},
                                                 {"ms", "0"},
                                                 {"bytes_out", "3"},
                                                 {"verdict", "ok"},
                                                 {"status", "201"},
                                                 {"bytes_in", "2"}}));
    // The refused answer leaves neither status nor bytes_in in the event, although its bytes are
    // charged to the meter.
    EXPECT_EQ(
        fields_of(events[1]),
        (TraceFields{
            {"to", "notes"}, {"path", "/big"}, {"ms", "0"}, {"bytes_out", "3"}, {"verdict", "fabric_too_large"}}));
    auto refusal = refused.events();
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(
        fields_of(refusal[0]),
        (TraceFields{{"to", "notes"}, {"path", "/p"}, {"ms", "0"}, {"bytes_out", "0"}, {"verdict", "fabric_refused"}}));

    // A traced path is at most 256 bytes and never cut inside a character.
    EXPECT_EQ(trace::clip_url(std::string(300, 'p')), std::string(256, 'p'));
    // The last character takes two bytes, so the text has 257. A cut at 256 would keep half of it;
    // the whole character goes and 255 bytes remain.
    EXPECT_EQ(trace::clip_url(std::string(255, 'p') + "\u00e9"), std::string(255, 'p'));
}

// The inference engine's feed, scripted: it feeds `tokens` and then answers `result`.
PromptFeed feeding(uint64_t tokens, std::expected<void, std::string> result) {
    // Both values are captured by copy because the feed is called after this function has
    // returned. Tokens are added before the result is given, so a refusing feed has still fed
    // them.
    return [tokens, result](InferState& state, uint32_t, std::string_view) {
        state.tokens_in += tokens;
        return result;
    };
}

TEST(InferEntry, WithoutAModelTheConstructorAnswersHandleZeroAndPromptsAreUnavailable) {
    RunHost run;
    EXPECT_EQ(infer::session_new(run, "llama:3b"), 0u);
    // The handle makes no difference here: 0 and a 7 that was never opened get the same answer.
    EXPECT_EQ(infer::prompt_entry(run, 0, "hi").error(), "infer_unavailable: this device holds no model");
    EXPECT_EQ(infer::prompt_entry(run, 7, "hi").error(), "infer_unavailable: this device holds no model");
}

TEST(InferEntry, ARefusedOpenIsKeptForTheFirstFeed) {
    struct Case {
        std::string digest;
        std::string refusal;
    } cases[] = {
        {"", "infer_unknown_model: a model digest is required"},
        {std::string(65, 'a'), "infer_unknown_model: a model digest is at most 64 bytes, this one is 65"},
        {"llama 3b", "infer_unknown_model: a model digest is a content address, not free text"},
        {"sha256:\u00e9", "infer_unknown_model: a model digest is a content address, not free text"},
    };
    RunHost run{.infer = std::make_shared<InferState>()};
    for (const auto& c : cases) {
        // The constructor can return only a handle, so 0 stands for a refusal and the text waits
        // in the state.
        EXPECT_EQ(infer::session_new(run, c.digest), 0u) << c.digest;
        EXPECT_EQ(run.infer->pending_refusal, c.refusal); // each replaces the one before
    }
    // Exactly 64 bytes is still accepted. The handle is 1 because the four refused opens above
    // took no number.
    const uint32_t first = infer::session_new(run, std::string(64, 'a'));
    EXPECT_EQ(first, 1u);
    // Colon, dash, dot and underscore are allowed in a digest; the blank and the non-ASCII letter
    // above are not.
    EXPECT_EQ(infer::session_new(run, "sha256:ab-c.d_e"), 2u);
    EXPECT_EQ(run.infer->sessions.at(first).params, GenParams{});
    EXPECT_EQ(run.infer->sessions_open, 2u);

    // The grant is asked first.
    Charged c({"mail"});
    c.run.infer = std::make_shared<InferState>();
    EXPECT_EQ(infer::session_new(c.run, "llama"), 0u);
    EXPECT_EQ(c.run.infer->pending_refusal, "infer_refused: this machine has no model");
    // A refusal by the grant comes before the open is counted, whereas a bad digest is counted, as
    // the next test shows.
    EXPECT_EQ(c.run.infer->sessions_opened, 0u);

    RunHost full{.infer = std::make_shared<InferState>()};
    // The first session stays open, so the second open meets the limit of one.
    full.infer->session_limit = 1;
    EXPECT_EQ(infer::session_new(full, "llama"), 1u);
    EXPECT_EQ(infer::session_new(full, "llama"), 0u);
    EXPECT_EQ(full.infer->pending_refusal,
              "infer_session_limit: at most 1 sessions at once; finish or close one first");
}

TEST(InferEntry, EveryOpenCountsTowardTheChurnCapWithoutAPerMinuteAllowance) {
    for (bool allowance : {false, true}) {
        SCOPED_TRACE(allowance);
        RunHost run{.infer = std::make_shared<InferState>()};
        if (allowance) run.infer->per_minute_tokens = 1000;
        // A bad digest is used because it counts as an open but leaves no session, so the limit on
        // open sessions cannot get in the way.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(infer::session_new(run, "bad digest"), 0u);
        EXPECT_EQ(run.infer->sessions_opened, 64u);
        // This is open number 65. Without a per-minute allowance the churn cap of 64 refuses it;
        // with one the cap does not apply, and the handle is 1 because no earlier open succeeded.
        const uint32_t n = infer::session_new(run, "llama");
        if (allowance) {
            EXPECT_EQ(n, 1u);
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(run.infer->pending_refusal, "infer_session_churn: at most 64 sessions may be opened per run");
        }
        // The refused opens count as inference calls too, in both rounds.
        EXPECT_EQ(run.infer->infer_calls, 65u);
    }
    RunHost capped{.infer = std::make_shared<InferState>()};
    // Starts the counter at its cap, which spares the test 10000 calls.
    capped.infer->infer_calls = InferState::kCallCap;
    EXPECT_EQ(infer::session_new(capped, "llama"), 0u);
    EXPECT_EQ(capped.infer->pending_refusal, "infer_call_cap: at most 10000 inference calls per run");
}

TEST(InferEntry, APromptChargesTheTokensItFedEvenWhenRefused) {
    Charged c;
    // Puts a figure on the infer rung, which the constructor leaves out; the figure is what makes
    // the run metered below. The meter stays the same object, so use still reads it.
    c.run.grant = {.grant = std::make_shared<const Grant>(
                       Grant{.rungs = {{.name = "infer", .budget = {.units_per_minute = 5000}}}, .is_signed = true}),
                   .meter = c.meter};
    c.run.infer = std::make_shared<InferState>();
    c.run.infer->feed = feeding(30, std::unexpected(std::string("infer_token_budget: the run fed 30 tokens too many")));
    const uint32_t s = infer::session_new(c.run, "llama");
    EXPECT_EQ(infer::prompt_entry(c.run, s, "hi").error(), "infer_token_budget: the run fed 30 tokens too many");
    EXPECT_TRUE(c.run.infer->metered);
    // The 30 tokens are charged although the prompt was refused, since they had been fed by then.
    // The single call is the prompt: opening the session added none.
    EXPECT_EQ(c.use(RungKind::Infer),
              (RungUse{.name = "infer", .calls_this_minute = 1, .units_this_minute = 30, .units_today = 30}));
    c.run.infer->feed = feeding(12, {});
    EXPECT_TRUE(infer::prompt_entry(c.run, s, "more"));
    // Only what this prompt added is charged, 30 + 12 = 42. Charging the running total of 42 on
    // top of the first 30 would give 72.
    EXPECT_EQ(c.use(RungKind::Infer).units_this_minute, 42u);

    // A grant without the rung refuses before anything is fed.
    Charged no_infer({"mail"});
    no_infer.run.infer = std::make_shared<InferState>();
    no_infer.run.infer->feed = feeding(30, {});
    // No session was opened here, yet the grant's refusal is the answer, so it comes before the
    // feed is tried.
    EXPECT_EQ(infer::prompt_entry(no_infer.run, 1, "hi").error(), "infer_refused: this machine has no model");
    EXPECT_EQ(no_infer.run.infer->tokens_in, 0u);

    // An open rung without figures is not metered.
    Charged open({"infer"});
    open.run.infer = std::make_shared<InferState>();
    open.run.infer->feed = feeding(1, {});
    // The scripted feed ignores the handle, so 1 serves although no session was opened.
    EXPECT_TRUE(infer::prompt_entry(open.run, 1, "hi"));
    EXPECT_FALSE(open.run.infer->metered);
}

TEST(HostInfo, AServiceRunListsWhatIsReallyThere) {
    using Features = std::vector<std::string>;
    const Features base = {"host-info", "refusals", "kv", "kv-typed", "usage"};
    // Appends in the order given, and the lists are compared with their order, so a token that
    // moves fails the test as well as one that is missing.
    auto with = [&](std::initializer_list<const char*> more) {
        Features f = base;
        f.insert(f.end(), more.begin(), more.end());
        return f;
    };
    RunHost bare;
    EXPECT_EQ(host_info::service_features(bare), with({"wall-clock"}));

    Charged mail_only({"mail"});
    EXPECT_EQ(host_info::service_features(mail_only.run), with({"mail", "wall-clock"}));
    // An unsigned grant does not restrict: without a single rung it lists the same features as a
    // run with no grant at all.
    Charged unsigned_grant(kNoRungs, false);
    EXPECT_EQ(host_info::service_features(unsigned_grant.run), with({"fabric", "mail", "wall-clock"}));
    Charged no_grant;
    no_grant.run.grant = {};
    EXPECT_EQ(host_info::service_features(no_grant.run), with({"fabric", "mail", "wall-clock"}));

    // Stand-in back ends are not offered.
    Charged stand_ins;
    stand_ins.mailbox->real = false;
    stand_ins.client->real = false;
    stand_ins.client->streams = true;
    EXPECT_EQ(host_info::service_features(stand_ins.run, host_info::StreamLink{}), with({"wall-clock"}));

    Charged streams;
    streams.client->streams = true;
    // Streaming needs both sides. The back end can carry streams here but no link was given, so
    // neither stream token appears.
    EXPECT_EQ(host_info::service_features(streams.run), with({"fabric", "mail", "wall-clock"}));
    EXPECT_EQ(host_info::service_features(streams.run, host_info::StreamLink{.body_stream = true}),
              with({"fabric", "mail", "wall-clock", "body-stream", "fabric-stream"}));
    // The link alone adds body-stream; fabric-stream also needs a fabric that the run may use and
    // that carries streams.
    EXPECT_EQ(host_info::service_features(mail_only.run, host_info::StreamLink{.body_stream = true}),
              with({"mail", "wall-clock", "body-stream"}));

    // One millisecond before the epoch stands for a clock that was never set. The run then does
    // not offer wall-clock and lists only the base tokens.
    struct Epoch final : ClockSource {
        MonotonicInstant monotonic() const override { return {}; }
        SystemInstant system() const override { return SystemInstant(std::chrono::milliseconds(-1)); }
    };
    RunHost unset{.clocks = {std::make_shared<Epoch>()}};
    EXPECT_EQ(host_info::service_features(unset), base);
    EXPECT_EQ(host_info::version(), "0.8.25");
}

TEST(HostInfo, AProgramRunListsItsOwnTokens) {
    using Features = std::vector<std::string>;
    const Features always = {"host-info", "refusals", "program-fs", "program-fs-ranged", "program-io"};
    const Features fixed = {"trace", "program-fs-scoped", "shelf-signatures", "gpu"};
    // The order counts here too: the clock and the workers stand between the two fixed groups, the
    // secrets and surfaces after them.
    auto list = [&](bool wall, bool workers, bool secrets, bool surfaces) {
        Features f = always;
        if (wall) f.emplace_back("wall-clock");
        if (workers) f.emplace_back("workers");
        f.insert(f.end(), fixed.begin(), fixed.end());
        if (secrets) f.emplace_back("secrets");
        if (surfaces) f.emplace_back("surfaces");
        return f;
    };
    EXPECT_EQ(host_info::program_features({}), list(true, false, false, false));
    // A clock pinned at 0 means there is no time to tell, so wall-clock goes. No pin at all, as in
    // the line above, keeps it.
    EXPECT_EQ(host_info::program_features({.pinned_wall_ms = 0}), list(false, false, false, false));
    // A cap of 0 workers is the same as having none, so the token is left out.
    EXPECT_EQ(host_info::program_features({.pinned_wall_ms = 5, .worker_cap = 0}), list(true, false, false, false));
    bool flag = false;
    const host_info::ProgramRun run{
        .pinned_wall_ms = 5, .worker_cap = 4, .secrets_available = true, .owner_apps_flag = [&] { return flag; }};
    EXPECT_EQ(host_info::program_features(run), list(true, true, true, false));
    // The run holds a function, not the value, and it is asked at each listing. The same run
    // therefore shows the changed flag without being built again.
    flag = true;
    EXPECT_EQ(host_info::program_features(run), list(true, true, true, true));
}

// A machine's guest sending one message through the machine world's linker.
TEST(ChargedGuest, AMachineSendsMailThroughItsGrant) {
    auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(e) << e.error().text();
    // The guest passes three pairs of address and length, for recipient, subject and body, and
    // last 128, where the host writes its result. It then returns 128 itself, so the answer of
    // send becomes the answer of run unchanged.
    auto sender = testing::component(
        "mail-send",
        testing::core(R"(
  (data (i32.const 200) "notes")
  (data (i32.const 208) "hello")
  (data (i32.const 216) "body!")
  (func (export "run") (result i32)
    (call $send (i32.const 200) (i32.const 5) (i32.const 208) (i32.const 5) (i32.const 216) (i32.const 5)
                (i32.const 128))
    (i32.const 128)))",
                      R"((import "obrix:net/mail@0.1.0" "send" (func $send (param i32 i32 i32 i32 i32 i32 i32))))"),
        R"(
world mail-send {
    import obrix:net/mail@0.1.0;
    export run: func() -> result<_, string>;
})");
    auto component = wasm::canon::Component::compile((*e)->engine, sender);
    ASSERT_TRUE(component) << component.error().text();
    // Prepared once and used for both rounds; the grant belongs to the store, so the same
    // component can be allowed in one and refused in the other.
    auto pre = (*e)->machine_linker.instantiate_pre(*component);
    ASSERT_TRUE(pre) << pre.error().text();

    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        Charged c(granted ? std::vector<std::string>{"mail"} : std::vector<std::string>{});
        // The run lives in the store from here on. Its counters are read through store.data, and c
        // serves only for the shared meter, mailbox and trace.
        wasm::Store store((*e)->engine, std::move(c.run));
        ASSERT_TRUE(store.set_fuel(10'000'000));
        store.set_epoch_deadline(1'000'000);
        auto inst = pre->instantiate(store);
        ASSERT_TRUE(inst) << inst.error().text();
        auto out = inst->func(store, "run")->call(store, {});
        ASSERT_TRUE(out) << out.error().text();
        RunHost& host = *store.data<RunHost>();
        if (granted) {
            EXPECT_EQ(*out, Val::ok()) << out->render();
            EXPECT_EQ(c.mailbox->sent, (std::vector<ScriptedMailbox::Sent>{{"notes", "hello", 5}}));
            EXPECT_EQ(host.mail_sends, 1u);
            EXPECT_EQ(c.use(RungKind::Mail).units_this_minute, 1u);
        } else {
            // A refusal is an ordinary error value for the guest, not a trap: the call itself
            // succeeds.
            EXPECT_EQ(*out, Val::err(Val::string("mail_refused: this machine has no mail"))) << out->render();
            EXPECT_TRUE(c.mailbox->sent.empty());
            EXPECT_EQ(c.use(RungKind::Mail).refused_today, 1u);
        }
        auto events = c.events();
        // A refused send is traced like a delivered one, with one event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, "mail.out");
    }
}

// The answers of `grant`, `fabric` and `mail` taken back out of a guest's
// memory: what the host wrote has the shapes the package text declares.
TEST(ChargedGuest, AnswersReachTheGuestInTheShapesOfThePackage) {
    auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(e) << e.error().text();
    // Each export gives the host its own result area, at 1024, 1280, 1536 and 1792, so that one
    // answer does not overwrite another. The header list at 400 has a single entry, which the
    // fabric must receive as k with the value v.
    auto bytes =
        testing::component("charged-echo",
                           testing::core(R"(
  (data (i32.const 300) "notes")
  (data (i32.const 310) "GET")
  (data (i32.const 320) "/a?b")
  (data (i32.const 340) "kv")
  (data (i32.const 350) "xy")
  (data (i32.const 400) "\54\01\00\00\01\00\00\00\55\01\00\00\01\00\00\00")
  (func (export "current") (result i32) (call $current (i32.const 1024)) (i32.const 1024))
  (func (export "usage") (result i32) (call $usage (i32.const 1280)) (i32.const 1280))
  (func (export "fetch") (result i32)
    (call $fetch (i32.const 300) (i32.const 5) (i32.const 310) (i32.const 3) (i32.const 320) (i32.const 4)
                 (i32.const 400) (i32.const 1) (i32.const 350) (i32.const 2) (i32.const 1536))
    (i32.const 1536))
  (func (export "inbox") (result i32) (call $inbox (i32.const 7) (i32.const 1792)) (i32.const 1792)))",
                                         R"((import "obrix:net/grant@0.1.0" "current" (func $current (param i32)))
  (import "obrix:net/grant@0.1.0" "usage" (func $usage (param i32)))
  (import "obrix:net/fabric@0.1.0" "fetch" (func $fetch (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/mail@0.1.0" "fetch" (func $inbox (param i32 i32))))"),
                           R"(
world charged-echo {
    import obrix:net/grant@0.1.0;
    import obrix:net/fabric@0.1.0;
    import obrix:net/mail@0.1.0;
    use obrix:net/grant@0.1.0.{facts, rung-use};
    use obrix:net/http@0.1.0.{response};
    use obrix:net/mail@0.1.0.{message};
    export current: func() -> facts;
    export usage: func() -> list<rung-use>;
    export fetch: func() -> result<response, string>;
    export inbox: func() -> result<list<message>, string>;
})");
    auto component = wasm::canon::Component::compile((*e)->engine, bytes);
    ASSERT_TRUE(component) << component.error().text();
    auto pre = (*e)->machine_linker.instantiate_pre(*component);
    ASSERT_TRUE(pre) << pre.error().text();

    Charged c({"fabric", "mail"});
    // Replaces the plain grant of the constructor while the meter stays. The five budget figures
    // all differ, so two fields written in the wrong order would show in the rendered answer.
    c.run.grant.grant = std::make_shared<const Grant>(
        Grant{.label = "lab",
              .grid = {.id = "g", .name = "grid", .mode = "open", .library = false},
              .owner = {.name = "Ada", .kind = "person"},
              .rungs = {{.name = "fabric",
                         .budget = {.calls_per_minute = 2,
                                    .units_per_minute = 3,
                                    .units_per_day = 4,
                                    .concurrent = 5,
                                    .units_out_per_minute = 6}},
                        {.name = "mail", .budget = {}}},
              .range = RangeRole{.run_id = "r1", .side = "blue", .flags = {}, .ends_unix_ms = -1},
              .generation = 3,
              .is_signed = true});
    c.mailbox->waiting.push_back(
        {.id = "m1", .sender = "ops", .subject = "s", .body = {'b'}, .sent_unix_ms = 99, .kin = true});
    wasm::Store store((*e)->engine, std::move(c.run));
    ASSERT_TRUE(store.set_fuel(10'000'000));
    store.set_epoch_deadline(1'000'000);
    auto inst = pre->instantiate(store);
    ASSERT_TRUE(inst) << inst.error().text();
    // Runs an export and renders its answer as text, with record fields in order and without
    // names. A failed call is recorded and gives an empty text.
    auto call = [&](const char* name) {
        auto out = inst->func(store, name)->call(store, {});
        EXPECT_TRUE(out) << name << ": " << out.error().text();
        return out ? out->render() : std::string();
    };

    // The first case is the success side. The body is the scripted answer of two letters a, each
    // shown as 97.
    EXPECT_EQ(call("fetch"), "case#0({201, [], [97, 97]})");
    ASSERT_EQ(c.client->requests.size(), 1u);
    EXPECT_EQ(c.client->requests[0],
              (HttpRequest{.method = "GET", .path = "/a?b", .headers = {{"k", "v"}}, .body = {'x', 'y'}}));
    EXPECT_EQ(c.client->asked[0].target, "notes");
    EXPECT_EQ(call("inbox"), "case#0([{\"m1\", \"ops\", \"s\", [98], 99, true}])");
    EXPECT_EQ(c.mailbox->fetch_counts, std::vector<uint32_t>{7});
    // Absent figures reach the guest as zeros, as the mail rung shows, and the end time of -1
    // arrives as 0. The range is present, hence its second case.
    EXPECT_EQ(call("current"), "{3, \"lab\", {\"g\", \"grid\", \"open\", false}, {\"Ada\", \"person\"}, "
                               "[{\"fabric\", {2, 3, 4, 5, 6}}, {\"mail\", {0, 0, 0, 0, 0}}], "
                               "case#1({\"r1\", \"blue\", 0}), true}");
    // Called after fetch and inbox, so each rung shows one call. The fabric's 4 units appear for
    // the minute and for the day; the fetch went through although the grant allows 3 a minute.
    // Fetching mail costs no units.
    EXPECT_EQ(call("usage"), "[{\"fabric\", 1, 4, 4, 0}, {\"mail\", 1, 0, 0, 0}]");
    EXPECT_EQ(c.use(RungKind::Fabric).units_this_minute, 4u); // "xy" out, two bytes back
}

// A guest opens a session through the machine world's linker and drops it.
TEST(ChargedGuest, ASessionOpenedByTheConstructorIsClosedByItsDrop) {
    auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(e) << e.error().text();
    auto pre = (*e)->machine_linker.instantiate_pre(testing::guest((*e)->engine, "session_drop"));
    ASSERT_TRUE(pre) << pre.error().text();
    // The first digest opens a session, the second is refused and leaves the guest with handle 0.
    // Both rounds drop what they were given.
    for (std::string_view digest : {"sha256:abc", "not a digest"}) {
        SCOPED_TRACE(digest);
        // Kept outside the store, so the state can still be read after the guest has run.
        auto state = std::make_shared<InferState>();
        wasm::Store store((*e)->engine, RunHost{.infer = state});
        ASSERT_TRUE(store.set_fuel(10'000'000));
        store.set_epoch_deadline(1'000'000);
        auto inst = pre->instantiate(store);
        ASSERT_TRUE(inst) << inst.error().text();
        const auto input = Val::bytes({digest.begin(), digest.end()});
        auto out = inst->func(store, "run")->call(store, std::span(&input, 1));
        ASSERT_TRUE(out) << out.error().text();
        // The refused open counts as well; only the number of open sessions tells the two apart
        // while the guest runs.
        EXPECT_EQ(state->sessions_opened, 1u);
        // The drop must give back the session that was opened, and for handle 0 it must not take
        // the count below zero.
        EXPECT_EQ(state->sessions_open, 0u);
        EXPECT_TRUE(state->sessions.empty());
        if (digest == "sha256:abc") {
            // The number moved on once and was not returned by the drop, so a closed session's
            // handle is not the next one given out.
            EXPECT_EQ(state->next_session, 2u);
            EXPECT_EQ(state->pending_refusal, std::nullopt);
        } else {
            // A refused open uses up no handle, and its refusal is still waiting after the drop.
            EXPECT_EQ(state->next_session, 1u);
            EXPECT_EQ(state->pending_refusal,
                      "infer_unknown_model: a model digest is a content address, not free text");
        }
    }
}

} // namespace
} // namespace zemlar_workload
