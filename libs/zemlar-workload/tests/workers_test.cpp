/*
 * Checks how a program starts workers and how their fuel, memory, threads and answers are
 * accounted for. `WorkerCaller` plays the calling program: it has a store with its own fuel and a
 * `Workers` that can spawn only between `begin_call` and `end_call`. A spawn takes fuel from that
 * store and gives a handle; a join or a cancel spends the handle and puts the unspent fuel back.
 * The thread counters belong to the engine, which the fixture builds anew for each test. The last
 * tests cover the worker log and a whole program run.
 */
#include "zemlar-workload/workers.hpp"

#include "components.hpp"
#include "qv_stand_in.hpp"
#include "worker_guest_text.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/prepare.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/worker_thread.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"
#include "base/thread.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using OutcomeKind = WorkerOutcome::Kind;
using SpawnKind = SpawnError::Kind;
using WorkerClock = std::chrono::steady_clock;

Bytes worker_bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Bytes worker_guest() { return testing::component("obrix:net/vortel-program-par", testing::kWorkerGuestCore); }

// A parallel program whose `run-worker` takes only the entry.
Bytes odd_worker_guest() {
    const std::string world = R"(
world odd-worker {
    import obrix:net/workers@0.1.0;
    export run: func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8;
    export run-worker: func(entry: string) -> string;
}
)";
    // The component itself is valid and prepares without error, so the mismatch comes to light
    // only when a worker looks for a usable `run-worker`. The core returns address 64, where a
    // zero pointer and a zero length make an empty string.
    return testing::component("odd-worker", testing::core(R"(
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32) (i32.const 0))
  (func (export "run-worker") (param i32 i32) (result i32)
    (i32.store (i32.const 64) (i32.const 0)) (i32.store (i32.const 68) (i32.const 0)) (i32.const 64)))"),
                              world);
}

Bytes u32_input(uint32_t n) {
    Bytes b(4);
    std::memcpy(b.data(), &n, 4);
    return b;
}

// A caller's store outside any guest: its fuel and memory limit, the
// Workers in its data.
struct WorkerCaller {
    std::unique_ptr<wasm::Store> store;
    std::shared_ptr<Workers> workers;

    // Needs a store that meters fuel; the cases with the unmetered engine do not call it.
    [[nodiscard]] uint64_t fuel() const { return *store->fuel(); }
    // Two kinds of failure are kept apart: an error of the call itself throws and fails the test,
    // while a refusal to start a worker is returned for the test to look at.
    std::expected<uint32_t, SpawnError> spawn(std::string_view entry, const Bytes& input = {},
                                              std::optional<uint64_t> fuel = std::nullopt) {
        auto r = workers->spawn(*store, entry, input, fuel);
        if (!r) throw std::runtime_error(r.error().text());
        return *r;
    }
    // Empty when the handle is not known, for instance because it was joined or cancelled before.
    std::optional<WorkerOutcome> join(uint32_t handle) {
        auto r = workers->join(*store, handle);
        if (!r) throw std::runtime_error(r.error().text());
        return *r;
    }
    uint64_t end_call() {
        auto r = workers->end_call(*store);
        if (!r) throw std::runtime_error(r.error().text());
        return *r;
    }
};

// The same `Workers` is held by the store's state and by the caller, so it is copied into the
// state before being moved into the result. Memory defaults to 64 MiB, and a worker is held to the
// caller's limit too, as the "grow" case shows.
WorkerCaller worker_caller(const wasm::Engine& engine, std::shared_ptr<Workers> workers, uint64_t fuel,
                           uint64_t memory = 67'108'864) {
    GuestState state;
    state.workers = workers;
    WorkerCaller c{std::make_unique<wasm::Store>(engine, std::move(state)), std::move(workers)};
    MemoryAccount account;
    account.own_limit = memory;
    account.ceiling = memory;
    c.store->set_limiter(std::make_unique<MemoryLimiter>(std::move(account)));
    if (engine.config().consume_fuel) (void)c.store->set_fuel(fuel);
    return c;
}

class WorkerCalls : public ::testing::Test {
  protected:
    void SetUp() override { build(4); }
    // Replaces the engine, and with it the thread counters, which start again at zero. A
    // `guest_host` made before holds the old engine, so a test that rebuilds after calling
    // `in_call` must reset it; one that rebuilds first need not.
    void build(size_t per_call, size_t threads = 8) {
        EngineOptions o = EngineOptions::driver(2);
        o.workers_per_call = per_call;
        o.worker_threads = threads;
        auto e = WorkloadEngine::build(o, base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        h = *e;
    }
    std::shared_ptr<WorkersHost> host_of(const Bytes& bytes) {
        auto pre = prepare_program(*h->program_worlds, images, bytes);
        // Throws because the gtest ASSERT macros return without a value, which a function with a
        // result cannot do.
        if (!pre) throw std::runtime_error(pre.error().text());
        return std::make_shared<WorkersHost>(h->engine, pre->pre, h->worker_limits);
    }
    // A caller in an export call that ends in `left`.
    WorkerCaller in_call(uint64_t fuel = 1'000'000'000'000, uint64_t memory = 67'108'864,
                         std::chrono::milliseconds left = 30s) {
        // Prepared once per test and before the deadline is set, so preparing the component takes
        // nothing from `left`.
        if (!guest_host) guest_host = host_of(guest);
        auto c = worker_caller(h->engine, std::make_shared<Workers>(guest_host), fuel, memory);
        c.workers->begin_call(WorkerClock::now() + left);
        return c;
    }
    WorkerThreads& threads() const { return *h->worker_limits; }

    std::shared_ptr<WorkloadEngine> h;
    testing::FixedImages images;
    Bytes guest = worker_guest();
    std::shared_ptr<WorkersHost> guest_host;
};

std::string spawn_text(const std::expected<uint32_t, SpawnError>& r) {
    if (r) return "ok";
    // Indexed by the value of the kind, so the order of these names must match that of
    // `SpawnError::Kind`.
    const char* names[] = {"at-capacity", "host-busy", "call-cap",   "too-large",
                           "no-budget",   "bad-entry", "unavailable"};
    std::string s = names[size_t(r.error().kind)];
    if (r.error().kind == SpawnKind::TooLarge) s += "(" + std::to_string(r.error().cap) + ")";
    if (r.error().kind == SpawnKind::Unavailable) s += " " + r.error().why;
    return s;
}

TEST_F(WorkerCalls, SpawnIsUnavailableOutsideACallOfAParallelComponent) {
    const wasm::Engine unmetered{wasm::Config{.epoch_interruption = true}};
    auto host = host_of(guest);
    struct Case {
        std::string_view what;
        WorkerCaller caller;
        std::string want;
    };
    // The cases also fix which reason wins when several hold. None of these callers is in a call,
    // yet only the last is told so; and a worker on the unmetered engine hears about fuel, not
    // about being a worker.
    std::vector<Case> cases;
    cases.push_back({"no fuel metering", worker_caller(unmetered, std::make_shared<Workers>(host), 0),
                     "unavailable this engine does not meter fuel"});
    cases.push_back({"no fuel metering, in a worker", worker_caller(unmetered, Workers::in_worker(host), 0),
                     "unavailable this engine does not meter fuel"});
    cases.push_back({"not parallel", worker_caller(h->engine, std::make_shared<Workers>(nullptr), 50'000'000),
                     "unavailable this component was not started with workers"});
    cases.push_back({"in a worker", worker_caller(h->engine, Workers::in_worker(host), 50'000'000),
                     "unavailable a worker cannot start workers of its own"});
    cases.push_back({"between calls", worker_caller(h->engine, std::make_shared<Workers>(host), 50'000'000),
                     "unavailable workers start only inside a call"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spawn_text(c.caller.spawn("echo")), c.want);
        EXPECT_EQ(c.caller.workers->parallelism(), 0u);
        EXPECT_FALSE(c.caller.join(1));
    }
    auto called = in_call();
    EXPECT_EQ(called.workers->parallelism(), 4u);

    build(0);
    guest_host.reset();
    auto off = in_call();
    EXPECT_EQ(spawn_text(off.spawn("echo")), "unavailable this computer has workers switched off");
    EXPECT_EQ(off.workers->parallelism(), 0u);
}

TEST_F(WorkerCalls, EntryAndInputSizesAreCheckedAtTheirLimits) {
    struct Case {
        size_t entry;
        size_t input;
        std::string want;
    };
    // Lengths on both sides of the limits: an entry may have a length of 1 to 128, and an input at
    // most 4 MiB, which is 4,194,304 bytes.
    for (const Case& c : {Case{0, 0, "bad-entry"}, Case{1, 0, "ok"}, Case{128, 0, "ok"}, Case{129, 0, "bad-entry"},
                          Case{4, 4'194'304, "ok"}, Case{4, 4'194'305, "too-large(4194304)"}}) {
        SCOPED_TRACE(std::to_string(c.entry) + " " + std::to_string(c.input));
        auto caller = in_call();
        // A length of 4 uses the real "echo", so that a full-sized input can be followed there and
        // back. The other names match no entry of the guest, yet at lengths 1 and 128 the spawn
        // succeeds, since it is the worker that looks the name up.
        const std::string entry = c.entry == 4 ? std::string("echo") : std::string(c.entry, 'e');
        const uint64_t before = caller.fuel();
        auto r = caller.spawn(entry, Bytes(c.input, 7));
        EXPECT_EQ(spawn_text(r), c.want);
        if (!r) {
            EXPECT_EQ(caller.fuel(), before); // a refusal costs nothing
        }
        if (r && c.entry == 4) {
            auto answered = caller.join(*r);
            ASSERT_TRUE(answered);
            EXPECT_EQ(answered->bytes.size(), c.input);
        }
        caller.end_call();
    }
}

TEST_F(WorkerCalls, ACallStartsAtMost256AndRunsAtMostItsCapUnjoined) {
    auto caller = in_call();
    // Each is joined at once, so no worker is left unjoined and the refusal after 256 can come
    // only from the number started in this call.
    for (int i = 0; i < 256; ++i) {
        auto r = caller.spawn("echo");
        ASSERT_TRUE(r) << i << ": " << spawn_text(r);
        ASSERT_TRUE(caller.join(*r));
    }
    EXPECT_EQ(spawn_text(caller.spawn("echo")), "call-cap");
    caller.end_call();

    auto next = in_call();
    std::vector<uint32_t> four;
    for (int i = 0; i < 4; ++i)
        four.push_back(*next.spawn("echo"));
    // Finished but not joined still counts.
    ASSERT_TRUE(testing_support::eventually([&] { return threads().running == 0; }));
    EXPECT_EQ(spawn_text(next.spawn("echo")), "at-capacity");
    ASSERT_TRUE(next.join(four[0]));
    EXPECT_EQ(spawn_text(next.spawn("echo")), "ok");
    next.end_call();
    // The 5 are the first four and the one after the join; the two refusals started no thread.
    EXPECT_EQ(threads().started, 256u + 5u);
    EXPECT_EQ(threads().joined, threads().started.load());
}

TEST_F(WorkerCalls, TheComputersThreadCapRefusesAWorkerUntilOneEnds) {
    // One thread for the whole computer while the call may have four workers, so the refusal comes
    // from the computer's cap.
    build(4, 1);
    auto caller = in_call();
    auto spin = caller.spawn("spin");
    ASSERT_TRUE(spin);
    const uint64_t before = caller.fuel();
    EXPECT_EQ(spawn_text(caller.spawn("echo")), "host-busy");
    EXPECT_EQ(caller.fuel(), before);
    ASSERT_TRUE(caller.workers->cancel(*caller.store, *spin));
    // `cancel` returns only when the worker no longer runs, so this is read without waiting.
    EXPECT_EQ(threads().running, 0u);
    EXPECT_EQ(spawn_text(caller.spawn("echo")), "ok");
    caller.end_call();
}

TEST_F(WorkerCalls, GrantsShareTheCallersFuelAndUnspentFuelComesBack) {
    auto caller = in_call(10'000'000);
    auto a = caller.spawn("spin");
    ASSERT_TRUE(a);
    // With four places per call, the first worker is given 2,000,000 of 10,000,000 and the second
    // the same out of the remaining 8,000,000, so an early worker does not get more than the next
    // one.
    EXPECT_EQ(caller.fuel(), 8'000'000u);
    auto b = caller.spawn("spin");
    ASSERT_TRUE(b);
    EXPECT_EQ(caller.fuel(), 6'000'000u);
    EXPECT_EQ(caller.join(*a)->kind, OutcomeKind::OutOfFuel);
    EXPECT_EQ(caller.join(*b)->kind, OutcomeKind::OutOfFuel);
    caller.end_call();

    auto asks = in_call(10'000'000);
    ASSERT_TRUE(asks.spawn("echo", {}, 20'000'000));
    EXPECT_EQ(asks.fuel(), 1'000'000u); // granted remaining less 1,000,000
    asks.end_call();
    // Keeping back 1,000,000 leaves 999,999 to grant, which is too little for a worker, so nothing
    // is taken.
    auto poor = in_call(1'999'999);
    EXPECT_EQ(spawn_text(poor.spawn("echo", {}, 5'000'000)), "no-budget");
    EXPECT_EQ(poor.fuel(), 1'999'999u);

    auto thrifty = in_call(10'000'000);
    const uint64_t burned_before = threads().fuel_burned;
    auto e = thrifty.spawn("echo", worker_bytes_of("abc"));
    ASSERT_TRUE(e);
    ASSERT_TRUE(thrifty.join(*e));
    const uint64_t burned = threads().fuel_burned - burned_before;
    EXPECT_GT(burned, 0u);
    EXPECT_EQ(thrifty.fuel(), 10'000'000u - burned);

    // One byte less than 2 MiB of memory is too little to start a worker; exactly 2 MiB is enough.
    auto tight = in_call(1'000'000'000, 2'097'151);
    EXPECT_EQ(spawn_text(tight.spawn("echo")), "no-budget");
    auto roomy = in_call(1'000'000'000, 2'097'152);
    EXPECT_EQ(spawn_text(roomy.spawn("echo")), "ok");
    roomy.end_call();
}

TEST_F(WorkerCalls, HowAWorkerEndedIsItsOutcome) {
    struct Case {
        std::string_view entry;
        Bytes input;
        OutcomeKind kind;
        std::string text;
        std::optional<uint64_t> fuel = std::nullopt;
        size_t answer = 0;
    };
    // The entry picks the branch of the guest's `run-worker`. "big" is tried at 4 MiB and at one
    // byte over. "grow" asks for 2000 pages of 65,536 bytes, 131,072,000 in all, against a limit
    // of 67,108,864. "spawn" answers with the text of the refusal it got, and "spin" does not
    // return, so its 1,000,000 of fuel runs out.
    const std::vector<Case> cases = {
        {"echo", worker_bytes_of("abc"), OutcomeKind::Answer, "", std::nullopt, 3},
        {"big", u32_input(4'194'304), OutcomeKind::Answer, "", std::nullopt, 4'194'304},
        {"big", u32_input(4'194'305), OutcomeKind::TooLarge, ""},
        {"fail", {}, OutcomeKind::Failed, "worker failed on purpose"},
        {"no-such", {}, OutcomeKind::Failed, "no such entry"},
        {"spawn", {}, OutcomeKind::Failed, "a worker cannot start workers of its own"},
        {"read", worker_bytes_of("/etc/hostname"), OutcomeKind::Failed, std::string(WorkerFs::kDenied)},
        {"grow", u32_input(2000), OutcomeKind::OutOfMemory, ""}, // past the caller's 64 MiB
        {"spin", {}, OutcomeKind::OutOfFuel, "", 1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        auto caller = in_call();
        auto r = caller.spawn(c.entry, c.input, c.fuel);
        ASSERT_TRUE(r) << spawn_text(r);
        auto o = caller.join(*r);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->kind, c.kind) << o->text;
        EXPECT_EQ(o->text, c.text);
        EXPECT_EQ(o->bytes.size(), c.answer);
        if (c.kind == OutcomeKind::TooLarge) {
            EXPECT_EQ(o->cap, 4'194'304u);
        }
        if (c.entry == "echo") {
            EXPECT_EQ(o->bytes, c.input);
        }
        caller.end_call();
    }

    auto odd = host_of(odd_worker_guest());
    auto caller = worker_caller(h->engine, std::make_shared<Workers>(odd), 1'000'000'000);
    caller.workers->begin_call(WorkerClock::now() + 30s);
    // The spawn succeeds; the unusable export is reported as this worker's outcome.
    auto o = caller.join(*caller.spawn("echo"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, OutcomeKind::Failed);
    EXPECT_TRUE(o->text.starts_with("no usable run-worker export: ")) << o->text;
    caller.end_call();
}

TEST_F(WorkerCalls, ASpinningWorkerStopsAtItsOwnDeadline) {
    // Taken before `in_call`, so the worker's real deadline is a little later than this one. The
    // fuel is far too much to burn in 300 ms, which leaves the deadline to stop the worker.
    const auto call_deadline = WorkerClock::now() + 300ms;
    auto caller = in_call(1'000'000'000'000, 67'108'864, 300ms);
    auto r = caller.spawn("spin");
    ASSERT_TRUE(r);
    auto o = caller.join(*r);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, OutcomeKind::Deadline);
    EXPECT_GE(WorkerClock::now(), call_deadline - 20ms);
    caller.end_call();
}

TEST_F(WorkerCalls, JoinTryJoinJoinAnyAndCancelSpendAHandleOnce) {
    auto caller = in_call();
    Workers& w = *caller.workers;
    wasm::Store& s = *caller.store;

    auto e = *caller.spawn("echo");
    EXPECT_TRUE(caller.join(e));
    EXPECT_FALSE(caller.join(e)); // unknown-worker
    ASSERT_TRUE(w.cancel(s, e));  // nothing

    auto spin = *caller.spawn("spin");
    // The outer result tells whether the call worked, the inner one whether the worker has ended:
    // empty means still running.
    auto pending = w.try_join(s, spin);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending);
    EXPECT_EQ(w.running(), 1u);
    const uint64_t before_cancel = caller.fuel();
    ASSERT_TRUE(w.cancel(s, spin));
    EXPECT_EQ(w.running(), 0u);
    EXPECT_GT(caller.fuel(), before_cancel); // its unspent fuel is back
    // A spent handle has to give an outcome here, since an empty result would read as still
    // running.
    auto gone = w.try_join(s, spin);
    ASSERT_TRUE(gone && *gone);
    EXPECT_EQ((*gone)->kind, OutcomeKind::UnknownWorker);

    auto finished = *caller.spawn("echo", worker_bytes_of("x"));
    ASSERT_TRUE(testing_support::eventually([&] { return threads().running == 0; }));
    auto done = w.try_join(s, finished);
    ASSERT_TRUE(done && *done);
    EXPECT_EQ((*done)->bytes, worker_bytes_of("x"));

    const uint32_t none[] = {999};
    // With no known handle in the list there is nothing to wait for, so the result is empty and
    // the call does not block.
    auto nothing = w.join_any(s, {});
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    nothing = w.join_any(s, none);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);

    auto a = *caller.spawn("echo", worker_bytes_of("a"));
    auto b = *caller.spawn("echo", worker_bytes_of("b"));
    ASSERT_TRUE(testing_support::eventually([&] { return threads().running == 0; }));
    // b is listed first though a most likely finished first.
    const uint32_t listed[] = {999, b, a};
    auto first = w.join_any(s, listed);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->first, b);
    const uint32_t rest[] = {b, a};
    auto second = w.join_any(s, rest);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->first, a);
    EXPECT_EQ((*second)->second.bytes, worker_bytes_of("a"));
    caller.end_call();
}

TEST_F(WorkerCalls, TheCallsEndCancelsAndReapsItsWorkersAndTakesBackTheirFuel) {
    const uint64_t given = 1'000'000'000'000;
    // Made here and not by `in_call`, so that the hook is in place before a worker starts.
    guest_host = host_of(guest);
    std::atomic<int> on_their_way{0};
    guest_host->store_hook = [&] { ++on_their_way; };
    auto caller = in_call(given, 67'108'864, 600s);
    const uint64_t burned_before = threads().fuel_burned;
    auto a = *caller.spawn("spin");
    auto b = *caller.spawn("spin");
    EXPECT_LT(caller.fuel(), given);
    // Both workers must have got as far as the hook; otherwise the end of the call could meet a
    // worker that has not begun.
    ASSERT_TRUE(testing_support::eventually([&] { return on_their_way == 2; }));
    const auto ending = WorkerClock::now();
    caller.end_call();
    // Cancelled: neither their fuel nor their 10-minute deadline ended them.
    EXPECT_LT(WorkerClock::now() - ending, 20s);
    EXPECT_EQ(caller.workers->mode(), Workers::Mode::Idle);
    EXPECT_EQ(threads().running, 0u);
    // What the two workers burned is the whole cost: the rest of both grants is back.
    EXPECT_EQ(caller.fuel(), given - (threads().fuel_burned - burned_before));

    // Handles do not carry over into the next call, even on the same `Workers`.
    caller.workers->begin_call(WorkerClock::now() + 30s);
    EXPECT_FALSE(caller.join(a));
    EXPECT_FALSE(caller.join(b));
    caller.end_call();
}

TEST_F(WorkerCalls, AWorkerThatCannotRunStillAnswersAndGivesItsThreadBack) {
    auto host = host_of(guest);
    std::mutex seen_lock;
    std::string thread_name;
    // The hook runs on the worker's thread, where its exception stands in for a store that cannot
    // be made. The lock is needed because the test's thread reads the name afterwards.
    host->store_hook = [&] {
        std::lock_guard hold(seen_lock);
        thread_name = base::current_thread_name();
        throw std::runtime_error("no memory for the store");
    };
    auto caller = worker_caller(h->engine, std::make_shared<Workers>(host), 1'000'000'000);
    caller.workers->begin_call(WorkerClock::now() + 30s);
    const uint64_t before = caller.fuel();
    auto o = caller.join(*caller.spawn("echo"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, OutcomeKind::Trapped);
    EXPECT_EQ(o->text, "the worker could not run on this computer: no memory for the store");
    EXPECT_EQ(threads().running, 0u);
    EXPECT_EQ(caller.fuel(), before);
    std::lock_guard hold(seen_lock);
    EXPECT_EQ(thread_name, "obrixnet-worker");
    caller.end_call();
}

struct WorkerLogLine {
    base::log::Level level;
    std::string text;
};

class WorkerLog : public ::testing::Test {
  protected:
    void SetUp() override {
        base::log::set_filter("info");
        // The lock allows for lines that are logged on a worker's thread while the test reads
        // `m_lines`. The listener captures `this`, so it has to be removed before the fixture goes
        // away.
        m_id = base::log::add_listener([this](base::log::Level level, std::string_view target, std::string_view text) {
            if (target != kWorkerLogTarget) return;
            std::lock_guard hold(m_lock);
            m_lines.push_back({level, std::string(text)});
        });
    }
    void TearDown() override { base::log::remove_listener(m_id); }
    void clear() {
        std::lock_guard hold(m_lock);
        m_lines.clear();
    }
    std::vector<WorkerLogLine> lines() {
        std::lock_guard hold(m_lock);
        return m_lines;
    }

  private:
    int m_id = 0;
    std::mutex m_lock;
    std::vector<WorkerLogLine> m_lines;
};

TEST_F(WorkerLog, AWorkersStandardErrorIsCappedCutAndEscaped) {
    std::string forty;
    for (int i = 1; i <= 40; ++i)
        forty += "line " + std::to_string(i) + "\n\n";
    log_worker_stderr("many", worker_bytes_of(forty));
    auto got = lines();
    ASSERT_EQ(got.size(), 33u);
    EXPECT_EQ(got[0].level, base::log::Level::Info);
    EXPECT_EQ(got[0].text, "line 1 entry=many");
    EXPECT_EQ(got[31].text, "line 32 entry=many");
    EXPECT_EQ(got[32].level, base::log::Level::Warn);
    EXPECT_EQ(got[32].text, "further worker log lines dropped entry=many");

    clear();
    std::string wide;
    for (int i = 0; i < 5000; ++i)
        wide += "\u00e9"; // two bytes, one character
    log_worker_stderr("wide", worker_bytes_of(wide + "\nesc \x1b[2J\nlast"));
    got = lines();
    ASSERT_EQ(got.size(), 3u);
    std::string cut;
    // The cut is at 1024 characters, not bytes: the 5000 characters take 10,000 bytes, and the
    // 1024 kept take 2048.
    for (int i = 0; i < 1024; ++i)
        cut += "\u00e9";
    EXPECT_EQ(got[0].text, cut + " entry=wide");
    EXPECT_EQ(got[1].text, "esc \\u{1b}[2J entry=wide");
    EXPECT_EQ(got[2].text, "last entry=wide"); // a last line without a line feed counts
}

TEST_F(WorkerLog, AWorkerWritesItsStandardErrorToTheLog) {
    auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(e) << e.error().text();
    testing::FixedImages images;
    auto pre = prepare_program(*(*e)->program_worlds, images, worker_guest());
    ASSERT_TRUE(pre) << pre.error().text();
    auto host = std::make_shared<WorkersHost>((*e)->engine, pre->pre, (*e)->worker_limits);
    auto caller = worker_caller((*e)->engine, std::make_shared<Workers>(host), 1'000'000'000);
    caller.workers->begin_call(WorkerClock::now() + 30s);
    auto o = caller.join(*caller.spawn("stderr", worker_bytes_of("from the worker\n")));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, OutcomeKind::Answer);
    caller.end_call();
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "from the worker entry=stderr");
}

TEST(WorkerRuns, AProgramsWorkersAnswerWithinItsRunAndEndWithIt) {
    auto e = WorkloadEngine::build(EngineOptions::driver(4), base::rt::runtime());
    ASSERT_TRUE(e) << e.error().text();
    auto images = std::make_shared<testing::FixedImages>();
    ProgramHost host;
    host.worlds = (*e)->program_worlds;
    host.images = images;
    const Bytes bytes = worker_guest();
    ProgramCall call;
    call.bytes = bytes;
    call.argv = {"/bin/par"};
    call.stdin_bytes = worker_bytes_of("through a worker");
    const auto started = WorkerClock::now();
    RunReport report = on_program_thread([&] { return ProgramRun::run(host, std::move(call)); });
    ASSERT_TRUE(report.result) << report.result.error().text();
    // The guest returns 2 if its first spawn failed and 3 if its join did, so the number tells
    // which step went wrong.
    EXPECT_EQ(report.result->status, 0);
    EXPECT_EQ(report.result->stdout_bytes, worker_bytes_of("through a worker"));
    // The two spinning workers were cancelled when `run` returned, long
    // before the run's 30 s deadline.
    EXPECT_LT(WorkerClock::now() - started, 20s);
    const WorkerThreads& t = *(*e)->worker_limits;
    // One "echo" that the guest joined itself and two "spin" that were reaped when the run ended,
    // so no worker thread outlives the run.
    EXPECT_EQ(t.started, 3u);
    EXPECT_EQ(t.joined, 3u);
    EXPECT_EQ(t.running, 0u);
    EXPECT_GE(report.peak_bytes, 2u * 65'536u); // the run's page and its "echo" worker's
}

} // namespace
} // namespace zemlar_workload
