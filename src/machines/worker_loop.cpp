#include "machines/worker_loop.hpp"

#include "machines/machine_boot.hpp"
#include "machines/remote/link_thread.hpp"
#include "machines/net/machine_net_handle.hpp"
#include "machines/pages/page_server.hpp"
#include "machines/updates/updates_state.hpp"

#include "zemlar-workload/guest_error.hpp"
#include "zemlar-workload/held_machine.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/pool.hpp"

#include "base/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <system_error>
#include <utility>

namespace tallowin::machines {

namespace zw = zemlar_workload;
using WorkerClock = std::chrono::steady_clock;

void ConsoleInterrupts::pressed(std::size_t count) {
    if (!count) return;
    const std::lock_guard lock(mutex_);
    pending_ += count;
    flag_->store(true, std::memory_order_release);
}

void ConsoleInterrupts::delivered(std::size_t count) {
    if (!count) return;
    const std::lock_guard lock(mutex_);
    pending_ -= std::min(pending_, count);
    if (!pending_) flag_->store(false, std::memory_order_release);
}

void wake_driver_through(const MachineSlot& machine, const std::shared_ptr<DriverChannels>& channels) {
    machine.wake_through([weak = std::weak_ptr<DriverChannels>(channels)] {
        if (const auto held = weak.lock()) (void)held->commands->try_send({DriverCommand::Kind::Nudge, {}});
    });
}

std::shared_ptr<DriverChannels> DriverChannels::make(std::size_t input_bound) {
    auto out = std::make_shared<DriverChannels>();
    out->commands = base::make_channel<DriverCommand>(std::numeric_limits<std::size_t>::max());
    out->output = base::make_channel<pty::Chunk>(std::numeric_limits<std::size_t>::max());
    out->input = std::make_shared<ConsoleInputGauge>(input_bound);
    return out;
}

bool DriverChannels::notice(std::string_view name, std::string_view text) const {
    const std::string line = fmt::format("\r\n⌁ {} · {}\r\n", name, text);
    const auto* bytes = reinterpret_cast<const std::byte*>(line.data());
    return output->try_send(pty::Chunk(bytes, bytes + line.size())) == base::SendResult::Sent;
}

bool DriverSide::notice(std::string_view text) const { return channels->notice(name, text); }

void DriverSide::fail_and_drain(const std::string& reason) const {
    base::log::warn(kLocalMachineLog, "machine {} :: {}", name, reason);
    (void)notice(reason);
    status->set(pty::LinkState::Refused, reason);
    while (channels->commands->recv()) {
    }
}

zw::WorkloadLimits local_limits() {
    return {zw::kMachineFuelPerCall, zw::kMachineMemoryBytes, zw::kMachineDeadlineMs};
}

base::Result<zw::MachineInstance> boot_instance(const MachineRun& run, std::uint16_t cols, std::uint16_t rows,
                                                zw::BootKind kind) {
    zw::BootContext context;
    context.boot_note = kind;
    if (run.network) run.network->attach(context);
    context.machine_name = run.name;
    context.programs = run.programs;
    context.install = run.install;
    if (run.interrupts) context.interrupt = run.interrupts->flag();
    context.halt = run.halt;
    return zw::MachineBoot::boot(run.engine, local_limits(), run.disk.store(), run.module, cols, rows, context);
}

std::expected<MachinePages, std::string> MachinePages::open(const MachineSlot& machine) {
    auto server = machine_pages::start(machine.holder());
    if (!server) return std::unexpected(std::move(server.error()));
    MachinePages out{.port = server->port(), .address = server->address(), .page = server->page(), .server = {}};
    out.server = std::make_shared<machine_pages::PageServer>(std::move(*server));
    return out;
}

std::optional<std::string> status_text(std::optional<std::string_view> image,
                                       std::optional<std::string_view> pages_address,
                                       std::optional<RuntimeVersion> newer) {
    std::vector<std::string> parts;
    if (image) parts.emplace_back(*image);
    if (pages_address) parts.push_back(fmt::format("its pages are at {}", *pages_address));
    if (newer)
        parts.push_back(fmt::format("a newer system ({}) is ready; this machine starts on it next time",
                                    releases::version_text(*newer)));
    if (parts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(parts, " · "));
}

std::optional<RuntimeVersion> newer_release(const RunRelease& release) {
    UpdatesState& updates = release.updates ? *release.updates : updates_state();
    const UpdatesState::Choice choice = updates.choice_for(release.folders);
    const RuntimeVersion chosen = releases::choose(*release.lock, choice.auto_update, choice.ready, release.record);
    if (chosen > release.version) return chosen;
    return std::nullopt;
}

std::size_t input_to_hand(std::string_view pending, bool reading) {
    if (!reading) return std::min(pending.size(), kExchangeInputCap);
    const std::size_t interrupt = pending.substr(0, kExchangeInputCap).find('\x03');
    const std::size_t upto = interrupt == std::string_view::npos ? 0 : interrupt + 1;
    return std::max(std::min(pending.size(), kInputWhileReading), upto);
}

std::optional<std::string> clear_start_marker(const std::filesystem::path& marker) {
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::nullopt;
    base::log::warn(kLocalMachineLog, "start marker :: could not remove {}: {}", marker.string(), ec.message());
    return ec.message();
}

std::string stuck_marker_sentence(const std::filesystem::path& marker, std::string_view why) {
    return fmt::format("tallowin cannot remove its start marker {} ({}); a later start may wrongly say it closed while "
                       "starting",
                       marker.string(), why);
}

void remove_start_marker(const DriverSide& side, std::optional<std::filesystem::path>& marker) {
    if (!marker) return;
    // Tried once: a marker that stays is said once, not at every pass.
    const std::filesystem::path path = *std::exchange(marker, std::nullopt);
    if (const auto why = clear_start_marker(path)) (void)side.notice(stuck_marker_sentence(path, *why));
}

namespace {

// The status line of a machine that runs well.
std::optional<std::string> running_text(const MachineRun& run) {
    return status_text(run.image_name, run.pages ? std::optional<std::string_view>(run.pages->page) : std::nullopt,
                       run.release ? newer_release(*run.release) : std::nullopt);
}

} // namespace

std::string unkept_sentence(std::string_view reason) {
    return fmt::format("the disk file could not be written: {} — what you type now is not kept", reason);
}

void flush_now(const DriverSide& side, MachineRun& run) {
    run.last_flush = WorkerClock::now();
    auto done = run.disk.persist();
    if (!done) {
        std::string why = unkept_sentence(done.error().reason);
        // Said once for each reason; the retries every flush meanwhile are not.
        if (run.unkept != why) {
            base::log::warn(kLocalMachineLog, "machine {} :: {} ({})", side.name, why, done.error().text);
            (void)side.notice(why);
        }
        side.status->set(pty::LinkState::Unsaved, why);
        run.unkept = std::move(why);
        return;
    }
    if (!run.unkept) return;
    run.unkept.reset();
    const std::string again = "the disk file could be written again: what the machine holds now is kept";
    base::log::info(kLocalMachineLog, "machine {} :: {}", side.name, again);
    (void)side.notice(again);
    side.status->set(pty::LinkState::Ok, running_text(run));
}

namespace {

enum class Waited : std::uint8_t { Went, TimedOut, TileGone };

// Waits up to `wait` (none: until a command) for one command, then takes
// every command already queued; `page_wanted` is set by an OpenPage among them.
Waited gather_commands(const DriverSide& side, MachineRun& run, std::optional<std::chrono::milliseconds> wait,
                       bool* page_wanted = nullptr) {
    auto& commands = *side.channels->commands;
    std::optional<DriverCommand> first;
    if (!wait) {
        first = commands.recv();
    } else if (wait->count() > 0) {
        first = commands.recv_for(*wait);
    } else {
        first = commands.try_recv();
    }
    if (!first && commands.closed()) return Waited::TileGone;
    if (!first) return Waited::TimedOut;
    std::size_t received = 0;
    for (auto c = std::move(first); c; c = commands.try_recv()) {
        if (c->kind == DriverCommand::Kind::Input) {
            run.pending_input += c->bytes;
            received += c->bytes.size();
        }
        if (c->kind == DriverCommand::Kind::OpenPage && page_wanted) *page_wanted = true;
    }
    if (side.channels->input->holds(run.pending_input.size(), received)) side.status->repaint();
    return Waited::Went;
}

// How long the pass waits: the machine's ask, at least the floor of the
// tile's visibility; none when the machine waits only on input.
std::optional<std::chrono::milliseconds> pass_wait(const DriverSide& side, const MachineRun& run, bool visible) {
    if (!run.pending_input.empty()) return std::chrono::milliseconds(0); // input left over from the last pass
    const std::uint64_t floor =
        static_cast<std::uint64_t>((visible ? side.timing.visible_floor : side.timing.hidden_floor).count());
    const std::uint64_t ms = std::max(run.wake_ms, floor);
    // Beyond a day the wait is in effect unbounded, and a deadline that far cannot overflow the clock.
    constexpr std::uint64_t kForever = 86'400'000;
    if (ms >= kForever) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}


void flush_check(const DriverSide& side, MachineRun& run) {
    const auto now = WorkerClock::now();
    if (now < run.last_flush || now - run.last_flush < side.timing.flush_every) return;
    flush_now(side, run);
}

struct NextWake {
    std::optional<std::chrono::milliseconds> wait; // none: until a command
    bool for_flush = false;                        // the disk is due at its file before the machine asked
};

// The machine's own wait, counted from the end of its last exchange, cut
// short when a change it made is due at the file: a machine that waits for
// a key may wait for hours, and what it acknowledged must not.
NextWake next_wake(const DriverSide& side, const MachineRun& run, bool visible, WorkerClock::time_point asked_at) {
    std::optional<WorkerClock::time_point> wake;
    if (const auto asked = pass_wait(side, run, visible)) wake = asked_at + *asked;
    bool for_flush = false;
    if (run.disk.unsaved())
        if (const auto due = run.last_flush + side.timing.flush_every; !wake || due < *wake) {
            wake = due;
            for_flush = true;
        }
    if (!wake) return {};
    const auto now = WorkerClock::now();
    if (*wake <= now) return {std::chrono::milliseconds(0), for_flush};
    return {std::chrono::ceil<std::chrono::milliseconds>(*wake - now), for_flush};
}

// The traps that count towards stopping the machine: those of the window.
class TrapCount {
  public:
    explicit TrapCount(const DriverTiming& timing) : timing_(timing) {}
    // Counts a trap now; how long to wait before the reboot, or none when the machine is stopped.
    std::optional<std::chrono::milliseconds> trapped() {
        const auto now = WorkerClock::now();
        traps_.push_back(now);
        while (!traps_.empty() && now - traps_.front() > timing_.trap_window) traps_.pop_front();
        if (traps_.size() >= timing_.traps_to_stop) return std::nullopt;
        auto wait = timing_.first_reboot_wait;
        for (std::size_t i = 1; i < traps_.size() && wait < timing_.longest_reboot_wait; ++i) wait *= 2;
        return std::min(wait, timing_.longest_reboot_wait);
    }

  private:
    const DriverTiming& timing_;
    std::deque<WorkerClock::time_point> traps_;
};

// Waits out `wait` while keeping what is typed meanwhile; false when the tile let go.
bool wait_before_reboot(const DriverSide& side, MachineRun& run, std::chrono::milliseconds wait) {
    const auto until = WorkerClock::now() + wait;
    for (auto now = WorkerClock::now(); now < until; now = WorkerClock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        if (gather_commands(side, run, std::max(left, std::chrono::milliseconds(1))) == Waited::TileGone)
            return false;
    }
    return true;
}

enum class Rebooted : std::uint8_t { Yes, Stopped };

Rebooted reboot(const DriverSide& side, MachineRun& run, TrapCount& traps, const zw::GuestError& error,
                const MachineStatus::Console& console) {
    const std::string why = error.text();
    const auto stop = [&](const std::string& reason) {
        base::log::error(kLocalMachineLog, "machine {} :: {}", side.name, reason);
        (void)side.notice(reason);
        side.status->set(pty::LinkState::Refused, reason);
        // It may sit stopped for days before its tab closes.
        if (run.disk.unsaved()) flush_now(side, run);
        while (side.channels->commands->recv()) {
        }
        return Rebooted::Stopped;
    };
    const auto wait = traps.trapped();
    if (!wait)
        return stop(fmt::format("it trapped {} times in {} minutes, so it was stopped; close its tab and open it "
                                "again to retry",
                                side.timing.traps_to_stop,
                                std::chrono::duration_cast<std::chrono::minutes>(side.timing.trap_window).count()));
    base::log::info(kLocalMachineLog, "machine {} :: trapped ({}) — rebooting on the same disk", side.name, why);
    (void)side.notice(fmt::format("the machine trapped ({}); rebooting", why));
    // Typed while the machine was down: kept for after the clock command.
    std::string typed = std::move(run.pending_input);
    run.pending_input.clear();
    // What it wrote before the trap is kept while it waits to come back.
    if (run.disk.unsaved()) flush_now(side, run);
    if (!wait_before_reboot(side, run, *wait)) return Rebooted::Stopped;
    typed += std::move(run.pending_input);
    auto fresh = boot_instance(run, console.cols, console.rows, zw::BootKind::Reboot);
    // Let go in the middle of the boot: nothing failed.
    if (!fresh && run.halt && run.halt->load(std::memory_order_acquire)) return Rebooted::Stopped;
    if (!fresh) return stop(fmt::format("it trapped and would not boot again: {}", fresh.error().text()));
    run.instance->replace(std::move(*fresh), run.model_bridge ? run.model_bridge() : nullptr);
    if (run.network) run.network->follow(run.instance->holder());
    wake_driver_through(*run.instance, side.channels);
    if (auto sites = local_machine_sites(); !sites) (void)side.notice(internet_sentence(sites));
    run.since = 0;
    run.wake_ms = 0;
    run.pending_input = (run.types_clock ? clock_command().value_or("") : std::string()) + typed;
    side.status->set(pty::LinkState::Rebooted, std::string("The machine restarted."));
    flush_check(side, run);
    return Rebooted::Yes;
}

// The machine's page server, started at the first ask; false when it could
// not be: the console says why, and so does the state until the next pass's
// exchange. Each ask opens the page in the browser; the key is shown only
// when the browser could not be opened, in the console, where the owner
// copies the whole address from. The state line never shows it.
bool open_page(const DriverSide& side, MachineRun& run) {
    if (!run.pages) {
        auto pages = MachinePages::open(*run.instance);
        if (!pages) {
            base::log::warn(kLocalMachineLog, "machine {} :: could not put the web face on a port: {}", side.name,
                            pages.error());
            const std::string why = fmt::format("its pages could not be opened: {}", pages.error());
            (void)side.notice(why);
            side.status->set(pty::LinkState::Refused, why);
            return false;
        }
        base::log::info(kLocalMachineLog, "machine {} :: web face on http://127.0.0.1:{}/", side.name, pages->port);
        run.pages = std::move(*pages);
    }
    // The owner's way in when the browser does not come: the whole address, in this console alone.
    const auto failed = [channels = std::weak_ptr<DriverChannels>(side.channels), name = side.name,
                         address = run.pages->address](const std::string& why) {
        base::log::warn(kLocalMachineLog, "machine {} :: its pages could not be opened in the browser: {}", name, why);
        if (const auto held = channels.lock())
            (void)held->notice(name, fmt::format("its pages could not be opened in your browser ({}); paste this "
                                                 "address into a browser: {}",
                                                 why, address));
    };
    const auto opened = side.open_address ? side.open_address(run.pages->address, failed)
                                          : std::expected<void, std::string>(std::unexpect, "no browser opener here");
    (void)side.notice(opened ? fmt::format("its pages are at {} (opening them in your browser)", run.pages->page)
                             : fmt::format("its pages are at {} ({}; paste the address into a browser)",
                                           run.pages->address, opened.error()));
    side.status->set(pty::LinkState::Ok, status_text(run.image_name, run.pages->page, std::nullopt));
    return true;
}

} // namespace

void run_machine(const DriverSide& side, MachineRun& run) {
    TrapCount traps(side.timing);
    auto asked_at = WorkerClock::now();
    for (;;) {
        const MachineStatus::Console before = side.status->console();
        bool page_wanted = false;
        const NextWake wake = next_wake(side, run, before.visible, asked_at);
        const Waited waited = gather_commands(side, run, wake.wait, &page_wanted);
        if (waited == Waited::TileGone) return;
        // Only the disk was due: the machine's own wait goes on.
        if (waited == Waited::TimedOut && wake.for_flush) {
            flush_check(side, run);
            continue;
        }
        // A failed page open keeps its state through this pass's exchange.
        const bool page_refused = page_wanted && !open_page(side, run);
        const MachineStatus::Console console = side.status->console();
        // A paste goes in pieces, one per pass, so no exchange outgrows the machine's input.
        const std::size_t take = input_to_hand(run.pending_input, run.reading_input);
        const std::string input = run.pending_input.substr(0, take);
        run.pending_input.erase(0, take);
        // The tile hands over what it kept back once this is down to half.
        if (side.channels->input->holds(run.pending_input.size())) side.status->repaint();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
        auto frame = run.instance->exchange(run.since, {bytes, input.size()}, console.cols, console.rows);
        asked_at = WorkerClock::now();
        if (run.interrupts) run.interrupts->delivered(static_cast<std::size_t>(std::ranges::count(input, '\x03')));
        remove_start_marker(side, run.start_marker);
        // Let go in the middle of the call: no reboot, only the last flush.
        if (!frame && run.halt && run.halt->load(std::memory_order_acquire)) {
            base::log::info(kLocalMachineLog, "machine {} :: its tile let go of it, so its running call was stopped",
                            side.name);
            return;
        }
        run.reading_input = frame && frame->wake_ms == 0 && (take || run.reading_input);
        if (frame) {
            run.since = frame->cursor;
            run.wake_ms = frame->wake_ms;
            if (!frame->output.empty()) {
                const auto* out = reinterpret_cast<const std::byte*>(frame->output.data());
                if (side.channels->output->try_send(pty::Chunk(out, out + frame->output.size())) !=
                    base::SendResult::Sent)
                    return;
                side.status->repaint();
            }
            if (run.unkept)
                side.status->set(pty::LinkState::Unsaved, run.unkept);
            else if (!page_refused)
                side.status->set(pty::LinkState::Ok, running_text(run));
            flush_check(side, run);
            continue;
        }
        if (!run.instance->dead()) {
            base::log::warn(kLocalMachineLog, "machine {} :: console error: {}", side.name, frame.error().text());
            side.status->set(pty::LinkState::Refused, frame.error().text());
            continue;
        }
        if (reboot(side, run, traps, frame.error(), console) == Rebooted::Stopped) return;
    }
}

} // namespace tallowin::machines
