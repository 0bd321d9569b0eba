// A booted machine's guest holds a model turn: it opens a chat on the
// computer's model backend, polls the answer as it arrives and lets the
// chat go, and the test reads what the guest received.
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/model/chats.hpp"
#include "zemlar-workload/model/tests/scripted_backend.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/components.hpp"
#include "zemlar-workload/tests/exchange_guest.hpp"

#include "base/rt.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

// The added import line gives the guest the model interface. The core imports below have to name
// the same package and version.
const std::string kModelTurnWorld = testing::exchange_world("model-turn", "    import obrix:net/model@0.1.0;");

// Strings and lists travel as pointer and length pairs, and the last i32 of `open` and `poll` is
// the address where the answer is written.
const std::string kModelTurnImports = R"(
  (import "obrix:net/model@0.1.0" "[static]chat.open"
    (func $open (param i32 i32 i32 i32 i32 i32 i32 f32 i32 i32 i32)))
  (import "obrix:net/model@0.1.0" "[method]chat.poll" (func $poll (param i32 i32 i32)))
  (import "obrix:net/model@0.1.0" "[method]chat.cancel" (func $cancel (param i32)))
  (import "obrix:net/model@0.1.0" "[resource-drop]chat" (func $drop (param i32))))";

// `exchange` makes the call its input's first byte names (O: open with the
// rest as the model and one user message "hello", Q: poll, X: cancel, Z:
// drop) and answers what came back as text.
const std::string kModelTurnBody = R"(
  (data (i32.const 119) " ")
  (data (i32.const 121) "\n")
  (data (i32.const 124) "text ")
  (data (i32.const 130) "done ")
  (data (i32.const 160) "user")
  (data (i32.const 168) "hello")
  (data (i32.const 300) "\a0\00\00\00\04\00\00\00\a8\00\00\00\05\00\00\00")
  (global $chat (mut i32) (i32.const 0))
  (func $events (param $p i32) (param $n i32)
    (local $kind i32)
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (local.set $kind (i32.load8_u (local.get $p)))
      (if (i32.eqz (local.get $kind))
        (then (call $put (i32.const 124) (i32.const 5))
              (call $put (i32.load offset=8 (local.get $p)) (i32.load offset=12 (local.get $p)))))
      (if (i32.eq (local.get $kind) (i32.const 3))
        (then (call $put (i32.const 130) (i32.const 5))
              (call $put (i32.load offset=8 (local.get $p)) (i32.load offset=12 (local.get $p)))
              (call $put (i32.const 119) (i32.const 1))
              (call $put (i32.load offset=32 (local.get $p)) (i32.load offset=36 (local.get $p)))
              (if (i32.load8_u offset=40 (local.get $p))
                (then (call $put (i32.const 119) (i32.const 1))
                      (call $refusal (i32.add (local.get $p) (i32.const 44)))))))
      (call $put (i32.const 121) (i32.const 1))
      (local.set $p (i32.add (local.get $p) (i32.const 64)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next))))
  (func $answer (param $op i32) (param $arg i32) (param $n i32)
    (if (i32.eq (local.get $op) (i32.const 79)) (then ;; O
      (call $open (local.get $arg) (local.get $n) (i32.const 300) (i32.const 1) (i32.const 0) (i32.const 0)
                  (i32.const 0) (f32.const -1) (i32.const 0) (i32.const 0) (i32.const 512))
      (if (i32.load8_u (i32.const 512))
        (then (call $refusal (i32.const 516)))
        (else (global.set $chat (i32.load (i32.const 516)))
              (call $put (i32.const 100) (i32.const 2))))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 81)) (then ;; Q
      (call $poll (global.get $chat) (i32.const 16) (i32.const 512))
      (call $events (i32.load (i32.const 512)) (i32.load (i32.const 516)))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 88)) (then ;; X
      (call $cancel (global.get $chat))
      (call $put (i32.const 100) (i32.const 2))
      (return)))
    (if (i32.eq (local.get $op) (i32.const 90)) (then ;; Z
      (call $drop (global.get $chat))
      (call $put (i32.const 100) (i32.const 2))
      (return))))
)";

// Joins world, imports and body into a component that can boot. The guest keeps its chat handle in
// a global, so one exchange opens a chat and later ones poll or cancel it. A drop leaves the old
// number there, so after Z the next model call has to be another O. Polled events lie 64 bytes
// apart: kind 0 prints a "text" line, kind 3 a "done" line with the reason, the model and any
// refusal, and other kinds an empty line.
std::vector<uint8_t> model_turn_machine() {
    return testing::exchange_machine("model-turn", kModelTurnWorld, kModelTurnImports, kModelTurnBody);
}

// Boots a fresh machine for each test with a scripted backend prepared but not yet lent, so a test
// can also see what the guest is told before lend_models runs.
class ModelTurnMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        BootContext context;
        context.meter = meter;
        // The pool lives only as long as SetUp; the booted instance is moved into the fixture and
        // goes on without it.
        WorkloadPool pool(engine, {});
        auto booted = pool.instantiate(model_turn_machine(), nullptr, std::move(context), 80, 24);
        // A failed boot carries one of two error types, so the message is taken from whichever one
        // is held.
        ASSERT_TRUE(booted) << (std::holds_alternative<BootFailure>(booted.error())
                                    ? std::get<BootFailure>(booted.error()).text()
                                    : std::get<base::Error>(booted.error()).text());
        machine.emplace(std::move(*booted));
        // The backend's only model, which makes any other id, such as device/nope, unknown.
        backend->models = {testing::model_entry("device/m", false)};
    }
    // Puts the chats into a machine that is already running. It uses `machine` without a check, so
    // the boot must have succeeded.
    void lend_models() {
        machine->host().machine->models =
            std::make_shared<model::BackendChats>(model::BackendChatsSetup{.backend = backend,
                                                                           .device_token_cap = 2'000,
                                                                           .has_backend = true,
                                                                           .clock = {},
                                                                           .device_log = nullptr,
                                                                           .answer_limit = model::kAnswerLimit});
    }
    // Holds one exchange with the guest. The first byte picks the call and the rest is its
    // argument, so "Odevice/m" opens a chat on device/m. The "failed: " prefix marks an exchange
    // that itself went wrong, as opposed to a refusal the guest read and printed.
    std::string ask(std::string_view input) {
        auto out = machine->exchange({reinterpret_cast<const uint8_t*>(input.data()), input.size()}, 0, 80, 24);
        if (!out.result) return "failed: " + out.result.error().text();
        return {out.result->output.begin(), out.result->output.end()};
    }
    // What the guest's polls read until the turn's `done`.
    std::string polled_until_done() {
        // The answer may be spread over several polls, and a poll that comes too early adds
        // nothing, so the pieces are joined. If the wait runs out, the expectation fails but the
        // text so far is still returned, and the caller's comparison shows how far the turn got.
        std::string all;
        EXPECT_TRUE(testing_support::eventually([&] {
            all += ask("Q");
            return all.find("done ") != std::string::npos;
        }));
        return all;
    }

    // Members are destroyed in reverse order, so the machine goes before this reference to the
    // engine does.
    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::optional<MachineInstance> machine;
    std::shared_ptr<testing::ScriptedBackend> backend = std::make_shared<testing::ScriptedBackend>();
};

TEST_F(ModelTurnMachine, AGuestHoldsATurnAndReadsTheAnswer) {
    ASSERT_TRUE(machine);
    // The refusal arrives as ordinary guest output and the machine keeps running: the same open
    // succeeds once models are lent.
    EXPECT_EQ(ask("Odevice/m"), "model_unavailable: this machine has no model to talk to");
    lend_models();
    // Set before the open, because the backend copies the script at the moment a chat starts.
    backend->next_stream = {
        .events = {testing::text_event("hello "), testing::text_event("world"), testing::done_event("stop", 5, 2)},
        .hangs = false,
        .endless_text = {}};
    EXPECT_EQ(ask("Odevice/m"), "ok");
    EXPECT_EQ(backend->last_request.messages.size(), 1u);
    EXPECT_EQ(backend->last_request.messages[0].content, "hello");
    // The guest passes -1 as the f32 argument of `open`, and it reaches the backend unchanged.
    EXPECT_EQ(backend->last_request.temperature, -1.0F);
    // The scripted done event names no model, yet the guest reads device/m, so the name is filled
    // in on the way. The space before the first line break belongs to the text "hello ".
    EXPECT_EQ(polled_until_done(), "text hello \ntext world\ndone stop device/m\n");
    // The done event is handed out once; a later poll finds no events and prints nothing.
    EXPECT_EQ(ask("Q"), "");
    EXPECT_EQ(ask("Z"), "ok");
    EXPECT_EQ(ask("Odevice/nope"), "model_unknown: this machine has no model called device/nope");

    // A turn the model never finishes: the guest cancels it and reads what came before.
    backend->next_stream = {.events = {testing::text_event("partly")}, .hangs = true, .endless_text = {}};
    EXPECT_EQ(ask("Odevice/m"), "ok");
    // A second request to the stream means the first was already answered, so "partly" has left
    // the script before the cancel. Without this wait the cancel could come first and the text
    // would be missing.
    EXPECT_TRUE(
        testing_support::eventually([&] { return !backend->streams.empty() && backend->streams.back()->asked >= 2; }));
    EXPECT_EQ(ask("X"), "ok");
    // This is a single poll with no waiting, so by the time the cancel returns, both the earlier
    // text and the closing done event have to be ready.
    EXPECT_EQ(ask("Q"), "text partly\ndone cancelled device/m\n");
    EXPECT_EQ(ask("Z"), "ok");
    // Both chats were dropped with Z, so the host may not hold on to either.
    EXPECT_TRUE(machine->host().machine->chats->empty());
}

TEST_F(ModelTurnMachine, AFailedTurnReachesTheGuestAsItsLastWord) {
    ASSERT_TRUE(machine);
    lend_models();
    // With no done event and no hang, the stream answers the request after "cut" with an empty
    // optional, which is its end.
    backend->next_stream = {.events = {testing::text_event("cut")}, .hangs = false, .endless_text = {}};
    EXPECT_EQ(ask("Odevice/m"), "ok");
    // The early end is turned into a done event with the reason "error", and the guest prints its
    // refusal after the model. A guest that polls until "done" therefore stops on a broken answer
    // too.
    EXPECT_EQ(polled_until_done(), "text cut\ndone error device/m model_backend: the model's answer ended before it "
                                   "said it was done\n");
}

} // namespace
} // namespace zemlar_workload
