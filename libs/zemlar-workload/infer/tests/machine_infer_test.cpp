// A booted machine's guest asks the computer's model through `infer`.
#include "zemlar-workload/infer/session.hpp"

#include "scripted_engine.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/components.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedEngine;
using Asked = ScriptedEngine::Asked;

constexpr std::string_view kAskerWorld = R"(
world asker {
    import obrix:net/infer@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
}
)";

// Every exchange opens a session on the model "m1", feeds it the console
// input, takes one step of 8 tokens and drops the session; the console shows
// the tokens, or the first refusal.
const std::string kAskerImports = R"(
  (import "obrix:net/infer@0.1.0" "[constructor]session" (func $open (param i32 i32) (result i32)))
  (import "obrix:net/infer@0.1.0" "[method]session.prompt" (func $prompt (param i32 i32 i32 i32)))
  (import "obrix:net/infer@0.1.0" "[method]session.next-tokens" (func $next (param i32 i32 i32)))
  (import "obrix:net/infer@0.1.0" "[resource-drop]session" (func $drop (param i32)))
)";
const std::string kAskerBody = R"(
  (data (i32.const 300) "m1")
  (func $frame (param $ptr i32) (param $len i32) (param $h i32) (result i32)
    (call $drop (local.get $h))
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (local.get $ptr))
    (i32.store (i32.const 44) (local.get $len))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (i32.const 32))
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
  (func (export "exchange") (param $in i32) (param $len i32) (param i64 i32 i32) (result i32)
    (local $h i32) (local $n i32) (local $i i32) (local $e i32) (local $out i32)
    (local.set $h (call $open (i32.const 300) (i32.const 2)))
    (call $prompt (local.get $h) (local.get $in) (local.get $len) (i32.const 400))
    (if (i32.load8_u (i32.const 400))
      (then (return (call $frame (i32.load (i32.const 404)) (i32.load (i32.const 408)) (local.get $h)))))
    (call $next (local.get $h) (i32.const 8) (i32.const 400))
    (if (i32.load8_u (i32.const 400))
      (then (return (call $frame (i32.load (i32.const 404)) (i32.load (i32.const 408)) (local.get $h)))))
    (local.set $n (i32.load (i32.const 408)))
    (block $done (loop $each
      (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
      (local.set $e (i32.add (i32.load (i32.const 404)) (i32.shl (local.get $i) (i32.const 3))))
      (memory.copy (i32.add (i32.const 1024) (local.get $out)) (i32.load (local.get $e))
                   (i32.load offset=4 (local.get $e)))
      (local.set $out (i32.add (local.get $out) (i32.load offset=4 (local.get $e))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $each)))
    (call $frame (i32.const 1024) (local.get $out) (local.get $h)))
)";

std::string console_text(const ExportOutcome<ConsoleFrame>& out) {
    if (!out.result) return "<failed: " + out.result.error().text() + ">";
    return {out.result->output.begin(), out.result->output.end()};
}

TEST(MachineInfer, AMachinesGuestAsksTheModelInEveryCallWithinThatCallsBudget) {
    EngineOptions options = EngineOptions::driver(2);
    options.pooling = 1;
    auto workload = WorkloadEngine::build(options, base::rt::runtime());
    ASSERT_TRUE(workload) << workload.error().text();
    const auto image = testing::component("asker", testing::core(kAskerBody + testing::kHandleOnly, kAskerImports), kAskerWorld);
    WorkloadPool pool(*workload, {.deadline_ms = 1000}, (*workload)->run_slots);
    auto booted = pool.instantiate(image, nullptr, RunContext{}, 80, 24);
    ASSERT_TRUE(booted);
    MachineInstance& machine = *booted;
    const std::vector<uint8_t> hello = {'h', 'i'};

    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "infer_unavailable: this device holds no model");

    auto engine = std::make_shared<ScriptedEngine>();
    infer::set_inference(machine, EngineConfig{.engine = engine, .clock = {}, .token_budget = {}});
    ASSERT_TRUE(machine.host().infer);
    EXPECT_EQ(machine.host().infer->session_limit, 2u);
    EXPECT_EQ(machine.host().infer->per_minute_tokens, 2'000u);

    // Long after the state was made, each call has a budget of its own.
    const auto past = std::chrono::steady_clock::now() + 1500ms;
    std::this_thread::sleep_until(past);
    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "toktoktoktoktoktoktoktok");
    EXPECT_EQ(engine->asked(), (std::vector<Asked>{{"open", 0, 0}, {"prompt", 1, 0}, {"next_tokens", 1, 8}, {"close", 1, 0}}));
    EXPECT_EQ(machine.host().infer->tokens_in, 7u);
    EXPECT_EQ(machine.host().infer->tokens_out, 8u);
    EXPECT_EQ(machine.host().infer->sessions_open, 0u);
    EXPECT_EQ(machine.host().infer->usage.models(), std::vector<std::string>{"m1"});

    // A new engine keeps what the machine has spent; none takes the model away.
    auto next = std::make_shared<ScriptedEngine>(ScriptedEngine::Script{.tokens_in_all = 2});
    infer::set_inference(machine, EngineConfig{.engine = next, .clock = {}, .token_budget = {}});
    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "toktok");
    EXPECT_EQ(machine.host().infer->tokens_out, 10u);
    EXPECT_EQ(engine->count("open"), 1u);
    infer::set_inference(machine, std::nullopt);
    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "infer_unavailable: this device holds no model");
}

} // namespace
} // namespace zemlar_workload
