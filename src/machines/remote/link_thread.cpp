#include "machines/remote/link_thread.hpp"

#include "base/log.hpp"
#include "hub/event_stream.hpp"
#include "machines/link_notes.hpp"
#include "machines/remote/link_status.hpp"
#include "machines/remote/stream_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace tallowin::machines {
namespace {

using SteadyClock = std::chrono::steady_clock;

enum class Outcome : std::uint8_t { RetryLater, RetrySoon, FallBack, ReopenNow, End };

struct LinkRetry {
    std::string pending;
    std::chrono::milliseconds delay;
    std::uint32_t open_failures = 0;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> sent_size;
    bool set_clock = true;
};

struct Size {
    std::uint64_t cursor = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

Size read_size(const LinkShared& shared) {
    std::lock_guard lock(shared.mutex);
    return {shared.status.cursor, shared.status.cols, shared.status.rows};
}

bool read_active(const LinkShared& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.status.active;
}

void repaint(const LinkContext& link) {
    if (link.repaint) link.repaint();
}

hub::StreamOutcome open_stream(const LinkContext& link, const Size& at) {
    if (!link.hub) return std::unexpected(plugins::SurfaceError::network(std::string(hub::kNoClient)));
    hub::SharedSession session = link.hub->session();
    if (!session) {
        auto error = plugins::SurfaceError::network(hub::status_text(*link.hub));
        hub::detail::request_repaint(link.hub->repaint());
        return std::unexpected(std::move(error));
    }
    auto channel = base::make_channel<hub::StreamOutcome>(1);
    std::weak_ptr<base::Channel<hub::StreamOutcome>> sender = channel;
    auto started = link.start("hub-console-stream", [session = std::move(session), machine = link.machine, at, sender,
                                                     hub_repaint = link.hub->repaint()] {
        hub::detail::run_job([&] {
            hub::open_console_stream(session, machine, static_cast<std::int64_t>(at.cursor), at.cols, at.rows, sender,
                                     hub_repaint);
        });
        if (auto held = sender.lock()) held->close();
    });
    if (!started)
        return std::unexpected(
            plugins::SurfaceError::network("could not start the console stream: " + started.error()));
    if (auto got = channel->recv()) return std::move(*got);
    return std::unexpected(plugins::SurfaceError::network("the hub client dropped the console stream request"));
}

Outcome open_failed(const LinkContext& link, LinkRetry& retry, const plugins::SurfaceError& error) {
    if (retry.open_failures < std::numeric_limits<std::uint32_t>::max()) ++retry.open_failures;
    const std::string text = error.display();
    base::log::warn(kRemoteLinkLog, "machine {} :: the console stream would not open: {}", link.machine, text);
    if (retry.open_failures >= 3 || (error.kind == plugins::SurfaceError::Kind::Http && error.status == 404))
        return Outcome::FallBack;
    bool changed = false;
    {
        std::lock_guard lock(link.shared->mutex);
        changed = link.shared->status.note(pty::LinkState::Ended, text);
    }
    if (changed) repaint(link);
    return Outcome::RetryLater;
}

Outcome reopen_notice(const LinkContext& link) {
    pty::LinkState was = pty::LinkState::Unknown;
    {
        std::lock_guard lock(link.shared->mutex);
        was = link.shared->status.state;
        (void)link.shared->status.note(pty::LinkState::Ended, "The console closed. Opening it again.");
    }
    repaint(link);
    return was == pty::LinkState::Ok || was == pty::LinkState::Rebooted ? Outcome::RetrySoon : Outcome::RetryLater;
}

// Sends what was typed, and a size the machine was not told yet; true when
// the machine refused for the second time in a row.
bool deliver_input(const LinkContext& link, LinkRetry& retry) {
    const Size size = read_size(*link.shared);
    const std::pair<std::uint16_t, std::uint16_t> now{size.cols, size.rows};
    if (retry.pending.empty() && retry.sent_size == now) return false;
    std::string bytes = std::exchange(retry.pending, {});
    retry.sent_size = now;
    auto reply = console_request(link, std::move(bytes), -1, size.cols, size.rows);
    if (!reply || !*reply) {
        std::string text = reply ? reply->error() : std::string(kDroppedRequest);
        if (reply)
            base::log::debug(kRemoteLinkLog, "machine {} :: those keystrokes did not land: {}", link.machine, text);
        bool changed = false;
        {
            std::lock_guard lock(link.shared->mutex);
            changed = link.shared->status.note(pty::LinkState::Refused, std::move(text));
        }
        if (changed) repaint(link);
        return false;
    }
    ApplyOutcome taken;
    {
        std::lock_guard lock(link.shared->mutex);
        taken = link.shared->status.take_state(**reply);
    }
    if (taken.changed) repaint(link);
    return taken.give_up;
}

// Delivers and, when the machine refused twice, writes the give-up line.
bool delivered_or_gave_up(const LinkContext& link, LinkRetry& retry) {
    if (!deliver_input(link, retry)) return false;
    status_line(link.machine, *link.shared, link.repaint);
    return true;
}

Outcome select_loop(const LinkContext& link, LinkRetry& retry, std::uint64_t session) {
    std::optional<SteadyClock::time_point> deadline;
    for (;;) {
        auto got = link.shared->inbox.pop(deadline);
        if (got.got == LinkInbox::Got::TimedOut) return Outcome::ReopenNow;
        if (got.got == LinkInbox::Got::Broken) return Outcome::End;
        if (auto* chunk = std::get_if<std::string>(&got.item)) {
            retry.pending += *chunk;
            link.shared->inbox.take_queued_input(retry.pending);
            if (read_active(*link.shared)) {
                deadline.reset();
                if (delivered_or_gave_up(link, retry)) return Outcome::End;
            } else {
                if (!deadline) deadline = SteadyClock::now() + link.timing.inactive_grace;
                if (!retry.pending.empty() && delivered_or_gave_up(link, retry)) return Outcome::End;
            }
            continue;
        }
        const auto& tagged = std::get<TaggedEvent>(got.item);
        if (tagged.session != session) continue;
        switch (tagged.event.kind) {
        case StreamEvent::Kind::Attached:
            if (!retry.set_clock) break;
            retry.set_clock = false;
            if (auto command = clock_command()) {
                retry.pending += *command;
                base::log::debug(kRemoteLinkLog, "machine {} :: setting the machine clock on attach", link.machine);
                if (delivered_or_gave_up(link, retry)) return Outcome::End;
            }
            break;
        case StreamEvent::Kind::End:
            if (!tagged.event.fallback) return reopen_notice(link);
            base::log::info(kRemoteLinkLog,
                            "machine {} :: this machine answers in one piece — asking instead (ADR-027)", link.machine);
            return Outcome::FallBack;
        case StreamEvent::Kind::Failed:
            base::log::debug(kRemoteLinkLog, "machine {} :: the console stream ended: {}", link.machine,
                             tagged.event.text);
            return reopen_notice(link);
        case StreamEvent::Kind::GaveUp:
            status_line(link.machine, *link.shared, link.repaint);
            return Outcome::End;
        case StreamEvent::Kind::Ended:
            if (deadline || !read_active(*link.shared)) return Outcome::ReopenNow;
            return reopen_notice(link);
        }
    }
}

Outcome stream_session(const LinkContext& link, LinkRetry& retry, std::uint64_t session) {
    const Size at = read_size(*link.shared);
    hub::StreamOutcome opened = open_stream(link, at);
    if (!opened) return open_failed(link, retry, opened.error());
    retry.open_failures = 0;
    retry.sent_size = std::pair{at.cols, at.rows};
    if (!read_active(*link.shared)) return Outcome::ReopenNow;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<hub::EventStreamBody> body(std::move(*opened));
    ReaderJob job{link.machine, body, link.shared, stop, session, link.repaint};
    if (auto started = link.start(fmt::format("tallowin-console-read-{}", link.machine),
                                  [job = std::move(job)] { read_console_stream(job); });
        !started) {
        base::log::error(kRemoteLinkLog, "machine {} :: could not spawn the stream reader: {}", link.machine,
                         started.error());
        return Outcome::FallBack;
    }
    const Outcome outcome = select_loop(link, retry, session);
    {
        // Under the status lock: the reader checks the flag there before each event.
        std::lock_guard lock(link.shared->mutex);
        stop->store(true);
    }
    // A reader waiting on a quiet stream lets go of it now, closing the connection.
    body->cancel();
    return outcome;
}

// Waits for input up to `deadline` (none: without a limit); false when the tile is gone.
bool wait_for_input(const LinkContext& link, std::string& pending, std::optional<SteadyClock::time_point> deadline) {
    for (;;) {
        auto got = link.shared->inbox.pop(deadline);
        if (got.got == LinkInbox::Got::Broken) return false;
        if (got.got == LinkInbox::Got::TimedOut) return true;
        if (auto* chunk = std::get_if<std::string>(&got.item)) {
            pending += *chunk;
            return true;
        }
        // A closed session's late event: keep waiting.
    }
}

void end_link(const LinkContext& link) {
    {
        std::lock_guard lock(link.shared->mutex);
        link.shared->link_gone = true;
    }
    link.shared->inbox.link_gone();
    repaint(link);
}

} // namespace

std::optional<std::string> clock_command() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (seconds <= 0) return std::nullopt;
    return fmt::format("date -s {}\n", seconds);
}

std::optional<hub::WorkerReply<hub::ConsoleFrame>> console_request(const LinkContext& link, std::string input,
                                                                   std::int64_t since, std::uint16_t cols,
                                                                   std::uint16_t rows) {
    if (!link.hub) return std::unexpected(std::string(hub::kNoClient));
    auto pending = hub::spawn_console_worker(*link.hub, link.machine, std::move(input), since, cols, rows, link.start);
    for (;;) {
        auto polled = pending.poll();
        if (auto* got = std::get_if<hub::WorkerReply<hub::ConsoleFrame>>(&polled)) return std::move(*got);
        if (std::holds_alternative<hub::WorkerEnded>(polled)) return std::nullopt;
        (void)pending.wait_for(std::chrono::hours(1));
    }
}

void run_link(LinkContext link) {
    base::log::info(kRemoteLinkLog, "machine {} :: streaming the console (ADR-029)", link.machine);
    LinkRetry retry{.delay = link.timing.first_retry};
    std::uint64_t session = 0;
    bool fall_back = false;
    bool tile_there = true;
    while (tile_there) {
        if (!read_active(*link.shared)) {
            tile_there = wait_for_input(link, retry.pending, std::nullopt);
            continue;
        }
        const Outcome outcome = stream_session(link, retry, ++session);
        if (outcome == Outcome::ReopenNow) continue;
        if (outcome == Outcome::End) break;
        if (outcome == Outcome::FallBack) {
            fall_back = true;
            break;
        }
        retry.delay = outcome == Outcome::RetrySoon ? link.timing.first_retry
                                                    : std::min(retry.delay * 2, link.timing.longest_retry);
        tile_there = wait_for_input(link, retry.pending, SteadyClock::now() + retry.delay);
    }
    if (fall_back)
        run_polling(link, std::move(retry.pending), retry.set_clock);
    else
        base::log::info(kRemoteLinkLog, "machine {} :: console detached", link.machine);
    end_link(link);
}

void run_polling(const LinkContext& link, std::string pending, bool set_clock) {
    base::log::info(kMachineLog, "machine {} :: polling the console (ADR-027)", link.machine);
    LinkShared& shared = *link.shared;
    bool go_now = true;
    for (;;) {
        if (!go_now && pending.empty()) {
            std::optional<std::chrono::milliseconds> pause;
            {
                std::lock_guard lock(shared.mutex);
                const LinkStatus& status = shared.status;
                if (status.active)
                    pause = status.failures != 0                                        ? link.timing.poll_failed
                            : status.state == pty::LinkState::Busy || status.had_output ? link.timing.poll_flowing
                                                                                        : link.timing.poll_idle;
            }
            std::optional<SteadyClock::time_point> deadline;
            if (pause) deadline = SteadyClock::now() + *pause;
            if (!wait_for_input(link, pending, deadline)) break;
        }
        shared.inbox.take_queued_input(pending);
        const Size at = read_size(shared);
        auto reply =
            console_request(link, std::exchange(pending, {}), static_cast<std::int64_t>(at.cursor), at.cols, at.rows);
        go_now = false;
        if (!reply || !*reply) {
            const FailedExchange failed =
                log_line(shared, link.machine, reply ? reply->error() : std::string(kDroppedRequest));
            if (failed.give_up) {
                status_line(link.machine, shared, link.repaint);
                break;
            }
            continue;
        }
        const hub::ConsoleFrame& frame = **reply;
        ApplyOutcome applied;
        {
            std::lock_guard lock(shared.mutex);
            applied = shared.status.apply(frame);
            if (!frame.output.empty() && !shared.send_output_locked(frame.output)) break;
        }
        if (applied.rewound)
            base::log::info(kMachineLog, "machine {} :: ring rewound to {} — the machine restarted", link.machine,
                            frame.cursor);
        if (!frame.output.empty()) repaint(link);
        if (applied.changed) {
            base::log::info(kMachineLog, "machine {} :: console is {}{}", link.machine,
                            pty::link_state_name(frame.state), frame.message ? " — " + *frame.message : std::string());
            repaint(link);
        }
        if (set_clock && frame.state == pty::LinkState::Ok) {
            set_clock = false;
            if (auto command = clock_command()) {
                pending += *command;
                base::log::debug(kMachineLog, "machine {} :: setting the machine clock on attach", link.machine);
                go_now = true;
            }
        }
        if (applied.give_up) {
            status_line(link.machine, shared, link.repaint);
            break;
        }
    }
    base::log::info(kMachineLog, "machine {} :: poll worker detached", link.machine);
}

} // namespace tallowin::machines
