/*
 * Carries one worker from its thread's first check to its published result. worker_main turns away
 * a worker that is already cancelled or late, then run_worker builds a store whose limiter and
 * fuel are in place before the guest is instantiated. While the guest runs, worker_epoch_check
 * ends it with an error carrying a WorkerStop, and WorkerOutcome::from_error later finds that
 * payload to tell a cancel from a deadline. The fuel burned travels with the outcome, since the
 * caller's refund is worked out from it.
 */
#include "zemlar-workload/worker_thread.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/sockets/run_door.hpp"

#include "base/text.hpp"
#include "wasm/canon/val.hpp"
#include "wasm/wasi/deadline.hpp"

#include <exception>

namespace zemlar_workload {

using Clock = std::chrono::steady_clock;
using OutcomeKind = WorkerOutcome::Kind;

namespace {

constexpr std::string_view kCouldNotRun = "the worker could not run on this computer: ";

// With `burned` left at 0 the caller gets the whole grant back, which suits endings before the
// guest has run.
WorkerResult ended(OutcomeKind kind, std::string text = {}, uint64_t burned = 0) {
    return {WorkerOutcome::of(kind, std::move(text)), burned};
}

// The guest's own view of the call: its answer, or its error text.
WorkerOutcome from_answer(const Val& answer) {
    const Val* payload = answer.payload();
    if (answer.discriminant() != 0) return WorkerOutcome::of(OutcomeKind::Failed, payload ? payload->as_string() : "");
    if (!payload) return WorkerOutcome::answer({});
    // Tested before the bytes are copied out; an answer of exactly 4,194,304 bytes still passes.
    if (payload->list_size() > kMaxWorkerBytes) return WorkerOutcome::of(OutcomeKind::TooLarge);
    std::vector<uint8_t> room;
    auto bytes = list_bytes(*payload, room);
    return WorkerOutcome::answer({bytes.begin(), bytes.end()});
}

WorkerResult run_worker(const WorkerWork& work) {
    const WorkersHost& host = *work.host;
    if (host.store_hook) host.store_hook();

    GuestState state;
    state.started = host.started;
    if (host.log_rate) state.log.rate = host.log_rate;
    state.workers = Workers::in_worker(work.host);
    state.sockets = sockets::open_run_sockets(host.door, "worker");
    // Taken before `state` is moved into the store, because the standard error is read through it
    // after the call.
    auto output = state.output;
    auto store = std::make_unique<wasm::Store>(host.engine, std::move(state));
    MemoryAccount account;
    account.own_limit = work.share->capacity;
    account.ceiling = work.share->capacity;
    account.mode = MemoryAccount::kNoLending;
    auto owned = std::make_unique<MemoryLimiter>(std::move(account));
    MemoryLimiter* limiter = owned.get();
    // Joined to the share before instantiation, so that the memory the instance starts with is
    // counted as well.
    attach_to_share(limiter->account(), work.share);
    store->set_limiter(std::move(owned));

    if (!store->set_fuel(work.grant)) return ended(OutcomeKind::Trapped, "could not set the worker's fuel");
    // The callback runs at the next epoch tick and asks for one more tick each time, so a cancel
    // or the deadline is noticed within about a tick of guest code.
    store->set_epoch_deadline(1);
    store->epoch_deadline_callback(
        [cancel = work.cancel, deadline = work.deadline, interrupt = work.host->interrupt](wasm::Store&) {
            return worker_epoch_check(*cancel, deadline, interrupt.get());
        });
    // With a grant of 5,000,000 and 3,000,000 left this gives 2,000,000. Fuel that cannot be read,
    // or is not below the grant, counts as nothing burned.
    auto burned = [&] {
        auto left = store->fuel();
        return left && *left < work.grant ? work.grant - *left : 0;
    };
    // Read on demand, because a growth can be refused at any point up to the end of the call.
    auto refused = [&] { return limiter->account().refused; };

    if (host.async_stores)
        return {WorkerOutcome::from_error(
                    wasm::Error("this engine's stores need asynchronous calls, and a worker calls synchronously"),
                    refused(), true),
                0};
    auto instance = host.pre.instantiate(*store);
    if (!instance) return {WorkerOutcome::from_error(instance.error(), refused(), true), burned()};
    wasm::Result<wasm::canon::Func> func = std::unexpected(wasm::Error());
    if (host.run_worker)
        func = instance->func(*store, *host.run_worker);
    else
        func = std::unexpected(host.run_worker.error());
    if (!func) return ended(OutcomeKind::Failed, "no usable run-worker export: " + chain_text(func.error()), burned());

    const Val params[] = {Val::string(work.entry), Val::bytes(work.input)};
    auto answer = func->call(*store, params);
    // Standard error is logged before the answer is looked at, so a trapped call's lines reach the
    // log too.
    const uint64_t spent = burned();
    const auto err_bytes = output->take_err();
    log_worker_stderr(work.entry, err_bytes);
    if (!answer) return {WorkerOutcome::from_error(answer.error(), refused(), false), spent};
    return {from_answer(*answer), spent};
}

} // namespace

std::string_view describe(WorkerStop stop) {
    switch (stop) {
    case WorkerStop::Cancelled:
        return "the worker was cancelled";
    case WorkerStop::Deadline:
        return "the worker ran past the deadline of the call that started it";
    }
    return "the worker was stopped";
}

wasm::Result<wasm::EpochUpdate> worker_epoch_check(const std::atomic<bool>& cancel, Clock::time_point deadline,
                                                   const std::atomic<bool>* interrupt) {
    // A cancel or interrupt wins over the deadline: a worker that is both cancelled and late is
    // reported as cancelled, and the clock is not read.
    WorkerStop stop = WorkerStop::Cancelled;
    const bool interrupted = (interrupt && interrupt->load(std::memory_order_acquire)) || wasm::wasi::stop_raised();
    if (!cancel.load(std::memory_order_acquire) && !interrupted) {
        if (Clock::now() < deadline) return wasm::EpochUpdate::continue_for(1);
        stop = WorkerStop::Deadline;
    }
    return std::unexpected(wasm::Error(std::string(describe(stop))).with_payload(stop));
}

WorkerOutcome WorkerOutcome::from_error(const wasm::Error& error, bool refused, bool starting) {
    // The order decides the kind. The host's own stop comes first, then an interrupt or fuel trap
    // anywhere in the cause chain, and a refused growth only after those: a guest that was refused
    // memory and then hit `unreachable` ends as OutOfMemory, but one that then ran dry ends as
    // OutOfFuel.
    if (const WorkerStop* stop = error.find_payload<WorkerStop>())
        return of(*stop == WorkerStop::Cancelled ? OutcomeKind::Cancelled : OutcomeKind::Deadline);
    for (const wasm::Error* e = &error; e; e = e->cause()) {
        if (e->trap_kind() == wasm::TrapKind::Interrupt) return of(OutcomeKind::Deadline);
        if (e->trap_kind() == wasm::TrapKind::OutOfFuel) return of(OutcomeKind::OutOfFuel);
    }
    if (refused) return of(OutcomeKind::OutOfMemory);
    return of(OutcomeKind::Trapped, (starting ? "the worker could not start: " : "") + chain_text(error));
}

void worker_main(WorkerWork work) {
    WorkerResult result;
    bool entered = false;
    try {
        if (work.cancel->load(std::memory_order_acquire) || wasm::wasi::stop_raised() ||
            (work.host->interrupt && work.host->interrupt->load(std::memory_order_acquire))) {
            result = ended(OutcomeKind::Cancelled);
        } else if (Clock::now() >= work.deadline) {
            result = ended(OutcomeKind::Deadline);
        } else if (auto in = ProgramThread::enter(std::make_unique<WorkerFs>()); !in) {
            result = ended(OutcomeKind::Trapped, in.error().text());
        } else {
            entered = true;
            result = run_worker(work);
        }
    } catch (...) {
        // A worker that leaves no result would hold its caller forever.
        result = ended(OutcomeKind::Trapped, std::string(kCouldNotRun) + detail::exception_text(std::current_exception()));
    }
    // Reached after an exception too. By now run_worker has returned or unwound, so its store is
    // gone before the thread's state is left.
    if (entered) ProgramThread::leave();
    work.board->publish(work.handle, std::move(result));
    // Happens before the thread ends, and the caller joins the thread when it reaps, so a reaped
    // worker no longer counts against the thread cap.
    work.permit.reset();
}

void log_worker_stderr(std::string_view entry, std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string entry_field = logging::escaped_guest_text(entry);
    size_t logged = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // Steps over the newline; for a last line without one, `at` becomes size + 1 and the loop
        // ends.
        at = end + 1;
        if (line.empty()) continue;
        // Tested when a further non-empty line turns up, so exactly 32 lines bring no warning and
        // the 33rd does.
        if (logged == kWorkerLogLines) {
            logging::write_record(base::log::Level::Warn, kWorkerLogTarget, "further worker log lines dropped",
                                  {{"entry", entry_field}});
            return;
        }
        ++logged;
        const std::string decoded = base::lossy_utf8(line);
        size_t cut = 0;
        // Counts characters, not bytes, so the cut never splits one: 1,024 two-byte characters
        // keep 2,048 bytes. Escaping comes after the cut and may lengthen the record.
        for (size_t chars = 0; cut < decoded.size() && chars < kWorkerLogLineChars; ++chars)
            cut += base::decode_utf8(decoded, cut).length;
        logging::write_record(base::log::Level::Info, kWorkerLogTarget,
                              logging::escaped_guest_text(std::string_view(decoded).substr(0, cut)),
                              {{"entry", entry_field}});
    }
}

} // namespace zemlar_workload
