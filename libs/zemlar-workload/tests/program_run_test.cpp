/*
 * Runs small WebAssembly programs through ProgramRun::run and checks the whole report: result,
 * failure sentence, printed output, fuel, memory and time. Helpers near the top write guest
 * programs as text, and the fixture supplies the engine, an image source and two run slots shared
 * by the runs of one test. A call goes from call_of through run(), which gives it a program
 * thread, to a RunReport. The tests cover how a run can end and check that slots, lent memory, the
 * thread's view and its deadline are afterwards as they were.
 */
#include "zemlar-workload/program_run.hpp"

#include "components.hpp"
#include "folder_fs.hpp"
#include "halt_or_overrun.hpp"
#include "qv_stand_in.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/program_thread.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "testing/temp_dir.hpp"
#include "wasm/canon/val.hpp"
#include "wasm/component/encode.hpp"
#include "wasm/tests/wat.hpp"
#include "wasm/wasi/context.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using testing::bytes_of;

using namespace std::chrono_literals;
using obrixnet::ExecError;
using Bytes = std::vector<uint8_t>;


using testing::program_core;

// The opening of the run function, left unclosed so that a body can follow; whoever appends the
// body also appends the closing bracket. The eight numbers are four pairs of address and length:
// argv, env, stdin and cwd, so stdin is in locals 4 and 5.
constexpr std::string_view kRunHead = R"((func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32))";

Bytes program(const std::string& run_body, const std::string& more = {}) {
    // Extra definitions go in front of the run function, because text placed after its head would
    // become part of its body.
    return testing::component("obrix:net/vortel-program",
                              program_core(more + std::string(kRunHead) + run_body + ")"));
}

// stdin to standard output, the working folder to standard error; the status is argv's length.
Bytes echo() {
    return program(R"(
    (call $out (local.get 4) (local.get 5))
    (call $err (local.get 6) (local.get 7))
    (local.get 1))");
}
// Every environment key on a line of its own.
Bytes env_dump() {
    return program(std::string(testing::kEnvDumpBody));
}
Bytes spin() {
    // The loop sits in a function named $spin of its own, and the profile tests look for that name
    // in the sampled stacks.
    return program("(call $spin) (i32.const 0)", "(func $spin (loop $again (br $again)))\n");
}
// Prints the single byte at address 0, a newline, before the trap, so a test can see that earlier
// output is kept.
Bytes says_then_traps() { return program("(call $out (i32.const 0) (i32.const 1)) (unreachable)"); }
Bytes grows_past(uint32_t pages) {
    // memory.grow answers -1 when it is refused, and the guest then traps. The run must still be
    // reported as a memory refusal and not as this trap.
    return program("(if (i32.eq (memory.grow (i32.const " + std::to_string(pages) +
                   ")) (i32.const -1)) (then (unreachable))) (i32.const 0)");
}
Bytes traps_at_start() {
    // The run function is closed by hand here, so that a second function can follow it. A start
    // function runs while the module is instantiated, which is before run could be called.
    return testing::component("obrix:net/vortel-program",
                              program_core(std::string(kRunHead) + "(i32.const 0))\n(func $s (unreachable)) (start $s)"));
}

// A WASI command whose `run` answers err, or exits with `code`.
Bytes command(std::optional<uint8_t> exit_code) {
    // The extra packages are added to this local value, so the world exists just for the component
    // built here.
    wasm::component::wit::Resolve r = obrix_net().resolve;
    auto cli = r.add("wasi-cli.wit", R"(package wasi:cli@0.2.12;
interface run {
    run: func() -> result;
}
interface exit {
    exit-with-code: func(status-code: u8);
}
)");
    if (!cli) throw std::runtime_error(cli.error().text());
    auto p = r.add("command.wit", "package tallowin:commands;\nworld command {\n    import wasi:cli/exit@0.2.12;\n"
                                  "    export wasi:cli/run@0.2.12;\n}\n");
    // The helper returns a value, and ASSERT works just in functions returning void, so failures
    // are thrown.
    if (!p) throw std::runtime_error(p.error().text());
    auto w = r.select_world(*p, "command");
    if (!w) throw std::runtime_error("no world command");
    // A result without payloads is a single number, 0 for ok and 1 for err. With an exit code the
    // import is called first, and the 0 after it merely completes the function.
    std::string body = exit_code ? "(call $exit (i32.const " + std::to_string(*exit_code) + ")) (i32.const 0)"
                                 : std::string("(i32.const 1)");
    auto bytes = wasm::component::encode_component(
        r, *w,
        wasm::test::wat(testing::core("(func (export \"wasi:cli/run@0.2.12#run\") (result i32) " + body + ")",
                                      R"((import "wasi:cli/exit@0.2.12" "exit-with-code" (func $exit (param i32))))")));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

class ProgramRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        h = *e;
        host.worlds = h->program_worlds;
        // The host and the fixture share this object, so a test can change the image after SetUp.
        host.images = images;
        // Two slots are enough to tell a held one from a free one: a count of 1 means a run is in
        // progress, and 2 means all is given back.
        host.slots = RunSlots::make(2);
    }

    static ProgramCall call_of(const Bytes& bytes) {
        ProgramCall c;
        c.bytes = bytes;
        // The last part of this path, "tool", is the name that the trace and profile tests expect.
        c.argv = {"/bin/tool"};
        return c;
    }
    // On a program thread of its own, as a run entry does it.
    RunReport run(ProgramCall c) {
        return on_program_thread([&] { return ProgramRun::run(host, std::move(c)); });
    }
    // Gives "none" for a run that succeeded, so a comparison with an expected sentence fails
    // readably.
    static std::string failure(const RunReport& r) { return r.result ? "none" : r.result.error().text(); }

    std::shared_ptr<WorkloadEngine> h;
    std::shared_ptr<testing::FixedImages> images = std::make_shared<testing::FixedImages>();
    ProgramHost host;
};

TEST(RunLimits, MissingLimitsTakeTheirDefaultsAndShortDeadlinesAreRaised) {
    struct Case {
        std::optional<uint32_t> deadline_ms;
        uint32_t want;
    };
    // Zero does not mean "no deadline": it is raised to 50 like any value below that, while a
    // missing value becomes 30,000.
    for (const Case& c : {Case{0, 50}, Case{1, 50}, Case{50, 50}, Case{51, 51}, Case{std::nullopt, 30'000}}) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(run_limits({.deadline_ms = c.deadline_ms}).deadline_ms, c.want);
    }
    // The defaults are two billion units of fuel, 128 MiB of memory and 30 seconds.
    EXPECT_EQ(run_limits({}), (RunLimits{2'000'000'000, 134'217'728, 30'000}));
    // Defaults are filled in field by field, so giving two limits leaves the third at its default.
    EXPECT_EQ(run_limits({.fuel_per_call = 7, .memory_bytes = 65'536}), (RunLimits{7, 65'536, 30'000}));
}

TEST(RunSettings, TheNameIsConfirmedAgainstTheBytesAndTheAcceleratorIsAskedForExactly) {
    const Bytes bytes = bytes_of("program bytes");
    const SecretIdentity local = LocalSecrets{"tool"};
    SecretScope scope;
    // Without a catalog name there is nothing to confirm, and the identity passes through
    // unchanged.
    EXPECT_EQ(confirm_program_name(local, scope, bytes), local);
    scope.catalog_name = CatalogNameRecord{"pub/tool", {1, 2, 3}, base::sha256(bytes)};
    EXPECT_EQ(confirm_program_name(local, scope, bytes), (SecretIdentity{CatalogSecrets{{1, 2, 3}, "pub/tool"}}));
    // One changed bit makes the recorded digest differ from that of the bytes. The answer is then
    // a refusal and does not fall back to the local identity.
    scope.catalog_name->digest[0] ^= 1;
    auto refused = confirm_program_name(local, scope, bytes);
    ASSERT_TRUE(std::holds_alternative<SecretRefusal>(refused));
    EXPECT_EQ(std::get<SecretRefusal>(refused).text(),
              "secret_denied: this program's name could not be confirmed, so it keeps no secrets");

    // The two objects are compared as pointers, so their numbers have no meaning.
    auto lease = std::make_shared<int>(1), link = std::make_shared<int>(2);
    // Both the name and the value must match exactly, and one such entry is enough: the third
    // counts although the first has the same name with another value.
    const EnvList asks = {{"VORTEL_ACCEL", "yes"}, {"vortel_accel", "1"}, {"VORTEL_ACCEL", "1"}};
    auto r = accel_request(asks, nullptr, link, std::nullopt, bytes);
    EXPECT_TRUE(r.asked);
    EXPECT_EQ(r.link, link);
    EXPECT_EQ(r.image_digest, base::sha256(bytes));
    const EnvList no = {{"VORTEL_ACCEL", "1 "}, {"VORTEL_ACCEL", "true"}};
    r = accel_request(no, lease, link, std::nullopt, bytes);
    EXPECT_FALSE(r.asked);
    // With a lease passed in, the lease is what comes back and not the link, even though this call
    // did not ask.
    EXPECT_EQ(r.link, lease);
    // The digest is filled in for a call that asks, so here it keeps its default.
    EXPECT_EQ(r.image_digest, Digest{});
    const Digest given{9};
    // A digest that is passed in is used as it is, in place of one computed from the bytes.
    EXPECT_EQ(accel_request(asks, nullptr, link, given, bytes).image_digest, given);
}

TEST(RunSettings, ACommandsAnswerOrExitRequestIsItsStatus) {
    using wasm::canon::Val;
    struct Case {
        std::string_view what;
        wasm::Result<Val> answer;
        std::optional<uint32_t> exit;
        std::optional<uint8_t> status;
    };
    // An exit request ends the guest through an error, so the recorded code has to be looked at
    // before the error counts as a failure. 300 does not fit in a byte and becomes 1; cutting it
    // to eight bits would give 44. A trap without an exit request has no status.
    const std::vector<Case> cases = {
        {"ok", Val::ok(), std::nullopt, 0},
        {"err", Val::err(), std::nullopt, 1},
        {"exit 3", std::unexpected(wasm::Error("exit")), 3, 3},
        {"exit 300", std::unexpected(wasm::Error("exit")), 300, 1},
        {"a trap", std::unexpected(wasm::Error::trap(wasm::TrapKind::Unreachable)), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wasm::wasi::WasiCtx ctx;
        // Records the code in the context, where status_from_command finds it.
        if (c.exit) (void)ctx.exit(*c.exit);
        EXPECT_EQ(status_from_command(c.answer, ctx), c.status);
    }
}

TEST_F(ProgramRuns, AProgramGetsItsArgumentsInputAndFolderAndAnswersWithItsOutput) {
    const Bytes bytes = echo();
    auto c = call_of(bytes);
    c.argv = {"/bin/echo", "a", "b"};
    c.stdin_bytes = bytes_of("hello");
    c.cwd = "/home/me";
    auto r = run(std::move(c));
    ASSERT_TRUE(r.result) << failure(r);
    // The status is 3 because argv has three entries, so the arguments are checked along with the
    // two outputs.
    EXPECT_EQ(*r.result, (Outcome{3, bytes_of("hello"), bytes_of("/home/me")}));
    // Kept output is reported separately for failed runs; here it is part of the result.
    EXPECT_FALSE(r.printed);
    EXPECT_GT(r.fuel_used, 0u);
    // One WebAssembly page is 65,536 bytes, the least that a program with a memory occupies.
    EXPECT_GE(r.peak_bytes, 65'536u);
    EXPECT_GT(r.elapsed, 0ns);
}

TEST_F(ProgramRuns, TheHostsOwnEnvironmentEntriesNeverReachTheProgram) {
    const Bytes bytes = env_dump();
    auto c = call_of(bytes);
    // Names are removed by exact match and not by prefix, so the lower-case vortel_builds and
    // VORTEL_ACCEL remain, in their original order.
    c.env = {{"VORTEL_PROGRAM", "p"}, {"VORTEL_OWNER_SCOPE", "o"}, {"vortel_builds", "kept"},
             {"VORTEL_BUILDS", "b"},  {"VORTEL_NET_SITES", "s"},   {"VORTEL_ACCEL", "1"}};
    auto r = run(std::move(c));
    ASSERT_TRUE(r.result) << failure(r);
    EXPECT_EQ(r.result->stdout_bytes, bytes_of("vortel_builds\nVORTEL_ACCEL\n"));
}

TEST_F(ProgramRuns, AWasiCommandsStatusComesFromItsAnswerOrItsExit) {
    struct Case {
        std::optional<uint8_t> exit;
        uint8_t status;
    };
    // An exit with 0 is a success like a plain ok, and a command that answers err without exiting
    // gets 1.
    for (const Case& c : {Case{3, 3}, Case{0, 0}, Case{std::nullopt, 1}}) {
        SCOPED_TRACE(int(c.status));
        const Bytes bytes = command(c.exit);
        auto r = run(call_of(bytes));
        ASSERT_TRUE(r.result) << failure(r);
        EXPECT_EQ(r.result->status, c.status);
        EXPECT_FALSE(r.printed);
    }
}

TEST_F(ProgramRuns, OutputPastOneMebibyteIsRefusedWithWhatWasKeptBeforeTheCap) {
    const Bytes bytes = echo();
    auto c = call_of(bytes);
    // The echo also prints its folder, the one byte "/", so kCap - 1 bytes of input bring the two
    // streams together to exactly the cap, which is still accepted.
    c.stdin_bytes.assign(wasm::wasi::GuestOutput::kCap - 1, 'x');
    auto at_cap = run(std::move(c)); // and one byte of folder to standard error
    ASSERT_TRUE(at_cap.result) << failure(at_cap);
    EXPECT_EQ(at_cap.result->stdout_bytes.size() + at_cap.result->stderr_bytes.size(), wasm::wasi::GuestOutput::kCap);

    c = call_of(bytes);
    // Standard output alone now fills the cap, so the one-byte write to standard error is the one
    // too many.
    c.stdin_bytes.assign(wasm::wasi::GuestOutput::kCap, 'x');
    auto over = run(std::move(c));
    EXPECT_EQ(failure(over), "exec_too_large: the program wrote more than 1048576 bytes of output");
    ASSERT_TRUE(over.printed);
    // The guest itself returned normally with status 0; the run fails because of the output that
    // did not fit.
    EXPECT_EQ(over.printed->status, 0);
    EXPECT_EQ(over.printed->stdout_bytes.size(), wasm::wasi::GuestOutput::kCap);
    EXPECT_TRUE(over.printed->stderr_bytes.empty()); // the write that did not fit is dropped whole
}

TEST_F(ProgramRuns, TheDeadlineStopsAnEndlessProgramNoEarlierThanItsTime) {
    const Bytes bytes = spin();
    auto c = call_of(bytes);
    // Fuel of 2 to the 60th cannot run out within the deadline, so time is what ends the loop.
    c.limits = {.fuel_per_call = uint64_t(1) << 60, .deadline_ms = 100};
    auto r = run(std::move(c));
    EXPECT_EQ(failure(r), "exec_deadline: the program ran past the deadline of the call that started it");
    EXPECT_GE(r.elapsed, 100ms);
    // Well above 100 ms to allow for a slow computer, yet below the default deadline of 30
    // seconds, so the limit given here must have acted.
    EXPECT_LT(r.elapsed, 30s);
    // Kept output is present even when the program printed nothing; it is then an empty Outcome.
    ASSERT_TRUE(r.printed);
    EXPECT_EQ(*r.printed, Outcome{});
}

// A run the halt stopped is told as the halt's and one that ran past its time
// as a deadline.
TEST_F(ProgramRuns, AHaltedRunIsToldAsTheHaltAndAnOverrunAsItsDeadline) {
    const Bytes bytes = spin();
    testing::expect_halt_or_overrun_words({
        .call = [&](bool halted) {
            auto c = call_of(bytes);
            // The halted call gets 90 seconds, so the halt comes well before its deadline. The
            // other call gets 100 ms and is left to run over.
            c.limits = {.fuel_per_call = uint64_t(1) << 60, .deadline_ms = halted ? 90'000u : 100u};
            return failure(run(std::move(c)));
        },
        // Its run slot taken: the program is about to run or runs.
        .began = [&] { return host.slots->free_now() == 1; },
        .halted_words = "exec_trap: the machine was stopped by its holder",
        .overrun_words = "exec_deadline: the program ran past the deadline of the call that started it",
    });
}

// Waiting for a run slot on a busy computer ends the same two ways.
TEST_F(ProgramRuns, AHaltWhileWaitingForARunSlotIsToldAsTheHaltAndAnOverrunAsItsDeadline) {
    // Keeps the host's slots taken for the whole test, so the program does not start and its fuel
    // and body do not matter.
    const testing::BusySlots busy(*host.slots);
    const Bytes bytes = echo();
    testing::expect_halt_or_overrun_words({
        .call = [&](bool halted) {
            auto c = call_of(bytes);
            // As in the test before, the long deadline leaves time for the halt and the short one
            // runs out during the wait.
            c.limits = {.deadline_ms = halted ? 90'000u : 100u};
            return failure(run(std::move(c)));
        },
        .began = [] { return true; },
        .halted_words = "exec_trap: the machine was stopped by its holder",
        .overrun_words = "exec_deadline: the program could not start before the deadline of the call that started "
                         "it: this computer is running as many programs as it can at once",
    });
}

TEST_F(ProgramRuns, FuelTrapsAndMemoryRefusalsAreWordedWithWhatTheProgramPrinted) {
    struct Case {
        std::string_view what;
        Bytes bytes;
        WorkloadLimits limits;
        std::string failure;
        Bytes printed;
    };
    // The default memory limit is 2,048 pages, so growing by 2,049 goes past it. In the last case
    // 196,608 bytes are three pages and the program asks for four more.
    const std::vector<Case> cases = {
        {"out of fuel", spin(), {.fuel_per_call = 100'000}, "exec_over_budget: the program ran out of fuel", {}},
        {"unreachable", says_then_traps(), {}, "exec_trap: ", bytes_of("\n")},
        {"past 128 MiB", grows_past(2049), {},
         "exec_over_budget: the program asked for more memory than a program may have", {}},
        {"past its own limit", grows_past(4), {.memory_bytes = 196'608},
         "exec_over_budget: the program asked for more memory than a program may have", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto call = call_of(c.bytes);
        call.limits = c.limits;
        auto r = run(std::move(call));
        // Compares the beginning alone, because the trap sentence goes on with details of the
        // trap.
        EXPECT_TRUE(failure(r).starts_with(c.failure)) << failure(r);
        ASSERT_TRUE(r.printed);
        // The status is 0 for a run that did not finish, so it is the failure that tells the two
        // apart.
        EXPECT_EQ(*r.printed, (Outcome{0, c.printed, {}}));
        EXPECT_GT(r.fuel_used, 0u);
    }
}

TEST_F(ProgramRuns, WithASharedCeilingAProgramBorrowsUntilTheLenderRefusesOrHasNoRoom) {
    // In pages of 64 KiB the lender has 64, of which one run may borrow 32.
    constexpr uint64_t kLends = 4 << 20; // half of it, 2 MiB, to one run
    struct Case {
        std::string_view what;
        uint32_t pages;
        uint64_t lent_before;
        std::string failure; // empty: the growth is lent and the program ends well
    };
    // 40 pages go past the 32 for one run even after the program's own three are taken off. In the
    // last case a single page is left, while growing by four needs more than that beyond the
    // program's own limit.
    const std::vector<Case> cases = {
        {"lent", 4, 0, ""},
        {"more than one run may borrow", 40, 0,
         "exec_over_budget: the program asked for more memory than this computer will lend it"},
        {"no room just then", 4, kLends - 65'536,
         "exec_over_budget: the program asked for more memory than this computer could lend it just then"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lender = std::make_shared<MemoryLender>(kLends);
        // Memory counted as lent to others before the run begins.
        lender->in_use = c.lent_before;
        const Bytes bytes = grows_past(c.pages);
        auto call = call_of(bytes);
        call.limits.memory_bytes = 196'608;
        call.context.memory_ceiling = lender;
        auto r = run(std::move(call));
        if (c.failure.empty()) {
            ASSERT_TRUE(r.result) << failure(r);
            // The peak counts the borrowed memory too, so it may be above the program's own limit.
            EXPECT_GT(r.peak_bytes, 196'608u);
            EXPECT_GT(lender->peak_in_use.load(), 0u);
        } else {
            EXPECT_EQ(failure(r), c.failure);
        }
        // Checked after the refusals as well, since a run that fails must not leave the lender's
        // count raised.
        EXPECT_EQ(lender->in_use.load(), c.lent_before); // the run gave back all it borrowed
    }
}

TEST_F(ProgramRuns, EveryEarlyEndGivesBackExactlyWhatItTook) {
    const Bytes garbage = bytes_of("not a program at all");
    const Bytes echo_bytes = echo();
    const Bytes traps = traps_at_start();
    const auto outer = CallDeadline::Clock::now() + 1h;
    // Puts a deadline on the test's own thread, so the checks below can tell a restored deadline
    // from one that was cleared.
    CallDeadline kept(outer);

    // Both slots held by others: the run waits until its deadline.
    auto held1 = host.slots->try_acquire(), held2 = host.slots->try_acquire();
    auto c = call_of(echo_bytes);
    c.limits.deadline_ms = 60;
    // The checks are made inside the program thread, because the view and the deadline belong to a
    // thread and could not be seen from outside. This thread had no deadline before the run, so it
    // must have none afterwards.
    auto no_slot = on_program_thread([&] {
        auto r = ProgramRun::run(host, std::move(c));
        EXPECT_EQ(ProgramThread::Borrow().view(), nullptr);
        EXPECT_EQ(CallDeadline::current(), std::nullopt);
        return r;
    });
    EXPECT_EQ(failure(no_slot), "exec_deadline: the program could not start before the deadline of the call that "
                                "started it: this computer is running as many programs as it can at once");
    EXPECT_GE(no_slot.elapsed, 60ms);
    // Both slots go back before the next cases, which expect to count two free ones.
    held1.reset();
    held2.reset();

    struct Case {
        std::string_view what;
        const Bytes* bytes;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"not a program", &garbage, "exec_unsupported_world: "},
        {"a start function that traps", &traps, "exec_unsupported_world: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Called on the test's own thread and not through run(), so that this thread's slot and
        // deadline can be inspected.
        auto r = ProgramRun::run(host, call_of(*c.bytes));
        EXPECT_TRUE(failure(r).starts_with(c.failure)) << failure(r);
        EXPECT_FALSE(r.printed);
        EXPECT_EQ(ProgramThread::Borrow().view(), nullptr);
        EXPECT_EQ(host.slots->free_now(), 2u);
        // The run sets a deadline of its own and must put the outer one back when it ends early.
        EXPECT_EQ(CallDeadline::current(), outer);
    }
    // The time spent waiting is reported, but a program that did not start used no fuel or memory.
    EXPECT_EQ(no_slot.fuel_used, 0u);
    EXPECT_EQ(no_slot.peak_bytes, 0u);

    // A thread that runs a program already keeps it, and the new view is dropped.
    ASSERT_TRUE(ProgramThread::enter(std::make_unique<WorkerFs>()));
    // Remembered to show that the refused run leaves this very view in place and does not replace
    // it.
    ProgramFs* ours = ProgramThread::Borrow().view();
    auto busy = ProgramRun::run(host, call_of(echo_bytes));
    EXPECT_EQ(failure(busy), "exec_io: a program is already running on this thread");
    EXPECT_EQ(ProgramThread::Borrow().view(), ours);
    EXPECT_EQ(host.slots->free_now(), 2u);
    // The slot belongs to the thread and not to the fixture, so a view left here would still be
    // there for later tests on this thread.
    ProgramThread::leave();
}

TEST_F(ProgramRuns, AnUnconfirmedCatalogNameStillRunsTheProgramAndNoSlotsMeansNoWait) {
    const Bytes bytes = echo();
    auto c = call_of(bytes);
    // The recorded digest is not that of these bytes, so the name stays unconfirmed. That costs
    // the program its secrets but does not stop the run.
    c.context.secret_scope = SecretScope{.catalog_name = CatalogNameRecord{"pub/tool", {}, Digest{}}};
    c.identity = LocalSecrets{"tool"};
    // With no slots object there is no limit on how many run at once, and the run starts without
    // waiting.
    host.slots.reset();
    auto r = run(std::move(c));
    ASSERT_TRUE(r.result) << failure(r);
    EXPECT_EQ(r.result->status, 1);
}

TEST_F(ProgramRuns, AnImageRunsInItsShellOnlyWhileItNamesTheSitesAllowedAtInstall) {
    auto shell = wasm::canon::Component::compile(h->engine, echo());
    ASSERT_TRUE(shell) << shell.error().text();
    auto module = wasm::Module::compile(h->engine, wasm::test::wat("(module)"));
    ASSERT_TRUE(module);
    // The plan refers to the shell and the module by reference, so runs that use it must end
    // within this test.
    images->image.plan = [&](uint64_t) -> std::expected<ShellPlan, ExecError> {
        return ShellModulesPlan{*shell, {{"qv-program", *module}}};
    };
    images->image.sites = {"api.example.com:443 tcp"};
    const Bytes bytes = testing::image_bytes();
    const std::vector<sites::Site> allowed = {*sites::parse_line("api.example.com:443 tcp")};

    auto c = call_of(bytes);
    c.stdin_bytes = bytes_of("from an image");
    c.context.install_sites = allowed;
    auto r = run(std::move(c));
    ASSERT_TRUE(r.result) << failure(r);
    // The shell is the echo program, so getting the input back shows that the shell was run and
    // not the image's own bytes.
    EXPECT_EQ(r.result->stdout_bytes, bytes_of("from an image"));

    // One site more than was allowed at install is enough to refuse the image, although the first
    // one still matches.
    images->image.sites.push_back("x.example.org:80 tcp");
    c = call_of(bytes);
    c.context.install_sites = allowed;
    auto refused = on_program_thread([&] {
        auto report = ProgramRun::run(host, std::move(c));
        EXPECT_EQ(ProgramThread::Borrow().view(), nullptr);
        return report;
    });
    EXPECT_EQ(failure(refused), "exec_io: this program connects to other sites than its owner allowed at install, "
                                "so it was not run; install it again");
    EXPECT_FALSE(refused.printed);
    // No fuel was used, so the refusal came before any of the program ran.
    EXPECT_EQ(refused.fuel_used, 0u);
    EXPECT_EQ(host.slots->free_now(), 2u);
}

class ProfiledRuns : public ProgramRuns {
  protected:
    // A spinning program profiled into `path`, with the machine's trace.
    RunReport profiled(const std::string& path) {
        const Bytes bytes = spin();
        auto c = call_of(bytes);
        c.limits = {.fuel_per_call = uint64_t(1) << 60, .deadline_ms = 120};
        // At 100 samples a second, the 120 ms given above leave room for about twelve.
        c.context.profile = ProfileRequest{path, 100, ProfileWeight::Fuel};
        c.context.trace = trace;
        // Has to live until the run is over; it does, because run() returns after the program
        // thread has finished.
        testing::FolderOpener opener(disk.path());
        auto view = program_fs::open_for_run(opener, {}, "/");
        EXPECT_TRUE(view);
        c.view = std::move(*view);
        return run(std::move(c));
    }
    TraceFields event() {
        auto events = trace->drain(10);
        EXPECT_EQ(events.size(), 1u);
        // EXPECT does not end the function, so an empty list has to be caught before its first
        // element is read.
        if (events.empty()) return {};
        EXPECT_EQ(events[0].kind, "prog.profile");
        EXPECT_EQ(events[0].source, "host");
        return events[0].fields;
    }
    static std::string field(const TraceFields& fields, std::string_view key) {
        for (const auto& [k, v] : fields)
            if (k == key) return v;
        // A visible word for a missing field, so that a missing field and an empty one look
        // different in a comparison.
        return "(absent)";
    }
    testing_support::TempDir disk{"profiled-run"};
    std::shared_ptr<TraceBuffer> trace = std::make_shared<TraceBuffer>();
};

TEST_F(ProfiledRuns, TheStackIsSampledEveryTickAndWrittenAsFoldedStacks) {
    // Writing a profile does not create folders, as the next test shows, so this one must exist
    // first.
    std::filesystem::create_directories(disk.path() / "var/log/profile");
    auto r = profiled("/var/log/profile/spin.folded");
    // The run fails on purpose: the profile must be written and the event sent even when the
    // deadline stops the program.
    EXPECT_EQ(failure(r), "exec_deadline: the program ran past the deadline of the call that started it");
    EXPECT_GE(r.elapsed, 120ms);

    std::ifstream f(disk.path() / "var/log/profile/spin.folded");
    const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty());
    // Lines are sorted by weight, so the first one is the heaviest stack.
    const std::string first = text.substr(0, text.find('\n'));
    // The space after the name shows that spin is the leaf, because the count follows it directly.
    EXPECT_NE(first.find("spin "), std::string::npos) << text;

    const TraceFields fields = event();
    EXPECT_EQ(field(fields, "name"), "tool");
    EXPECT_EQ(field(fields, "weight"), "fuel");
    EXPECT_GT(std::stoul(field(fields, "samples")), 0u);
    EXPECT_TRUE(field(fields, "top1").starts_with("spin=")) << field(fields, "top1");
    EXPECT_EQ(field(fields, "error"), "(absent)");
}

TEST_F(ProfiledRuns, AProfileThatCannotBeWrittenIsNotedInTheEventAndTheReportStaysAsItWas) {
    // The long folder name makes the error sentence longer than the 200 characters that the event
    // keeps.
    auto r = profiled("/var/log/profile/" + std::string(300, 'd') + "/spin.folded"); // no such folder
    // The failure to write goes into the event, and the run's own outcome does not change.
    EXPECT_EQ(failure(r), "exec_deadline: the program ran past the deadline of the call that started it");
    const std::string error = field(event(), "error");
    EXPECT_TRUE(error.starts_with("fs_not_found: ")) << error;
    EXPECT_EQ(error.size(), 200u);
}

// A program that emits one event and one with a kind the host refuses.
TEST_F(ProgramRuns, AProgramsTraceEventsReachItsMachinesBufferUnderItsName) {
    // The field list at 256 holds one pair of strings, each as an address and a length in
    // little-endian order. The bytes dc and dd are 220 and 221, so with length 1 the key is "k"
    // and the value is "v" from the text "kv".
    const Bytes bytes = testing::component("traced-program", program_core(std::string(kRunHead) + R"(
    (call $emit (i32.const 200) (i32.const 8) (i32.const 256) (i32.const 1))
    (call $emit (i32.const 240) (i32.const 3) (i32.const 0) (i32.const 0))
    (i32.const 0))
  (data (i32.const 200) "job.done")
  (data (i32.const 220) "kv")
  (data (i32.const 240) "Bad")
  (data (i32.const 256) "\dc\00\00\00\01\00\00\00\dd\00\00\00\01\00\00\00"))",
                                                                          R"(
  (import "obrix:net/trace@0.1.0" "emit" (func $emit (param i32 i32 i32 i32))))"),
                                           R"(
world traced-program {
    import obrix:net/program-io@0.1.0;
    import obrix:net/trace@0.1.0;
    export run: func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8;
})");
    auto trace = std::make_shared<TraceBuffer>();
    auto c = call_of(bytes);
    c.context.trace = trace;
    auto r = run(std::move(c));
    ASSERT_TRUE(r.result) << failure(r);

    auto events = trace->drain(10);
    ASSERT_EQ(events.size(), 1u);
    // The name is the last part of argv[0], put after "program:".
    EXPECT_EQ(events[0].source, "program:tool");
    EXPECT_EQ(events[0].kind, "job.done");
    EXPECT_EQ(events[0].fields, (TraceFields{{"k", "v"}}));
    // The refused event does not reach the list, but it is counted as dropped here and as Refused
    // in the stats.
    EXPECT_EQ(trace->dropped(), 1u);
    auto stats = trace->take_stats();
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->cell(CallFamily::TraceEmit, CallOutcome::Ok).count, 1u);
    EXPECT_EQ(stats->cell(CallFamily::TraceEmit, CallOutcome::Refused).count, 1u);

    // Untraced, the same program loses its events and runs as well.
    auto untraced = run(call_of(bytes));
    EXPECT_TRUE(untraced.result) << failure(untraced);
}

} // namespace
} // namespace zemlar_workload
