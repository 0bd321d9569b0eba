/*
 * Boots a service on its own thread and enters it in the machine's table, and works out how long a
 * boot or a call may take. `ServiceInstance::spawn` checks the image on the calling thread, hands
 * the start to the new thread and waits on a one-shot promise for the boot's result. The caller's
 * side and the thread share the call channel and the log. An id is given out only after a
 * successful boot, and from then on the table's instance closes the channel when it is destroyed.
 */
#include "zemlar-workload/service.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/image_loaders.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_failure.hpp"
#include "zemlar-workload/service_log.hpp"
#include "zemlar-workload/service_thread.hpp"
#include "zemlar-workload/wait.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "wasm/wasi/deadline.hpp"

#include <algorithm>
#include <exception>
#include <limits>

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {

using BudgetClock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 1.9 ms counts as 1, and a deadline equal to `now` gives 0.
// The cap keeps the result within what a `uint32_t` holds.
int64_t ms_left(BudgetClock::time_point deadline, BudgetClock::time_point now) {
    if (deadline <= now) return 0;
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return std::min<int64_t>(left, std::numeric_limits<uint32_t>::max());
}

} // namespace

ServiceFailure ServiceFailure::halted() { return {halted_by_holder()}; }

// The variant has just two alternatives, so when it isn't the guest's string the `std::get` can't
// throw. A guest's "no such user" becomes "svc_err: no such user".
std::string svc_error_text(const ServiceFailure& failure) {
    if (const auto* guest = std::get_if<std::string>(&failure.what)) return "svc_err: " + *guest;
    return std::get<ExecError>(failure.what).text();
}

// With 3,000 ms left this gives 2,980, with 60,000 it gives 10,000, and with 15 it gives 0: unlike
// `call_budget_ms`, a boot has no floor.
uint32_t boot_budget_ms(std::optional<BudgetClock::time_point> deadline, BudgetClock::time_point now) {
    if (!deadline) return kServiceBootBudgetMs;
    const int64_t less = std::max<int64_t>(ms_left(*deadline, now) - kServiceBudgetMarginMs, 0);
    return uint32_t(std::min<int64_t>(less, kServiceBootBudgetMs));
}

// With 1,000 ms left this gives 980. With 30 left the margin leaves 10, which the floor raises to
// 50; a deadline already passed gives 50 as well.
uint32_t call_budget_ms(std::optional<BudgetClock::time_point> deadline, BudgetClock::time_point now) {
    if (!deadline) return kServiceCallBudgetMs;
    const int64_t less = std::max<int64_t>(ms_left(*deadline, now) - kServiceBudgetMarginMs, 0);
    return uint32_t(std::clamp<int64_t>(less, kServiceMinCallBudgetMs, kServiceCallBudgetMs));
}

// A null result is how a machine without services is marked; `spawn` tests for it and refuses.
std::shared_ptr<const ServiceRunner> service_runner(const WorkloadEngine& engine,
                                                    std::shared_ptr<const ExecLocalHost> local) {
    if (!engine.service_worlds || !local) return nullptr;
    return std::make_shared<ServiceRunner>(ServiceRunner{.worlds = engine.service_worlds, .local = std::move(local)});
}

ServiceInstance::ServiceInstance(std::string n, base::ChannelPtr<ServiceCall> c, std::shared_ptr<ServiceLog> l)
    : name(std::move(n)), calls(std::move(c)), log(std::move(l)) {}

ServiceInstance::~ServiceInstance() {
    if (calls) calls->close();
}

std::expected<uint32_t, std::string> ServiceInstance::spawn(MachineServices& services, ServiceStart start) {
    // Taken out of `services` before any check, so a refused open uses the context up too, and the
    // next open must prepare its own.
    std::shared_ptr<PreparedService> prepared = std::exchange(services.prepared, nullptr);
    if (!services.runner || !prepared)
        return std::unexpected(ExecError(ExecError::Kind::Unreachable, "this machine cannot run services").text());
    const uint32_t budget = boot_budget_ms(services.call_deadline, BudgetClock::now());

    // Refused here, before any thread exists; the thread's own load then
    // finds the result in the loader's caches.
    if (auto early = run_service_image(*services.runner->worlds, *services.runner->local->programs.images, start.bytes);
        !early)
        return std::unexpected(early.error().text());

    std::string name = start.argv.empty() ? std::string("service") : start.argv.front();
    auto calls = base::make_channel<ServiceCall>(1);
    auto log = std::make_shared<ServiceLog>();
    std::promise<ServiceAnswer<void>> booted;
    // The future has to be taken before `booted` is moved into the thread's start below.
    std::future<ServiceAnswer<void>> boot_answer = booted.get_future();
    // Held through a shared pointer because the start contains a promise, which can't be copied;
    // the lambda that captures it stays copyable. `name`, `calls` and `log` are copied in, since
    // the table entry needs them after the boot.
    auto handed = std::make_shared<ServiceThreadStart>(ServiceThreadStart{
        .name = name,
        .argv = std::move(start.argv),
        .env = std::move(start.env),
        .root = std::move(start.root),
        .bytes = std::move(start.bytes),
        .runner = services.runner,
        .prepared = std::move(*prepared),
        .lender = services.lender,
        .boot_budget_ms = budget,
        .booted = std::move(booted),
        .calls = calls,
        .log = log,
        .stop = wasm::wasi::stop_flag(),
    });
    auto started = base::spawn_named(std::string(kServiceThreadName), kServiceStackBytes, [handed]() mutable {
        try {
            serve_loop(std::move(*handed));
        } catch (...) {
            // The boot answer or the call's reply goes unanswered: the machine hears the service stopped.
            base::log::error(kServiceLog, "a service's thread stopped: {}",
                             detail::exception_text(std::current_exception()));
        }
        handed.reset();
    });
    if (!started)
        return std::unexpected(
            ExecError(ExecError::Kind::Io, "could not start a service thread: " + started.error()).text());

    // Let go while the service boots: it stops at its own next tick, and what
    // it answers then is the halt's doing, so the open ends in the halt's
    // words whichever thread sees it first.
    if (!wait_on(boot_answer)) return std::unexpected(svc_error_text(ServiceFailure::halted()));
    std::optional<ServiceAnswer<void>> answer;
    // If the thread drops the promise without answering, `get` throws `std::future_error`; caught
    // here, it becomes an ordinary refusal.
    try {
        answer = boot_answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(ExecError(ExecError::Kind::Io, "the service's thread ended before it booted").text());
    }
    if (!*answer) return std::unexpected(svc_error_text(answer->error()));

    // Both steps wait for a good boot, so a failed one takes no id and leaves the table as it was.
    const uint32_t id = services.next_id.take_for(services.services);
    services.services[id] = std::make_shared<ServiceInstance>(std::move(name), std::move(calls), std::move(log));
    return id;
}

} // namespace zemlar_workload
