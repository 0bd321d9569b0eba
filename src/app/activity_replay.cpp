// The replay file's lines turned into activity entries, and the thread that follows the file.

#include "app/activity_replay.hpp"

#include "agents/activity/entry.hpp"
#include "agents/agents_watch.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tallowin::app {
namespace {

std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\t') fields.emplace_back();
        else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
            fields.back() += '\n';
            ++i;
        } else {
            fields.back() += line[i];
        }
    }
    return fields;
}

activity::Time now() { return std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now()); }

} // namespace

std::vector<activity::ActivityEvent> replay_events(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string> f = fields_of(line);
    if (f.size() < 2 || f[1].empty()) return {};
    std::vector<activity::ActivityEvent> out;
    if (f[0] == "=") {
        if (f.size() < 3) return {};
        out.emplace_back(activity::ActivityEvent::Result{.key = "replay/" + f[1],
                                                         .result = {.text = f[2], .took = {}, .ended_at = now(),
                                                                    .failed = false}});
        return out;
    }
    activity::ActivityEvent::New e;
    e.text = f[1];
    e.source.value = activity::TorvaneSource{.label = f[0], .machine = {}, .agent_id = {}, .run_id = {}};
    if (f.size() > 2 && !f[2].empty()) e.steps.push_back({"input", activity::Plain{f[2]}});
    e.at = now();
    e.kind = activity::ActivityKind::Tool;
    e.dedup_key = "replay/" + f[1];
    e.result_key = "replay/" + f[1];
    if (f.size() > 3) e.result = activity::ActivityResult{.text = f[3], .took = {}, .ended_at = e.at, .failed = false};
    out.emplace_back(std::move(e));
    return out;
}

std::optional<std::jthread> start_activity_replay(std::shared_ptr<agents::AgentsWatch> watch,
                                                  std::shared_ptr<std::atomic<std::uint64_t>> newest_seq,
                                                  std::function<void()> repaint) {
    const char* value = std::getenv("TALLOWIN_ACTIVITY_REPLAY");
    if (!value || !*value) return std::nullopt;
    const std::filesystem::path path = value;
    base::log::info("tallowin::app::activity", "activity :: replaying the lines added to {}", path.string());
    return base::spawn_named("activity-replay", [=](std::stop_token stop) {
        std::size_t taken = 0;
        // Looks again every 100 ms; a quit wakes the wait at once.
        std::mutex pause;
        std::condition_variable_any woken;
        while (!stop.stop_requested()) {
            if (auto text = base::read_file(path, 16u << 20); text && text->size() > taken) {
                std::vector<activity::ActivityEvent> batch;
                for (std::size_t end; (end = text->find('\n', taken)) != std::string::npos; taken = end + 1)
                    for (auto& e : replay_events(std::string_view(*text).substr(taken, end - taken)))
                        batch.push_back(std::move(e));
                if (!batch.empty()) {
                    bool changed = false;
                    {
                        std::lock_guard lock(watch->mutex);
                        changed = watch->activity.push(std::move(batch), now(), *newest_seq);
                    }
                    if (changed && repaint) repaint();
                }
            }
            std::unique_lock held(pause);
            (void)woken.wait_for(held, stop, std::chrono::milliseconds(100), [] { return false; });
        }
    });
}

} // namespace tallowin::app
