// A booted machine's guest publishes to a topic, reads what its carrier
// holds, acks it, and meets the caps and the carrier's silence in the words
// it receives; the test reads them in the console frame the guest answers.
#include "zemlar-workload/tests/exchange_guest.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// The interfaces named here are the ones the core module imports below; a call added to the guest
// needs its interface in both places.
const std::string kMessagingCallsWorld = testing::exchange_world("messaging-calls", R"(
    import obrix:net/topics@0.1.0;
    import obrix:net/mailbox@0.1.0;
)");

// These are the flattened forms of the calls: a string or list is a pointer and a length, an
// optional number a tag and a value, and the last i32 is where the result is written. So publish
// takes topic, body and id as three pairs, then the tag and the i64 of its lifetime, then the
// result address.
const std::string kMessagingCallsImports = R"(
  (import "obrix:net/topics@0.1.0" "declare" (func $declare (param i32 i32 i32)))
  (import "obrix:net/topics@0.1.0" "publish" (func $publish (param i32 i32 i32 i32 i32 i32 i32 i64 i32)))
  (import "obrix:net/topics@0.1.0" "collect" (func $collect (param i32 i32 i32 i32)))
  (import "obrix:net/topics@0.1.0" "ack" (func $ack (param i32 i32 i32)))
  (import "obrix:net/mailbox@0.1.0" "fetch" (func $fetch (param i32 i32))))";

// `exchange` makes the call its input's first byte names with the rest as
// its argument and answers "ok", a refusal as "<code>: <message>", or what
// came back: a topic's address, the ids collected after a blank each.
const std::string kMessagingCallsBody = R"(
  (data (i32.const 119) " ")
  (data (i32.const 136) "news")
  ;; the first string of each record of `size` bytes, after a blank
  (func $firsts (param $p i32) (param $n i32) (param $size i32)
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (call $put (i32.const 119) (i32.const 1))
      (call $put (i32.load (local.get $p)) (i32.load offset=4 (local.get $p)))
      (local.set $p (i32.add (local.get $p) (local.get $size)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next))))
  (func $answer (param $op i32) (param $arg i32) (param $n i32)
    (local $i i32)
    (if (i32.eq (local.get $op) (i32.const 84)) (then ;; T: declare the argument
      (call $declare (local.get $arg) (local.get $n) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (call $put (i32.load (i32.const 524)) (i32.load (i32.const 528)))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 80)) (then ;; P: publish the argument to "news", its own id
      (call $publish (i32.const 136) (i32.const 4) (local.get $arg) (local.get $n) (local.get $arg) (local.get $n)
                     (i32.const 0) (i64.const 0) (i32.const 512))
      (call $outcome (i32.const 512))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 87)) (then ;; W: publish 65,537 bytes
      (call $publish (i32.const 136) (i32.const 4) (i32.const 0) (i32.const 65537) (i32.const 136) (i32.const 4)
                     (i32.const 0) (i64.const 0) (i32.const 512))
      (call $outcome (i32.const 512))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 67)) (then ;; C: collect as many as there are
      (call $collect (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (call $put (i32.const 100) (i32.const 2))
              (call $firsts (i32.load (i32.const 516)) (i32.load (i32.const 520)) (i32.const 40))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 75)) (then ;; K: ack the argument's first byte many times its rest
      ;; the list of ids at 2048, below the arguments the allocator places from 4096
      (local.set $i (i32.const 0))
      (block $done (loop $next
        (br_if $done (i32.ge_u (local.get $i) (i32.load8_u (local.get $arg))))
        (i32.store (i32.add (i32.const 2048) (i32.shl (local.get $i) (i32.const 3)))
                   (i32.add (local.get $arg) (i32.const 1)))
        (i32.store offset=4 (i32.add (i32.const 2048) (i32.shl (local.get $i) (i32.const 3)))
                   (i32.sub (local.get $n) (i32.const 1)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))
      (call $ack (i32.const 2048) (i32.load8_u (local.get $arg)) (i32.const 512))
      (call $outcome (i32.const 512))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 77)) (then ;; M: the mailbox's letters, their ids
      (call $fetch (i32.const 0) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $put (i32.load (i32.const 516)) (i32.load (i32.const 520))))
        (else (call $put (i32.const 100) (i32.const 2))
              (call $firsts (i32.load (i32.const 516)) (i32.load (i32.const 520)) (i32.const 64))))
      (return))))
)";

std::vector<uint8_t> messaging_calls_machine() {
    // The guest reads results at fixed offsets, so the field order in topic_val and message_val
    // matters to it. With the result at 512, the payload starts at 516: a topic's name takes 516
    // and 520, its address 524 and 528. A collected message is four pointer and length pairs and a
    // u64, 4 * 8 + 8 = 40 bytes, the stride `$firsts` is given.
    return testing::exchange_machine("messaging-calls", kMessagingCallsWorld, kMessagingCallsImports, kMessagingCallsBody);
}

// Holds every message published to it until it is acked; silent, it keeps
// each collect waiting until the test ends.
struct HeldTopics final : TopicsCarrier {
    // Guards `held` and `over`; `silent` is atomic because the test flips it without the lock.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<TopicMessage> held;
    std::atomic<bool> silent{false};
    // Set once by `end`, and the one condition that ends a silent collect before its 30 seconds
    // are up.
    bool over = false;
    std::optional<std::string> refusal() const override { return std::nullopt; }
    Answer<TopicEntry> declare(std::string_view name) override {
        return TopicEntry{.name = std::string(name), .address = std::string(name) + "@box", .subscribers = 0, .waiting = 0};
    }
    // The lifetime is ignored, and the caller's id serves as both the held id and the message id,
    // so a test can ack by the id it published. The body is copied because the span belongs to the
    // caller.
    Answer<void> publish(std::string_view name, std::span<const uint8_t> body, std::string_view id,
                         uint64_t) override {
        const std::scoped_lock lock(mutex);
        held.push_back({.id = std::string(id), .topic = std::string(name) + "@box", .message_id = std::string(id),
                        .body = {body.begin(), body.end()}, .sent_unix_ms = 1});
        return {};
    }
    Answer<std::vector<TopicMessage>> collect(uint32_t limit, std::span<const std::string>) override {
        std::unique_lock lock(mutex);
        // The wait lets go of the mutex, so other calls can still lock it. Clearing `silent` does
        // not wake a collect that is already waiting; `end` does.
        if (silent) cv.wait_for(lock, 30s, [this] { return over; });
        // Messages come back as copies in the order they were published, and stay held, so a
        // second collect sees them again. The minimum keeps the range inside `held` when the limit
        // is larger.
        return std::vector<TopicMessage>(held.begin(), held.begin() + std::min<size_t>(limit, held.size()));
    }
    Answer<void> ack(std::span<const std::string> ids) override {
        const std::scoped_lock lock(mutex);
        // Ids that match nothing are passed over and repeated ones do no harm: 200 times "first"
        // erases one message.
        std::erase_if(held, [&](const TopicMessage& m) { return std::ranges::find(ids, m.id) != ids.end(); });
        return {};
    }
    void end() {
        {
            // The flag changes under the lock, so a collect cannot test it, miss the notification
            // and then sleep on.
            const std::scoped_lock lock(mutex);
            over = true;
        }
        cv.notify_all();
    }
};

// Boots one machine per test over a carrier and a meter that the fixture also holds, so a test can
// steer the carrier and read the counts while the guest runs.
class MessagingMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
    }
    // Frees a collect that is still waiting, which would otherwise hold its thread for up to 30
    // seconds.
    void TearDown() override { topics->end(); }
    // A failed assertion in here leaves `boot` but not the test that called it, which is why each
    // test checks `machine` again before using it.
    void boot(std::optional<uint32_t> deadline_ms = std::nullopt) {
        BootContext context;
        // The same record goes into the context and into the grant, and `mail` reads it back; a
        // separate one in either place would split the counts.
        context.meter = meter;
        Grant g{.label = "box", .owner_id = "u-17", .owner = {.name = "ann@m", .kind = "person"}, .is_signed = true};
        // `mail` finds this rung by its name, so the two strings must stay equal.
        g.rungs.push_back(Rung{.name = "mail", .budget = {}});
        context.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter};
        context.topics = topics;
        if (deadline_ms) context.limits = WorkloadLimits{.fuel_per_call = {}, .memory_bytes = {}, .deadline_ms = deadline_ms};
        WorkloadPool pool(engine, {});
        auto booted = pool.instantiate(messaging_calls_machine(), nullptr, std::move(context), 80, 24);
        ASSERT_TRUE(booted) << testing::boot_failure_text(booted.error());
        machine.emplace(std::move(*booted));
    }
    std::string ask(std::string_view input) { return testing::console_reply(*machine, input); }
    // Looks up the mail rung's use in the shared meter; if the rung is not there, a default record
    // comes back instead of a failure.
    RungUse mail() {
        for (auto& u : Grant::usage_record(*meter, *machine->host().grant.grant))
            if (u.name == "mail") return u;
        return {};
    }

    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<HeldTopics> topics = std::make_shared<HeldTopics>();
    // Declared last and so destroyed first, while the fixture still holds the engine, the meter
    // and the carrier.
    std::optional<MachineInstance> machine;
};

TEST_F(MessagingMachine, AGuestPublishesReadsAndAcksThroughItsCarrierWithinTheCaps) {
    boot();
    ASSERT_TRUE(machine);
    EXPECT_EQ(ask("Tnews"), "news@box");
    EXPECT_EQ(ask("Pfirst"), "ok");
    EXPECT_EQ(ask("Psecond"), "ok");
    // The guest asks with a limit of 0 and still gets both messages, so 0 does not mean none here.
    EXPECT_EQ(ask("C"), "ok first second");
    // One byte past the cap. The refusal falls before the carrier is called, so the later collect
    // shows no trace of this message.
    EXPECT_EQ(ask("W"), "mail_too_large: the message is 65537 bytes; the cap is 65536");
    // The byte after K is the count: 0xc9 is 201, 0xc8 is 200. The literal is split because the f
    // of "first" is a hex digit and would join the escape. The cap counts entries, not distinct
    // ids, and 201 entries of 8 bytes end at 2048 + 1608 = 3656, below the arguments at 4096.
    EXPECT_EQ(ask(std::string("K\xc9") + "first"), "mail_too_large: 201 messages acked at once; the cap is 200");
    EXPECT_EQ(ask(std::string("K\xc8") + "first"), "ok");
    // The 200 repeated ids acked "first" alone; the refused 201 had removed nothing.
    EXPECT_EQ(ask("C"), "ok second");
    // Two messages sent; the one past the cap was given back.
    EXPECT_EQ(mail().units_this_minute, 2u);
    // The eight are T, P, P, C, W, K, K and C: refused calls count too, though W's unit was given
    // back. The mailbox call comes after this check and is not among them.
    EXPECT_EQ(mail().calls_this_minute, 8u);
    // The machine world's mailbox is the one of a run that is not on obrixnet.
    EXPECT_EQ(ask("M"), "mail_unreachable: this run has no mailbox on obrixnet");
}

TEST_F(MessagingMachine, ASilentCarrierCostsTheCallItsAnswerAndNotTheMachine) {
    // One second for the call against the carrier's 30 second wait, so the call's time runs out
    // first by a wide margin.
    boot(1000);
    ASSERT_TRUE(machine);
    topics->silent = true;
    // The answer is the proof the wait ended inside the call's time: a call
    // past it is stopped with no answer, and the console is gone with it.
    // (A clock read around `ask` adds the console's round trip, which a
    // loaded machine stretches past the deadline.)
    EXPECT_EQ(ask("C"), "bus_stale: the carrier did not answer before this call's time ran out");
    topics->silent = false;
    // The same machine answers a new call, though the abandoned collect may still be waiting
    // inside the carrier; `declare` takes no lock and does not depend on it.
    EXPECT_EQ(ask("Tnews"), "news@box");
}

} // namespace
} // namespace zemlar_workload
