// Short metered byte scans, which run as the one op that closes their loop:
// at every budget a run ends as it does where each turn is charged at the
// loop head, and as it does with fuel alone, over guard pages and the
// software check alike.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/budget_outcome.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace wasm;
using wasm::test::BudgetOutcome;
using wasm::test::outcome_of;
using wasm::test::wat;

namespace {

// Each scan marks the bytes it stops at (at 2048 on; some next to each
// other, so that a scan ends on its first byte), so a run cut short
// shows how far it got; nothing before the loops writes, since fuel alone
// may charge the code before a loop early. `scan_ones` goes on over set
// bytes, the step of `scan_on` goes on with the loop rather than leaving
// it, and `scan_end` runs past the memory's end.
const char* const kMeteredScanModule = R"((module (memory (export "mem") 1)
    (data (i32.const 1024) "\00\00\01\00\00\00\00\00\00\80\40\00\10\00\00\00\00\00\00\02")
    (data (i32.const 4096) "\01\01\01\01\00\00\01\01\01\01\01\01\01\01\01\01\01\01\01\01\01\01\01\01")
    (data (i32.const 4120) "\01\01\01\01\01\01\01\01\01\01\01\00\01\01\01\01\01\01\01\01\01\01\01\01")
    (data (i32.const 4144) "\01\01\01\01\01\01\01\01\01\01\01\01\01\01\01\01")
    (data (i32.const 65510) "\04")
    (func (export "scan") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
      (block $exit (loop $l
        (if (i32.and (local.get $b) (i32.const 255))
          (then (i32.store8 offset=2048 (local.get $i) (local.get $b))
                (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $i)))))
        (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 60)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
        (br $l)))
      (local.get $s))
    (func (export "scan_ones") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 4096))))
      (block $exit (loop $l
        (if (i32.eqz (i32.and (local.get $b) (i32.const 255)))
          (then (i32.store8 offset=2048 (local.get $i) (i32.const 9))
                (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $i)))))
        (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 50)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 4096))))
        (br $l)))
      (local.get $s))
    (func (export "scan_on") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
      (loop $l
        (if (i32.and (local.get $b) (i32.const 255))
          (then (i32.store8 offset=2048 (local.get $i) (local.get $b))
                (local.set $s (i32.add (i32.mul (local.get $s) (i32.const 7)) (local.get $i)))))
        (block $on
          (br_if $on (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 3))) (i32.const 42)))
          (return (local.get $s)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
        (br $l))
      (unreachable))
    (func (export "scan_end") (param $i i32) (result i32) (local $b i32) (local $s i32)
      (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1))))
      (block $exit (loop $l
        (if (i32.and (local.get $b) (i32.const 255))
          (then (i32.store8 offset=2048 (i32.const 0) (local.get $b))
                (local.set $s (i32.add (local.get $s) (local.get $i)))))
        (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 70000)))
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1))))
        (br $l)))
      (local.get $s))))";

// Runs `name(arg)` once per budget (none: unmetered), each in a fresh store
// whose memory must be `guarded` or not; `per_turn`, in the module's twin
// whose loops charge turn by turn.
std::vector<BudgetOutcome> metered_scan_run_budgets(Config config, const char* name, int32_t arg, const std::vector<uint64_t>& budgets,
                                 bool guarded, bool per_turn = false) {
    Engine engine(config);
    const std::string text =
        per_turn ? wasm::test::with_constants_in_globals(kMeteredScanModule, {255}) : std::string(kMeteredScanModule);
    auto m = Module::compile(engine, wat(text));
    EXPECT_TRUE(m) << m.error().text();
    if (!m) return {};
    // Metered, each loop closes with the scan's op.
    std::string code;
    for (const CompiledFunc& fn : m->data()->funcs) code += disassemble(fn);
    const bool joined = code.find("_scan ") != std::string::npos;
    EXPECT_EQ(joined, config.consume_fuel && !per_turn) << code;
    Linker linker(engine);
    std::vector<BudgetOutcome> outs;
    for (uint64_t budget : budgets) {
        Store store(engine);
        auto inst = linker.instantiate(store, *m);
        EXPECT_TRUE(inst) << inst.error().text();
        if (!inst) return {};
        EXPECT_EQ(inst->get_memory("mem")->raw()->guarded(), guarded);
        if (config.consume_fuel) {
            EXPECT_TRUE(store.set_fuel(budget));
        }
        outs.push_back(outcome_of(inst->get_func(name)->call(store, {Value::i32(arg)}), store, *inst));
    }
    return outs;
}

void check_every_budget(bool guarded) {
    struct Case {
        const char* name;
        int32_t arg;
        std::optional<int32_t> value; // none: runs out of bounds
    };
    const Case kCases[] = {
        {"scan", 0, (((2 * 7 + 9) * 7 + 10) * 7 + 12) * 7 + 19},
        {"scan", 10, (10 * 7 + 12) * 7 + 19},
        {"scan", 59, 0},
        {"scan_ones", 0, (4 * 7 + 5) * 7 + 35},
        {"scan_on", 0, 9 * 7 + 12},
        {"scan_on", 30, 0},
        {"scan_end", 65480, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(fmt::format("{}({})", c.name, c.arg));
        auto plain = metered_scan_run_budgets(Config{.tier = Tier::Interpreter}, c.name, c.arg, {0}, guarded);
        ASSERT_EQ(plain.size(), 1u);
        if (c.value) {
            EXPECT_EQ(plain[0].value, c.value);
        } else {
            EXPECT_EQ(plain[0].trap, TrapKind::MemoryOutOfBounds);
        }
        // What the whole run costs, charged turn by turn and with the scans.
        constexpr uint64_t kPlenty = 1ull << 40;
        auto whole = metered_scan_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true}, c.name, c.arg, {kPlenty}, guarded, true);
        auto whole_sliced =
            metered_scan_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true}, c.name, c.arg, {kPlenty}, guarded);
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_EQ(whole_sliced.size(), 1u);
        EXPECT_EQ(whole[0].value, plain[0].value);
        EXPECT_EQ(whole[0].trap, plain[0].trap);
        EXPECT_EQ(whole[0].memory, plain[0].memory);
        const uint64_t need = kPlenty - whole_sliced[0].fuel_left;
        EXPECT_EQ(need, kPlenty - whole[0].fuel_left);
        std::vector<uint64_t> budgets;
        for (uint64_t b = 0; b <= need + 2; ++b) budgets.push_back(b);
        budgets.push_back(kPlenty);
        auto turns = metered_scan_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true}, c.name, c.arg, budgets, guarded, true);
        auto alone = metered_scan_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true}, c.name, c.arg, budgets, guarded);
        auto sliced =
            metered_scan_run_budgets(Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true}, c.name, c.arg, budgets, guarded);
        ASSERT_EQ(turns.size(), budgets.size());
        ASSERT_EQ(alone.size(), budgets.size());
        ASSERT_EQ(sliced.size(), budgets.size());
        for (size_t k = 0; k < budgets.size(); ++k) {
            SCOPED_TRACE(budgets[k]);
            EXPECT_TRUE(sliced[k] == alone[k])
                << wasm::test::describe(sliced[k]) << " against " << wasm::test::describe(alone[k]) << " with fuel alone";
            EXPECT_TRUE(sliced[k] == turns[k])
                << sliced[k].fuel_left << " left against " << turns[k].fuel_left << ", memory "
                << sliced[k].memory << " against " << turns[k].memory;
            if (c.value) continue;
            const bool reaches = budgets[k] >= need;
            EXPECT_EQ(sliced[k].trap, reaches ? TrapKind::MemoryOutOfBounds : TrapKind::OutOfFuel);
            EXPECT_EQ(sliced[k].fuel_left, reaches ? budgets[k] - need : 0);
            if (reaches) {
                EXPECT_EQ(sliced[k].memory, plain[0].memory);
            }
        }
        // One short of the need runs out; the need is just enough.
        EXPECT_EQ(sliced[need - 1].trap, TrapKind::OutOfFuel);
        EXPECT_EQ(sliced[need].value, plain[0].value);
        EXPECT_EQ(sliced[need].trap, plain[0].trap);
        EXPECT_EQ(sliced[need].fuel_left, 0u);
        EXPECT_EQ(sliced.back().memory, plain[0].memory);
    }
}

TEST(MeteredScans, EndEveryBudgetAsPerTurnChargingWould) {
    check_every_budget(true);
}

// In a child: under an address-space limit no guarded reservation fits, so
// the scans load through the software check. Exits 0 when all passed.
[[noreturn]] void check_every_budget_without_guards() {
    unsigned long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%lu", &pages) != 1) std::_Exit(2);
    std::fclose(f);
    rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    rlimit lim{room, room};
    if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
    check_every_budget(false);
    std::_Exit(::testing::Test::HasFailure() ? 4 : 0);
}

TEST(MeteredScans, EndEveryBudgetAsPerTurnChargingWouldWithoutGuards) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings don't fit under an address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_every_budget_without_guards(), ::testing::ExitedWithCode(0), "");
}

} // namespace
