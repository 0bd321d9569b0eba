// Out-of-bounds loads and stores of 32-bit memories fault on guard pages and
// trap exactly as the software check does; faults that aren't the guest's
// still crash.

#include "wasm/linker.hpp"
#include "wasm/vmem.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

using namespace wasm;
using wasm::test::wat;

namespace {

// Each case grows the memory by `grow` pages, then runs `body` (which leaves
// an i32); `trap` says whether it must trap out of bounds, and `offset` is
// then the module's byte offset of the access that does.
struct GuardCase {
    const char* name;
    uint32_t grow;
    const char* body;
    bool trap;
    uint32_t offset = 0;
    bool local = false; // the function has a local $j
    bool byte = false;  // and a local $b
};
// A grown memory goes first, so the later ones reuse its mapping with more
// accessible than they hold.
const GuardCase kGuardCases[] = {
    {"grown page", 1, "(i32.load (i32.const 131068))", false},
    {"past the grown page", 1, "(i32.load (i32.const 131069))", true, 56},
    {"last word", 0, "(i32.load (i32.const 65532))", false},
    {"word across the end", 0, "(i32.load (i32.const 65533))", true, 56},
    {"index 0xFFFFFFFF", 0, "(i32.load8_u (i32.const -1))", true, 54},
    {"offset 0xFFFFFFFF", 0, "(i32.load offset=0xFFFFFFFF (i32.const 0))", true, 54},
    {"both at their largest", 0, "(i32.wrap_i64 (i64.load offset=0xFFFFFFFF (i32.const -1)))", true, 54},
    {"store past the end", 0, "(i64.store (i32.const 65535) (i64.const 1)) (i32.const 0)", true, 58},
    {"last word of 4 GiB", 65535, "(i32.load (i32.const -4))", false},
    {"word across 4 GiB", 65535, "(i32.load offset=1 (i32.const -4))", true, 56},
    {"store across 4 GiB", 65535, "(i32.store16 (i32.const -1) (i32.const 7)) (i32.const 0)", true, 58},
    // The address as a sum, which the access adds itself: it wraps at 32 bits
    // before the offset counts.
    {"sum wrapping to 0", 0, "(i32.load (i32.add (i32.const -4) (i32.const 4)))", false},
    {"sum across the end", 0, "(i32.load offset=1 (i32.add (i32.const 65530) (i32.const 2)))", true, 59},
    {"sum and offset past 4 GiB", 0, "(i32.load8_u offset=2 (i32.add (i32.const -4) (i32.const 1)))", true, 57},
    {"stored sum across 4 GiB", 65535,
     "(i32.store16 (i32.add (i32.const -3) (i32.const 2)) (i32.const 7)) (i32.const 0)", true, 61},
    // A word of an array, the index shifted to bytes: loaded, or dispatched on.
    {"last word through an index", 0,
     "(i32.load offset=4 (i32.add (i32.shl (i32.const 16383) (i32.const 2)) (i32.const -4)))", false},
    {"word through an index across the end", 0,
     "(i32.load offset=5 (i32.add (i32.shl (i32.const 16383) (i32.const 2)) (i32.const -4)))", true, 62},
    {"last word of 4 GiB through an index", 65535,
     "(i32.load (i32.add (i32.shl (i32.const 0x3FFFFFFF) (i32.const 2)) (i32.const 0)))", false},
    {"word through an index across 4 GiB", 65535,
     "(i32.load offset=1 (i32.add (i32.shl (i32.const 0x3FFFFFFF) (i32.const 2)) (i32.const 0)))", true, 66},
    // A base plus an index shifted to bytes, which the access adds itself.
    {"last word through a base and an index", 0,
     "(i32.load (i32.add (i32.const 65528) (i32.shl (i32.const 1) (i32.const 2))))", false},
    {"word through a base and an index across the end", 0,
     "(i32.load offset=1 (i32.add (i32.const 65528) (i32.shl (i32.const 1) (i32.const 2))))", true, 62},
    {"store through a base and an index wrapping to 0", 0,
     "(i32.store8 (i32.add (i32.const -2) (i32.shl (i32.const 1) (i32.const 1))) (i32.const 7)) (i32.const 0)", false},
    {"store through a base and an index across 4 GiB", 65535,
     "(i64.store (i32.add (i32.const -8) (i32.shl (i32.const 1) (i32.const 2))) (i64.const 1)) (i32.const 0)", true, 64},
    // A loaded word added to a value in the same instruction.
    {"sum with the last word", 0,
     "(i32.add (i32.const 1) (i32.load offset=2 (i32.add (i32.const 65528) (i32.const 2))))", false},
    {"sum with a word across the end", 0,
     "(i32.add (i32.const 1) (i32.load offset=3 (i32.add (i32.const 65528) (i32.const 2))))", true, 61},
    {"dispatch on the last word", 0,
     "(block $a (br_table $a $a (i32.load (i32.add (i32.shl (i32.const 16383) (i32.const 2)) (i32.const 0)))))"
     " (i32.const 0)",
     false},
    {"dispatch on a word across the end", 0,
     "(block $a (br_table $a $a (i32.load (i32.add (i32.shl (i32.const 16383) (i32.const 2)) (i32.const 1)))))"
     " (i32.const 0)",
     true, 67},
    // Charged again at every turn before the access that faults.
    {"loop walking past the end", 0,
     "(loop $l (i32.store (i32.const 0) (i32.add (i32.load (i32.const 0)) (i32.const 4096)))"
     " (br_if $l (i32.eqz (i32.load (i32.load (i32.const 0)))))) (i32.const 0)",
     true, 73},
    // A byte store and the loop's step in one instruction.
    {"loop filling bytes up to the end", 0,
     "(local.set $j (i32.const 65529)) (loop $l (i32.store8 (i32.add (local.get $j) (i32.const 1)) (i32.const 7))"
     " (br_if $l (i32.lt_u (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 65535)))) (i32.const 0)",
     false, 0, true},
    {"loop filling bytes past the end", 0,
     "(local.set $j (i32.const 65529)) (loop $l (i32.store8 (i32.add (local.get $j) (i32.const 1)) (i32.const 7))"
     " (br_if $l (i32.lt_u (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 70000)))) (i32.const 0)",
     true, 69, true},
    // A byte scan whose head tests each byte, run as one instruction when
    // metered: the turns up to the end may run in a block, the one that
    // faults does not.
    {"loop scanning bytes past the end", 0,
     "(local.set $j (i32.const 65500)) (local.set $b (i32.load8_u (i32.add (local.get $j) (i32.const 1))))"
     " (block $x (loop $l (if (i32.and (local.get $b) (i32.const 255)) (then (i32.store8 (i32.const 0)"
     " (local.get $b)))) (br_if $x (i32.eq (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 70000)))"
     " (local.set $b (i32.load8_u (i32.add (local.get $j) (i32.const 1)))) (br $l))) (i32.const 0)",
     true, 109, true, true},
    // v128 accesses, which the interpreter checks in software whatever the
    // memory, and compiled code leaves to the guard pages.
    {"last 16 bytes", 0, "(i32x4.extract_lane 3 (v128.load (i32.const 65520)))", false},
    {"16 bytes one past the end", 0, "(i32x4.extract_lane 3 (v128.load (i32.const 65521)))", true, 56},
    {"16 bytes past 4 GiB", 65535, "(i8x16.extract_lane_u 0 (v128.load offset=16 (i32.const -16)))", true, 56},
    {"splat of the last byte", 0, "(i8x16.extract_lane_u 0 (v128.load8_splat (i32.const 65535)))", false},
    {"extended word across the end", 0, "(i32x4.extract_lane 0 (v128.load16x4_u (i32.const 65529)))", true, 56},
    {"zero-extended word across the end", 0, "(i32x4.extract_lane 0 (v128.load32_zero (i32.const 65533)))", true, 56},
    {"lane stored at the last two bytes", 0,
     "(v128.store16_lane 7 (i32.const 65534) (v128.const i32x4 0 0 0 0x12340000)) (i32.load16_u (i32.const 65534))",
     false},
    {"lane stored across the end", 0,
     "(v128.store16_lane 7 (i32.const 65535) (v128.const i32x4 0 0 0 0x12340000)) (i32.const 0)", true, 74},
    {"lane loaded across the end", 0,
     "(i32.wrap_i64 (i64x2.extract_lane 1 (v128.load64_lane 1 (i32.const 65529) (v128.const i64x2 0 0))))", true, 74},
    {"16 bytes at a sum wrapping to 0", 0, "(i32x4.extract_lane 0 (v128.load (i32.add (i32.const -16) (i32.const 16))))",
     false},
    {"16 bytes at a sum across the end", 0,
     "(i32x4.extract_lane 0 (v128.load offset=1 (i32.add (i32.const 65518) (i32.const 2))))", true, 59},
    {"v128 stored at a sum across 4 GiB", 65535,
     "(v128.store (i32.add (i32.const -3) (i32.const 2)) (v128.const i64x2 0 0)) (i32.const 0)", true, 77},
    {"v128 stored across the end", 0, "(v128.store (i32.const 65521) (v128.const i64x2 0 0)) (i32.const 0)", true, 74},
};

std::string module_for(const GuardCase& c) {
    return std::string(R"((module (memory (export "memory") 1) (func (export "run") (result i32) )") +
           (c.local ? "(local $j i32)" : "") + (c.byte ? "(local $b i32)" : "") + "(drop (memory.grow (i32.const " + std::to_string(c.grow) + "))) " +
           c.body + "))";
}

// Runs every case; the failures name the case. `guarded` is what the memory
// must be, so both the guard pages and the software check get exercised.
void run_cases(bool guarded) {
    // Alone, fuel is one counter; with epochs it is a slice and a reserve.
    // Compiled code faults where the interpreter's checks and faults trap.
    for (Config config : {Config{.tier = Tier::Interpreter, .consume_fuel = true},
                          Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true},
                          Config{.tier = Tier::Compiled, .consume_fuel = true},
                          Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true}}) {
        SCOPED_TRACE(config.epoch_interruption ? "fuel and epochs" : "fuel");
        SCOPED_TRACE(config.tier == Tier::Compiled ? "compiled" : "interpreted");
        Engine engine(config);
        Linker linker(engine);
        for (const GuardCase& c : kGuardCases) {
            SCOPED_TRACE(c.name);
            auto m = Module::compile(engine, wat(module_for(c)));
            ASSERT_TRUE(m) << m.error().text();
            auto run = [&](uint64_t fuel, uint64_t& left) -> Result<std::vector<Value>> {
                Store store(engine);
                auto inst = linker.instantiate(store, *m);
                EXPECT_TRUE(inst) << inst.error().text();
                if (!inst) return std::unexpected(std::move(inst.error()));
                EXPECT_EQ(inst->get_memory("memory")->raw()->guarded(), guarded);
                EXPECT_TRUE(store.set_fuel(fuel));
                auto r = inst->get_func("run")->call(store, {});
                left = store.fuel().value_or(UINT64_MAX);
                return r;
            };
            uint64_t left = 0;
            auto r = run(1'000, left);
            EXPECT_EQ(!r, c.trap);
            if (r) continue;
            EXPECT_EQ(r.error().text(), "out of bounds memory access");
            ASSERT_FALSE(r.error().backtrace().empty());
            EXPECT_EQ(r.error().backtrace()[0].func_index, 0u);
            EXPECT_EQ(r.error().backtrace()[0].code_offset, c.offset);
            ASSERT_LT(left, 1'000u);
            // The fuel left is exact: given just what was spent, the run
            // reaches the access again; given one less, it stops before.
            uint64_t spent = 1'000 - left;
            auto again = run(spent, left);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().text(), "out of bounds memory access");
            EXPECT_EQ(left, 0u);
            auto short_run = run(spent - 1, left);
            ASSERT_FALSE(short_run);
            EXPECT_EQ(short_run.error().trap_kind(), TrapKind::OutOfFuel);
        }
    }
}

TEST(GuardPages, OutOfBoundsAccessesTrapLikeTheSoftwareCheck) {
    run_cases(true);
}

// Unmetered, a byte load joins the test of its bits after it, and a bounded
// scan runs as one instruction; the fault is still the load's.
TEST(GuardPages, ScanPastTheEndTrapsAtTheLoad) {
    const GuardCase scans[] = {
        {"scan", 0,
         "(local.set $j (i32.const 65530)) (block $d (loop $l (br_if $d (i32.and (i32.load8_u (i32.add (local.get $j)"
         " (i32.const 1))) (i32.const 255))) (local.set $j (i32.add (local.get $j) (i32.const 1))) (br $l)))"
         " (i32.const 0)",
         true, 69, true},
        {"bounded scan", 0,
         "(local.set $j (i32.const 65530)) (block $d (loop $l (br_if $d (i32.eq (local.tee $j (i32.add (local.get $j)"
         " (i32.const 1))) (i32.const 70000))) (br_if $l (i32.eqz (i32.and (i32.load8_u (i32.add (local.get $j)"
         " (i32.const 1))) (i32.const 255)))))) (i32.const 0)",
         true, 83, true},
    };
    Engine engine(Config{.tier = Tier::Interpreter});
    Linker linker(engine);
    for (const GuardCase& c : scans) {
        SCOPED_TRACE(c.name);
        auto m = Module::compile(engine, wat(module_for(c)));
        ASSERT_TRUE(m) << m.error().text();
        Store store(engine);
        auto inst = linker.instantiate(store, *m);
        ASSERT_TRUE(inst) << inst.error().text();
        EXPECT_TRUE(inst->get_memory("memory")->raw()->guarded());
        auto r = inst->get_func("run")->call(store, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "out of bounds memory access");
        ASSERT_FALSE(r.error().backtrace().empty());
        EXPECT_EQ(r.error().backtrace()[0].code_offset, c.offset);
    }
}

// In a child: under an address-space limit no guarded reservation fits, so
// the same cases run through the software check. Exits 0 when all passed.
[[noreturn]] void run_cases_without_guards() {
    unsigned long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%lu", &pages) != 1) std::_Exit(2);
    std::fclose(f);
    // Room for a 4 GiB memory, not for 8 GiB of guarded reservation.
    rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(5) << 30);
    rlimit lim{room, room};
    if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
    run_cases(false);
    std::_Exit(::testing::Test::HasFailure() ? 4 : 0);
}

TEST(GuardPages, WithoutRoomForGuardsTheSoftwareCheckTraps) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings don't fit under an address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_cases_without_guards(), ::testing::ExitedWithCode(0), "");
}

// A host function that reads past the guest's memory is a bug in the host,
// not a guest trap: the process gets the fault.
[[noreturn]] void host_reads_past_the_memory() {
    Engine engine(Config{.tier = Tier::Interpreter});
    Store store(engine);
    Linker linker(engine);
    (void)linker.func_new("env", "peek", {}, [](Caller& c, auto, auto) -> Result<void> {
        Memory mem = *c.memory();
        volatile uint8_t* past = mem.raw()->data() + mem.raw()->size() + 16;
        std::printf("read %d\n", *past);
        return {};
    });
    auto m = Module::compile(engine, wat(R"((module (import "env" "peek" (func $peek)) (memory (export "memory") 1)
        (func (export "run") (call $peek))))"));
    if (!m) std::_Exit(2);
    auto inst = linker.instantiate(store, *m);
    if (!inst || !inst->get_memory("memory")->raw()->guarded()) std::_Exit(3);
    (void)inst->get_func("run")->call(store, {});
    std::_Exit(0);
}

// The fault goes to the handler that was there before ours: none (the
// process dies of SIGSEGV) or a sanitizer's, which reports it and exits 1.
bool died_of_the_fault(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(GuardPages, FaultsOutsideGuestAccessesStillCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(host_reads_past_the_memory(), died_of_the_fault, "");
}

#if defined(__x86_64__) && defined(__linux__)
// Pushes `word` and reads the byte at `at`, which faults: nothing after the
// read runs, as the handler jumps back.
[[gnu::noinline]] void push_and_fault(const uint8_t* at, uint64_t word) {
    asm volatile("push %1\n\tmovb (%0), %%al\n\tpop %1" : : "r"(at), "r"(word) : "rax", "memory");
}

// Writes over the stack the jump left, as a trap's report does.
[[gnu::noinline]] uint64_t spend_stack(int depth) {
    volatile uint64_t words[64];
    for (size_t i = 0; i < std::size(words); ++i) words[i] = uint64_t(depth) * 31 + i;
    return depth == 0 ? words[7] : spend_stack(depth - 1) + words[3];
}

// Compiled code may keep its call records' top on its stack, which the calls
// after the jump reuse: the handler keeps a copy of the words at the
// faulting rsp, which outlasts them.
TEST(GuardPages, AFaultKeepsTheWordsAtTheTopOfItsStack) {
    ASSERT_TRUE(vmem::catch_faults());
    vmem::Region region = vmem::Region::reserve(vmem::page_size());
    ASSERT_TRUE(region);
    vmem::FaultTrap trap;
    trap.lo = region.base();
    trap.hi = region.base() + vmem::page_size();
    constexpr uint64_t kWord = 0x5ca1ab1e0ddba11ull;
    {
        vmem::FaultScope scope(trap);
        if (sigsetjmp(trap.resume, 0) == 0) {
            push_and_fault(region.base() + 8, kWord);
            FAIL() << "the read of a reserved page went on";
        }
    }
    EXPECT_NE(spend_stack(8), 0u);
    EXPECT_EQ(trap.stack[0], kWord);
}
#endif

} // namespace
