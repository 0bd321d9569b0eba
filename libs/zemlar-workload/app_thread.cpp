/*
 * Runs one app on its own thread, from the image bytes to the last frame. `AppInstance::start`
 * prepares the store, then drives one of two shapes: a call-shaped app gets one `frame` call per
 * request, while a loop app stays inside a single `run` call and meets the requests in
 * `app_loop::present`. The boot result goes out through a promise, requests come in over the
 * `frames` channel, and each carries the promise for its own reply. A loop app's state is reached
 * through a thread-local pointer, so `present` has to run on the thread that called `run`. Fuel,
 * epoch ticks and deadlines are set anew for each request.
 */
#include "zemlar-workload/app_thread.hpp"

#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/epoch_stop.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/image_loaders.hpp"
#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_failure.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "wasm/canon/linker.hpp"
#include "wasm/wasi/context.hpp"
#include "wasm/wasi/deadline.hpp"

#include <algorithm>

namespace zemlar_workload {

using obrixnet::ExecError;
using wasm::canon::Val;

namespace {

using AppThreadClock = std::chrono::steady_clock;
using BootReply = std::promise<std::expected<void, std::string>>;

// `run_loop` starts its `fuel_mark` from this same number, so a change in how the boot is fuelled
// has to reach both places or the first fuel figure is off.
constexpr uint64_t kAppBootFuel = 2'000'000'000;
constexpr std::string_view kNoAppRunSlot =
    "the app could not start in time: this computer is running as many programs as it can at once";
constexpr std::string_view kLoopAppEnded = "the loop app ended";

// The thread's run deadline bounds the waits of the host's functions; a
// loop app's guest-call deadline, checked by its epoch callback at every
// tick, also bounds its running guest. Both are this thread's.
using wasm::wasi::DeadlineScope;
using wasm::wasi::DeadlineSlot;

// What `run_loop` and `present` share while the guest is inside `run`. `boot` and `tick_reply` are
// never both set: the first `present` settles and clears `boot` before any request is taken.
struct LoopAppState {
    // Tells why `run` ended in an error. `present` can only leave the guest by failing its call,
    // so it sets the mode first, and `run_loop` then knows an intended end from a real trap.
    // `Running` means a real one.
    enum class Mode : uint8_t { Running, LastFrameStored, ClosedWhileParked };
    std::optional<BootReply> boot;
    std::optional<std::promise<AppFrameReply>> tick_reply;
    // Output shown when no request was waiting for it; it goes in front of the next answer's
    // output.
    std::vector<uint8_t> carried;
    // Filled only when the very first `present` already carries an exit, since no request exists
    // yet to take that frame.
    std::optional<AppFrameOutcome> stored;
    base::ChannelPtr<AppFrameRequest> frames;
    // The fuel the current stretch began with, either the boot's or the latest request's; the fuel
    // used is counted down from it.
    uint64_t fuel_mark = 0;
    Mode mode = Mode::Running;
    std::string name; // the app's, for the host log
};

// The loop state of this thread's app; null on every other thread.
LoopAppState*& loop_state() {
    thread_local LoopAppState* s = nullptr;
    return s;
}

ExecError app_error(ExecError::Kind kind, std::string detail) { return ExecError(kind, std::move(detail)); }

// With a lender the app may grow past its guarantee up to the ceiling, borrowing at most a quarter
// of the lender's capacity: 1,024 units of capacity allow 256. Without one, the guarantee is both
// the limit and the ceiling.
MemoryAccount app_account(const std::shared_ptr<MemoryLender>& lender) {
    MemoryAccount a;
    a.own_limit = kAppMemoryGuarantee;
    a.ceiling = lender ? kAppMemoryCeiling : kAppMemoryGuarantee;
    a.lender = lender;
    a.borrow_cap = lender ? lender->capacity / 4 : 0;
    a.mode = lender ? MemoryAccount::kReserveOwn : MemoryAccount::kNoLending;
    return a;
}

// The fuel burnt since `mark`: none left over counts as 0.
uint64_t fuel_since(const wasm::Store& store, uint64_t mark, uint64_t unreadable) {
    // A mark of 1,000 with 250 left gives 750. More left than the mark gives 0, as the unsigned
    // subtraction would otherwise wrap to a huge figure. When the store cannot tell, the caller's
    // `unreadable` stands in.
    auto left = store.fuel();
    if (!left) return unreadable;
    return *left > mark ? 0 : mark - *left;
}

void log_written(wasm::Store& store) {
    // Only the standard error part of what was taken is logged; what an app shows travels in its
    // frames instead.
    if (auto* state = store.data<GuestState>()) app_log::guest_text(state->output->take().stderr_bytes);
}

// A new frame's start: empty output, the disk as the machine left it.
void begin_frame(wasm::Store& store, std::string_view name) {
    if (auto* state = store.data<GuestState>()) (void)state->begin_call();
    ProgramThread::Borrow slot;
    // A failed reload is only logged, and the frame still runs.
    if (slot.view())
        if (auto reloaded = slot.view()->reload(); !reloaded)
            base::log::warn(kAppLog, "could not re-read the disk before a frame: {} app={}", reloaded.error(),
                            logging::escaped_guest_text(name));
}

// A start or a boot that did not come about: the halt's doing once the
// machine's holder let go, whatever the wait or the guest then said.
std::string refused_start(std::string reason) {
    return wasm::wasi::stop_raised() ? app_halted_text() : std::move(reason);
}

// Both shapes hand over the same record, in the order output, wake time, optional exit. The exit
// is set only when the option holds a value, so "no exit" stays distinct from exit status 0.
AppFrameOutcome outcome_of(const Val& frame, uint64_t fuel_used) {
    const auto& parts = frame.parts();
    std::vector<uint8_t> room;
    const auto output = list_bytes(parts[0], room);
    AppFrameOutcome o{.output = {output.begin(), output.end()},
                      .wake_ms = parts[1].as_u64(),
                      .exit = std::nullopt,
                      .fuel_used = fuel_used};
    if (parts[2].discriminant() == 1 && parts[2].payload()) o.exit = uint8_t(parts[2].payload()->as_u64());
    return o;
}

// What one app keeps between its frames.
struct LiveApp {
    AppThreadStart& start;
    std::optional<AppPre> loaded;
    std::unique_ptr<wasm::Store> store;
    // Points into the limiter that `store` owns, so it is valid only as long as the store is.
    MemoryLimiter* limiter = nullptr;

    // A failed call in the words every run uses, placed in the source when it
    // can be; the halt's, when the machine's holder let go meanwhile.
    std::string failure(const wasm::Error& e, bool instantiating) const {
        if (wasm::wasi::stop_raised()) return app_halted_text();
        // Memory refused earlier may be what made the guest trap, so the limiter's last reason
        // goes into the description.
        const MemoryRefusal mark = limiter ? limiter->account().refusal_reason : MemoryRefusal::None;
        if (instantiating) return describe_trap(e, mark, true, std::nullopt).text();
        std::optional<uint64_t> module;
        if (loaded && loaded->source_module) module = loaded->source_module->id();
        auto at = find_trap(*start.runner->local->programs.images, start.bytes, module, e);
        return describe_trap(e, mark, false, at).text();
    }
    std::vector<Val> entry_args() const {
        return {string_list(start.argv), string_pairs_val(start.env), Val::string(start.cwd), Val::u16(start.cols),
                Val::u16(start.rows)};
    }
};

// Start steps up to the store: the failure that ends the thread unbooted.
std::expected<void, std::string> prepare(LiveApp& a, std::optional<SlotPermit>& permit) {
    AppThreadStart& start = a.start;
    // Replaced in place, so the guest state below and the arguments of the entry call see the same
    // environment.
    start.env = program_env(start.env);
    const ExecLocalHost& local = *start.runner->local;
    if (!local.disk) return std::unexpected(app_error(ExecError::Kind::Io, "this machine has no disk").text());
    auto opener = local.disk();
    auto view = program_fs::open_for_run(
        *opener,
        RunFsConfig{start.prepared.files.fixed_clock_ms, start.prepared.files.writer, start.prepared.files.denials},
        "/");
    if (!view) return std::unexpected(view.error().text());
    if (auto entered = ProgramThread::enter(std::move(*view)); !entered) return std::unexpected(entered.error().text());
    auto pre = run_app_image(*start.runner->worlds, *local.programs.images, start.bytes);
    if (!pre) return std::unexpected(pre.error().text());
    a.loaded = std::move(*pre);

    // Taken after the image is loaded, so loading does not eat into the wait for a run slot: with
    // a budget of 500 ms, that wait ends 500 ms from here.
    const AppThreadClock::time_point started = AppThreadClock::now();
    GuestState state = living_guest_state({.argv = start.argv,
                                           .env = start.env,
                                           .cwd = start.cwd.empty() ? std::string("/") : start.cwd,
                                           .accel_link = local.programs.accel_link,
                                           .bytes = start.bytes,
                                           .secrets = start.prepared.secrets,
                                           .trace = start.prepared.trace,
                                           .source = "app:" + start.name,
                                           .log_rate = start.prepared.log_rate});
    state.started = started;
    state.sockets = sockets::open_run_sockets(start.prepared.door, "app:" + start.name);

    auto slot = RunSlots::acquire(local.programs.slots, started + std::chrono::milliseconds(start.boot_budget_ms));
    if (!slot)
        return std::unexpected(
            refused_start(app_error(ExecError::Kind::Deadline, std::string(kNoAppRunSlot)).text()));
    permit = std::move(*slot);

    a.store = std::make_unique<wasm::Store>(start.runner->worlds->engine, std::move(state));
    if (auto fueled = a.store->set_fuel(kAppBootFuel); !fueled)
        return std::unexpected(
            app_error(ExecError::Kind::Io, "set app boot fuel: " + chain_text(fueled.error())).text());
    auto limiter = std::make_unique<MemoryLimiter>(app_account(start.lender));
    // The raw pointer is taken before ownership moves to the store; `failure` reads the refusal
    // reason through it.
    a.limiter = limiter.get();
    a.store->set_limiter(std::move(limiter));
    a.store->set_epoch_deadline(frame_epoch_ticks(start.boot_budget_ms));
    return {};
}

// A `vortel-app`: `boot`, then one `frame` per request until the channel closes.
void run_call_shaped(LiveApp& a) {
    AppThreadStart& start = a.start;
    arm_ticks(*a.store, frame_epoch_ticks(start.boot_budget_ms));
    auto instance = a.loaded->pre.instantiate(*a.store);
    if (!instance) return start.booted.set_value(std::unexpected(a.failure(instance.error(), true)));
    auto boot = instance->func(*a.store, a.loaded->boot);
    auto frame = instance->func(*a.store, a.loaded->frame);
    // `frame` is looked up before the boot runs, so an app lacking either export fails its start
    // and not its first frame.
    if (!boot || !frame)
        return start.booted.set_value(std::unexpected(a.failure(boot ? frame.error() : boot.error(), true)));

    const std::vector<Val> args = a.entry_args();
    auto booted = boot->call(*a.store, args);
    if (!booted) return start.booted.set_value(std::unexpected(a.failure(booted.error(), false)));
    // The guest ran without a trap but answered with an error: its own text becomes the reason, or
    // an empty one if it gave none.
    if (booted->discriminant() != 0) {
        const Val* why = booted->payload();
        return start.booted.set_value(std::unexpected(refused_start(why ? why->as_string() : std::string())));
    }
    start.booted.set_value({});

    // `recv` gives nothing once the channel is closed, which is how a dropped app leaves this
    // loop.
    while (auto request = start.frames->recv()) {
        begin_frame(*a.store, start.name);
        (void)a.store->set_fuel(request->fuel);
        arm_ticks(*a.store, frame_epoch_ticks(request->wait_ms));
        // Replaces the boot's deadline for this one frame: a `wait_ms` of 40 lets host waits last
        // until 40 ms from now, whatever was left of the boot.
        DeadlineScope deadline(DeadlineSlot::Call, AppThreadClock::now() + std::chrono::milliseconds(request->wait_ms));
        const Val frame_args[] = {Val::bytes(std::move(request->input)), Val::u64(request->dt_ms),
                                  Val::u16(request->cols), Val::u16(request->rows)};
        auto answer = frame->call(*a.store, frame_args);
        log_written(*a.store);
        // Unreadable fuel counts as the whole budget here, whereas the loop shape counts it as 0.
        const uint64_t used = fuel_since(*a.store, request->fuel, request->fuel);
        if (!answer) {
            // A failed frame ends the app: the thread returns, and `CloseFrames` turns later
            // requests away.
            request->reply.set_value(std::unexpected(a.failure(answer.error(), false)));
            return;
        }
        request->reply.set_value(outcome_of(*answer, used));
    }
}

// Answers the next request with `last`, unless the machine closes the app first.
void deliver_last(LoopAppState& state, AppFrameOutcome last) {
    if (state.tick_reply) return state.tick_reply->set_value(std::move(last));
    if (state.boot) {
        state.boot->set_value({});
        state.boot.reset();
    }
    if (auto request = state.frames->recv()) request->reply.set_value(std::move(last));
}

// Each line feed gains a carriage return, so that lines start at the left edge on a terminal in
// raw mode. The reason "a\nb" is appended as "\r\na\r\nb\r\n".
std::vector<uint8_t> with_reason(std::vector<uint8_t> output, std::string_view reason) {
    output.push_back('\r');
    output.push_back('\n');
    for (const char c : reason) {
        if (c == '\n') output.push_back('\r');
        output.push_back(uint8_t(c));
    }
    output.push_back('\r');
    output.push_back('\n');
    return output;
}

// A `vortel-app-loop`: `run` until it returns or traps; each `present` is a frame.
void run_loop(LiveApp& a) {
    AppThreadStart& start = a.start;
    // The boot of a loop app lasts until its first `present`.
    (void)wasm::wasi::set_deadline(DeadlineSlot::AppCall,
                                   AppThreadClock::now() + std::chrono::milliseconds(start.boot_budget_ms));
    // Called at the next epoch tick and, through `continue_for(1)`, at each one after it, so a
    // raised stop or a passed deadline halts guest code that never calls the host. It is set
    // before instantiation so that start code is bounded too.
    a.store->epoch_deadline_callback([](wasm::Store&) -> wasm::Result<wasm::EpochUpdate> {
        const auto deadline = wasm::wasi::deadline(DeadlineSlot::AppCall);
        if (wasm::wasi::stop_raised()) return wasm::EpochUpdate::stop();
        if (!deadline || AppThreadClock::now() < *deadline) return wasm::EpochUpdate::continue_for(1);
        return wasm::EpochUpdate::stop();
    });
    a.store->set_epoch_deadline(1);
    // Covers the early returns as well, so neither the pointer nor the deadline is left behind on
    // the thread.
    struct ClearLoop {
        ~ClearLoop() {
            loop_state() = nullptr;
            (void)wasm::wasi::set_deadline(DeadlineSlot::AppCall, std::nullopt);
        }
    } clear_loop;

    auto instance = a.loaded->pre.instantiate(*a.store);
    if (!instance) return start.booted.set_value(std::unexpected(a.failure(instance.error(), true)));
    auto run = instance->func(*a.store, a.loaded->run);
    if (!run) return start.booted.set_value(std::unexpected(a.failure(run.error(), true)));

    // `booted` moves into the state here, so from this point failures are reported through
    // `state.boot` and no longer through `start.booted`.
    LoopAppState state{.boot = std::move(start.booted),
                       .tick_reply = std::nullopt,
                       .carried = {},
                       .stored = std::nullopt,
                       .frames = start.frames,
                       .fuel_mark = kAppBootFuel,
                       .mode = LoopAppState::Mode::Running,
                       .name = start.name};
    loop_state() = &state;
    const std::vector<Val> args = a.entry_args();
    auto ended = run->call(*a.store, args);
    log_written(*a.store);
    // Cleared as soon as the guest is out, since `state` is a local of this function and the
    // pointer must not outlast it.
    loop_state() = nullptr;
    const uint64_t used = fuel_since(*a.store, state.fuel_mark, 0);

    if (ended) {
        const Val* payload = ended->payload();
        if (ended->discriminant() == 0) {
            const auto status = uint8_t(payload ? payload->as_u64() : 0);
            // `run` returned by itself: anything still carried is shown in the last frame, with
            // the returned status as its exit.
            return deliver_last(state, {std::exchange(state.carried, {}), 0, status, used});
        }
        const std::string reason = payload ? payload->as_string() : std::string();
        if (state.boot) return state.boot->set_value(std::unexpected(refused_start(reason)));
        // After the boot, an error result is not a failed frame: the reason is added to the output
        // and the app exits with status 1.
        return deliver_last(state, {with_reason(std::exchange(state.carried, {}), reason), 0, uint8_t(1), used});
    }
    switch (state.mode) {
    case LoopAppState::Mode::LastFrameStored:
        // `stored` is empty when the exit came on a later `present`, because that one already
        // answered its request.
        if (state.stored) deliver_last(state, std::move(*state.stored));
        return;
    case LoopAppState::Mode::ClosedWhileParked:
        return;
    case LoopAppState::Mode::Running:
        break;
    }
    // A real trap or a halt. At most one of the two promises is set, so `why` is moved only once.
    std::string why = a.failure(ended.error(), false);
    if (state.boot) return state.boot->set_value(std::unexpected(std::move(why)));
    if (state.tick_reply) state.tick_reply->set_value(std::unexpected(std::move(why)));
}

} // namespace

void AppInstance::start(AppThreadStart start) {
    // However the thread ends, a frame sent from then on fails at once and
    // one already waiting is dropped unanswered.
    struct CloseFrames {
        base::Channel<AppFrameRequest>& frames;
        ~CloseFrames() {
            // Closing comes before draining; the other way round, a request could slip in between
            // and stay in the queue.
            frames.close();
            while (frames.try_recv()) {
            }
        }
    } close_frames{*start.frames};
    // In place before `prepare`, as the wait for a run slot already asks whether a stop was
    // raised.
    const wasm::wasi::StopScope stop(start.stop);
    const auto& running = start.runner->worlds->app_counter;
    running->fetch_add(1);
    std::optional<SlotPermit> permit;
    {
        LiveApp a{.start = start};
        if (auto ready = prepare(a, permit); !ready) {
            start.booted.set_value(std::unexpected(std::move(ready).error()));
        } else {
            DeadlineScope run_deadline(DeadlineSlot::Call,
                                       AppThreadClock::now() + std::chrono::milliseconds(start.boot_budget_ms));
            if (a.loaded->shape == AppPre::Shape::Loop)
                run_loop(a);
            else
                run_call_shaped(a);
        }
        // The instance and the store go before the run slot is given back.
    }
    if (permit) RunSlots::release(std::move(*permit));
    ProgramThread::leave();
    running->fetch_sub(1);
}

namespace app_loop {

// Hands over the frame the guest just made, then parks the thread until the next request and
// returns that as the call's result. A request is therefore answered by the `present` after the
// one that returned it.
wasm::Result<Val> present(wasm::Store& store, const Val& frame) {
    log_written(store);
    LoopAppState* state = loop_state();
    if (!state) return wasm::err("app-loop.present was called off a loop app's thread");
    // Measured before the store is refuelled below, so it covers just the stretch that made this
    // frame.
    AppFrameOutcome given = outcome_of(frame, fuel_since(store, state->fuel_mark, 0));
    // If the first `present` showed "A" and the second shows "B", the first request is answered
    // with "AB".
    std::vector<uint8_t> output = std::exchange(state->carried, {});
    output.insert(output.end(), given.output.begin(), given.output.end());

    if (state->boot) {
        // The first `present` ends the boot; what it shows opens the first answer.
        state->boot->set_value({});
        state->boot.reset();
        if (given.exit) {
            state->stored = AppFrameOutcome{std::move(output), 0, given.exit, given.fuel_used};
            state->mode = LoopAppState::Mode::LastFrameStored;
            return wasm::err(std::string(kLoopAppEnded));
        }
        state->carried = std::move(output);
    } else {
        auto reply = std::exchange(state->tick_reply, std::nullopt);
        given.output = std::move(output);
        const bool last = given.exit.has_value();
        if (reply) reply->set_value(std::move(given));
        if (last) {
            state->mode = LoopAppState::Mode::LastFrameStored;
            return wasm::err(std::string(kLoopAppEnded));
        }
    }

    // The guest stays suspended inside this call while the thread waits, with its stack intact.
    auto request = state->frames->recv();
    if (!request) {
        state->mode = LoopAppState::Mode::ClosedWhileParked;
        return wasm::err(std::string(kLoopAppEnded));
    }
    state->tick_reply = std::move(request->reply);
    // The mark has to match the fuel set just below, or the next frame's use would be counted from
    // the wrong start.
    state->fuel_mark = request->fuel;
    begin_frame(store, state->name);
    (void)store.set_fuel(request->fuel);
    // Both deadlines move with the frame, so a bounded wait inside it is
    // measured against this frame and not the long-gone end of the boot.
    const auto until = AppThreadClock::now() + std::chrono::milliseconds(request->wait_ms);
    (void)wasm::wasi::set_deadline(DeadlineSlot::AppCall, until);
    (void)wasm::wasi::set_deadline(DeadlineSlot::Call, until);
    store.set_epoch_deadline(1);
    return Val::record({Val::bytes(std::move(request->input)), Val::u64(request->dt_ms), Val::u16(request->cols),
                        Val::u16(request->rows)});
}

} // namespace app_loop

namespace app_log {

// Guest bytes need not be valid UTF-8, so they are decoded leniently, then escaped before they
// reach the host's log.
void guest_text(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::string text = base::lossy_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    base::log::debug(kAppLog, "{}", logging::escaped_guest_text(text));
}

} // namespace app_log

} // namespace zemlar_workload
