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

// The guest's interface as the host sees it. The names and signatures must agree with the core
// module's exports and imports below. kAskerBody defines no `handle` itself, so the test appends
// testing::kHandleOnly to it.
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
// Fixed memory places: 16 for boot's result, 32 for the frame, 300 for the model name, 400 for the
// answers of prompt and next-tokens, 1024 for the joined text. A nonzero byte at 400 means a
// refusal, with its text's pointer and length at 404 and 408; on success next-tokens puts the
// list's pointer and count there. A list entry is 8 bytes, hence the shift by 3. $frame drops the
// session on each path, and its payload starts at 40 because the 64-bit fields need 8-byte
// alignment.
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

// The brackets mark a call that failed as a whole, so it cannot be mistaken for a refusal the
// guest received and printed as ordinary output.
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
    // The 1,000 ms are the budget that set_inference later reads from the machine for the state's
    // first deadline.
    WorkloadPool pool(*workload, {.deadline_ms = 1000}, (*workload)->run_slots);
    auto booted = pool.instantiate(image, nullptr, BootContext{}, 80, 24);
    ASSERT_TRUE(booted);
    MachineInstance& machine = *booted;
    const std::vector<uint8_t> hello = {'h', 'i'};

    // No inference state exists yet. The constructor returns just a handle and has no way to
    // report this, so the guest meets the refusal at its first prompt.
    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "infer_unavailable: this device holds no model");

    auto engine = std::make_shared<ScriptedEngine>();
    infer::set_inference(machine, EngineConfig{.engine = engine, .clock = {}, .token_budget = {}});
    // An assertion rather than an expectation, since the lines below dereference the state.
    ASSERT_TRUE(machine.host().infer);
    EXPECT_EQ(machine.host().infer->session_limit, 2u);
    EXPECT_EQ(machine.host().infer->per_minute_tokens, 2'000u);

    // Long after the state was made, each call has a budget of its own.
    const auto past = std::chrono::steady_clock::now() + 1500ms;
    // The state's first deadline lay 1,000 ms after set_inference, so it has passed by now. If it
    // still applied, the exchange would show an infer_deadline refusal instead of tokens.
    std::this_thread::sleep_until(past);
    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "toktoktoktoktoktoktoktok");
    // One exchange makes exactly these four questions. The 1 is the engine's own session id, and
    // the 8 shows that the guest's request arrived without being lowered by any limit.
    EXPECT_EQ(engine->asked(), (std::vector<Asked>{{"open", 0, 0}, {"prompt", 1, 0}, {"next_tokens", 1, 8}, {"close", 1, 0}}));
    // The 7 is what the scripted engine reports for the prompt, not the two bytes of "hi": the run
    // charges the engine's count.
    EXPECT_EQ(machine.host().infer->tokens_in, 7u);
    EXPECT_EQ(machine.host().infer->tokens_out, 8u);
    // The guest dropped its handle, so the session's place is free again for the next exchange.
    EXPECT_EQ(machine.host().infer->sessions_open, 0u);
    EXPECT_EQ(machine.host().infer->usage.models(), std::vector<std::string>{"m1"});

    // A new engine keeps what the machine has spent; none takes the model away.
    auto next = std::make_shared<ScriptedEngine>(ScriptedEngine::Script{.tokens_in_all = 2});
    // Replaces the engine in the existing state. The new script yields two tokens in all, so a
    // step of 8 comes back short, and 8 + 2 gives the 10 checked below.
    infer::set_inference(machine, EngineConfig{.engine = next, .clock = {}, .token_budget = {}});
    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "toktok");
    EXPECT_EQ(machine.host().infer->tokens_out, 10u);
    // Still 1: the second exchange opened its session on the new engine alone.
    EXPECT_EQ(engine->count("open"), 1u);
    // Removes the whole state, counters included, which brings back the refusal from the start of
    // the test.
    infer::set_inference(machine, std::nullopt);
    EXPECT_EQ(console_text(machine.exchange(hello, 0, 0, 0)), "infer_unavailable: this device holds no model");
}

// What the host hands a guest for each call of `infer` has the shapes of the
// package text: the guest passes the answers it got back out unchanged.
TEST(MachineInfer, AnswersReachTheGuestInTheShapesOfThePackage) {
    auto workload = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(workload) << workload.error().text();
    // Each export lets the host write its answer to a fixed place and returns that address
    // unchanged: 1024 for models, 1280 for embed, 1536 for ask. The lists at 520 and 560 have one
    // element each. In `ask`, open, prompt-media and next-tokens share 1536, which works because a
    // refusal has the same layout in each: a tag byte, then the text's pointer and length. A
    // failed open or feed can therefore be returned as it stands. On success the handle is read
    // from 1540 before the next call overwrites it.
    const auto bytes = testing::component("infer-echo", testing::core(R"(
  (data (i32.const 300) "sha256:aa")
  (data (i32.const 320) "look")
  (data (i32.const 500) "\01\02\03")
  (data (i32.const 520) "\f4\01\00\00\03\00\00\00")
  (data (i32.const 580) "hi")
  (data (i32.const 560) "\44\02\00\00\02\00\00\00")
  (func (export "models") (result i32) (call $models (i32.const 1024)) (i32.const 1024))
  (func (export "vision") (result i32) (call $vision (i32.const 300) (i32.const 9)))
  (func (export "embed") (result i32)
    (call $embed (i32.const 300) (i32.const 9) (i32.const 560) (i32.const 1) (i32.const 1280))
    (i32.const 1280))
  (func (export "ask") (result i32)
    (local $h i32)
    (call $open (i32.const 300) (i32.const 9) (i32.const 3) (f32.const 0.5) (f32.const 0.9) (i32.const 40)
                (f32.const 0.05) (f32.const 1.1) (i64.const 42) (i32.const 1536))
    (if (i32.load8_u (i32.const 1536)) (then (return (i32.const 1536))))
    (local.set $h (i32.load (i32.const 1540)))
    (call $media (local.get $h) (i32.const 320) (i32.const 4) (i32.const 520) (i32.const 1) (i32.const 1536))
    (if (i32.load8_u (i32.const 1536)) (then (return (i32.const 1536))))
    (call $next (local.get $h) (i32.const 100) (i32.const 1536))
    (i32.const 1536)))",
                                                                     R"(
  (import "obrix:net/infer@0.1.0" "list-models" (func $models (param i32)))
  (import "obrix:net/infer@0.1.0" "supports-vision" (func $vision (param i32 i32) (result i32)))
  (import "obrix:net/infer@0.1.0" "[static]session.embed" (func $embed (param i32 i32 i32 i32 i32)))
  (import "obrix:net/infer@0.1.0" "[static]session.open"
    (func $open (param i32 i32 i32 f32 f32 i32 f32 f32 i64 i32)))
  (import "obrix:net/infer@0.1.0" "[method]session.prompt-media" (func $media (param i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/infer@0.1.0" "[method]session.next-tokens" (func $next (param i32 i32 i32))))"),
                                          R"(
world infer-echo {
    import obrix:net/infer@0.1.0;
    use obrix:net/infer@0.1.0.{model-info};
    export models: func() -> list<model-info>;
    export vision: func() -> bool;
    export embed: func() -> result<list<list<f32>>, string>;
    export ask: func() -> result<list<string>, string>;
})");
    // Compiled and linked by hand, without a pool or a machine, so the test can supply its own
    // RunHost.
    auto component = wasm::canon::Component::compile((*workload)->engine, bytes);
    ASSERT_TRUE(component) << component.error().text();
    auto pre = (*workload)->machine_linker.instantiate_pre(*component);
    ASSERT_TRUE(pre) << pre.error().text();

    auto engine = std::make_shared<ScriptedEngine>(ScriptedEngine::Script{
        .models = {{.digest = "sha256:aa", .name = "llama", .family = "llama", .context_len = 8192}},
        .vision = true});
    RunHost run;
    run.infer = infer::machine_state({.engine = engine, .clock = {}, .token_budget = {}},
                                     std::chrono::steady_clock::now() + 30s);
    // A second owner of the state, taken because the run is moved into the store on the next line;
    // the last check reads the session count through it.
    auto state = run.infer;
    wasm::Store store((*workload)->engine, std::move(run));
    ASSERT_TRUE(store.set_fuel(10'000'000));
    store.set_epoch_deadline(1'000'000);
    auto inst = pre->instantiate(store);
    ASSERT_TRUE(inst) << inst.error().text();
    // A failing call is recorded and renders as an empty string, so the remaining exports are
    // still tried. The error text is evaluated only if the expectation fails.
    auto call = [&](const char* name) {
        auto out = inst->func(store, name)->call(store, {});
        EXPECT_TRUE(out) << name << ": " << out.error().text();
        return out ? out->render() : std::string();
    };

    // Fields appear in the order of the package's record: digest, name, family, context length.
    EXPECT_EQ(call("models"), "[{\"sha256:aa\", \"llama\", \"llama\", 8192}]");
    EXPECT_EQ(call("vision"), "true");
    // case#0 is the success arm of the result; a refusal would render as the other case.
    EXPECT_EQ(call("embed"), "case#0([[0.5, -1]])");
    // The guest asks for 100 tokens but opened the session with max_tokens 3, so the step is
    // lowered to 3.
    EXPECT_EQ(call("ask"), "case#0([\"tok\", \"tok\", \"tok\"])");
    // The parameters cross as separate flat arguments. Their values all differ, so two swapped
    // fields would show here.
    EXPECT_EQ(engine->last_params(), (GenParams{.max_tokens = 3,
                                                .temperature = 0.5F,
                                                .top_p = 0.9F,
                                                .top_k = 40,
                                                .min_p = 0.05F,
                                                .repeat_penalty = 1.1F,
                                                .seed = 42}));
    // Index 4 is the fifth question, after those for models, vision, embed and open. It carries
    // engine session 1 and one image.
    EXPECT_EQ(engine->asked().at(4), (Asked{"prompt_media", 1, 1}));
    // Unlike the asker above, this guest never drops its handle, so the session is still open
    // after the call.
    EXPECT_EQ(state->sessions_open, 1u);
}

} // namespace
} // namespace zemlar_workload
