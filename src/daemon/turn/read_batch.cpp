#include "daemon/turn/read_batch.hpp"
#include "daemon/confinement.hpp"
#include "daemon/log_targets.hpp"

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/context.hpp"
#include "daemon/text.hpp"
#include "daemon/tile/rows.hpp"
#include "daemon/turn/titles.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <numeric>

namespace tallowin::daemon {
namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// How long one wait for an outcome lasts before the clock is asked again.
constexpr std::chrono::milliseconds kWaitSlice{50};

// The count of plug-in reads in flight across every batch of the process.
class ReadGate {
  public:
    void enter() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return in_flight_ < kReadsInFlight; });
        ++in_flight_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            if (in_flight_ > 0) --in_flight_;
        }
        room_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t in_flight_ = 0;
};

ReadGate& plugin_read_gate() {
    static ReadGate gate;
    return gate;
}

struct Job {
    std::size_t index = 0;
    PluginRead read;
};
struct Answer {
    std::size_t index = 0;
    std::string text;
    bool ok = false;
};

// The outcome channel closes when the last worker ends, or when the batch stops listening.
struct Outcomes {
    explicit Outcomes(std::size_t capacity) : channel(capacity) {}
    base::Channel<Answer> channel;
    std::mutex mutex;
    std::size_t workers = 0;

    void worker_ended() {
        std::lock_guard lock(mutex);
        if (workers > 0 && --workers == 0) channel.close();
    }
};

struct Slots {
    std::vector<std::string> titles;
    std::vector<std::optional<ReadOutcome>> outcomes;

    [[nodiscard]] bool all_filled() const {
        return std::ranges::all_of(outcomes, [](const auto& o) { return o.has_value(); });
    }

    // The first outcome of a read wins.
    void record(std::size_t index, std::string text, bool ok) {
        if (outcomes[index]) return;
        base::log::info(kDaemonLog, "daemon plugin read :: {} :: {} :: {}", ok ? "ok" : "fail", titles[index],
                        first_line_cut(text, 300));
        outcomes[index] = ReadOutcome{titles[index], std::move(text), ok};
    }
};

void worker(const std::shared_ptr<base::Channel<Job>>& jobs, const std::shared_ptr<Outcomes>& outcomes,
            const std::shared_ptr<const ReadContext>& context) {
    while (auto job = jobs->try_recv()) {
        auto answer = run_plugin_read(*context, job->read);
        if (outcomes->channel.try_send(Answer{job->index, std::move(answer.text), answer.ok}) ==
            base::SendResult::Closed)
            break;
    }
    outcomes->worker_ended();
}

std::string not_run_text() {
    return fmt::format("not run — one turn fires at most {} reads; fire it again next turn if you still need it",
                       kReadsPerTurn);
}

} // namespace

ToolOutcome run_plugin_read(const ReadContext& context, const PluginRead& read) {
    auto& gate = plugin_read_gate();
    gate.enter();
    ToolOutcome outcome;
    try {
        auto answer =
            plugins::dispatch(context.plugins.get(), read.verb, read.args, context.working_folder, context.confine);
        outcome = {std::move(answer.text), answer.ok};
    } catch (const std::exception& e) {
        outcome = {fmt::format("{}: the read crashed ({})", read.verb, e.what()), false};
    } catch (...) {
        outcome = {fmt::format("{}: the read crashed (no message)", read.verb), false};
    }
    gate.leave();
    return outcome;
}

std::vector<ReadOutcome> read_plugins(std::vector<PluginRead> reads, ReadContext context, const SpawnThread& spawn,
                                      const BatchTiming& timing) {
    Slots slots;
    for (const auto& read : reads) slots.titles.push_back(read.title);
    slots.outcomes.resize(reads.size());
    const auto shared_context = std::make_shared<const ReadContext>(std::move(context));

    auto jobs = std::make_shared<base::Channel<Job>>(std::max<std::size_t>(reads.size(), 1));
    for (std::size_t i = 0; i < reads.size(); ++i) (void)jobs->try_send(Job{i, std::move(reads[i])});
    jobs->close();
    auto outcomes = std::make_shared<Outcomes>(std::max<std::size_t>(slots.outcomes.size(), 1));

    const std::size_t attempts = std::min(slots.outcomes.size(), kWorkersPerBatch);
    {
        // Counted up front so an early finisher cannot close the channel while others start.
        std::lock_guard lock(outcomes->mutex);
        outcomes->workers = attempts;
    }
    std::size_t started = 0;
    for (std::size_t i = 0; i < attempts; ++i) {
        auto spawned = spawn("daemon-plugin", [jobs, outcomes, shared_context] { worker(jobs, outcomes, shared_context); });
        if (spawned) {
            ++started;
        } else {
            base::log::warn(kDaemonLog, "daemon plugin read :: couldn't spawn a worker: {}", spawned.error().message);
            outcomes->worker_ended();
        }
    }

    std::string reason = "stopped without reporting";
    if (started > 0) {
        const auto deadline = timing.now() + timing.deadline;
        while (!slots.all_filled()) {
            const auto now = timing.now();
            if (now >= deadline) {
                base::log::warn(kDaemonLog, "daemon plugin read :: batch deadline ({}s) passed with reads outstanding",
                                timing.deadline.count());
                reason = "is still running past the batch deadline";
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (auto answer = outcomes->channel.recv_for(std::min(left, kWaitSlice))) {
                slots.record(answer->index, std::move(answer->text), answer->ok);
                continue;
            }
            if (outcomes->channel.closed() && outcomes->channel.size() == 0) break;
        }
        // Late answers find the channel closed and their workers end.
        outcomes->channel.close();
    } else {
        while (auto job = jobs->try_recv()) {
            auto answer = run_plugin_read(*shared_context, job->read);
            slots.record(job->index, std::move(answer.text), answer.ok);
        }
    }
    for (std::size_t i = 0; i < slots.outcomes.size(); ++i)
        if (!slots.outcomes[i])
            slots.record(i,
                         fmt::format("no answer after {}s — the read {}; its result will not reach you",
                                     timing.deadline.count(), reason),
                         false);
    std::vector<ReadOutcome> out;
    out.reserve(slots.outcomes.size());
    for (auto& o : slots.outcomes) out.push_back(std::move(*o));
    return out;
}

std::string batch_feedback(const std::vector<ReadOutcome>& outcomes) {
    if (outcomes.empty()) return {};
    std::vector<std::string> headers;
    std::size_t header_total = 2 * (outcomes.size() - 1);
    for (const auto& o : outcomes) {
        headers.push_back(
            fmt::format("### {} ({})\n", plugins::util::one_line(o.title, kNoLimit), o.ok ? "ok" : "failed"));
        header_total += tile::char_count(headers.back());
    }
    std::size_t remaining = header_total > kFeedbackBudget ? 0 : kFeedbackBudget - header_total;
    std::vector<std::size_t> full, cap, allowed(outcomes.size(), 0);
    for (const auto& o : outcomes) {
        full.push_back(tile::char_count(o.text));
        cap.push_back(std::min(full.back(), kReadShare));
    }
    std::vector<std::size_t> order(outcomes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return cap[i]; });
    for (std::size_t k = order.size(), at = 0; at < order.size(); ++at, --k) {
        const std::size_t i = order[at];
        allowed[i] = std::min(remaining / k, cap[i]);
        remaining -= allowed[i];
    }
    std::string feedback;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (i > 0) feedback += "\n\n";
        feedback += headers[i];
        feedback += allowed[i] < full[i] ? clip_text(outcomes[i].text, allowed[i]) : outcomes[i].text;
    }
    if (tile::char_count(feedback) > kFeedbackBudget) feedback = clip_text(feedback, kFeedbackBudget);
    return feedback;
}

std::string batch_label(const std::vector<PluginRead>& reads) {
    if (reads.size() == 1) return reads.front().title;
    std::string verbs;
    for (const auto& read : reads) {
        if (!verbs.empty()) verbs += ", ";
        verbs += read.verb;
    }
    std::string label = fmt::format("{} reads: {}", reads.size(), plugins::util::one_line(verbs, kNoLimit));
    if (tile::char_count(label) > kLabelLimit) label = std::string(base::first_chars(label, kLabelLimit - 1)) + "…";
    return label;
}

void plugin_batch(PluginBatchJob job) {
    auto outcomes = read_plugins(std::move(job.reads), std::move(job.context), job.spawn, job.timing);
    for (auto& read : job.not_run) outcomes.push_back(ReadOutcome{std::move(read.title), not_run_text(), false});
    const std::string feedback = batch_feedback(outcomes);
    const bool all_ok = std::ranges::all_of(outcomes, &ReadOutcome::ok);
    const std::string_view mark = all_ok ? "✦" : "✗";
    std::string body = outcomes.size() == 1
                           ? fmt::format("{} {} — {}", mark, outcomes.front().title, outcomes.front().text)
                           : fmt::format("{} {}\n\n{}", mark, job.label, feedback);
    ChatMessage line = new_line(Speaker::System, std::move(body));
    line.untrusted = true;
    Transcript::record(*job.handles.view, job.handles.chat_log, std::move(line));
    if (job.handles.repaint) job.handles.repaint();
    forward_result(job.handles, job.origin, job.label, feedback, all_ok, true);
}

bool start_plugin_batch(const EffectHandles& handles, std::vector<ToolCall> reads, const TurnOrigin& origin) {
    std::vector<PluginRead> all;
    for (auto& call : reads) {
        auto* plugin = std::get_if<Plugin>(&call.call);
        if (!plugin) continue;
        std::string read_title = title(call);
        all.push_back(PluginRead{std::move(plugin->tool), std::move(read_title), std::move(plugin->args)});
    }
    if (all.empty()) return false;
    PluginBatchJob job;
    job.label = batch_label(all);
    if (all.size() > kReadsPerTurn) {
        job.not_run.assign(std::make_move_iterator(all.begin() + kReadsPerTurn), std::make_move_iterator(all.end()));
        all.resize(kReadsPerTurn);
    }
    job.reads = std::move(all);
    job.context =
        ReadContext{handles.folder(), handles.plugins, plugin_confiner(handles.confinement, handles.folder())};
    job.origin = origin;
    job.handles = handles.workers();
    job.spawn = handles.spawn;
    job.timing = handles.batch_timing;
    {
        std::lock_guard lock(handles.view->mutex);
        handles.view->data.activity = "working";
        handles.view->data.activity_detail = "reading — " + plugins::util::one_line(job.label, 80);
    }
    if (handles.repaint) handles.repaint();
    const std::string label = job.label;
    const auto view = handles.view;
    const auto chat_log = handles.chat_log;
    auto shared_job = std::make_shared<PluginBatchJob>(std::move(job));
    auto started = handles.spawn("daemon-plugin-batch", [shared_job] { plugin_batch(std::move(*shared_job)); });
    if (started) return true;
    base::log::warn(kDaemonLog, "daemon plugin read :: couldn't spawn the batch thread: {}", started.error().message);
    Transcript::record(*view, chat_log,
                       new_line(Speaker::System, fmt::format("✗ {} — couldn't start a thread for it: {}", label,
                                                             started.error().message)));
    return false;
}

} // namespace tallowin::daemon
