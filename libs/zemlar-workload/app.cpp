/*
 * Opens an interactive app on a thread of its own and works out the time and slot limits it runs
 * under. `AppInstance::spawn` checks the image, takes a slot, starts the thread and then waits for
 * its boot answer. The app enters the machine's table only after a good boot, and from then on the
 * table entry holds the slot and the sending end of the frame channel. Dropping the entry closes
 * the channel and lets go of the slot.
 */
#include "zemlar-workload/app.hpp"

#include "zemlar-workload/app_thread.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/guest_error.hpp"
#include "zemlar-workload/image_loaders.hpp"
#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/service.hpp"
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

using AppClock = std::chrono::steady_clock;

std::string app_refusal(ExecError::Kind kind, std::string detail) { return ExecError(kind, std::move(detail)).text(); }

} // namespace

std::string app_halted_text() { return GuestError::trapped(std::string(kHaltedText)).text(); }

// With 500 ms left and a 20 ms margin the budget is 480; with 10 ms left the difference is -10 and
// is clamped to 0, which is why it is worked out in a signed type.
uint32_t frame_budget_ms(std::optional<AppClock::time_point> deadline, AppClock::time_point now, uint32_t longest) {
    if (!deadline) return longest;
    if (*deadline <= now) return 0;
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
    return uint32_t(std::clamp<int64_t>(left - kServiceBudgetMarginMs, 0, longest));
}

// 1,000 ms gives 100 ticks; 9 ms or less would divide to 0 and is raised to 1.
uint64_t frame_epoch_ticks(uint32_t wait_ms) { return std::max<uint64_t>(1, wait_ms / 10); }

// Counts up by compare-exchange so that the counter never passes the cap, not even briefly: at 15
// one caller moves it to 16, and a caller that sees 16 gets none. A failed exchange reloads `now`,
// so the cap is tested again on the fresh value.
std::optional<AppSlot> AppSlot::take(std::shared_ptr<std::atomic<uint64_t>> open) {
    uint64_t now = open->load();
    do {
        if (now >= kAppSlots) return std::nullopt;
    } while (!open->compare_exchange_weak(now, now + 1));
    return AppSlot(std::move(open));
}

AppSlot::~AppSlot() {
    // A moved-from slot holds a null pointer, so a slot that was passed along is given back once.
    if (m_open) m_open->fetch_sub(1);
}

std::shared_ptr<const AppRunner> app_runner(const WorkloadEngine& engine, std::shared_ptr<const ExecLocalHost> local) {
    if (!engine.app_world || !local) return nullptr;
    return std::make_shared<AppRunner>(AppRunner{.worlds = engine.app_world, .local = std::move(local)});
}

AppInstance::AppInstance(base::ChannelPtr<AppFrameRequest> f, std::shared_ptr<AppSlot> s)
    : frames(std::move(f)), slot(std::move(s)) {}

AppInstance::~AppInstance() {
    if (frames) frames->close();
}

std::expected<uint32_t, std::string> AppInstance::spawn(MachineApps& apps, AppOpen open) {
    // Taken out before any check, so a prepared context serves one open at most and a refused open
    // cannot leave its own behind for the next.
    std::shared_ptr<PreparedApp> prepared = std::exchange(apps.prepared, nullptr);
    if (!apps.runner || !prepared)
        return std::unexpected(app_refusal(ExecError::Kind::Unreachable, "this machine cannot run apps"));
    const AppRunner& runner = *apps.runner;

    // Refused here, before any thread or slot; the thread's own load then
    // finds the result in the loader's caches.
    if (auto early = run_app_image(*runner.worlds, *runner.local->programs.images, open.bytes); !early)
        return std::unexpected(early.error().text());

    auto taken = AppSlot::take(runner.worlds->apps_running);
    if (!taken) {
        ++apps.opens_refused;
        return std::unexpected(
            app_refusal(ExecError::Kind::CallCap, "this computer has no room for another app right now"));
    }
    // Held by this function until the instance takes it over, so the failing returns below give
    // the slot back.
    auto slot = std::make_shared<AppSlot>(std::move(*taken));
    const uint32_t budget = boot_budget_ms(apps.call_deadline, AppClock::now());

    auto frames = base::make_channel<AppFrameRequest>(1);
    std::promise<std::expected<void, std::string>> booted;
    auto boot_answer = booted.get_future();
    // Shared, so the thread's lambda stays copyable although the promise inside is move-only. The
    // members are set in the order written, so `name` copies the first argument before `argv` is
    // moved away.
    auto handed = std::make_shared<AppThreadStart>(AppThreadStart{
        .name = open.argv.empty() ? std::string("?") : open.argv.front(),
        .argv = std::move(open.argv),
        .env = std::move(open.env),
        .cwd = std::move(open.cwd),
        .cols = open.cols,
        .rows = open.rows,
        .bytes = std::move(open.bytes),
        .runner = apps.runner,
        .prepared = std::move(*prepared),
        .lender = apps.lender,
        .boot_budget_ms = budget,
        .booted = std::move(booted),
        .frames = frames,
        .stop = wasm::wasi::stop_flag(),
    });
    // Nothing may be thrown out of the thread, as that would terminate the whole process.
    // Unwinding destroys a promise that was not answered, which wakes whoever waits on it.
    auto started = base::spawn_named(std::string(kAppThreadName), kAppStackBytes, [handed]() mutable {
        try {
            AppInstance::start(std::move(*handed));
        } catch (...) {
            // The boot or the frame waiting goes unanswered: the machine hears the app stopped.
            base::log::error(kAppLog, "an app's thread stopped: {}", detail::exception_text(std::current_exception()));
        }
        handed.reset();
    });
    if (!started)
        return std::unexpected(app_refusal(ExecError::Kind::Io, "could not start an app thread: " + started.error()));

    // Let go while the app boots: the app stops at its own next tick, and
    // what it answers then is the halt's doing, so the open ends in the
    // halt's words whichever thread sees it first.
    if (!wait_on(boot_answer)) {
        frames->close();
        return std::unexpected(app_halted_text());
    }
    std::optional<std::expected<void, std::string>> answer;
    try {
        // Throws `future_error` when the thread dropped the promise without setting it.
        answer = boot_answer.get();
    } catch (const std::future_error&) {
        frames->close();
        return std::unexpected(app_refusal(ExecError::Kind::Io, "the app's thread ended before it booted"));
    }
    if (!*answer) {
        // The thread may still hold its end of the channel; closing it shows that no frame will
        // come.
        frames->close();
        return std::unexpected(std::move(*answer).error());
    }
    // The id is taken after the boot, so a failed open neither uses one up nor leaves an entry.
    const uint32_t id = apps.next_id.take_for(apps.apps);
    apps.apps[id] = std::make_shared<AppInstance>(std::move(frames), std::move(slot));
    return id;
}

} // namespace zemlar_workload
