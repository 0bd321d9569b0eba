/*
 * Runs one loop that shares this computer's sessions with the bridge and builds the view of the
 * other computers. Each turn checks the sign-in, reconnects if needed, sends a report when one is
 * due and publishes the view if it changed, then sleeps until a message or the next deadline. The
 * watch thread never touches the worker's state: it queues events, and the loop folds them into
 * the map. Connection state is rebuilt together in connect, and a generation number separates
 * events of an earlier watch from those of the present one.
 */
#include "agents/fleet/worker.hpp"

#include "agents/fleet/fleet_map.hpp"
#include "agents/fleet/watch_task.hpp"
#include "agents/fleet/wire.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "hub/bridge/client.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

namespace tallowin::fleet {

namespace {

constexpr const char* kFleetLog = "tallowin::agents::fleet";
using Mono = std::chrono::steady_clock;

// Its methods run on the thread that calls run, so the fields need no lock; the two channels are
// the meeting points with other threads.
class Worker {
public:
    // The event channel has no practical bound because this thread both drains it and joins the
    // watch thread. If a send had to wait for room during that join, neither side could go on.
    Worker(FleetWorkerConfig config, FleetInbox inbox)
        : config_(std::move(config)), inbox_(std::move(inbox)),
          events_(base::make_channel<WatchEvent>(std::numeric_limits<std::size_t>::max())) {
        share_ = config_.share;
        show_ = config_.show;
        brief_ = config_.brief;
        map_.own_id = config_.identity.instance_id;
        view_.name = config_.identity.name;
        // Tests can supply their own clock; thread_main leaves this empty and gets the system
        // clock.
        if (!config_.utc_ms)
            config_.utc_ms = [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            };
    }

    void run() {
        bool reconnect = true;
        for (;;) {
            round(reconnect);
            reconnect = false;
            // Rounding up matters: 0.4 ms left would round down to a wait of 0, and the loop would
            // spin until the report fell due. A deadline already past is raised to zero.
            auto message = next_message(
                inbox_, std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline() - Mono::now(), Mono::duration{})));
            // Done on every wake-up, whatever caused it, so one nudge is enough for several queued
            // events. A Wake message needs no branch below, because ending the wait was its whole
            // job.
            drain_watch();
            if (!message) {
                if (inbox_->closed()) return stop();
                continue;
            }
            if (auto* sessions = std::get_if<FleetMessage::Sessions>(&message->body)) {
                take_sessions(std::move(sessions->sessions));
            } else if (auto* settings = std::get_if<FleetMessage::Settings>(&message->body)) {
                // Repeated settings that change nothing keep the connection; any real change goes
                // through a full reconnect in the next round.
                if (settings->share != share_ || settings->show != show_ || settings->brief != brief_) {
                    share_ = settings->share;
                    show_ = settings->show;
                    brief_ = settings->brief;
                    reconnect = true;
                }
            } else if (auto* quit = std::get_if<FleetMessage::Quit>(&message->body)) {
                // The goodbye needs the client, so it comes before stop. The reply goes last, so
                // whoever waits for it knows the goodbye attempt has ended.
                if (reported_ && client_) goodbye();
                stop();
                if (quit->reply) (void)quit->reply->try_send(QuitReply{});
                return;
            }
        }
    }

private:
    // The sign-in is asked for again on each turn while sharing or showing is on, so signing in,
    // out or as someone else is noticed as a difference from signed_. With both off the session is
    // empty, which also drops an existing connection.
    void round(bool reconnect) {
        std::optional<BridgeSession> session;
        if ((share_ || show_) && config_.sign_in) session = config_.sign_in();
        if (reconnect || session != signed_) connect(std::move(session));
        maybe_report();
        auto next = build_view(map_, {.name = config_.identity.name, .show = show_, .share = share_status_,
                                      .watch = watch_status_, .now_ms = config_.utc_ms()});
        // Notices are worked out from the old and the new view, so view_ may be replaced only
        // afterwards. Wake-ups that change nothing publish nothing.
        if (next != view_) {
            auto events = view_events(view_, next);
            if (config_.publish) config_.publish(next, std::move(events));
            view_ = std::move(next);
        }
    }

    // Replaces everything tied to the old connection. The session list and seq_ survive, so the
    // first report on the new connection can go out at once and its number still rises.
    void connect(std::optional<BridgeSession> session) {
        // Must use the old client before it is dropped. Switching brief mode alone sends no
        // goodbye, because this computer goes on sharing under the same sign-in.
        if (reported_ && client_ && (!share_ || session != signed_)) goodbye();
        watch_.reset();
        client_.reset();
        // Events the old watch left in the channel carry the former number, so take_watch_event
        // ignores them.
        ++generation_;
        map_.entries.clear();
        signed_ = std::move(session);
        watch_status_ = !show_ ? WatchStatus{WatchOff{}}
                        : signed_ ? WatchStatus{WatchConnecting{}}
                                  : WatchStatus{WatchSignedOut{}};
        std::optional<std::string> failure;
        if (signed_) {
            auto opened = hub::bridge::connect(signed_->address, signed_->token);
            if (!opened) {
                base::log::warn(kFleetLog, "fleet :: {}", opened.error());
                failure = opened.error();
                if (show_) watch_status_ = WatchFailed{opened.error()};
            } else {
                client_ = std::move(*opened);
                if (show_) start_watch();
            }
        }
        share_status_ = !share_     ? ShareStatus{ShareOff{}}
                        : !signed_  ? ShareStatus{ShareSignedOut{}}
                        : client_   ? ShareStatus{Sharing{brief_}}
                                    : ShareStatus{ShareFailed{failure.value_or("")}};
        // With no last report and no retry time, report_due answers "now" as soon as there is a
        // client and a session list.
        failures_ = 0;
        dirty_ = true;
        retry_at_.reset();
        last_report_.reset();
        reported_ = false;
        last_sent_.reset();
    }

    void start_watch() {
        // Starting a thread can throw. Only the watch is given up then; the client stays, so
        // reporting goes on.
        try {
            watch_ = std::make_unique<WatchTask>(WatchTask::Links{.client = *client_,
                                                                  .instance_id = config_.identity.instance_id,
                                                                  .events = events_,
                                                                  .wake = inbox_,
                                                                  .generation = generation_,
                                                                  .timings = config_.timings});
        } catch (const std::system_error& e) {
            base::log::warn(kFleetLog, "fleet :: could not start the watch of the other computers: {}", e.what());
            watch_status_ = WatchFailed{"could not start the watch of the other computers"};
        }
    }

    // Gives no time while sharing is off, no client is open or no session list has arrived. A
    // pending retry outranks the periods. Otherwise, with a short period of 5 s and a report
    // period of 60 s, a report sent at 100 s is followed at 105 s if something changed and at 160
    // s if not.
    std::optional<Mono::time_point> report_due(Mono::time_point now) const {
        if (!share_ || !client_ || !local_) return std::nullopt;
        if (retry_at_ && *retry_at_ > now) return *retry_at_;
        if (!last_report_) return now;
        return std::max(now, *last_report_ + (dirty_ ? config_.timings.short_period : config_.timings.report_period));
    }

    void maybe_report() {
        const auto now = Mono::now();
        const auto due = report_due(now);
        if (!due || *due > now) return;
        // Raised before the attempt and not taken back on failure, so no two reports from this
        // worker share a number.
        ++seq_;
        auto report = build_report(config_.identity, *local_,
                                   {.seq = seq_, .brief = brief_, .leaving = false, .now_ms = config_.utc_ms(),
                                    .heartbeat_s = static_cast<std::uint32_t>(
                                        std::chrono::duration_cast<std::chrono::seconds>(config_.timings.report_period)
                                            .count())});
        auto sent = hub::bridge::report(*client_, report);
        if (sent) {
            last_report_ = Mono::now();
            // Keeps the sessions in wire form, exactly as sent, for take_sessions to compare with.
            last_sent_ = std::move(report.sessions);
            reported_ = true;
            retry_at_.reset();
            dirty_ = false;
            failures_ = 0;
            share_status_ = Sharing{brief_};
            return;
        }
        base::log::debug(kFleetLog, "fleet :: report failed: {} {}", sent.error().code, sent.error().message);
        auto text = bridge_error_text(sent.error().code, sent.error().message);
        // A hard error waits the fixed long pause, though it still counts as a failure for the
        // back-off of later soft ones.
        ++failures_;
        const auto delay = text.hard ? config_.timings.hard_pause : backoff_pause(config_.timings.retry_unit, failures_);
        retry_at_ = Mono::now() + delay;
        // The change has not reached the bridge, so once the retry pause is over the short period
        // applies, not the long one.
        dirty_ = true;
        share_status_ = ShareFailed{std::move(text.sentence)};
    }

    // Takes the earlier of the map's own next wake-up and the next report. maybe_report has
    // already run in this turn, so a report that was due then has set a new time.
    Mono::time_point deadline() const {
        const auto now = Mono::now();
        auto at = now + std::chrono::milliseconds(idle_wait_ms(map_, config_.utc_ms(), config_.timings.idle_wake.count()));
        if (auto due = report_due(now)) at = std::min(at, *due);
        return at;
    }

    // Compares what would be sent, not the sessions themselves: in brief mode a new title alone
    // doesn't hasten a report. The comparison goes by position, so a changed order counts as a
    // difference. The flag is only raised here; a successful report lowers it.
    void take_sessions(std::vector<claude::ClaudeSession> sessions) {
        bool differs = !last_sent_ || last_sent_->size() != sessions.size();
        for (std::size_t i = 0; !differs && i < sessions.size(); ++i)
            differs = session_to_wire(sessions[i], brief_) != (*last_sent_)[i];
        if (differs) dirty_ = true;
        local_ = std::move(sessions);
    }

    void drain_watch() {
        while (auto event = events_->try_recv())
            take_watch_event(map_, watch_status_, generation_, std::move(*event), config_.utc_ms());
    }

    // Callers check that client_ is set. The outcome is only logged, since no retry follows.
    void goodbye() {
        ++seq_;
        auto report = build_report(config_.identity, {},
                                   {.seq = seq_, .brief = brief_, .leaving = true, .now_ms = config_.utc_ms(),
                                    .heartbeat_s = 60});
        // The shorter deadline is set on a copy, so the worker's own client keeps its normal one.
        auto client = *client_;
        client.report_deadline = config_.timings.goodbye_wait;
        auto sent = hub::bridge::report(client, report);
        if (sent) base::log::info(kFleetLog, "fleet :: told the other computers this one is going");
        else if (sent.error().code == hub::bridge::status_deadline_exceeded)
            base::log::debug(kFleetLog, "fleet :: goodbye timed out");
        else
            base::log::debug(kFleetLog, "fleet :: goodbye refused: {} {}", sent.error().code, sent.error().message);
    }

    void stop() {
        // Blocks until the watch thread has ended.
        watch_.reset();
        client_.reset();
    }

    FleetWorkerConfig config_;
    FleetInbox inbox_;
    WatchEvents events_;
    bool share_ = false;
    bool show_ = false;
    bool brief_ = false;
    FleetMap map_;
    std::optional<BridgeSession> signed_;
    std::optional<hub::bridge::BridgeClient> client_;
    std::unique_ptr<WatchTask> watch_;
    std::uint64_t generation_ = 0;
    std::uint64_t seq_ = 0;
    // Empty until the first Sessions message, which holds reports back. A list with no sessions in
    // it is a real answer and is reported.
    std::optional<std::vector<claude::ClaudeSession>> local_;
    std::optional<std::vector<hub::bridge::AgentSession>> last_sent_;
    bool dirty_ = true;
    // True once a report succeeded on this connection; without one there is nothing to say goodbye
    // to.
    bool reported_ = false;
    std::uint32_t failures_ = 0;
    std::optional<Mono::time_point> last_report_;
    std::optional<Mono::time_point> retry_at_;
    ShareStatus share_status_ = ShareOff{};
    WatchStatus watch_status_ = WatchOff{};
    FleetView view_;
};

} // namespace

// A failure replaces only the status, so the entries already known stay in the map. A snapshot is
// complete and replaces them all, while a single report is merged in.
void take_watch_event(FleetMap& map, WatchStatus& status, std::uint64_t generation, WatchEvent event,
                      std::int64_t now_ms) {
    if (event.generation != generation) return;
    if (auto* sentence = std::get_if<std::string>(&event.body)) {
        status = WatchFailed{std::move(*sentence)};
        return;
    }
    auto& frame = std::get<hub::bridge::WatchFrame>(event.body).frame;
    if (auto* snapshot = std::get_if<hub::bridge::Snapshot>(&frame)) {
        // The offset is server time minus local time: a server at 10500 ms and a local clock at
        // 10000 ms give +500. A server time of 0 leaves the former offset in place.
        if (snapshot->server_time_ms > 0) map.clock_offset_ms = snapshot->server_time_ms - now_ms;
        map.entries.clear();
        for (auto& report : snapshot->reports)
            map.apply_report(std::move(report));
    } else if (auto* report = std::get_if<hub::bridge::AgentReport>(&frame)) {
        map.apply_report(std::move(*report));
    } else if (auto* keepalive = std::get_if<hub::bridge::Keepalive>(&frame)) {
        if (keepalive->server_time_ms > 0) map.clock_offset_ms = keepalive->server_time_ms - now_ms;
    }
    // Reached by every kind of frame, so a keepalive alone also ends an earlier failed status.
    status = WatchLive{};
}

// The flag beside the sentence marks a hard error, for which both the watch and the reports use
// the fixed pause instead of the back-off.
BridgeErrorText bridge_error_text(int code, std::string_view message) {
    switch (code) {
    case 3: return {"the agent bridge refused a report: " + std::string(message), true};
    case 7:
    case 16: return {"the hub refused this computer's sign-in — sign in again in settings → account", true};
    case 8: return {"the agent bridge is busy; trying again shortly", false};
    case 12: return {"this hub has no agent bridge yet", true};
    default: break;
    }
    // A blank message would leave empty brackets, so it reads "can't reach the agent bridge
    // (unreachable)".
    std::string text(base::trim(message));
    if (text.empty()) text = "unreachable";
    std::string sentence = "can't reach the agent bridge (";
    sentence += text;
    sentence += ")";
    return {std::move(sentence), false};
}

std::optional<FleetMessage> next_message(const FleetInbox& inbox, std::chrono::milliseconds wait) {
    return inbox->recv_for(wait);
}

// Doubles from one unit and stops at sixty: with a unit of 1 s, failures 1, 2 and 3 give 1, 2 and
// 4 s, the sixth 32 s, and the seventh would be 64 s but is cut to 60 s. Limiting the steps to 6
// also keeps the shift in range however high the count climbs; 0 failures counts as 1.
std::chrono::milliseconds backoff_pause(std::chrono::milliseconds unit, std::uint32_t failures) {
    const auto steps = std::min<std::uint32_t>(failures > 0 ? failures - 1 : 0, 6);
    return std::min(unit * (1 << steps), unit * 60);
}

void run_worker(FleetWorkerConfig config, const FleetInbox& inbox) {
    // The worker is a temporary, so it is destroyed, with its watch thread joined, before the
    // inbox closes.
    Worker(std::move(config), inbox).run();
    // Later goodbyes find nobody to wait for.
    inbox->close();
}

void thread_main(FleetStart start, const FleetInbox& inbox) {
    FleetIdentity identity;
    // A supplied identity is used whole; otherwise the id comes from the data folder and the start
    // time is taken now.
    if (start.identity) {
        identity = std::move(*start.identity);
    } else {
        identity.instance_id = instance_id(start.data_dir);
        identity.name = computer_name();
        identity.started_at_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    }
    base::log::info("tallowin::agents::service", "fleet :: this computer is {} ({})", identity.name,
                    identity.instance_id);
    FleetWorkerConfig config{
        .identity = std::move(identity),
        .sign_in = std::move(start.sign_in),
        .publish = [links = std::move(start.links)](FleetView view, std::vector<agents::AgentNotice> events) {
            publish(links, std::move(view), std::move(events));
        },
        .share = start.share,
        .show = start.show,
        .brief = start.brief,
        .timings = {},
        .utc_ms = {},
    };
    run_worker(std::move(config), inbox);
}

} // namespace tallowin::fleet
