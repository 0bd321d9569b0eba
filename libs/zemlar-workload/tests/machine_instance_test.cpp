/*
 * Drives a booted machine through exchange and handle, then compares what each call returned with
 * what it left on the instance: the call count, fuel totals, export statistics, trap note and dead
 * flag. The guest's behaviour is chosen by the console text it is sent: ordinary text is echoed,
 * while single letters such as e, t, d and l make it return an error, trap, trap deep in its stack
 * or write log lines. State carries over between calls on one machine and a trap is final, so the
 * steps inside a test depend on their order. The last two tests go to the pool directly to check a
 * refused boot and the standalone options.
 */
#include "zemlar-workload/pool.hpp"

#include "answering_machine.hpp"

#include "zemlar-workload/call_books.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_http/wire.hpp"
#include "zemlar-workload/machine_output.hpp"
#include "zemlar-workload/mail.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/trap_notes.hpp"
#include "zemlar-workload/wake.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// The bytes carry no terminating zero, so the input length equals the text length.
std::vector<uint8_t> answering_bytes(std::string_view text) { return {text.begin(), text.end()}; }

class MachineAnswersTest : public testing::AnsweringMachineTest {
  protected:
    // Folds success and failure into one string, so a single comparison covers both and a mismatch
    // prints the guest's error instead of an empty output.
    static std::string said(const ExportOutcome<ConsoleFrame>& out) {
        if (!out.result) return "error: " + out.result.error().text();
        return {out.result->output.begin(), out.result->output.end()};
    }
    // Exchanges have a cell of their own here, whereas m.calls also counts the call spent on
    // booting.
    static const ExportCell& exchanges(MachineInstance& m) {
        return m.host().machine->stats.reported.cell(ExportKind::Exchange);
    }
};

TEST_F(MachineAnswersTest, ConsoleInputIsCappedAt64KiBInclusive) {
    MachineInstance m = boot();
    // Exactly the cap must still pass, and the echo must return it whole, which shows that nothing
    // was cut on the way in or out.
    const std::vector<uint8_t> most(kConsoleInputCap, 'x');
    auto ran = m.exchange(most, 0, 0, 0);
    ASSERT_TRUE(ran.result) << ran.result.error().text();
    EXPECT_EQ(ran.result->output.size(), kConsoleInputCap);
    EXPECT_EQ(ran.result->cursor, kConsoleInputCap);
    EXPECT_GT(ran.fuel, 0u);
    // Booting took the first call, so one exchange brings the total to 2 while the exchange cell
    // stands at 1.
    EXPECT_EQ(m.calls, 2u);
    EXPECT_EQ(exchanges(m).count, 1u);

    // One byte more is refused before the guest runs: no fuel is spent, neither counter moves and
    // the machine stays usable.
    const std::vector<uint8_t> too_many(kConsoleInputCap + 1, 'x');
    auto refused = m.exchange(too_many, 0, 0, 0);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error(), GuestError::error("console input is capped at 65536 bytes per exchange"));
    EXPECT_EQ(refused.fuel, 0u);
    EXPECT_EQ(m.calls, 2u);
    EXPECT_EQ(exchanges(m).count, 1u);
    EXPECT_FALSE(m.dead);
}

TEST_F(MachineAnswersTest, TheConsoleSizeIsKeptUntilAUsableOneArrives) {
    MachineInstance m = boot();
    // The cases share one machine, so each starts from the size the previous one left. 0x0 keeps
    // 120x40. 1001x50 is taken with the oversized width replaced by 80, giving 80x50. 5x1 and
    // 1x1000 each have a dimension below 2, so the whole request is ignored and 80x50 stays.
    struct Case {
        uint16_t cols, rows, used_cols, used_rows;
    } cases[] = {{120, 40, 120, 40}, {0, 0, 120, 40}, {1001, 50, 80, 50}, {5, 1, 80, 50}, {1, 1000, 80, 50}};
    for (const auto& c : cases) {
        auto out = m.exchange({}, 0, c.cols, c.rows);
        ASSERT_TRUE(out.result) << out.result.error().text();
        // The guest reports the size it was given through wake_ms, columns above the low 16 bits
        // and rows within them: 120x40 arrives as 120 * 65536 + 40 = 7864360. Checking m.size as
        // well shows that host and guest agree.
        EXPECT_EQ(out.result->wake_ms, uint64_t(c.used_cols) << 16 | c.used_rows) << c.cols << "x" << c.rows;
        EXPECT_EQ(m.size, (ConsoleSize{c.used_cols, c.used_rows})) << c.cols << "x" << c.rows;
    }
}

TEST_F(MachineAnswersTest, AGuestErrLeavesTheMachineAliveAndATrapKillsIt) {
    MachineInstance m = boot();
    // An error the guest returns by itself is an ordinary answer, so the next exchange on the same
    // instance must still echo.
    auto busy = m.exchange(answering_bytes("e"), 0, 0, 0);
    ASSERT_FALSE(busy.result);
    EXPECT_EQ(busy.result.error().text(), "guest error: busy");
    EXPECT_FALSE(m.dead);
    EXPECT_EQ(said(m.exchange(answering_bytes("hi"), 5, 0, 0)), "hi");

    // A trap ends the instance for good. It has to come after the checks that need a living
    // machine.
    auto trapped = m.exchange(answering_bytes("t"), 0, 0, 0);
    ASSERT_FALSE(trapped.result);
    EXPECT_EQ(trapped.result.error().kind(), GuestError::Kind::Trapped);
    EXPECT_TRUE(trapped.result.error().text().starts_with("guest trapped: ")) << trapped.result.error().text();
    EXPECT_TRUE(m.dead);
    ASSERT_TRUE(m.trap);
    EXPECT_NE(m.trap->message.find("wasm trap: "), std::string::npos) << m.trap->message;
    EXPECT_GT(trapped.fuel, 0u);

    // Copies taken after the trap, so that the refused calls below can be shown to change none of
    // these totals.
    const uint64_t calls = m.calls;
    const ExportTable stats = m.host().machine->stats.reported;
    const uint64_t fuel_used = m.host().fuel_used;
    // Both entry points must turn a dead machine away with the same words, without entering the
    // guest: no elapsed time, no fuel, no call counted.
    auto again = m.exchange(answering_bytes("hi"), 0, 0, 0);
    auto page = m.handle(machine_http::Request{"GET", "/", {}, {}});
    for (const auto* error : {&again.result.error(), &page.result.error()})
        EXPECT_EQ(error->text(), "guest trapped: machine is dead; reboot it");
    EXPECT_EQ(again.elapsed, 0ns);
    EXPECT_EQ(page.elapsed, 0ns);
    EXPECT_EQ(again.fuel + page.fuel, 0u);
    EXPECT_EQ(m.calls, calls);
    EXPECT_EQ(m.host().machine->stats.reported, stats);
    EXPECT_EQ(m.host().fuel_used, fuel_used);
}

TEST_F(MachineAnswersTest, RunawayGuestsAreClassifiedByWhatStoppedThem) {
    // Each case names the limit that should stop the guest and the error expected for it, so a
    // stop by budget is not reported as a plain trap.
    struct Case {
        const char* name;
        char mode;
        WorkloadLimits limits;
        GuestError error;
    } cases[] = {
        {"deadline", testing::kAnswerSpin, {.deadline_ms = 50}, GuestError::timed_out()},
        {"fuel", testing::kAnswerSpin, {.fuel_per_call = 2'000'000}, GuestError::fuel_exhausted()},
        // Running out of fuel decides even after a refused growth.
        {"fuel after a refused growth",
         testing::kAnswerGrow,
         {.fuel_per_call = 2'000'000},
         GuestError::fuel_exhausted()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Being stopped kills the machine, so each case needs a fresh one.
        MachineInstance m = boot(c.limits);
        auto out = m.exchange(answering_bytes(std::string(1, c.mode)), 0, 0, 0);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), c.error);
        EXPECT_TRUE(m.dead);
        // A guest stopped for lack of fuel has used its whole budget, here 2,000,000. The deadline
        // case sets no fuel limit, and what it burns in 50 ms depends on the computer, so no
        // figure is checked.
        if (c.limits.fuel_per_call) {
            EXPECT_EQ(out.fuel, *c.limits.fuel_per_call);
        }
    }
}

TEST_F(MachineAnswersTest, UsageTotalsSaturateAndTheCallsArmTheirBudgets) {
    MachineInstance m = boot();
    // Only five units remain below the maximum and an exchange uses more, so the total must stick
    // at the maximum instead of wrapping to a small number.
    m.host().fuel_used = std::numeric_limits<uint64_t>::max() - 5;
    ASSERT_TRUE(m.exchange({}, 0, 0, 0).result);
    EXPECT_EQ(m.host().fuel_used, std::numeric_limits<uint64_t>::max());

    MachineParts& parts = *m.host().machine;
    // Ticks are 10 ms each, rounded down but at least one: 5 ms would give zero and is raised to
    // 1, and 25 ms gives 2.
    for (auto [ms, ticks] : {std::pair{5u, 1u}, std::pair{25u, 2u}}) {
        m.deadline_ms = ms;
        // Leftover usage from an imagined earlier call. Arming must clear these counters, or one
        // call would eat into the allowance of the next.
        parts.exec->runs_this_call = 7;
        parts.apps->opens_this_call = 7;
        parts.services->opens_this_call = 7;
        m.host().kv_calls = 7;
        // Reading the clock on both sides of arm_call brackets the moment it used, so the
        // deadlines can be checked exactly, with no tolerance for a slow run.
        const auto before = std::chrono::steady_clock::now();
        const uint64_t calls = m.calls;
        // Called directly, without running the guest, so the fuel and counters are seen as they
        // were armed, before anything is spent.
        m.arm_call();
        const auto after = std::chrono::steady_clock::now();
        EXPECT_EQ(m.armed_ticks, ticks) << ms;
        EXPECT_EQ(m.calls, calls + 1);
        EXPECT_EQ(m.store().fuel().value_or(0), m.fuel_per_call);
        // The parts keep their own copies of the deadline. One left over from an earlier call
        // would cut work short or let it overrun.
        for (const auto& deadline : {parts.exec->exchange_deadline, parts.apps->call_deadline,
                                     parts.services->call_deadline, parts.call_deadline, m.call_deadline}) {
            ASSERT_TRUE(deadline);
            EXPECT_GE(*deadline, before + std::chrono::milliseconds(ms));
            EXPECT_LE(*deadline, after + std::chrono::milliseconds(ms));
        }
        EXPECT_EQ(parts.exec->runs_this_call + parts.apps->opens_this_call + parts.services->opens_this_call, 0u);
        EXPECT_EQ(m.host().kv_calls, 0u);
    }
}

// Every guest record the log keeps.
class GuestLines {
  public:
    GuestLines() {
        base::log::set_filter("info");
        // The callback captures this, so it must not outlive the object. Only records with the
        // guest target and exactly this text count, which keeps the host's own logging out of the
        // total.
        m_id = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view text) {
            if (target == logging::kGuestTarget && text == "line") ++count;
        });
    }
    ~GuestLines() { base::log::remove_listener(m_id); }
    std::atomic<int> count{0};

  private:
    int m_id = 0;
};

TEST_F(MachineAnswersTest, AMachineLogsInEveryExchangeOfItsLife) {
    // Declared before the machine, so it listens from boot onwards and is removed only after the
    // machine is destroyed.
    GuestLines lines;
    MachineInstance m = boot();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(m.exchange(answering_bytes("l"), 0, 0, 0).result) << i;
    // The total spans both exchanges, so a log allowance used up by the first and not renewed for
    // the second would fall short of it.
    EXPECT_EQ(lines.count.load(), 1200);
}

TEST_F(MachineAnswersTest, AnExchangeMarksTheWakeUpsRaisedBeforeItAsSeen) {
    MachineInstance m = boot();
    auto handle = std::make_shared<WakeHandle>();
    m.wake = handle->arm();
    // Several wake-ups before one exchange are settled together: seen jumps to 3, the number
    // raised so far, and nothing is pending afterwards.
    for (int i = 0; i < 3; ++i)
        m.wake->wake();
    EXPECT_TRUE(handle->pending());
    ASSERT_TRUE(m.exchange({}, 0, 0, 0).result);
    EXPECT_EQ(handle->seen.load(), 3u);
    EXPECT_FALSE(handle->pending());
    // A page request leaves them alone.
    m.wake->wake();
    ASSERT_TRUE(m.handle(machine_http::Request{"GET", "/", {}, {}}).result);
    EXPECT_TRUE(handle->pending());
}

TEST_F(MachineAnswersTest, AFailureIsSummedUpWithItsInnermostFrames) {
    MachineInstance m = boot();
    auto deep = m.exchange(answering_bytes("d"), 0, 0, 0);
    ASSERT_FALSE(deep.result);
    ASSERT_TRUE(m.trap);
    // The guest traps deep in its own calls, so the kept frames must fill the limit exactly.
    EXPECT_EQ(m.trap->frames.size(), kTrapFrames);

    // Forty hand-made frames, more than are kept. Only frame 0 has a name, so the kept list shows
    // both forms: the name at the front and the index form func[15] at the back, the sixteenth
    // frame.
    std::vector<wasm::BacktraceFrame> forty(40);
    for (uint32_t i = 0; i < forty.size(); ++i)
        forty[i].func_index = i;
    forty[0].name = "innermost";
    wasm::Error trapped = wasm::Error::trap(wasm::TrapKind::Unreachable, "unreachable");
    trapped.set_backtrace(forty);
    // The added context must not hide the trap kind or the backtrace. The returned failure keeps
    // the full wording, while the note in m.trap pairs the export with a description of the trap
    // kind.
    const wasm::Error wrapped = std::move(trapped).context("exchange: the guest failed");
    EXPECT_EQ(m.classify_failure(wrapped), (CallFailure{CallFailure::Trap{"exchange: the guest failed: unreachable"}}));
    ASSERT_TRUE(m.trap);
    EXPECT_EQ(m.trap->message, std::string("exchange: wasm trap: ") + wasm::describe(wasm::TrapKind::Unreachable));
    ASSERT_EQ(m.trap->frames.size(), 16u);
    EXPECT_EQ(m.trap->frames.front(), "innermost");
    EXPECT_EQ(m.trap->frames.back(), "func[15]");

    // An error with no backtrace replaces the earlier note completely. The note keeps just the
    // first line without its trailing colon, and the sixteen old frames are gone, while the
    // returned failure holds the text in full.
    const wasm::Error plain("first line:\nsecond");
    EXPECT_EQ(m.classify_failure(plain), (CallFailure{CallFailure::Trap{"first line:\nsecond"}}));
    EXPECT_EQ(m.trap->message, "first line");
    EXPECT_TRUE(m.trap->frames.empty());
}

TEST_F(MachineAnswersTest, APageRequestReachesTheGuestUnchanged) {
    MachineInstance m = boot();
    const machine_http::Request request{"POST", "/a?b", {{"X-One", "1"}, {"two", "2"}}, answering_bytes("body")};
    auto out = m.handle(request);
    ASSERT_TRUE(out.result) << out.result.error().text();
    // The guest answers 404 and sends the headers and body back. The status is an ordinary result
    // to the host, not a failed call.
    EXPECT_EQ(out.result->status, 404);
    EXPECT_EQ(out.result->headers, request.headers);
    EXPECT_EQ(out.result->body, request.body);
    EXPECT_EQ(m.host().machine->stats.reported.cell(ExportKind::Handle).count, 1u);
    // This is the only page request on the machine, so the booked fuel must equal what the call
    // itself reported.
    EXPECT_EQ(m.host().machine->stats.reported.cell(ExportKind::Handle).sum_fuel, out.fuel);
}

TEST_F(MachineAnswersTest, AMachineWithoutHandleIsNoMachine) {
    WorkloadPool pool(engine, {});
    auto booted = pool.instantiate(testing::answering_machine(false), disk, BootContext{}, 80, 24);
    ASSERT_FALSE(booted);
    // The error is a variant, so the alternative has to be checked before its fields are read.
    const auto* failure = std::get_if<BootFailure>(&booted.error());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, GuestError::invalid_component("no export `handle` found"));
}

TEST_F(MachineAnswersTest, AStandaloneMachineBootsOffTheNetworkAndTakesALocalSource) {
    const BootOptions options = BootOptions::standalone();
    EXPECT_EQ(options.console, (ConsoleSize{80, 24}));
    EXPECT_FALSE(options.context.egress); // no carrier: every internet call is refused
    WorkloadPool pool(engine, {});
    auto booted = pool.instantiate(image, disk, options.context, options.console.cols, options.console.rows);
    ASSERT_TRUE(booted);
    RunHost& run = booted->host();
    // Both objects exist even without a network, and they refuse work instead of being null.
    ASSERT_TRUE(run.mailbox && run.fabric);
    EXPECT_FALSE(run.mailbox->is_real());
    EXPECT_FALSE(run.mailbox->send("someone", "hello", {}));
    EXPECT_FALSE(run.fabric->is_real());
    EXPECT_EQ(run.grant.meter, options.context.meter);
    EXPECT_FALSE(run.grant.grant->is_signed);

    auto source = empty_component_source();
    // Pointers are compared here: the new source must differ from the one the machine booted with,
    // or the checks after the switch would prove nothing.
    ASSERT_NE(run.machine->exec->source, source);
    // Programs, apps and services each hold a source, and the switch has to reach all three, or
    // one of them would go on using the old one.
    set_component_source(run, source);
    EXPECT_EQ(run.machine->exec->source, source);
    EXPECT_EQ(run.machine->apps->source, source);
    EXPECT_EQ(run.machine->services->source, source);
}

} // namespace
} // namespace zemlar_workload
