/*
 * Sets a machine up for an export call and sorts out a call that failed. `arm_call` has to run
 * ahead of each call: it refills fuel, sets the epoch deadline and clears the per-call counters
 * that the host functions keep in `RunHost`. After a failure, `classify_failure` walks the chain
 * of causes, marks the machine dead and returns a `CallFailure`, which `guest_error` turns into
 * the error a caller sees.
 */
#include "zemlar-workload/call_books.hpp"

#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/infer_entry.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/mail.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/surfaces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zemlar_workload {

namespace {

// The outermost link that carries a trap kind, starting with `e` itself; null when none does. The
// pointer leads into `e`'s own chain, so it must not outlive `e`.
const wasm::Error* first_trap(const wasm::Error& e) {
    for (const wasm::Error* c = &e; c; c = c->cause())
        if (c->trap_kind()) return c;
    return nullptr;
}

// Uses the first link that has a backtrace and ignores deeper ones. A function without a name is
// shown by its index, such as `func[7]`.
std::vector<std::string> frame_names(const wasm::Error& e) {
    for (const wasm::Error* c = &e; c; c = c->cause()) {
        const auto& trace = c->backtrace();
        if (trace.empty()) continue;
        std::vector<std::string> names;
        for (size_t i = 0; i < trace.size() && i < kTrapFrames; ++i)
            names.push_back(trace[i].name.empty() ? fmt::format("func[{}]", trace[i].func_index) : trace[i].name);
        return names;
    }
    return {};
}

std::string summary(const wasm::Error& e, const wasm::Error* trap) {
    if (trap) {
        std::string_view head = e.message();
        // With no colon, `find` gives npos and the whole message stays. "call failed: detail" is
        // cut to "call failed".
        head = head.substr(0, head.find(':'));
        if (head.empty()) head = "trap";
        return fmt::format("{}: wasm trap: {}", head, wasm::describe(*trap->trap_kind()));
    }
    // Kept in a local because `line` is a view into it until the return copies the text out.
    const std::string text = chain_text(e);
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    while (line.ends_with(':'))
        line.remove_suffix(1);
    return std::string(line);
}

} // namespace

// One overload per failure kind: a new alternative in `kind` needs its own here for the visit to
// compile.
GuestError CallFailure::guest_error() const {
    struct Word {
        GuestError operator()(const Trap& t) const { return GuestError::trapped(t.text); }
        GuestError operator()(const Fuel&) const { return GuestError::fuel_exhausted(); }
        GuestError operator()(const Deadline&) const { return GuestError::timed_out(); }
        GuestError operator()(const Memory&) const { return GuestError::memory_limit_exceeded(); }
    };
    return std::visit(Word{}, kind);
}

uint64_t MachineInstance::memory_meter() const {
    const auto* limiter = dynamic_cast<const MemoryLimiter*>(m_store->limiter());
    return limiter ? limiter->account().held : 0;
}

void MachineInstance::arm_call() { arm_call(std::chrono::steady_clock::now()); }

void MachineInstance::arm_call(std::chrono::steady_clock::time_point now) {
    // Stays at the largest value instead of wrapping to 0.
    if (calls != std::numeric_limits<uint64_t>::max()) ++calls;
    wasm::Store& s = store();
    // A store that meters no fuel keeps its setting.
    if (s.engine().config().consume_fuel) (void)s.set_fuel(fuel_per_call);
    armed_ticks = epoch_ticks(deadline_ms);
    if (halt) {
        // Looked at every tick, so a halt need not wait for the deadline.
        const uint64_t last = s.engine().epoch() + armed_ticks;
        // One tick ahead, so the callback runs at the next tick and then renews itself tick by
        // tick. Armed at epoch 100 with 50 ticks, `last` is 150: the callback continues at 149 and
        // stops the call at 150.
        s.set_epoch_deadline(1);
        s.epoch_deadline_callback([halt = halt, last](wasm::Store& store) -> wasm::Result<wasm::EpochUpdate> {
            // Tested before the deadline, so a call that is both halted and overdue ends as
            // halted.
            if (halt->load(std::memory_order_acquire))
                return std::unexpected(wasm::Error(std::string(kHaltedText)).with_payload(CallHalted{}));
            if (store.engine().epoch() >= last) return wasm::EpochUpdate::stop();
            return wasm::EpochUpdate::continue_for(1);
        });
    } else {
        s.set_epoch_deadline(armed_ticks);
    }

    // The per-run caps of a machine's host functions count per export call:
    // a machine that lives for days logs, mails and fetches in every one.
    RunHost& run = host();
    run.log_calls = 0;
    run.log_bytes = 0;
    run.log_budget_warned = false;
    run.kv_calls = 0;
    run.mail_sends = 0;
    run.fabric_fetches = 0;

    const auto deadline = now + std::chrono::milliseconds(deadline_ms);
    // The nested hosts are optional, and each one present gets the same `deadline` as the call.
    if (MachineParts* parts = run.machine.get()) {
        if (parts->exec) {
            parts->exec->runs_this_call = 0;
            parts->exec->exchange_deadline = deadline;
        }
        if (parts->apps) {
            parts->apps->opens_this_call = 0;
            parts->apps->call_deadline = deadline;
        }
        if (parts->services) {
            parts->services->opens_this_call = 0;
            parts->services->call_deadline = deadline;
        }
        parts->call_deadline = deadline;
        if (parts->surfaces) parts->surfaces->turn_calls->store(0);
    }
    // A machine's model answers within each call's budget, not the boot's,
    // and early enough in it that the guest can still take a late answer's
    // refusal before the call's own deadline ends it.
    const auto room = std::min(std::chrono::milliseconds(deadline_ms) / 4, std::chrono::milliseconds(5000));
    // A quarter of the budget is held back, at most 5 seconds: a call of 8,000 ms leaves the model
    // 6,000, one of 60,000 ms leaves it 55,000.
    if (run.infer) run.infer->renew_deadline(deadline - room);
    call_deadline = deadline;
}

// The machine is dead after a failure of whatever kind. An interrupt or spent fuel is taken from
// the trap itself and wins over a refused memory growth, which decides only when the trap is
// another one or there is none.
CallFailure MachineInstance::classify_failure(const wasm::Error& failure) {
    dead = true;
    const auto* limiter = dynamic_cast<const MemoryLimiter*>(m_store->limiter());
    const bool refused_growth = limiter && limiter->account().refused;
    const wasm::Error* trapped = first_trap(failure);

    // Starts as a plain trap with the full chain text, which stands unless a case below replaces
    // it.
    CallFailure out{CallFailure::Trap{chain_text(failure)}};
    if (trapped && *trapped->trap_kind() == wasm::TrapKind::Interrupt)
        out.kind = CallFailure::Deadline{};
    else if (trapped && *trapped->trap_kind() == wasm::TrapKind::OutOfFuel)
        out.kind = CallFailure::Fuel{};
    else if (refused_growth)
        out.kind = CallFailure::Memory{};

    // Recorded for each kind of failure, so the short summary and the frames remain even when
    // `out` carries no text.
    trap = TrapRecord{summary(failure, trapped), frame_names(failure)};
    return out;
}

// Each call makes its own back ends and meter, so machines booted this way do not share them.
// Context fields not set here keep their defaults.
BootOptions BootOptions::standalone() {
    BootOptions options;
    // The back ends' own bodies are those of a run on no mailbox and off the network.
    options.context.mailbox = std::make_shared<MailBackEnd>();
    options.context.fabric = std::make_shared<FabricBackEnd>();
    options.context.meter = std::make_shared<HostRecord>();
    return options;
}

void set_component_source(RunHost& run, const std::shared_ptr<ComponentSource>& source) {
    if (!run.machine) return;
    if (run.machine->exec) run.machine->exec->source = source;
    if (run.machine->apps) run.machine->apps->source = source;
    if (run.machine->services) run.machine->services->source = source;
}

} // namespace zemlar_workload
