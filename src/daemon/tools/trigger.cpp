#include "daemon/tools/trigger.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace tallowin::daemon {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t kLargeOutputBytes = 16'384;
constexpr auto kOutputBurstGap = seconds(2);
constexpr std::size_t kLargeInputBytes = 800;
constexpr auto kErrorWindow = seconds(30);
constexpr std::size_t kBurstCount = 3;
constexpr auto kIdleAfter = seconds(90);
constexpr auto kOperatorAway = seconds(600);
constexpr auto kTurnQuiet = seconds(60);
constexpr std::uint32_t kSalienceFloor = 50;
constexpr std::size_t kMentionNoteChars = 160;

constexpr std::array<std::string_view, 8> kErrorWords{"error",     "failed",    "panic", "traceback",
                                                      "exception", "fatal",     "denied", "refused"};

bool mentions_daemon(std::string_view line) {
    const std::string lowered = platform::text::ascii_lower(line);
    for (std::size_t at = lowered.find("@daemon"); at != std::string::npos; at = lowered.find("@daemon", at + 7)) {
        const std::size_t after = at + 7;
        if (after == lowered.size()) return true;
        const char c = lowered[after];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return true;
    }
    return false;
}

// The elapsed time since an instant; zero for one not in the past.
auto since(Instant now, Instant then) { return now > then ? now - then : Instant::duration::zero(); }

Trigger make(TriggerKind kind, std::string note, Instant at, std::uint32_t salience) {
    return {kind, std::move(note), at, salience};
}


class TileEvents final : public tab::EventTarget {
  public:
    explicit TileEvents(std::weak_ptr<ObserverChannel> observer) : observer_(std::move(observer)) {}
    void offer(const tab::TabEvent& event) override {
        if (auto observer = observer_.lock()) (void)observer->try_send(ObserverMsg{ObserverMsg::Tile{event}});
    }

  private:
    std::weak_ptr<ObserverChannel> observer_;
};

} // namespace

tab::EventSink tile_event_sink(const std::shared_ptr<ObserverChannel>& observer) {
    return std::make_shared<TileEvents>(observer);
}

std::string_view trigger_kind_name(TriggerKind kind) {
    static constexpr std::array<std::string_view, 9> kNames{
        "heartbeat",         "large_input",  "large_output",   "error_burst",   "idle_after_failure",
        "claude_drift",      "user_addressed", "file_change", "scheduled_note"};
    return kNames[static_cast<std::size_t>(kind)];
}

std::vector<Trigger> TriggerRules::on_output(std::string_view preview, std::uint64_t size, Instant now) {
    std::vector<Trigger> out;
    if (last_output_ && since(now, *last_output_) > kOutputBurstGap) burst_told_ = false;
    last_output_ = now;
    if (size >= kLargeOutputBytes && !burst_told_) {
        burst_told_ = true;
        out.push_back(make(TriggerKind::LargeOutput, fmt::format("output chunk {} bytes", size), now,
                           50 + static_cast<std::uint32_t>(std::min<std::uint64_t>(size >> 15, 40))));
    }
    const std::string lowered = platform::text::ascii_lower(preview);
    const bool error_shaped = std::ranges::any_of(kErrorWords, [&](std::string_view w) {
        return lowered.find(w) != std::string::npos;
    });
    if (error_shaped) {
        error_window_.push_back(now);
        last_error_ = now;
        while (!error_window_.empty() && since(now, error_window_.front()) > kErrorWindow) error_window_.pop_front();
        if (error_window_.size() >= kBurstCount) {
            const auto count = static_cast<std::uint32_t>(error_window_.size());
            out.push_back(make(TriggerKind::ErrorBurst, fmt::format("{} error-shaped previews in 30s", count), now,
                               70 + std::min<std::uint32_t>(4 * count, 20)));
            error_window_.clear();
        }
    }
    return out;
}

std::vector<Trigger> TriggerRules::on_input_line(std::string_view line, Instant now) {
    std::vector<Trigger> out;
    last_input_ = now;
    if (line.size() > kLargeInputBytes)
        out.push_back(make(TriggerKind::LargeInput, fmt::format("paste/typed {} bytes", line.size()), now,
                           55 + static_cast<std::uint32_t>(std::min<std::size_t>(line.size() >> 10, 35))));
    if (mentions_daemon(line)) {
        std::string_view first = line.substr(0, line.find('\n'));
        if (first.ends_with('\r')) first.remove_suffix(1);
        out.push_back(make(TriggerKind::UserAddressed,
                           "@daemon mention in command: " + std::string(base::first_chars(first, kMentionNoteChars)),
                           now, 95));
    }
    return out;
}

std::optional<Trigger> TriggerRules::on_tick(Instant now) {
    if (!last_error_ || !last_input_ || !(*last_input_ < *last_error_)) return std::nullopt;
    if (since(now, *last_input_) <= kIdleAfter || since(now, *last_error_) <= kIdleAfter) return std::nullopt;
    last_error_.reset();
    return make(TriggerKind::IdleAfterFailure, "stuck after a failure", now, 60);
}

Trigger TriggerRules::file_change(const std::vector<std::string>& paths, std::string_view text, Instant now) {
    std::string note = paths.size() == 1 ? fmt::format("file changed: {}", text)
                                         : fmt::format("{} files changed: {}", paths.size(), text);
    return make(TriggerKind::FileChange, std::move(note), now, 60);
}

std::optional<Trigger> TriggerRules::heartbeat(Instant now, std::optional<Instant> last_turn_at) const {
    if (!last_input_ || since(now, *last_input_) >= kOperatorAway) return std::nullopt;
    if (last_turn_at && since(now, *last_turn_at) < kTurnQuiet) return std::nullopt;
    return make(TriggerKind::Heartbeat, "heartbeat — checking in", now, 50);
}

bool deliverable(const Trigger& trigger, bool ambient_enabled) {
    return trigger.salience >= kSalienceFloor && (ambient_enabled || trigger.kind == TriggerKind::UserAddressed);
}

milliseconds heartbeat_delay(milliseconds interval, double u) {
    const double m = static_cast<double>(std::max<milliseconds::rep>(interval.count(), 1));
    const auto to_ms = [](double v) {
        if (!(v > 0)) return milliseconds(0);
        if (v >= static_cast<double>(std::numeric_limits<milliseconds::rep>::max()))
            return milliseconds(std::numeric_limits<milliseconds::rep>::max());
        return milliseconds(static_cast<milliseconds::rep>(v));
    };
    const milliseconds sample = to_ms(-m * std::log(1.0 - u));
    const milliseconds lower = std::max(to_ms(0.25 * m), milliseconds(seconds(60)));
    const milliseconds upper = std::max(to_ms(2.5 * m), lower);
    return std::clamp(sample, lower, upper);
}

void run_trigger_scanner(ScannerConfig config) {
    if (!config.uniform) {
        config.uniform = [engine = std::mt19937_64(std::random_device{}())]() mutable {
            return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
        };
    }
    TriggerRules rules;
    // Read at each use: the settings may turn it on or off meanwhile.
    const auto ambient = [&] { return config.ambient && config.ambient->load(); };
    const auto deliver = [&](Trigger trigger) {
        if (deliverable(trigger, ambient())) (void)config.turns->try_send(TurnMsg{std::move(trigger)});
    };
    const auto start = config.clock();
    std::optional<Instant> next_heartbeat;
    if (config.heartbeat) next_heartbeat = start + heartbeat_delay(*config.heartbeat, config.uniform());
    Instant next_tick = start + config.tick;

    while (true) {
        const Instant now = config.clock();
        Instant wake = next_tick;
        if (next_heartbeat) wake = std::min(wake, *next_heartbeat);
        auto message = config.observer->recv_for(wake > now ? wake - now : Instant::duration::zero());
        const Instant at = config.clock();
        if (message) {
            bool stop = false;
            std::visit(
                [&](auto& m) {
                    using T = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<T, ObserverMsg::Tile>) {
                        if (const auto* out = std::get_if<tab::TabEvent::Output>(&m.event.event)) {
                            for (auto& t : rules.on_output(out->summary, out->bytes, at)) deliver(std::move(t));
                        } else if (const auto* line = std::get_if<tab::TabEvent::Command>(&m.event.event)) {
                            for (auto& t : rules.on_input_line(line->line, at)) deliver(std::move(t));
                        }
                    } else if constexpr (std::is_same_v<T, ObserverMsg::OperatorLine>) {
                        (void)config.turns->try_send(TurnMsg{TurnMsg::OperatorLine{std::move(m.text)}});
                    } else if constexpr (std::is_same_v<T, ToolResultMsg>) {
                        (void)config.turns->try_send(TurnMsg{std::move(m)});
                    } else if constexpr (std::is_same_v<T, ObserverMsg::ReflectNow>) {
                        (void)config.turns->try_send(TurnMsg{TurnMsg::ReflectNow{}});
                    } else if constexpr (std::is_same_v<T, ObserverMsg::FileChange>) {
                        if (ambient()) deliver(TriggerRules::file_change(m.paths, m.text, at));
                    } else {
                        stop = true;
                    }
                },
                message->msg);
            if (stop) return;
        } else if (config.observer->closed() && config.observer->size() == 0) {
            return;
        }
        if (next_heartbeat && at >= *next_heartbeat) {
            std::optional<Instant> last_turn;
            if (config.last_turn) {
                std::lock_guard lock(config.last_turn->mutex);
                last_turn = config.last_turn->at;
            }
            if (auto beat = rules.heartbeat(at, last_turn)) deliver(std::move(*beat));
            next_heartbeat = at + heartbeat_delay(*config.heartbeat, config.uniform());
        }
        if (at >= next_tick) {
            if (ambient())
                if (auto idle = rules.on_tick(at)) deliver(std::move(*idle));
            while (next_tick <= at) next_tick += config.tick;
        }
    }
}

} // namespace tallowin::daemon
