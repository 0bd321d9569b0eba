/*
 * Tests the imports through which a guest asks for services: text prompts, host calls, AI
 * questions and realtime topics. The first tests call the imports directly on a ServiceGuest and
 * read what they leave in HostState or on the RecordingBridge. The inbox test needs no guest: it
 * pushes messages through a ServiceChannel into an InstanceLink until a limit refuses them. The
 * ServiceLoop tests run a whole Kestrin with a GateBridge as its services, so answers and messages
 * travel to oa_event and come back as log lines or a counter. There the bridge must be opened
 * before the instance can get past its announcement.
 */
#include "instance_fixture.hpp"
#include "kestrin-runtime/imports/service.hpp"
#include "kestrin-runtime/instance/link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrin_runtime {
namespace {

using kestrin_test::eventually;
using kestrin_test::Guest;
using kestrin_test::Kestrin;
using kestrin_test::ManualClock;
using kestrin_test::RecordingBridge;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using kestrin_test::product_engine;

// The module re-exports its imports unchanged, so a test calls the host functions with no guest
// code in between. The one page of memory holds the texts that ServiceGuest::call writes.
constexpr std::string_view kServiceGuest = R"((module
  (import "host" "text_prompt" (func $text_prompt (param i32 i32 i32 i32) (result i32)))
  (import "host" "host_call" (func $host_call (param i32 i32 i32 i32) (result i32)))
  (import "host" "ai" (func $ai (param i32 i32) (result i32)))
  (import "host" "realtime_subscribe" (func $subscribe (param i32 i32) (result i32)))
  (import "host" "realtime_publish" (func $publish (param i32 i32 i32 i32)))
  (memory (export "memory") 1)
  (export "text_prompt" (func $text_prompt)) (export "host_call" (func $host_call)) (export "ai" (func $ai))
  (export "realtime_subscribe" (func $subscribe)) (export "realtime_publish" (func $publish))))";

// A guest whose bridge writes down what it is sent. The clock must stay declared before the guest,
// because members are initialised in declaration order and the guest's initialiser uses it.
struct ServiceGuest {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    Guest guest{product_engine(), std::string(kServiceGuest), clock};

    explicit ServiceGuest(std::vector<Capability> capabilities) {
        HostState& s = guest.state();
        s.capabilities = std::move(capabilities);
        s.bridge = bridge;
        // Realtime has a switch of its own beside the capability. It follows the grant here, after
        // the capabilities are set, and a test can turn it off alone to play an instance without a
        // room.
        s.realtime_allowed = s.has(Capability::Realtime);
        // The single declared verb. A host call for another name, such as "foo", takes the
        // undeclared path.
        s.declared_host_calls = {"tallowin:shell.open"};
    }
    static wasm::Value i(std::uint64_t n) { return wasm::Value::i32(std::int32_t(n)); }
    // Each text at its own place in memory; the import's answer.
    std::int32_t call(std::string_view import, std::initializer_list<std::string_view> texts) {
        // Each text becomes a pointer and a length. For "name?" and "kim" the arguments are 0, 5,
        // 4096, 3. A text longer than 4,096 bytes would be overwritten by the next one, and the
        // single page of 65,536 bytes has room for 16 such places.
        std::vector<wasm::Value> args;
        std::uint32_t at = 0;
        for (std::string_view t : texts) {
            guest.write(at, std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
            args.push_back(i(at));
            args.push_back(i(t.size()));
            at += 4096;
        }
        auto f = guest.instance.get_func(import);
        EXPECT_TRUE(f);
        auto out = f->call(guest.store, args);
        EXPECT_TRUE(out) << out.error().text();
        // An import without a result, such as realtime_publish, gives 0, and so does a failed
        // call, which the expectation above has already reported. Neither can be mistaken for a
        // request id, which is above zero, or for the refusal -1.
        return out && !out->empty() ? out->at(0).as_i32() : 0;
    }
};

TEST(ServiceImports, RequestsShareOneCounterAndWaitAtMostSixtyFourAClass) {
    ServiceGuest g({Capability::InputKeyboard, Capability::HostCall, Capability::Ai});
    // A start other than 1 shows that ids come from this counter: the host call takes 7, the text
    // prompt 8 and the first AI question 9, although they belong to different classes.
    g.guest.state().next_request_id = 7;
    EXPECT_EQ(g.call("host_call", {"tallowin:shell.open", "{}"}), 7);
    EXPECT_EQ(g.call("text_prompt", {"name?", "kim"}), 8);
    EXPECT_THAT(g.guest.state().outbox, ElementsAre(HostEvent(host_event::HostCall{7, "tallowin:shell.open", "{}"}),
                                                    HostEvent(host_event::TextPrompt{8, "name?", "kim"})));

    for (int n = 0; n < 64; ++n)
        ASSERT_GT(g.call("ai", {"why?"}), 0);
    // The loop left 64 AI questions open, so the 65th is refused with -1. The guest sees a plain
    // answer and the call does not trap.
    EXPECT_EQ(g.call("ai", {"why?"}), -1);
    // Other classes still have room; one answer frees a place.
    EXPECT_GT(g.call("text_prompt", {"again?", ""}), 0);
    // Closing needs both the class and the id to match an open request. 9 is the first AI
    // question, and closing it makes room for the one asked below.
    EXPECT_TRUE(close_request(g.guest.state(), RequestClass::AiQuestion, 9));
    EXPECT_FALSE(close_request(g.guest.state(), RequestClass::AiQuestion, 8)) << "8 is a text prompt's";
    EXPECT_FALSE(close_request(g.guest.state(), RequestClass::AiQuestion, 9)) << "already answered";
    EXPECT_GT(g.call("ai", {"why?"}), 0);

    // Ids wrap from the largest to 1.
    g.guest.state().next_request_id = 2'147'483'647;
    // 2,147,483,647 is the largest i32. One more would turn negative in the guest's eyes and could
    // look like a refusal, so the counter goes back to 1 and leaves out 0.
    EXPECT_EQ(g.call("text_prompt", {"last", ""}), 2'147'483'647);
    EXPECT_EQ(g.call("text_prompt", {"first", ""}), 1);
}

TEST(ServiceImports, AnUndeclaredVerbIsAnsweredInsideTheRuntime) {
    ServiceGuest g({Capability::HostCall});
    const std::int32_t id = g.call("host_call", {"foo", "{}"});
    // The guest gets a normal positive id even though the verb is undeclared. The refusal comes
    // later as an answer under that id, so guest code needs one path for both outcomes.
    ASSERT_GT(id, 0);
    EXPECT_THAT(g.guest.state().outbox, IsEmpty()) << "nothing reaches the host";
    // The request is not pending, since its answer is already queued. A host answer carrying this
    // id would find nothing to close.
    EXPECT_FALSE(g.guest.state().pending.contains(std::uint32_t(id)));
    ASSERT_EQ(g.guest.state().queued_answers.size(), 1U);
    const QueuedAnswer& a = g.guest.state().queued_answers.front();
    EXPECT_EQ(a.text, "this kestrin didn't declare foo");
    EXPECT_EQ(a.code, 1U);
    EXPECT_EQ(a.id, std::uint32_t(id));
    EXPECT_FALSE(a.ok);

    // Counting starts at 1 because the call above queued the first answer: 1 + 63 makes 64. These
    // requests never become pending, so the queue needs this bound of its own against a guest that
    // keeps asking.
    for (int n = 1; n < 64; ++n)
        ASSERT_GT(g.call("host_call", {"foo", ""}), 0);
    EXPECT_EQ(g.call("host_call", {"foo", ""}), -1) << "64 answers queued already";
}

TEST(ServiceImports, WithoutTheirCapabilityRequestsAnswerMinusOne) {
    ServiceGuest g({});
    EXPECT_EQ(g.call("text_prompt", {"q", ""}), -1);
    EXPECT_EQ(g.call("host_call", {"tallowin:shell.open", ""}), -1);
    EXPECT_EQ(g.call("ai", {"q"}), -1);
    EXPECT_EQ(g.call("realtime_subscribe", {"t"}), -1);
    // Publishing has no result, so the 0 is merely what call() gives for an empty answer. The
    // proof that nothing was published is the empty bridge below.
    EXPECT_EQ(g.call("realtime_publish", {"t", "hi"}), 0);
    EXPECT_THAT(g.guest.state().outbox, IsEmpty());
    EXPECT_THAT(g.bridge->sent, IsEmpty());
}

TEST(ServiceImports, TopicsAreAnnouncedOnceTheInstanceRuns) {
    ServiceGuest g({Capability::Realtime});
    EXPECT_EQ(g.call("realtime_subscribe", {"b"}), 1);
    EXPECT_EQ(g.call("realtime_subscribe", {"a"}), 2);
    EXPECT_THAT(g.bridge->sent, IsEmpty()) << "not live yet";
    // Topics gathered before the instance is live go out together in one message, in the order
    // they were subscribed: "b" before "a", not sorted.
    announce_subscriptions(g.guest.state());
    ASSERT_EQ(g.bridge->sent.size(), 1U);
    EXPECT_EQ(std::get<bridge_message::Subscriptions>(g.bridge->sent[0]).topics, (std::vector<std::string>{"b", "a"}));

    EXPECT_EQ(g.call("realtime_subscribe", {"a"}), 2);
    EXPECT_EQ(g.bridge->sent.size(), 1U) << "a known topic is not announced again";
    // After the first announcement a new topic causes a message at once, without another call to
    // announce_subscriptions.
    EXPECT_EQ(g.call("realtime_subscribe", {"c"}), 3);
    EXPECT_EQ(g.bridge->sent.size(), 2U);
    // Three topics exist already, so n from 3 to 63 adds 61 and brings the total to 64, the most
    // an instance may hold. The next new topic gets -1.
    for (int n = 3; n < 64; ++n)
        ASSERT_GT(g.call("realtime_subscribe", {"topic-" + std::to_string(n)}), 0);
    EXPECT_EQ(g.call("realtime_subscribe", {"one too many"}), -1);

    EXPECT_EQ(g.call("realtime_publish", {"a", "hello"}), 0);
    const auto& published = std::get<bridge_message::Publish>(g.bridge->sent.back());
    EXPECT_EQ(published.topic, "a");
    EXPECT_EQ(published.payload, "hello");

    // Without a room realtime is off, whatever the grant.
    ServiceGuest roomless({Capability::Realtime});
    roomless.guest.state().realtime_allowed = false;
    EXPECT_EQ(roomless.call("realtime_subscribe", {"a"}), -1);
    EXPECT_EQ(roomless.call("realtime_publish", {"a", "x"}), 0);
    EXPECT_THAT(roomless.bridge->sent, IsEmpty());
}

TEST(RealtimeInbox, HoldsFourThousandMessagesOrEightMebibytes) {
    // Both topic and payload count towards the size: one byte for "t" and bytes - 1 for the
    // payload. The size must be at least 1, or the subtraction would wrap around.
    const auto message = [](std::size_t bytes) {
        return RealtimeMessage{std::make_shared<const std::string>("t"),
                               std::make_shared<const std::string>(std::string(bytes - 1, 'p'))};
    };
    {
        auto link = std::make_shared<InstanceLink>();
        const ServiceChannel channel{std::weak_ptr<ServiceInbox>(link)};
        // 128 messages of 65,536 bytes are exactly 8,388,608 bytes, or 8 MiB, so the byte limit is
        // reached while the message count is still far below 4,096.
        for (int n = 0; n < 128; ++n)
            ASSERT_TRUE(channel.deliver(message(65'536))) << n;
        EXPECT_FALSE(channel.deliver(message(65'536)));
        EXPECT_EQ(link->realtime_dropped.load(), 1U);
        EXPECT_EQ(link->realtime_waiting_bytes.load(), 128U * 65'536);
        // Taking one frees its bytes for the next.
        ASSERT_TRUE(link->take_realtime());
        // The test lowers the byte counter by the size of the message it took, as a separate step
        // after take_realtime. The delivery that follows then fits exactly under 8 MiB again.
        lower_to_zero(link->realtime_waiting_bytes, 65'536);
        EXPECT_TRUE(channel.deliver(message(65'536)));
    }
    {
        auto link = std::make_shared<InstanceLink>();
        const ServiceChannel channel{std::weak_ptr<ServiceInbox>(link)};
        // Two-byte messages add up to just 8,192 bytes here, so it is the number of messages that
        // refuses the next one.
        for (int n = 0; n < 4096; ++n)
            ASSERT_TRUE(channel.deliver(message(2))) << n;
        EXPECT_FALSE(channel.deliver(message(2)));
        EXPECT_EQ(link->realtime_dropped.load(), 1U);
        EXPECT_EQ(link->realtime_waiting_bytes.load(), 4096U * 2) << "a refused message leaves no bytes counted";
    }
    {
        // The channel holds a weak pointer, so it does not keep the link alive. Once the inner
        // scope ends, the link is gone and deliver must answer false instead of touching it.
        ServiceChannel orphan;
        {
            auto link = std::make_shared<InstanceLink>();
            orphan = ServiceChannel{std::weak_ptr<ServiceInbox>(link)};
        }
        EXPECT_FALSE(orphan.deliver(message(2))) << "a receiver that has gone is skipped, not counted";
    }
}

// oa_init listens to "t"; key 1 asks the host for the undeclared "foo", key 2
// asks the AI; oa_event logs every text it is handed except realtime ones, and
// counts every call at byte 64, which oa_snapshot hands out.
constexpr std::string_view kAskingGuest = R"((module
  (import "host" "log" (func $log (param i32 i32)))
  (import "host" "host_call" (func $host_call (param i32 i32 i32 i32) (result i32)))
  (import "host" "ai" (func $ai (param i32 i32) (result i32)))
  (import "host" "realtime_subscribe" (func $subscribe (param i32 i32) (result i32)))
  (memory (export "memory") 2)
  (data (i32.const 0) "foo")
  (data (i32.const 8) "t")
  (func (export "oa_init") (param i32 i32 f32 i32) (drop (call $subscribe (i32.const 8) (i32.const 1))))
  (func (export "oa_frame") (param f64))
  (func (export "oa_key") (param $state i32) (param $code i32)
    (if (i32.eq (local.get $code) (i32.const 1))
      (then (drop (call $host_call (i32.const 0) (i32.const 3) (i32.const 0) (i32.const 0)))))
    (if (i32.eq (local.get $code) (i32.const 2)) (then (drop (call $ai (i32.const 0) (i32.const 3))))))
  (func (export "oa_alloc") (param i32) (result i32) (i32.const 4096))
  (func (export "oa_event") (param $code i32) (param $id i32) (param $ok i32) (param $p i32) (param $n i32)
    (i32.store (i32.const 64) (i32.add (i32.load (i32.const 64)) (i32.const 1)))
    (if (i32.ne (local.get $code) (i32.const 3)) (then (call $log (local.get $p) (local.get $n)))))
  (func (export "oa_snapshot") (result i64) (i64.const 274877906960))))";

// The manifest asks for the same capabilities that asking() grants, and declares one host call
// that is not "foo", so key 1 leads to the undeclared answer.
constexpr std::string_view kAskingManifest =
    R"("capabilities":["CANVAS","INPUT_KEYBOARD","HOST_CALL","AI","REALTIME"],"hostCalls":["tallowin:shell.open"],"canvas":{"width":8,"height":8})";

// Holds the instance's thread inside its first announcement until let go.
class GateBridge final : public HostBridge {
  public:
    KvEntries kv_snapshot(StorageScope) override { return {}; }
    void send(BridgeMessage message, const ServiceChannel& channel) override {
        if (!std::holds_alternative<bridge_message::Subscriptions>(message)) return;
        // The channel is stored and the flag raised under the mutex, so the waiting test sees both
        // together. The wait releases the mutex, which lets open() in. If the gate is already
        // open, the predicate holds at once and nothing blocks.
        std::unique_lock lock(m_mutex);
        m_channel = channel;
        m_announced = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    std::optional<ServiceChannel> wait_for_announcement() {
        std::unique_lock lock(m_mutex);
        // The predicate covers an announcement made before this call as well as a spurious
        // wake-up. After 30 seconds without one the test gets nullopt and can fail with a message
        // instead of hanging.
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_announced; })) return std::nullopt;
        return m_channel;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        // The flag stays set, so opening before the first announcement works too, and later
        // announcements pass straight through.
        m_open = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    // Serves two conditions, announced and open, which is why both sides use notify_all and wait
    // with a predicate.
    std::condition_variable m_changed;
    ServiceChannel m_channel;
    bool m_announced = false;
    bool m_open = false;
};

std::function<void(InstanceConfig&)> asking(std::shared_ptr<HostBridge> bridge, std::string room = "room-1") {
    // The lambda owns its bridge and room, so it stays valid after asking() returns. It copies
    // them into the config and can therefore run more than once.
    return [bridge = std::move(bridge), room = std::move(room)](InstanceConfig& c) {
        c.services = bridge;
        c.room = room;
        c.capabilities = {Capability::Canvas, Capability::InputKeyboard, Capability::HostCall, Capability::Ai,
                          Capability::Realtime};
    };
}

// Looks just at events already collected in k.events. A check that a line is absent means
// something only after the outstanding events have been moved there.
bool has_log(const Kestrin& k, std::string_view text) {
    return std::ranges::any_of(k.events, [&](const HostEvent& e) {
        const auto* log = std::get_if<host_event::Log>(&e);
        return log && log->line.find(text) != std::string::npos;
    });
}

TEST(ServiceLoop, AnswersReachTheGuestUnderTheirIdOnce) {
    auto gate = std::make_shared<GateBridge>();
    gate->open();
    Kestrin k(kestrin_test::shared_bundle("demo", kAskingManifest, std::string(kAskingGuest)),
              kestrin_test::test_runtime(), asking(gate));
    ASSERT_TRUE(k.until_running());
    k.key(1);
    ASSERT_TRUE(k.until([&](const auto&) { return has_log(k, "this kestrin didn't declare foo"); }));

    k.key(2);
    ASSERT_TRUE(k.until([](const auto& events) {
        return std::ranges::any_of(
            events, [](const HostEvent& e) { return std::holds_alternative<host_event::AiQuestion>(e); });
    }));
    std::uint32_t id = 0;
    for (const HostEvent& e : k.events)
        if (const auto* q = std::get_if<host_event::AiQuestion>(&e)) id = q->id;
    const std::vector<std::uint8_t> text{'f', 'o', 'r', 't', 'y'};
    const std::vector<std::uint8_t> again{'a', 'g', 'a', 'i', 'n'};
    // Three answers carry the same id. The first has the wrong class and the third comes after the
    // question was closed, so both use the text "again", which must not show up. send() still
    // returns true for them: they are dropped later, when they are handled.
    EXPECT_TRUE(k.handle->send(tile_input::HostCallAnswer{true, id, again})) << "the id is an AI question's";
    EXPECT_TRUE(k.handle->send(tile_input::AiAnswer{true, id, text}));
    EXPECT_TRUE(k.handle->send(tile_input::AiAnswer{true, id, again}));
    ASSERT_TRUE(k.until([&](const auto&) { return has_log(k, "forty"); }));
    // Seeing "forty" is not enough, because the duplicate was sent after it. The instance is left
    // to settle and its last events are collected before the absence of "again" is checked.
    k.settle();
    for (auto& e : k.handle->drain())
        k.events.push_back(std::move(e));
    EXPECT_FALSE(has_log(k, "again")) << "an answer to an id that is not open is dropped";
}

TEST(ServiceLoop, AFloodIsTakenAThousandASecondAndTheRestReported) {
    auto gate = std::make_shared<GateBridge>();
    Kestrin k(kestrin_test::shared_bundle("demo", kAskingManifest, std::string(kAskingGuest)),
              kestrin_test::test_runtime(), asking(gate));
    // The thread is held in its announcement while 2,000 messages wait for it.
    const auto channel = gate->wait_for_announcement();
    ASSERT_TRUE(channel) << "the instance never announced its topics";
    const RealtimeMessage message{std::make_shared<const std::string>("t"), std::make_shared<const std::string>("x")};
    // 2,000 messages of two bytes stay below both inbox limits, so each delivery succeeds and the
    // later drops can come only from the rate limit.
    for (int n = 0; n < 2000; ++n)
        ASSERT_TRUE(channel->deliver(message));
    gate->open();
    // The clock stands still: the full bucket lets 1,000 through, the rest are dropped.
    ASSERT_TRUE(k.until([&](const auto&) { return has_log(k, "realtime messages arrived faster"); }));
    // Reads the guest's own count of oa_event calls, stored at byte 64. No key is pressed in this
    // test, so no answers to requests add to it.
    const auto delivered = [&] {
        std::uint32_t n = 0;
        const auto probe = k.probe();
        std::memcpy(&n, &probe.last_delta, sizeof n);
        return n;
    };
    EXPECT_EQ(delivered(), 1000U);
    std::uint64_t reported = 0;
    std::size_t notices = 0;
    const auto count_notices = [&] {
        // Both totals restart on each run, because eventually() calls this repeatedly over the
        // same growing list of events.
        reported = 0;
        notices = 0;
        for (const HostEvent& e : k.events)
            if (const auto* log = std::get_if<host_event::Log>(&e);
                log && log->line.find("realtime message") != std::string::npos) {
                ++notices;
                // The number follows the first ": ". In "tallowin: 5 ..." that is found at index
                // 8, so parsing starts at index 10 and stops after the digits.
                reported += std::stoull(log->line.substr(log->line.find(": ") + 2));
                EXPECT_TRUE(log->line.starts_with("tallowin: ")) << log->line;
            }
    };
    count_notices();
    EXPECT_EQ(notices, 1U) << "at most one notice a second";
    // A second later the bucket is full again: what still waited gets through, the drops are told.
    k.advance(1000);
    std::uint32_t got = 0;
    EXPECT_TRUE(eventually([&] {
        got = delivered();
        count_notices();
        // How many messages were dropped before the clock moved depends on thread timing, so the
        // sum is checked and not the parts. With 600 dropped by then, the other 400 get through:
        // 1,400 delivered plus 600 reported is 2,000.
        return notices == 2 && got + reported == 2000;
    })) << got
        << " delivered, " << reported << " reported dropped";
}

} // namespace
} // namespace kestrin_runtime
