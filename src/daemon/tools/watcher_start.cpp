/*
 * Prepares folder watching: a closure that asks the gate model to summarize a burst, and a shared
 * state whose notifier is already registered on the folders it could reach. Both results can be
 * empty, the closure without a gate client and the state when nothing can be watched, so a caller
 * tests them before use.
 */
#include "daemon/tools/watcher_start.hpp"
#include "daemon/log_targets.hpp"

#include "base/log.hpp"
#include "daemon/daemon.hpp"
#include "daemon/turn/gate_parse.hpp"

#include <algorithm>

namespace tallowin::daemon {

namespace {

constexpr std::int32_t kSummaryTokens = 256;
constexpr std::uint64_t kMinDebounceMs = 50;

} // namespace

BurstSummarizer gate_summarizer(std::shared_ptr<const Gate> gate) {
    if (!gate || !gate->client) return {};
    // Capturing the shared pointer keeps the gate and its client alive for as long as the
    // summarizer exists.
    return [gate](const std::string& system, const std::string& user) -> std::optional<std::string> {
        ai::LlmRequest request;
        request.model = gate->model;
        request.messages = {{system, false, ai::LlmRequestMessage::Role::System},
                            {user, false, ai::LlmRequestMessage::Role::User}};
        request.timeout = gate->timeout;
        request.max_tokens = kSummaryTokens;
        auto answer = gate->client->chat(request);
        if (!answer) return std::nullopt;
        // The answer's text is tried first; its thinking is parsed only when the text yields no
        // summary.
        if (auto summary = parse_summary_reply(answer->text)) return summary;
        return parse_summary_reply(answer->thinking);
    };
}

std::shared_ptr<WatcherState> start_watching(const DaemonConfig& config) {
    if (config.watch_paths.empty() && !config.watch_tiles) return nullptr;
    // A configured 10 ms becomes 50 ms; 200 ms stays as it is.
    const auto debounce = std::chrono::milliseconds(std::max(config.watch_debounce_ms, kMinDebounceMs));
    auto watch = platform::FileWatch::create(debounce);
    if (!watch) {
        base::log::warn(kWatcherLog, "daemon watcher :: failed to create debouncer: {}", watch.error().message);
        return nullptr;
    }
    auto state = std::make_shared<WatcherState>();
    state->watch = std::make_shared<platform::FileWatch>(std::move(*watch));
    // The filter owns a copy of the ignore list, since it outlives the borrowed config.
    state->skip = [ignore = config.watch_ignore](std::string_view name) {
        return std::ranges::find(ignore, name) != ignore.end();
    };
    std::vector<std::filesystem::path> watched;
    for (const auto& path : config.watch_paths) {
        if (auto ok = state->watch->watch(path, state->skip); ok) {
            base::log::info(kWatcherLog, "daemon watcher :: watching {}", path.string());
            watched.push_back(path);
        } else {
            base::log::warn(kWatcherLog, "daemon watcher :: skipping {} ({})", path.string(), ok.error().message);
        }
    }
    // With tile watching on, a state without folders is still returned.
    if (watched.empty() && !config.watch_tiles) {
        base::log::warn(kWatcherLog, "daemon watcher :: no paths reachable, disabling.");
        return nullptr;
    }
    state->configured = std::move(watched);
    return state;
}

} // namespace tallowin::daemon
