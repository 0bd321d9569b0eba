/*
 * Checks how graphics card work is admitted and priced, first by direct calls and then from inside
 * a running program. The direct tests compare workgroup totals, refusal texts and fuel prices with
 * fixed values. The last test builds a small WebAssembly component that calls the card imports and
 * prints each answer as a line, then runs it twice on one host with different fuel limits. With
 * plenty of fuel the whole transcript is compared; with too little, the run has to end in the fuel
 * error.
 */
#include "zemlar-workload/model/gpu.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/tests/components.hpp"
#include "zemlar-workload/tests/qv_stand_in.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zemlar_workload::model {
namespace {

// Folds both outcomes into one string, so a table row can hold either the admitted number of
// workgroups in decimal or the refusal text.
std::string dispatch_verdict(std::vector<DispatchStep> steps) {
    auto r = admit_dispatch(steps);
    return r ? std::to_string(*r) : r.error();
}

TEST(CardLease, DispatchesAreCheckedStepByStep) {
    struct Case {
        std::vector<DispatchStep> steps;
        std::string want;
    };
    // 65,536 x 1 x 1 stays within the total limit and fails on the axis limit alone. The total
    // limit holds for each step and not for the sum: 2 x 2 x 2 and 256 x 256 x 1 give 8 + 65,536 =
    // 65,544 and pass. A zero axis in a later step refuses the whole list.
    const std::vector<Case> cases = {
        {{{0, 1, 1}}, "gpu_empty_dispatch"},
        {{{65'536, 1, 1}}, "gpu_dispatch_too_large: 65536 x 1 x 1 workgroups; at most 65535 along one axis"},
        {{{65'535, 1, 1}}, "65535"},
        {{{256, 256, 2}}, "gpu_dispatch_too_large: 131072 workgroups > 65536"},
        {{{256, 256, 1}}, "65536"},
        {{{2, 2, 2}, {256, 256, 1}}, "65544"},
        {{{2, 2, 2}, {1, 0, 1}}, "gpu_empty_dispatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dispatch_verdict(c.steps), c.want);
}

TEST(CardLease, EachReasonHasItsSentence) {
    EXPECT_EQ(gpu_unavailable_text("no-card"), "gpu_unavailable: this computer has no graphics card it can lend");
    EXPECT_EQ(gpu_unavailable_text("not-asked"),
              "gpu_unavailable: this program was not started with the graphics card");
    // Reasons match exactly, case included, so an empty word and "No-card" both fall back to the
    // general sentence.
    EXPECT_EQ(gpu_unavailable_text(""), "gpu_unavailable: no graphics card is lent to this program");
    EXPECT_EQ(gpu_unavailable_text("No-card"), "gpu_unavailable: no graphics card is lent to this program");
    // Data is priced by the started block of 64 bytes: 64 bytes cost 1, and 65 round up to 2.
    EXPECT_EQ(card_data_fuel(0), 0u);
    EXPECT_EQ(card_data_fuel(64), 1u);
    EXPECT_EQ(card_data_fuel(65), 2u);
}

// A program that asks for the card in every way and prints each answer on a line.
std::vector<uint8_t> card_program() {
    // $said reads a result record: a nonzero first byte means an error, whose text pointer and
    // length sit at offsets 4 and 8; zero prints "ok". The calls share the record at 1024, so each
    // answer has to be printed before the next call overwrites it.
    const std::string body = R"(
  (data (i32.const 100) "none")
  (data (i32.const 108) "ok")
  (func $said (param $r i32)
    (if (i32.load8_u (local.get $r))
      (then (call $out (i32.load offset=4 (local.get $r)) (i32.load offset=8 (local.get $r))))
      (else (call $out (i32.const 108) (i32.const 2))))
    (call $out (i32.const 0) (i32.const 1)))
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $available (i32.const 1024))
    (if (i32.eqz (i32.load8_u (i32.const 1024)))
      (then (call $out (i32.const 100) (i32.const 4)) (call $out (i32.const 0) (i32.const 1))))
    (call $write (i32.const 1) (i64.const 0) (i32.const 200) (i32.const 65) (i32.const 1024))
    (call $said (i32.const 1024))
    (call $range (i32.const 7) (i64.const 0) (i32.const 4) (i32.const 1024))
    (call $said (i32.const 1024))
    (call $dispatch (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 1) (i32.const 1) (i32.const 1024))
    (call $said (i32.const 1024))
    (call $list (i32.const 0) (i32.const 0) (i32.const 1024))
    (call $said (i32.const 1024))
    (call $status (i32.const 1024))
    (call $out (i32.load (i32.const 1024)) (i32.load (i32.const 1028)))
    (call $out (i32.const 0) (i32.const 1))
    (call $dispatch (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 256) (i32.const 256) (i32.const 1) (i32.const 1024))
    (call $said (i32.const 1024))
    (i32.const 0)))";
    // These are the flattened core signatures of the interface's functions and have to agree with
    // it. The last i32 of each is the address where the answer is written.
    const std::string imports = R"(
  (import "obrix:net/gpu@0.1.0" "available" (func $available (param i32)))
  (import "obrix:net/gpu@0.1.0" "write-buffer" (func $write (param i32 i64 i32 i32 i32)))
  (import "obrix:net/gpu@0.1.0" "dispatch" (func $dispatch (param i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/gpu-lease@0.1.0" "status" (func $status (param i32)))
  (import "obrix:net/gpu-lease@0.1.0" "read-buffer-range" (func $range (param i32 i64 i32 i32)))
  (import "obrix:net/gpu-lease@0.1.0" "dispatch-list" (func $list (param i32 i32 i32))))";
    return testing::component("card-program", testing::program_core(body, imports), R"(
world card-program {
    import obrix:net/program-io@0.1.0;
    import obrix:net/gpu@0.1.0;
    import obrix:net/gpu-lease@0.1.0;
    export run: func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8;
})");
}

TEST(CardLease, AProgramIsMeteredThenToldThereIsNoCard) {
    auto built = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(built) << built.error().text();
    ProgramHost host;
    host.worlds = (*built)->program_worlds;
    host.images = std::make_shared<testing::FixedImages>();
    host.slots = RunSlots::make(2);
    const std::vector<uint8_t> bytes = card_program();
    // The bytes are copied into each call, so both runs execute the same program and differ only
    // in fuel.
    auto run_with = [&](uint64_t fuel) {
        ProgramCall c;
        c.bytes = bytes;
        c.argv = {"/bin/card"};
        c.limits.fuel_per_call = fuel;
        return on_program_thread([&] { return ProgramRun::run(host, std::move(c)); });
    };
    const std::string no_card = "gpu_unavailable: this computer has no graphics card it can lend";
    auto r = run_with(10'000'000);
    ASSERT_TRUE(r.result) << r.result.error().text();
    // An unknown buffer and an empty dispatch get their own refusals even without a card, and an
    // empty dispatch list is "ok".
    EXPECT_EQ(std::string(r.result->stdout_bytes.begin(), r.result->stdout_bytes.end()),
              "none\n" + no_card + "\ngpu_unknown_buffer: 7\ngpu_empty_dispatch\nok\nno-card\n" + no_card + "\n");
    // The 256 x 256 x 1 dispatch is charged for its 65,536 workgroups although its answer is a
    // refusal.
    EXPECT_GT(r.fuel_used, 65'536u);

    // The last dispatch's 65,536 workgroups are more than the run has left.
    auto short_of_fuel = run_with(60'000);
    // The run ends with an error instead of one more no-card line, so the charge comes before the
    // refusal.
    ASSERT_FALSE(short_of_fuel.result);
    EXPECT_EQ(short_of_fuel.result.error().text(), "exec_over_budget: the program ran out of fuel");
}

} // namespace
} // namespace zemlar_workload::model
