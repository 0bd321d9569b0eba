// The topics, mailbox and bus bodies in front of scripted carriers: what
// each refuses, what it charges, and how long it waits for a carrier.
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/messaging/bus_host.hpp"
#include "zemlar-workload/messaging/carrier_wait.hpp"
#include "zemlar-workload/messaging/mailbox.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_bodies.hpp"

#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// Holds a carrier's call until the test ends it, at most 30 s.
struct MessagingSilence {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by the mutex, as the test sets it while a carrier's thread waits on it.
    bool over = false;
    void hold() {
        std::unique_lock lock(mutex);
        // The predicate makes a hold that starts after end() return at once, and keeps a spurious
        // wake-up from ending the silence early. The time limit frees the thread if end() is not
        // called.
        cv.wait_for(lock, 30s, [this] { return over; });
    }
    void end() {
        {
            // The lock is dropped before the notification, so a woken thread can take the mutex
            // straight away.
            const std::scoped_lock lock(mutex);
            over = true;
        }
        // Several carriers can share one silence, so all the waiters have to be woken.
        cv.notify_all();
    }
};

TopicMessage scripted_message(size_t i) {
    return {.id = "id" + std::to_string(i), .topic = "t@m", .message_id = "m", .body = {}, .sent_unix_ms = i};
}

// Carries topics as the test scripts it: `answers` messages to each collect,
// a refusal, or silence.
struct ScriptedTopics final : TopicsCarrier {
    // Atomic because the carrier writes it on the runtime while the test reads it from its own
    // thread.
    std::atomic<uint32_t> asked_limit{0};
    // More than the 50 a collect may return, so a body that failed to trim would be noticed.
    std::atomic<size_t> answers{60};
    // Read by publish only, just as `silent` below is read by collect only.
    std::optional<std::string> failure;
    std::shared_ptr<MessagingSilence> silent;
    std::optional<std::string> refusal() const override { return std::nullopt; }
    Answer<TopicEntry> declare(std::string_view name) override {
        return TopicEntry{.name = std::string(name), .address = std::string(name) + "@m", .subscribers = 0, .waiting = 0};
    }
    Answer<void> publish(std::string_view, std::span<const uint8_t>, std::string_view, uint64_t) override {
        if (failure) return std::unexpected(*failure);
        return {};
    }
    Answer<std::vector<TopicMessage>> collect(uint32_t limit, std::span<const std::string>) override {
        // Recorded before the silence, so the limit can be read even while the call is held.
        asked_limit = limit;
        if (silent) silent->hold();
        std::vector<TopicMessage> out;
        // The limit is ignored, so the size of the guest's list shows the trimming done by the
        // body.
        for (size_t i = 0; i < answers; ++i)
            out.push_back(scripted_message(i));
        return out;
    }
    Answer<void> ack(std::span<const std::string>) override { return {}; }
};

struct ScriptedMailbox final : MailBackEnd {
    std::atomic<uint32_t> asked_limit{0};
    std::vector<MailLetter> letters;
    std::shared_ptr<MessagingSilence> silent;
    std::expected<std::vector<MailLetter>, MailError> fetch_letters(uint32_t count) override {
        asked_limit = count;
        if (silent) silent->hold();
        // Returns a copy of everything, whatever `count` says, and leaves the letters in place for
        // a later fetch.
        return letters;
    }
    // Overridden as well so that the plain fetch can be held by the same silence; otherwise it
    // finds no messages.
    std::expected<std::vector<MailMessage>, MailError> fetch(uint32_t) override {
        if (silent) silent->hold();
        return std::vector<MailMessage>{};
    }
};

// Seals as the test scripts it: an answer of `answer_bytes`, a refusal, or silence.
struct ScriptedSealed final : SealedCarrier {
    // `answer_bytes` and `silent` steer call, `failure` steers post. resolve and collect are left
    // to the base class, which refuses the first and answers the second with no letters.
    size_t answer_bytes = 3;
    std::optional<std::string> failure;
    std::shared_ptr<MessagingSilence> silent;
    std::optional<std::string> refusal() const override { return std::nullopt; }
    Answer<HttpResponse> call(const bus::Recipient&, const HttpRequest&, WaitDeadline) override {
        // The deadline it was given is ignored, so only the host's own wait can end a silent call.
        if (silent) silent->hold();
        return HttpResponse{.status = 200, .headers = {}, .body = std::vector<uint8_t>(answer_bytes, 'a')};
    }
    Answer<void> post(const bus::Recipient&, const OutgoingLetter&) override {
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

Val text_list(size_t n, const std::string& each) {
    std::vector<Val> items;
    for (size_t i = 0; i < n; ++i)
        items.push_back(Val::string(each));
    return Val::list(std::move(items));
}

// Case 0 of the recipient variant; recipient_of casts that number to the recipient's kind.
Val machine_recipient(std::string name) { return Val::variant(0, Val::string(std::move(name))); }

Val http_request_val(size_t body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::vector<Val> h;
    for (auto& [a, b] : headers)
        h.push_back(Val::tuple({Val::string(a), Val::string(b)}));
    // The path is 100,001 bytes, more than the header cap of 65,536, so the calls that answer "ok"
    // also show that the path is not counted.
    return Val::record({Val::string("POST"), Val::string("/" + std::string(100'000, 'p')), Val::list(std::move(h)),
                        Val::bytes(std::vector<uint8_t>(body, 'b'))});
}

// One run of a machine under a grant of `rungs`, with the carriers the test gives it.
struct MessagingRun {
    RunHost run;
    // Shared with the run's grant below, so use() reads what the bodies booked. Each MessagingRun
    // has its own, so its counts start at zero.
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    explicit MessagingRun(std::vector<std::string> rungs = {"mail", "fabric"}) {
        run.machine = std::make_shared<MachineParts>();
        // Both start as carriers that refuse, and a test replaces the one it needs. The mailbox is
        // left unset, which is a different case from no_mail().
        run.machine->topics = no_topics();
        run.machine->bus = no_bus();
        Grant g{.label = "m", .is_signed = true};
        for (auto& r : rungs)
            g.rungs.push_back(Rung{.name = std::move(r), .budget = {}});
        run.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter};
    }
    // A rung with no record comes back with zero counts, so comparing with a RungUse that has only
    // a name means nothing was counted or charged.
    RungUse use(std::string_view rung) const {
        for (auto& u : Grant::usage_record(*meter, *run.grant.grant))
            if (u.name == rung) return u;
        return {.name = std::string(rung)};
    }
    Val call(const BodyTable<RunHost>& table, const std::string& name, std::vector<Val> args) {
        // One slot is enough, as the bodies write a single result to out[0].
        std::vector<Val> out(1);
        auto it = table.functions.find(name);
        if (it == table.functions.end()) ADD_FAILURE() << "no body " << name;
        else (void)it->second(run, args, out);
        return std::move(out[0]);
    }
    // "ok", or the refusal as "<code>: <message>".
    std::string topics(const std::string& name, std::vector<Val> args) {
        return answer_text(call(topics_bodies(), name, std::move(args)));
    }
    std::string bus(const std::string& name, std::vector<Val> args) {
        return answer_text(call(bus_bodies(), name, std::move(args)));
    }
    // Parts 1 and 2 of the refusal record are its code and its message. This fits the topics and
    // bus answers but not the `mailbox` body, whose error is a bare string; the tests call
    // mailbox::fetch directly instead.
    static std::string answer_text(const Val& v) {
        if (v.discriminant() == 0) return "ok";
        const Val* r = v.payload();
        if (!r) return "err";
        return r->parts()[1].as_string() + ": " + r->parts()[2].as_string();
    }
    // A refusal counts as 0 items, so print answer_text beside it to tell a refusal from an empty
    // list.
    static size_t answered_items(const Val& v) { return v.discriminant() == 0 ? v.payload()->items().size() : 0; }
};

// The arguments of each of the twelve topics functions, valid ones.
std::vector<std::pair<std::string, std::vector<Val>>> twelve_topics_calls() {
    return {
        {"declare", {Val::string("Bad Name")}},
        {"published", {}},
        {"retire", {Val::string("news")}},
        {"publish", {Val::string("news"), Val::bytes({1}), Val::string("m1"), Val::none()}},
        {"subscribers", {Val::string("news")}},
        {"admit", {Val::string("news"), Val::string("bob")}},
        {"refuse", {Val::string("news"), Val::string("bob")}},
        {"subscribe", {Val::string("news@m"), Val::bool_(false)}},
        {"unsubscribe", {Val::string("news@m")}},
        {"subscriptions", {}},
        {"collect", {Val::u32(0), text_list(100, "news@m")}},
        {"ack", {text_list(1, "id")}},
    };
}

TEST(MessagingTopics, NothingCarriedAndLooksAnswerBeforeAnyCheckOrCharge) {
    // Keeps the default no_topics(). The arguments include a topic name with a space and a collect
    // over 100 topics, both of which the checks would refuse, so getting the route refusal shows
    // that it comes first.
    MessagingRun none;
    for (auto& [name, args] : twelve_topics_calls())
        EXPECT_EQ(none.topics(name, args), "bus_no_route: this computer can't carry topics") << name;
    EXPECT_EQ(none.use("mail"), (RungUse{.name = "mail"}));

    MessagingRun look;
    // A working topics carrier is installed so that the refusal can only come from the look.
    look.run.machine->topics = std::make_shared<ScriptedTopics>();
    look.run.in_look = true;
    const std::string looking = "bus_no_route: looking at a machine never sends anything";
    for (auto& [name, args] : twelve_topics_calls())
        EXPECT_EQ(look.topics(name, args), looking) << name;
    // The bus is still no_bus() here, yet the answer is the look's sentence and not
    // bus_cannot_seal, so the look is tested before the carrier.
    EXPECT_EQ(look.bus("resolve", {machine_recipient("")}), looking);
    EXPECT_EQ(look.bus("call", {machine_recipient(""), http_request_val(1), Val::u32(1000)}), looking);
    EXPECT_EQ(look.bus("post", {machine_recipient(""), Val::string("s"), Val::bytes({}), Val::string("l1"),
                                Val::none(), Val::none()}),
              looking);
    // This run has no mailbox either, and the look still answers first, ahead of the fallback to
    // plain mail.
    EXPECT_EQ(look.bus("collect", {Val::u32(5)}), looking);
    // Both rungs are untouched: a look is refused before admission, so not even a call is counted.
    EXPECT_EQ(look.use("mail"), (RungUse{.name = "mail"}));
    EXPECT_EQ(look.use("fabric"), (RungUse{.name = "fabric"}));
}

TEST(MessagingTopics, EachCallIsCheckedAfterItsAdmission) {
    MessagingRun m;
    auto carrier = std::make_shared<ScriptedTopics>();
    m.run.machine->topics = carrier;
    const std::string rule =
        "bus_malformed: a topic's name is lowercase letters, digits and dashes, 1 to 63 bytes, with no dash first or last";
    EXPECT_EQ(m.topics("declare", {Val::string("Bad Name")}), rule);
    EXPECT_EQ(m.topics("retire", {Val::string("-a")}), rule);
    // Both names are bad and the topic's rule is the one reported, so the topic is checked before
    // the subscriber. The next line repeats it with a good topic to reach the second check.
    EXPECT_EQ(m.topics("admit", {Val::string("a_b"), Val::string("")}), rule);
    EXPECT_EQ(m.topics("admit", {Val::string("news"), Val::string("")}),
              "bus_malformed: a subscriber's name is 1 to 253 bytes long");

    // The first two cases stand on each side of the 64-topic cap. In the third the bad names come
    // after four good ones, so the check has to read past those.
    const std::vector<std::pair<std::vector<Val>, std::string>> collects = {
        {{Val::u32(0), text_list(64, "news@m")}, "ok"},
        {{Val::u32(0), text_list(65, "news@m")}, "bus_malformed: a collect passes over at most 64 topics"},
        {{Val::u32(0), Val::list({Val::string("a@m"), Val::string("b@m"), Val::string("c@m"), Val::string("d@m"),
                                  Val::string("fifth"), Val::string("Sixth@")})},
         "bus_malformed: a topic is named <topic>@<machine>, like prices@ticker"},
    };
    // A call refused by a check is still a counted call: four name checks above, these three
    // collects and three acks below make ten.
    for (const auto& [args, want] : collects)
        EXPECT_EQ(m.topics("collect", args), want);
    EXPECT_EQ(m.topics("ack", {text_list(200, "id")}), "ok");
    EXPECT_EQ(m.topics("ack", {text_list(201, "id")}), "mail_too_large: 201 messages acked at once; the cap is 200");
    // Acking nothing is a success, and it is admitted like the others.
    EXPECT_EQ(m.topics("ack", {Val::list({})}), "ok");

    // Ten calls, none of which spends a message.
    EXPECT_EQ(m.use("mail"), (RungUse{.name = "mail", .calls_this_minute = 10}));

    // The grant has no mail rung, while the carrier itself would accept the calls.
    MessagingRun no_rung({"fabric"});
    no_rung.run.machine->topics = carrier;
    for (const auto& name : {"declare", "collect", "ack"}) {
        auto calls = twelve_topics_calls();
        // The names are plain C strings, so the key is made a std::string to compare by content.
        auto it = std::ranges::find(calls, std::string(name), [](auto& c) { return c.first; });
        // The `declare` and `collect` arguments would also fail their checks, so seeing the rung's
        // refusal puts admission before checking.
        EXPECT_EQ(no_rung.topics(name, it->second), "mail_refused: this machine has no mail") << name;
    }
}

TEST(MessagingTopics, APublishPastTheCapGivesItsMessageBackAndACarriersRefusalKeepsIt) {
    MessagingRun m;
    auto carrier = std::make_shared<ScriptedTopics>();
    m.run.machine->topics = carrier;
    const auto publish = [&](size_t bytes) {
        return m.topics("publish", {Val::string("news"), Val::bytes(std::vector<uint8_t>(bytes, 'x')),
                                    Val::string("m1"), Val::none()});
    };
    // One byte over the cap, so the body refuses it without asking the carrier.
    EXPECT_EQ(publish(65'537), "mail_too_large: the message is 65537 bytes; the cap is 65536");
    // The call is counted but the message it booked was given back, so no units remain.
    EXPECT_EQ(m.use("mail"), (RungUse{.name = "mail", .calls_this_minute = 1}));
    carrier->failure = "bus_quota: this topic has 256 subscribers";
    // Exactly at the cap the check passes, and the carrier's own text reaches the guest unchanged.
    EXPECT_EQ(publish(65'536), "bus_quota: this topic has 256 subscribers");
    // The second call keeps its unit, because the refusal came after the message had been handed
    // over.
    EXPECT_EQ(m.use("mail"), (RungUse{.name = "mail", .calls_this_minute = 2, .units_this_minute = 1, .units_today = 1}));
}

TEST(MessagingTopics, ACollectAsksAtMostFiftyAndAnswersNoMoreThanItsLimit) {
    struct Case {
        uint32_t limit;
        uint32_t asked;
    };
    // 0 stands for the maximum, 1000 is cut to it, and 7 is within range and stays as it is.
    for (const Case c : {Case{0, 50}, Case{1000, 50}, Case{7, 7}}) {
        // A fresh run for each case keeps counts and carriers from leaking into the next.
        MessagingRun m;
        auto topics = std::make_shared<ScriptedTopics>();
        m.run.machine->topics = topics;
        // Uses call() and not topics(), since the list itself is needed and not just its outcome.
        const Val got = m.call(topics_bodies(), "collect", {Val::u32(c.limit), Val::list({})});
        EXPECT_EQ(topics->asked_limit, c.asked) << c.limit;
        // The carrier sent 60 messages, so this proves the cut, while the line above proves only
        // what was asked for.
        EXPECT_EQ(MessagingRun::answered_items(got), c.asked) << c.limit;

        auto mailbox = std::make_shared<ScriptedMailbox>();
        // Again 60 letters from a carrier that ignores its limit, so the same trimming is tested
        // for the mailbox.
        for (size_t i = 0; i < 60; ++i)
            mailbox->letters.push_back({.message = {.id = std::to_string(i)}, .persona = {}, .persona_kind = {}});
        m.run.mailbox = mailbox;
        auto letters = mailbox::fetch(m.run, c.limit);
        // Has to stop the test here, as reading the size of a failed result would be undefined.
        ASSERT_TRUE(letters) << letters.error();
        EXPECT_EQ(mailbox->asked_limit, c.asked);
        EXPECT_EQ(letters->size(), c.asked);
    }
}

TEST(MessagingMailbox, AMailboxFetchNeedsAMailboxThenTheMailRung) {
    // Lacks both a mailbox and the mail rung, so the answer shows which is looked at first: the
    // mailbox.
    MessagingRun without({"fabric"});
    EXPECT_EQ(mailbox::fetch(without.run, 5).error(), "mail_unreachable: this run has no mailbox on obrixnet");
    // no_mail() counts as having a mailbox, so the fetch now gets as far as the missing rung.
    without.run.mailbox = no_mail();
    EXPECT_EQ(mailbox::fetch(without.run, 5).error(), "mail_refused: this machine has no mail");

    MessagingRun with;
    with.run.mailbox = no_mail();
    // The same sentence as the first case but from the carrier this time. The counted call below
    // tells them apart, as the first refusal comes before admission.
    EXPECT_EQ(mailbox::fetch(with.run, 5).error(), "mail_unreachable: this run has no mailbox on obrixnet");
    EXPECT_EQ(with.use("mail"), (RungUse{.name = "mail", .calls_this_minute = 1}));
    EXPECT_FALSE(no_mail()->is_real());
    EXPECT_FALSE(no_fabric()->is_real());
    EXPECT_FALSE(no_fabric()->carries_streams());
    EXPECT_EQ(no_fabric()->fetch({}, {}).error().text(), "fabric_unreachable: this run is not on the obrixnet fabric");
}

TEST(MessagingMailbox, ALetterShowsAWholePersonaOrNone) {
    // 80 + 1 + 79 makes 160 bytes, the longest name allowed; the case that adds one more `b` is
    // 161 and is dropped.
    const std::string at160 = std::string(80, 'a') + "@" + std::string(79, 'b');
    // The last member says whether the persona is kept. `Person` fails by its capital, the rest of
    // the dropped ones by their name.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"ann@m", "Person", false}, {"ann", "person", false},  {"a@b@c", "agent", false},
        {"@m", "agent", false},     {"m@", "agent", false},    {"an n@m", "person", false},
        {at160 + "b", "agent", false}, {at160, "agent", true}, {"ann@m", "person", true},
    };
    for (const auto& [persona, kind, kept] : cases) {
        const bus::Persona shown = bus::persona_of(persona, kind);
        // Name and kind are both compared, so a letter that kept one without the other would fail.
        EXPECT_EQ(shown.name, kept ? persona : "") << persona << " " << kind;
        EXPECT_EQ(shown.kind, kept ? kind : "") << persona << " " << kind;
    }
}

// Answers every fetch with a body of `bytes` bytes.
struct BufferedFabric final : FabricBackEnd {
    // Only fetch is overridden, so fetch_stream runs the base class's version, which is what the
    // test is after.
    size_t bytes = 0;
    std::expected<HttpResponse, FabricError> fetch(const FabricTarget&, const HttpRequest&) override {
        return HttpResponse{.status = 201, .headers = {{"a", "b"}}, .body = std::vector<uint8_t>(bytes, 'x')};
    }
};

TEST(MessagingFabric, ABufferedAnswerStreamsAsOneChunkThenTheEnd) {
    // Size 0 must give no chunk at all, and size 5 exactly one.
    for (const size_t n : {size_t{0}, size_t{5}}) {
        BufferedFabric fabric;
        fabric.bytes = n;
        auto answer = fabric.fetch_stream({}, {});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 201);
        EXPECT_EQ(answer->headers, (HttpHeaders{{"a", "b"}}));
        // Closed before anything is read; the chunk received below shows that closing does not
        // drop what is queued.
        EXPECT_TRUE(answer->body->closed());
        if (n > 0) {
            auto chunk = answer->body->try_recv();
            ASSERT_TRUE(chunk);
            EXPECT_EQ(std::get<std::vector<uint8_t>>(*chunk).size(), n);
        }
        // This is the first receive for an empty body and the second for five bytes; both find the
        // end.
        EXPECT_FALSE(answer->body->try_recv()) << n;
    }
    // A failed fetch gives its error unchanged, with no stream made.
    EXPECT_EQ(no_fabric()->fetch_stream({}, {}).error().text(),
              "fabric_unreachable: this run is not on the obrixnet fabric");
}

TEST(MessagingBus, NoSealedCarrierRefusesBeforeAnyCheckOrCharge) {
    MessagingRun m;
    const std::string name300(300, 'm');
    const std::string cannot = "bus_cannot_seal: this computer has no sealed carrier";
    // The 300-byte name draws the carrier's refusal, so resolve stops before it reaches the
    // recipient check.
    EXPECT_EQ(m.bus("resolve", {machine_recipient(name300)}), cannot);
    EXPECT_EQ(m.bus("call", {machine_recipient("notes"), http_request_val(1), Val::u32(1000)}), cannot);
    EXPECT_EQ(m.bus("post", {machine_recipient("notes"), Val::string("s"), Val::bytes({}), Val::string("l1"),
                             Val::none(), Val::none()}),
              cannot);
    // Neither rung has so much as a counted call, since the carrier is looked at before the grant.
    EXPECT_EQ(m.use("mail"), (RungUse{.name = "mail"}));
    EXPECT_EQ(m.use("fabric"), (RungUse{.name = "fabric"}));
}

TEST(MessagingBus, ACallIsCheckedAndChargedForWhatMoved) {
    MessagingRun m;
    auto sealed = std::make_shared<ScriptedSealed>();
    m.run.machine->bus = sealed;
    const auto call = [&](Val request, uint32_t deadline_ms) {
        return m.bus("call", {machine_recipient("notes"), std::move(request), Val::u32(deadline_ms)});
    };
    // The limits are tried in pairs, just inside and just outside. The header cases have empty
    // bodies, so the accepted one adds only its 3 answer bytes to the total.
    const std::vector<std::tuple<Val, uint32_t, std::string>> cases = {
        {http_request_val(1), 99, "bus_malformed: a call's deadline is 100 to 30000 milliseconds, not 99"},
        {http_request_val(1), 30'001, "bus_malformed: a call's deadline is 100 to 30000 milliseconds, not 30001"},
        {http_request_val(1), 100, "ok"},
        {http_request_val(1), 30'000, "ok"},
        {http_request_val(1'048'577), 1000, "fabric_too_large: the request is 1048577 bytes; the cap is 1048576"},
        {http_request_val(1'048'576), 1000, "ok"},
        {http_request_val(0, {{std::string(32'768, 'h'), std::string(32'769, 'v')}}), 1000,
         "fabric_too_large: the request's headers are 65537 bytes; the cap is 65536"},
        {http_request_val(0, {{std::string(32'768, 'h'), std::string(32'768, 'v')}}), 1000, "ok"},
    };
    for (const auto& [request, deadline, want] : cases)
        EXPECT_EQ(call(request, deadline), want) << deadline;
    // The refused calls gave their bytes back; the four that went moved 1 + 1 + 1,048,576 bytes and 3 back each.
    EXPECT_EQ(m.use("fabric").units_this_minute, 1u + 1u + 1'048'576u + 4 * 3u);

    // A new run gives a new meter, so the sum below holds this one call only.
    MessagingRun big;
    // One byte over the answer cap. The carrier object is shared with the first run, which is not
    // used again.
    sealed->answer_bytes = 1'048'577;
    big.run.machine->bus = sealed;
    EXPECT_EQ(big.bus("call", {machine_recipient("notes"), http_request_val(10), Val::u32(1000)}),
              "fabric_too_large: the answer is 1048577 bytes; the cap is 1048576");
    // The oversized answer is charged in full although the guest is refused it, because `call`
    // settles before it compares the size with the cap.
    EXPECT_EQ(big.use("fabric").units_this_minute, 10u + 1'048'577u);

    MessagingRun late;
    auto silence = std::make_shared<MessagingSilence>();
    auto silent = std::make_shared<ScriptedSealed>();
    silent->silent = silence;
    late.run.machine->bus = silent;
    // No export deadline is set on this run, so the call's own 500 ms ends the wait and the text
    // names that number.
    EXPECT_EQ(late.bus("call", {machine_recipient("notes"), http_request_val(10), Val::u32(500)}),
              "bus_stale: no answer within 500 ms");
    // Only the 10 bytes sent are charged, as no answer came back.
    EXPECT_EQ(late.use("fabric").units_this_minute, 10u);
    // Releases the carrier's thread, which would otherwise sit out the rest of its 30 seconds
    // after the call had returned.
    silence->end();
}

TEST(MessagingBus, APostIsCheckedInOrderAndKeepsItsMessageOnlyWhenTheCarrierRefused) {
    MessagingRun m;
    auto sealed = std::make_shared<ScriptedSealed>();
    m.run.machine->bus = sealed;
    // `life` is in milliseconds, and none is passed to the guest function as an empty option.
    const auto post = [&](std::string subject, std::string id, std::optional<uint64_t> life) {
        return m.bus("post", {machine_recipient("notes"), Val::string(std::move(subject)), Val::bytes({1}),
                              Val::string(std::move(id)), Val::none(), life ? Val::some(Val::u64(*life)) : Val::none()});
    };
    // The subject is too long and so is the id; the id is the one reported, which fixes the order
    // of the two checks.
    EXPECT_EQ(post(std::string(201, 's'), std::string(65, 'i'), std::nullopt),
              "bus_malformed: a letter's id is 1 to 64 bytes");
    EXPECT_EQ(post("s", "l1", 999), "bus_malformed: a letter lives 1 second to 30 days");
    // The same long subject with a good id, so the check gets as far as the subject.
    EXPECT_EQ(post(std::string(201, 's'), "l1", std::nullopt),
              "mail_too_large: the subject is 201 bytes; the cap is 200");
    // Three refused letters count as three calls and cost no message.
    EXPECT_EQ(m.use("mail"), (RungUse{.name = "mail", .calls_this_minute = 3}));
    sealed->failure = "bus_recipient_offline: notes is not awake";
    // A life of 1000 ms is just long enough, so this letter passes the checks and the refusal is
    // the carrier's.
    EXPECT_EQ(post("s", "l1", 1000), "bus_recipient_offline: notes is not awake");
    EXPECT_EQ(m.use("mail"), (RungUse{.name = "mail", .calls_this_minute = 4, .units_this_minute = 1, .units_today = 1}));
}

TEST(MessagingBus, WithoutASealedCarrierCollectReadsThePlainMailbox) {
    MessagingRun m;
    // The machine keeps no_bus(), whose refusal sends `collect` to this mailbox.
    auto mailbox = std::make_shared<ScriptedMailbox>();
    mailbox->letters.push_back({.message = {.id = "7", .sender = "ticker", .subject = "hi", .body = {1, 2},
                                            .sent_unix_ms = 5, .kin = true},
                                .persona = "ann@m",
                                .persona_kind = "person"});
    m.run.mailbox = mailbox;
    const Val got = m.call(bus_bodies(), "collect", {Val::u32(0)});
    ASSERT_EQ(MessagingRun::answered_items(got), 1u) << MessagingRun::answer_text(got);
    const auto letter = got.payload()->items()[0].parts(); // items() is a copy: keep the parts by value
    // The positions follow the order in bus_letter_val: 0 id, 2 persona, 3 its kind, 7 kin, 8
    // sealed, 9 letter id, 10 reply.
    EXPECT_EQ(letter[0].as_string(), "7");
    EXPECT_EQ(letter[2].as_string(), "ann@m");
    EXPECT_EQ(letter[3].as_string(), "person");
    EXPECT_TRUE(letter[7].as_bool());
    // Never sealed on this path, with an empty letter id and no reply reference, whatever the
    // mailbox holds.
    EXPECT_FALSE(letter[8].as_bool());
    EXPECT_EQ(letter[9].as_string(), "");
    EXPECT_EQ(letter[10].discriminant(), 0u);
    // The limit of 0 had become 50 by the time the carrier was asked.
    EXPECT_EQ(mailbox->asked_limit, 50u);

    // With no carrier and no mailbox the refusal comes before admission, so the call is not even
    // counted.
    MessagingRun none;
    EXPECT_EQ(none.bus("collect", {Val::u32(0)}), "mail_unreachable: this run has no mailbox on obrixnet");
    EXPECT_EQ(none.use("mail"), (RungUse{.name = "mail"}));
}

TEST(MessagingWaits, ASilentCarrierCostsTheCallItsAnswerBeforeItsTimeRunsOut) {
    // One silence is shared by all three carriers, so a single end() at the bottom frees each held
    // thread.
    auto silence = std::make_shared<MessagingSilence>();
    MessagingRun m;
    auto topics = std::make_shared<ScriptedTopics>();
    topics->silent = silence;
    auto mailbox = std::make_shared<ScriptedMailbox>();
    mailbox->silent = silence;
    auto sealed = std::make_shared<ScriptedSealed>();
    sealed->silent = silence;
    m.run.machine->topics = topics;
    m.run.mailbox = mailbox;
    m.run.machine->bus = sealed;

    // The bus call asks for 5000 ms, far more than the machine allows, so it gets the export
    // call's sentence and not "no answer within 5000 ms".
    const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
        {[&] { return m.topics("collect", {Val::u32(0), Val::list({})}); },
         "bus_stale: the carrier did not answer before this call's time ran out"},
        {[&] { return mailbox::fetch(m.run, 0).error(); },
         "mail_unreachable: the mailbox did not answer before this call's time ran out"},
        {[&] { return mail::fetch(m.run, 0).error(); },
         "mail_unreachable: the mailbox did not answer before this call's time ran out"},
        {[&] { return m.bus("call", {machine_recipient("notes"), http_request_val(1), Val::u32(5000)}); },
         "bus_stale: this call's time ran out before an answer came"},
    };
    // The carrier's wait ends a margin before the call's own deadline, so the
    // answer has time to reach the guest; a wait without that bound would sit
    // out the silence (30 s) and then answer without the stale sentence.
    for (const auto& [run_call, want] : cases) {
        const auto start = std::chrono::steady_clock::now();
        // Set anew for each case, as the case before has used up most of its own 200 ms.
        m.run.machine->call_deadline = start + 200ms;
        // With a margin of 50 ms the wait ends 150 ms after the start.
        EXPECT_EQ(messaging::carrier_bound(m.run), start + 200ms - messaging::kAnswerMargin);
        EXPECT_EQ(run_call(), want);
        // The limit lies well below the 30-second silence, so passing means the wait was cut
        // short, yet it leaves a slow machine plenty of room.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << want;
    }
    // The calls have returned but their work is still held on the runtime, so it is let go before
    // the test ends.
    silence->end();
}

} // namespace
} // namespace zemlar_workload
