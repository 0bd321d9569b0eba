/*
 * Runs the Daemon's turns one after another. Each pass fires due schedule entries, sends results
 * that were gathered long enough, retries clicks the budget held back, then waits for a message or
 * reflects. Operator lines and ambient triggers ask a gate first; they and tool results meet in
 * run_turn, which checks the budget, asks the brain, records the outcome and starts effects whose
 * results return as messages. Shared state is locked piece by piece and not during model calls,
 * while the Loop's own queues have no lock and belong to its thread. Compaction runs on a separate
 * thread.
 */
#include "daemon/turn/loop.hpp"
#include "daemon/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "daemon/brain/prompt.hpp"
#include "daemon/memory/recall.hpp"
#include "daemon/text.hpp"
#include "daemon/turn/actions.hpp"
#include "daemon/turn/effects.hpp"
#include "daemon/turn/gates.hpp"
#include "daemon/turn/held_results.hpp"
#include "daemon/turn/titles.hpp"
#include "daemon/tools/command.hpp"
#include "daemon/tools/toolbelt.hpp"
#include "plugins/tools_prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

namespace tallowin::daemon {
namespace {

constexpr std::size_t kSummaryChars = 12'000;
constexpr std::chrono::milliseconds kScheduleLook{1'000};
// How long a turn's results wait for an effect that has no time limit of its
// own; a command is waited for as long as its own limit, and a little more
// for its result to come back.
constexpr std::chrono::seconds kGatherWait{30};
constexpr std::chrono::seconds kResultGrace{5};
constexpr std::size_t kFoldedTitleChars = 120;
// Clicked results waiting for the budget, all sent in its next call.
constexpr std::size_t kMostHeldClicks = 16;
// A reply the envelope reader could not take: what the user reads of it.
constexpr std::string_view kUnreadReplyLine =
    "✗ The model answered, but its reply could not be read, so nothing in it was done.";
constexpr std::string_view kUnreadReplyError =
    "The model's reply could not be read, so nothing in it was done: its words and what it asked for are lost.";

// T must be unsigned. The room left is worked out first, so the sum is made only when it fits:
// with a maximum of 255, a total of 250 plus 10 finds room for 5 and stays at 255.
template <class T>
void add_saturating(T& total, std::uint64_t more) {
    const auto room = std::numeric_limits<T>::max() - total;
    total = more > room ? std::numeric_limits<T>::max() : static_cast<T>(total + more);
}

// Counts UTF-8 characters by skipping continuation bytes, the ones of the form 10xxxxxx: "é" is
// two bytes but counts once.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

UtcTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Keeps two queues that must not be mixed: gathered_ holds chained results on their way into one
// follow-up turn, held_clicks_ holds clicked results the budget refused, which are also on disk
// when a file is given.
class Loop {
  public:
    explicit Loop(TurnLoopInputs in) : in_(std::move(in)) {
        // Without a file the held clicks live in memory only and end with this run.
        if (!in_.held_file) return;
        held_clicks_ = load_held_results(*in_.held_file);
        if (!held_clicks_.empty())
            base::log::info(kDaemonLog, "daemon budget :: {} clicked result(s) of an earlier run wait for a call",
                            held_clicks_.size());
    }

    // The stop flag is looked at once per pass, so a stop during a wait or a model call takes
    // effect when that ends.
    void run() {
        while (!in_.stop->load()) {
            schedule_step();
            // The time is up, so what has come in goes without the rest. A result that arrives
            // after this finds nothing awaited and gets a turn of its own.
            if (!gathered_.empty() && std::chrono::steady_clock::now() >= gather_deadline_) flush_gathered();
            deliver_held_clicks();
            // A due entry fires within a second or two, not at the end of a long wait.
            const bool soon = in_.schedule || !gathered_.empty() || !held_clicks_.empty();
            // Wakes at least once a second while a schedule, gathered results or held clicks need
            // looking after; otherwise it sleeps for the full configured wait.
            auto message = in_.turns->recv_for(soon ? std::min(in_.wait, kScheduleLook) : in_.wait);
            if (!message) {
                // An empty receive means either a timeout or a closed queue; only the second ends
                // the loop.
                if (in_.turns->closed()) return;
                maybe_reflect();
                continue;
            }
            // A trigger its gate held back does not lead to a reflection check; a timeout or a
            // handled message does.
            if (handle(std::move(message->msg))) maybe_reflect();
        }
    }

  private:
    // False when an ambient trigger was held by its gate.
    bool handle(std::variant<Trigger, TurnMsg::OperatorLine, ToolResultMsg, TurnMsg::ReflectNow> message) {
        if (std::holds_alternative<TurnMsg::ReflectNow>(message)) {
            {
                std::lock_guard lock(in_.last_reflection->mutex);
                // With no last time set, the cadence check in maybe_reflect lets the reflection
                // through; returning true makes run() call it right away.
                in_.last_reflection->value.reset();
            }
            set_status(1);
            repaint();
            return true;
        }
        if (auto* line = std::get_if<TurnMsg::OperatorLine>(&message)) {
            operator_turn(line->text, kOperatorTrigger, false);
            return true;
        }
        if (auto* trigger = std::get_if<Trigger>(&message)) return trigger_turn(*trigger);
        take_result(std::move(std::get<ToolResultMsg>(message)));
        return true;
    }

    // The results of the effects a turn set going reach the model together,
    // in one call, once the last is back or a while after the first came.
    void take_result(ToolResultMsg result) {
        // Clicked results do not wait for others. Neither does a chained one when nothing is
        // awaited, as happens after the deadline has flushed the rest.
        if (!result.chained || awaited_ == 0) {
            tool_turn(result);
            return;
        }
        // With three effects under way awaited_ is 3: the first two results are queued, and the
        // third brings it to zero and sends all of them in one turn.
        --awaited_;
        gathered_.push_back(std::move(result));
        if (awaited_ == 0) flush_gathered();
    }

    void flush_gathered() {
        // Everything is reset before tool_turn, because that turn may start effects of its own and
        // raise awaited_ and the deadline again; clearing them afterwards would lose track of
        // those.
        awaited_ = 0;
        gather_deadline_ = {};
        auto results = std::exchange(gathered_, {});
        if (!results.empty()) tool_turn(fold_results(std::move(results)));
    }

    // Results the user clicked for that the budget held back go in the first call it allows.
    void deliver_held_clicks() {
        // check() returns a refusal, so a value means "not now". It is asked here first so that
        // the line below is not said when the call would be refused.
        if (held_clicks_.empty() || in_.budget->check(CallKind::Direct, planned_call())) return;
        // Moved out before the turn: should run_turn refuse after all, hold_click puts the folded
        // result into an empty list, and the false below keeps it from being announced again.
        auto results = std::exchange(held_clicks_, {});
        std::string titles;
        for (const auto& r : results)
            titles += (titles.empty() ? "`" : ", `") + r.title + "`";
        system_line(fmt::format("↻ the budget allows a call again: {} reaches me now.", titles));
        tool_turn(fold_results(std::move(results)), false);
        // Only once the call was made: a quit during it keeps them for the next run.
        keep_held();
    }

    void keep_held() const {
        if (in_.held_file) save_held_results(*in_.held_file, held_clicks_);
    }

    // On disk before the chat says it is held.
    void hold_click(ToolResultMsg result, bool announce) {
        // Copied because the result is moved into the queue before its title is used in the chat
        // line.
        const std::string title = result.title;
        // What waits goes in one call: past a few pages it would crowd the
        // model out, so the click beyond them is said not to reach it.
        if (held_clicks_.size() >= kMostHeldClicks) {
            system_line(fmt::format("⏸ `{}` came back, but {} results already wait for the budget to allow a call: "
                                    "this one will not reach me.",
                                    title, held_clicks_.size()),
                        "tool:" + title);
            return;
        }
        held_clicks_.push_back(std::move(result));
        keep_held();
        if (!announce) return;
        const auto frees = in_.budget->hour_frees_at(CallKind::Direct);
        const std::string when =
            frees ? "after " + local_time_long(std::chrono::time_point_cast<std::chrono::nanoseconds>(*frees))
                  : std::string("as soon as the budget allows one");
        system_line(fmt::format("⏸ `{}` came back, but the budget holds my calls: its result reaches me in my "
                                "next call, {}.",
                                title, when),
                    "tool:" + title);
    }

    // What the budget is asked about: the model, its provider and the largest reply allowed.
    // deliver_held_clicks and run_turn must ask with the same figures, or one could allow what the
    // other then refuses.
    PlannedCall planned_call() const { return {in_.brain->model(), in_.brain->kind(), in_.config.respond_max_tokens}; }

    // A gate that says no does not stop the turn: `force` only goes along to the brain, which may
    // then choose to stay silent. With pre_forced the gate is not asked, which saves its call.
    void operator_turn(const std::string& text, std::string_view label, bool pre_forced) {
        bool force = true;
        if (!pre_forced) {
            const auto verdict = gate::user_force_verdict(*in_.gate, text, terminal_text(), in_.budget.get());
            base::log::debug(kDaemonLog, "daemon gate (user-force) :: force={} :: {}", verdict.force, verdict.reason);
            force = verdict.force;
        }
        run_turn(TurnOrigin{text, 0, false, false}, std::string(label), OperatorInput{text, force});
    }

    bool trigger_turn(const Trigger& trigger) {
        const std::string kind(trigger_kind_name(trigger.kind));
        TriggerInput input{kind, trigger.note, trigger.salience};
        // A trigger that addresses the Daemon counts as the user speaking: no gate, the direct
        // budget, and the note as the origin's text.
        if (trigger.kind == TriggerKind::UserAddressed) {
            run_turn(TurnOrigin{trigger.note, 0, false, false}, kind, std::move(input));
            return true;
        }
        const auto verdict =
            gate::ambient_verdict(*in_.gate, kind, trigger.note, trigger.salience, terminal_text(), in_.budget.get());
        if (!verdict.speak) {
            base::log::debug(kDaemonLog, "daemon gate :: {} :: skipped — {}", kind, verdict.reason);
            return false;
        }
        // An ambient origin has no user text. It makes run_turn use the ambient budget and keep a
        // refusal out of the chat.
        run_turn(TurnOrigin{std::nullopt, 0, true, false}, kind, std::move(input));
        return true;
    }

    // A clicked result the budget refuses is kept; `announce` says so in the chat.
    void tool_turn(const ToolResultMsg& result, bool announce = true) {
        TurnOrigin origin;
        if (result.chained) {
            origin = result.origin;
            // Each chained result is one step deeper than the turn that asked for it; depth is
            // what the chain cap is compared with, so it must stop at the maximum and not wrap to
            // zero.
            if (origin.depth < std::numeric_limits<std::uint32_t>::max()) ++origin.depth;
            // web_page means that all outside text in the chain came from web pages. A page after
            // an origin without outside text sets it; a page after untrusted command output leaves
            // it false. This must run before the next line, as it needs the origin's old untrusted
            // value.
            if (result.untrusted) origin.web_page = (!origin.untrusted || origin.web_page) && result.web_page;
            origin.untrusted = origin.untrusted || result.untrusted;
        } else {
            origin.depth = 1;
            origin.untrusted = result.untrusted;
            origin.web_page = result.untrusted && result.web_page;
            // The guard ends with this block, before run_turn takes the same mutex to set the
            // status.
            std::lock_guard lock(in_.view->mutex);
            const auto& lines = in_.view->data.transcript.lines;
            const auto last = std::ranges::find(lines.rbegin(), lines.rend(), Speaker::User, &ChatMessage::speaker);
            // A click is tied to the user's latest line only when that is under half an hour old
            // (1799 seconds); otherwise the turn has no question to go with it.
            if (last != lines.rend() && utc_now() - last->at <= std::chrono::seconds(1799)) origin.text = last->body;
        }
        const ToolResultInput input{result.title, result.text, result.ok, result.chained};
        const bool asked = run_turn(origin, "tool:" + result.title, input);
        // Only clicked results are queued for later. Chained ones the budget refuses are not.
        if (!asked && !result.chained) hold_click(result, announce);
    }

    // False when the budget refused the call.
    bool run_turn(const TurnOrigin& origin, const std::string& label, BrainInput input) {
        // Asked before the context is gathered or a request built, so a refused turn costs
        // nothing. Ambient refusals are only logged; the others are also told in the chat.
        if (auto refusal = in_.budget->check(origin.ambient ? CallKind::Ambient : CallKind::Direct, planned_call())) {
            base::log::info(kDaemonLog, "daemon budget :: refused {} turn — {}", origin.ambient ? "ambient" : "direct",
                            *refusal);
            // Labelled with the turn it answers, so the talk box shows it under the question.
            if (!origin.ambient)
                system_line(fmt::format("⏸ holding off — {}. Raise `[daemon] hourly_call_budget` / "
                                        "`daily_cost_budget_usd` in settings, or reset the tally there.",
                                        *refusal),
                            label);
            set_status(0);
            repaint();
            return false;
        }
        set_status(1);
        repaint();
        const TurnContext context = gather_turn_context(sources(), origin.text);
        const auto request =
            build_brain_request(in_.brain->model(), in_.config, context, input, plugins::tools_prompt(in_.plugins.get()));
        // Blocks until the model answers or fails. No mutex is held here, so the view stays free
        // for others during the call.
        BrainOutcome outcome = ask_brain(*in_.brain, request);
        {
            std::lock_guard lock(in_.last_turn->mutex);
            in_.last_turn->at = std::chrono::steady_clock::now();
        }
        auto* failed = std::get_if<BrainFailed>(&outcome);
        // The hour counts the calls a model answered: one that reached none cost nothing.
        if (!failed || failed->answered) {
            in_.budget->record_call();
            // The model answered, so the next failure to reach it is worth telling again, even in
            // an ambient turn.
            told_unreached_ = false;
        }
        if (failed) {
            base::log::warn(kDaemonLog, "daemon brain :: {}", failed->text);
            // An unreadable reply still used tokens, so its cost is booked; the chat gets a fixed
            // sentence in place of the parser's words.
            if (failed->answered) {
                (void)in_.budget->record_cost(failed->model, failed->usage, in_.brain->kind());
                // The reader's words and the reply itself are for the log above, not the user.
                system_line(std::string(kUnreadReplyLine), label);
            } else {
                unreached(failed->text, origin, label);
            }
            // Taken after the chat line was added and released at the end of this branch. Error
            // and status change under one lock, so a reader sees both or neither.
            std::lock_guard lock(in_.view->mutex);
            in_.view->data.brain_error =
                failed->answered ? std::string(kUnreadReplyError) : brain_unreached_text(*in_.brain, failed->text);
            in_.view->data.status = 0;
        } else if (std::holds_alternative<BrainSilent>(outcome)) {
            base::log::debug(kDaemonLog, "daemon brain :: stayed silent ({})", label);
            set_status(0);
        } else {
            auto& reply = std::get<BrainReply>(outcome);
            // A silent reply still has usage to book and may carry effects, which are dispatched
            // below like those of a spoken one.
            if (!reply.speak) {
                base::log::debug(kDaemonLog, "daemon brain :: stayed silent ({})", label);
                const double booked = in_.budget->record_cost(reply.model, reply.usage, in_.brain->kind());
                std::lock_guard lock(in_.view->mutex);
                in_.view->data.status = 0;
                in_.view->data.brain_error.reset();
                account(in_.view->data, reply.model, reply.usage, booked);
            } else {
                record_spoken(reply, origin, label);
            }
            for (const auto& sentence : reply.refused)
                system_line("✗ " + sentence, label);
            maybe_compact(reply.usage);
            dispatch_effects(std::move(reply.effects), origin);
        }
        repaint();
        // True even when the call failed: a clicked result is held for a budget refusal, not for a
        // model that could not be reached.
        return true;
    }

    void record_spoken(BrainReply& reply, const TurnOrigin& origin, const std::string& label) {
        std::optional<std::string> folder;
        {
            std::lock_guard lock(in_.working_folder->mutex);
            // Copied under its own lock, so that preparing the actions below needs none.
            folder = in_.working_folder->value;
        }
        // Only the body is moved out; model, usage and effects must stay in the reply, as run_turn
        // reads them after this returns.
        ChatMessage message = new_line(Speaker::Daemon, std::move(reply.body));
        auto prepared = prepare_actions(std::move(reply.actions), {in_.plugins.get(), checkout_lookup(in_.confinement)}, folder);
        message.consent = std::move(prepared.consent);
        message.actions = std::move(prepared.actions);
        message.trigger = label;
        message.untrusted = origin.untrusted;
        message.web_page = origin.untrusted && origin.web_page;
        const double booked = in_.budget->record_cost(reply.model, reply.usage, in_.brain->kind());
        const auto usage = usage_line(reply.model, reply.usage, booked);
        // Logged before the lock, as the message is moved into the transcript below.
        if (in_.chat_log) in_.chat_log->append(message);
        {
            std::lock_guard lock(in_.view->mutex);
            auto& v = in_.view->data;
            v.transcript.push(std::move(message));
            v.status = 3;
            v.last_daemon_at = std::chrono::steady_clock::now();
            if (!v.focused) v.unread = true;
            v.brain_error.reset();
            account(v, reply.model, reply.usage, booked);
        }
        // Said once the view's guard is gone, and after the push, so the usage line follows the
        // reply it belongs to.
        if (usage) system_line(*usage);
        for (auto& [call, refusal] : prepared.unknown)
            answer_unknown_tool({in_.events, in_.view, in_.chat_log, in_.repaint}, call, std::move(refusal), origin);
        // Each refusal comes back as one of this turn's results, with its effects'.
        if (origin.depth < kChainCap && !prepared.unknown.empty()) {
            // Adds to the same count that dispatch_effects raises afterwards: two refused tools
            // and one effect make three awaited results and a single follow-up turn. Past the
            // chain cap none is counted.
            awaited_ += prepared.unknown.size();
            // The later of the two deadlines stays, so this wait cannot shorten a longer one
            // already running.
            gather_deadline_ = std::max(gather_deadline_, std::chrono::steady_clock::now() + kGatherWait);
        }
    }

    // The caller must hold the view's mutex. A call without usage or without a model name changes
    // no total, not even the turn count.
    static void account(DaemonView& v, const std::string& model, const std::optional<ai::LlmUsage>& usage,
                        double booked_usd) {
        if (model.empty() || !usage) return;
        add_saturating(v.usage_turns, 1);
        add_saturating(v.tokens_in, usage->prompt_tokens);
        add_saturating(v.tokens_out, usage->completion_tokens);
        add_saturating(v.tokens_cache_read, usage->cache_read_tokens);
        add_saturating(v.tokens_cache_write, usage->cache_write_tokens);
        v.cost_usd += booked_usd;
    }

    void maybe_compact(const std::optional<ai::LlmUsage>& usage) {
        if (!usage) return;
        // The prompt's full size is its plain tokens plus those read from and written to the
        // cache: 2000, 6000 and 1000 make 9000, and that sum is compared with the limit.
        std::uint64_t tokens = usage->prompt_tokens;
        add_saturating(tokens, usage->cache_read_tokens);
        add_saturating(tokens, usage->cache_write_tokens);
        if (tokens < in_.config.compaction_budget_tokens) return;
        CompactionJob job;
        {
            std::lock_guard lock(in_.view->mutex);
            const auto& t = in_.view->data.transcript;
            // The range holds indexes into the lines and fits only while this lock is held, so the
            // text is copied out here.
            const auto range = compaction_range(t.lines.size(), t.summarized, in_.config.compaction_keep_tail);
            if (!range) return;
            for (std::size_t i = range->start; i < range->end; ++i) {
                const auto& m = t.lines[i];
                if (!job.chat.empty()) job.chat += "\n\n";
                const auto speaker = kSpeakerWords[static_cast<std::size_t>(m.speaker)];
                job.chat += fmt::format("{}: {}", speaker, m.speaker == Speaker::Tool ? frame_block(m.body) : m.body);
                // One untrusted line marks the whole job, because the summary cannot tell which of
                // its words came from it.
                job.outside_text = job.outside_text || m.untrusted;
            }
            job.prior_summary = in_.view->data.summary;
            job.start = range->start;
            job.end = range->end;
            // Lines may fall off the front while the summary is being made; this count lets
            // compact() shift the range to match.
            job.dropped = t.dropped;
        }
        if (base::trim(job.chat).empty()) return;
        base::log::info(kDaemonLog, "daemon compact :: triggered (input={}, range {}..{})", tokens, job.start, job.end);
        job.gate = in_.gate;
        job.chat_log = in_.chat_log;
        job.view = in_.view;
        job.budget = in_.budget;
        job.keep_tail = in_.config.compaction_keep_tail;
        try {
            // Detached, with the job moved in and no reference to the Loop, since the call may
            // outlast it. If no thread can be started the chat is left unsummarized, and a later
            // turn over the limit tries again.
            std::thread([job = std::move(job)]() mutable {
                base::set_current_thread_name("daemon-compact");
                compact(std::move(job));
            }).detach();
        } catch (const std::system_error&) {
        }
    }

    // The turn's results go back in one call once the last is in: a slow
    // command is waited for up to its own limit, not sent in a call of its own.
    void dispatch_effects(std::vector<ToolCall> effects, const TurnOrigin& origin) {
        // Worked out before the effects are moved away on the next line.
        const auto until = std::chrono::steady_clock::now() + results_wait(effects);
        // The number of results that will come back. With zero the deadline is left alone, as
        // there is nothing to wait for.
        const std::size_t coming = daemon::dispatch_effects(effect_handles(in_), std::move(effects), origin);
        if (coming == 0) return;
        awaited_ += coming;
        gather_deadline_ = std::max(gather_deadline_, until);
    }

    void maybe_reflect() {
        const auto cadence = in_.config.reflect_cadence_min;
        // Zero switches reflection off, before the last time or the budget is looked at.
        if (cadence == 0) return;
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(in_.last_reflection->mutex);
            const auto& last = in_.last_reflection->value;
            // With a cadence of 30, a reflection 29 minutes ago holds this one back and one 30
            // minutes ago does not. A missing last time, or one later than now, holds nothing
            // back.
            if (last && now - *last < std::chrono::minutes(cadence) && now >= *last) return;
        }
        auto set_last = [&] {
            std::lock_guard lock(in_.last_reflection->mutex);
            in_.last_reflection->value = now;
        };
        if (auto refusal = in_.budget->check(
                CallKind::Ambient, {in_.brain->model(), in_.brain->kind(), in_.config.reflect_max_tokens})) {
            base::log::debug(kDaemonLog, "daemon budget :: skipping scheduled reflection — {}", *refusal);
            // A refusal also restarts the cadence; otherwise the budget would be asked, and the
            // refusal logged, on nearly every pass.
            set_last();
            return;
        }
        // Set before the call, so a failed reflection also waits a full cadence before the next
        // try.
        set_last();
        auto envelope = reflect(*in_.brain, in_.brain->model(), in_.config, gather_turn_context(sources(), {}));
        // An error that starts with "reflect parse" means the model did answer, so the call
        // counts; other errors do not. This rests on the wording used by reflect(), and changing
        // it there changes the count here.
        if (envelope || envelope.error().message.starts_with("reflect parse")) in_.budget->record_call();
        if (!envelope) {
            base::log::warn(kDaemonLog, "daemon reflect :: {}", envelope.error().message);
            return;
        }
        const double booked = in_.budget->record_cost(envelope->model.empty() ? in_.brain->model() : envelope->model,
                                                      envelope->usage, in_.brain->kind());
        apply_reflection(*envelope, booked);
    }

    // The diary line goes to daemon.md and the reflection to the knowledge store.
    void keep_reflection(const ReflectEnvelope& envelope, const std::string& summary, const PersonalityDelta& applied,
                         std::vector<std::string> memories) {
        if (envelope.daemon_md_line) {
            if (auto noted = daemon_md::append_line(*in_.persona, *envelope.daemon_md_line); !noted)
                base::log::warn(kDaemonLog, "daemon reflect :: daemon.md: {}", noted.error().message);
        }
        // Without a memory store only the diary line above is kept.
        if (!in_.memory) return;
        ReflectionRecord record{new_uuid_v4(), utc_now(), summary, applied, std::move(memories)};
        if (auto kept = in_.memory->keep_reflection(std::move(record)); !kept)
            base::log::debug(kDaemonLog, "daemon reflect :: reflection kept until tallowin closes, not yet stored: {}",
                             kept.error().message);
    }

    void apply_reflection(const ReflectEnvelope& envelope, double booked_usd) {
        const float floor = in_.config.memory_salience_floor;
        // Read once, so all memories of this reflection are judged against the same terminal text.
        const std::string terminal = terminal_text();
        std::size_t saved = 0, dropped = 0;
        std::vector<std::string> saved_ids;
        for (const auto& memory : envelope.memories) {
            const auto verdict =
                gate::memory_verdict(*in_.gate, memory.memory_kind, memory.body, memory.tags, terminal, in_.budget.get());
            // The gate and the floor must both agree. A salience equal to the floor is enough: 0.5
            // against a floor of 0.5 is saved.
            if (!verdict.keep || floor > verdict.salience) {
                base::log::debug(kDaemonLog, "daemon reflect :: dropped memory ({}/{:.2f}<{:.2f}) :: {}",
                                 verdict.keep ? "kept-but-low" : "rejected", verdict.salience, floor, verdict.reason);
                // Counts what the gate or the floor turned down. A failed save counts as neither
                // saved nor dropped, so the two need not add up to the number of drafts.
                ++dropped;
                continue;
            }
            if (!in_.save_memory) continue;
            if (auto stored = in_.save_memory(memory, verdict.salience); stored) {
                ++saved;
                saved_ids.push_back(std::move(*stored));
            } else {
                base::log::warn(kDaemonLog, "daemon reflect: save memory: {}", stored.error().message);
            }
        }
        PersonalityDelta applied;
        if (envelope.delta) {
            std::uint64_t revision = 0;
            {
                std::lock_guard lock(in_.persona->mutex);
                // The returned delta, not the requested one, goes into the stored reflection and
                // the chat note.
                applied = apply_delta(in_.persona->snapshot.traits, *envelope.delta);
                // Taken while the persona is locked, so the number belongs to this change. That
                // lock is released before the view's is taken, so the two are not held together.
                revision = ++in_.persona->snapshot.revision;
                (void)save_persona(in_.persona->snapshot, in_.persona->persona_json);
            }
            std::lock_guard lock(in_.view->mutex);
            in_.view->data.persona_revision = revision;
        }
        std::string body = envelope.daemon_md_line ? std::string(base::trim(*envelope.daemon_md_line))
                                                   : std::string("(nothing worth a diary line right now.)");
        // Called before the notes are added to the body, so the stored reflection holds the diary
        // line without the counts.
        keep_reflection(envelope, body, applied, std::move(saved_ids));
        std::vector<std::string> notes;
        if (saved > 0) notes.push_back(fmt::format("saved {} {}", saved, saved == 1 ? "memory" : "memories"));
        if (dropped > 0)
            notes.push_back(fmt::format("gate skipped {} of {} {}", dropped, envelope.memories.size(),
                                        envelope.memories.size() == 1 ? "draft" : "drafts"));
        if (auto traits = trait_note(applied)) notes.push_back(*traits);
        if (!notes.empty()) {
            body += "\n· ";
            // Gives a second line such as "· saved 2 memories · gate skipped 1 of 3 drafts"; the
            // separator goes before each note but the first.
            for (std::size_t i = 0; i < notes.size(); ++i) body += (i ? " · " : "") + notes[i];
        }
        ChatMessage line = new_line(Speaker::Daemon, std::move(body));
        line.trigger = std::string(kReflectTrigger);
        if (in_.chat_log) in_.chat_log->append(line);
        {
            std::lock_guard lock(in_.view->mutex);
            auto& v = in_.view->data;
            v.transcript.push(std::move(line));
            v.status = 3;
            v.last_daemon_at = std::chrono::steady_clock::now();
            if (!v.focused) v.unread = true;
        }
        repaint();
        // A reflection without usage gets no usage line and adds nothing to the totals.
        if (auto usage = usage_line(envelope.model, envelope.usage, booked_usd)) {
            system_line("reflect " + *usage);
            std::lock_guard lock(in_.view->mutex);
            account(in_.view->data, envelope.model, envelope.usage, booked_usd);
        }
        // Nobody asked for what a reflection does, so it may use only the tools named here. An
        // effect with another tag is dropped with a warning; a new tool stays out of reach until
        // its tag is added.
        static constexpr std::array<std::string_view, 9> kAllowed{"read_file", "write_file",       "save_memory",
                                                                  "search_memory", "terminal",    "now",
                                                                  "test_destructive", "list_schedule", "open_tab"};
        std::vector<ToolCall> kept;
        std::vector<std::string> dropped_titles;
        for (const auto& effect : envelope.effects) {
            if (std::ranges::count(kAllowed, effect.tag()) > 0)
                kept.push_back(effect);
            else
                dropped_titles.push_back(title(effect));
        }
        if (!dropped_titles.empty()) {
            std::string joined;
            for (const auto& t : dropped_titles) joined += (joined.empty() ? "" : ", ") + t;
            base::log::warn(kDaemonLog, "daemon reflect :: dropped {} disallowed self-effect(s): {}", dropped_titles.size(),
                            joined);
        }
        for (const auto& effect : kept) base::log::info(kDaemonLog, "daemon reflect :: firing effect `{}`", title(effect));
        // A reflection is something the Daemon noticed on its own.
        dispatch_effects(std::move(kept), TurnOrigin{std::nullopt, 0, true, false});
    }

    static std::optional<std::string> trait_note(const PersonalityDelta& d) {
        const std::array<std::pair<std::string_view, float>, 9> steps{{{"helpful", d.helpful},
                                                                        {"blunt", d.blunt},
                                                                        {"curious", d.curious},
                                                                        {"perfectionist", d.perfectionist},
                                                                        {"playful", d.playful},
                                                                        {"focus", d.focus},
                                                                        {"confidence", d.confidence},
                                                                        {"urgency", d.urgency},
                                                                        {"frustration", d.frustration}}};
        std::string items;
        for (const auto& [name, step] : steps) {
            // Smaller steps would show as 0.00. Larger ones show their size with an arrow for the
            // direction, so -0.05 for blunt reads "blunt↓0.05".
            if (std::fabs(step) < 0.005f) continue;
            items += fmt::format("{}{}{}{:.2f}", items.empty() ? "" : ", ", name, step > 0 ? "↑" : "↓",
                                 std::fabs(step));
        }
        if (items.empty()) return std::nullopt;
        return fmt::format("traits: {} ({})", items, d.reason);
    }

    void schedule_step() {
        if (!in_.schedule) return;
        // The hooks capture this Loop and serve only the call at the end of this method.
        FiringHooks hooks;
        hooks.record_line = [this](std::string line) { system_line(std::move(line)); };
        // The origin is ambient whoever made the entry; by_operator only picks the source that is
        // passed on with the effect.
        hooks.run_tool = [this](const ToolCall& call, bool by_operator) {
            run_effects(effect_handles(in_), call, TurnOrigin{std::nullopt, 0, true, false}, OutsideWords{},
                        by_operator ? EffectSource::Schedule : EffectSource::OwnSchedule);
        };
        hooks.repaint = [this] { repaint(); };
        hooks.run_prompt = [this](std::string text, bool by_operator) {
            if (by_operator) {
                // Passes pre_forced, so the operator's own entry skips the gate and is budgeted as
                // a direct call.
                operator_turn(text, "scheduled", true);
            } else {
                // Forced like the user's: no gate is asked, but it is budgeted as ambient.
                const Trigger due{TriggerKind::ScheduledNote, text, std::chrono::steady_clock::now(), 50};
                run_turn(TurnOrigin{std::nullopt, 0, true, false}, "scheduled",
                         TriggerInput{std::string(trigger_kind_name(due.kind)), due.note, due.salience});
            }
        };
        fire_due_schedule(*in_.schedule, hooks);
    }

    // Bundles what a turn's context is built from. The terminal callback captures this Loop, so
    // the result must not outlive it; the schedule and transcript callbacks hold copies of their
    // handles.
    TurnSources sources() const {
        TurnSources s;
        s.confinement = in_.confinement;
        s.wall_clock = [] { return local_time_long(utc_now()); };
        s.schedule_text = [schedule = in_.schedule]() -> std::optional<std::string> {
            if (!schedule) return std::nullopt;
            return Schedule::render_list(schedule->sorted_entries());
        };
        {
            std::lock_guard lock(in_.working_folder->mutex);
            s.cwd = in_.working_folder->value;
        }
        s.terminal_text = [this] { return terminal_text(); };
        // Copies the lines under the lock, so the prompt can be built from them while the view is
        // free to change.
        s.transcript = [view = in_.view] {
            std::lock_guard lock(view->mutex);
            const auto& v = view->data;
            TranscriptView out;
            out.messages.assign(v.transcript.lines.begin(), v.transcript.lines.end());
            out.summary = v.summary;
            out.summarized = v.transcript.summarized;
            out.display_name = v.persona_name;
            return out;
        };
        s.loaded_files = in_.loaded_files;
        s.persona = in_.persona;
        s.knowledge = in_.knowledge;
        return s;
    }

    std::string terminal_text() const {
        std::lock_guard lock(in_.terminal_context->mutex);
        return in_.terminal_context->value;
    }
    // In this loop 1 is set while a call is made, 0 after a failure, a silence or a refusal, and 3
    // once something was said.
    void set_status(std::uint8_t status) {
        std::lock_guard lock(in_.view->mutex);
        in_.view->data.status = status;
    }
    // A call that reached no model: the user hears what to set up, once
    // for the Daemon's own turns and each time they asked for something.
    void unreached(const std::string& error, const TurnOrigin& origin, const std::string& label) {
        // Silent only for a repeated failure in an ambient turn. Any failure that is told sets the
        // flag, and the next answered call clears it.
        if (origin.ambient && told_unreached_) return;
        told_unreached_ = true;
        system_line("✗ " + brain_unreached_text(*in_.brain, error), label);
    }

    // The calls in this class are made outside the view's guards, as record() is handed the view
    // to add the line to.
    void system_line(std::string body, std::optional<std::string> trigger = std::nullopt) {
        ChatMessage line = new_line(Speaker::System, std::move(body));
        line.trigger = std::move(trigger);
        Transcript::record(*in_.view, in_.chat_log, std::move(line));
    }
    void repaint() {
        if (in_.repaint) in_.repaint();
    }

    TurnLoopInputs in_;
    bool told_unreached_ = false;
    std::size_t awaited_ = 0; // results of dispatched effects still on their way
    std::vector<ToolResultMsg> gathered_;
    // Meaningful only while gathered_ holds something; a flush sets it back, so the next turn's
    // wait starts fresh.
    std::chrono::steady_clock::time_point gather_deadline_{};
    std::vector<ToolResultMsg> held_clicks_;
};

} // namespace

// The longest single wait counts, not the sum: commands limited to 60 and 600 seconds give 605,
// and effects without a command give the usual 30.
std::chrono::seconds results_wait(const std::vector<ToolCall>& effects) {
    std::chrono::seconds longest = kGatherWait;
    for (const ToolCall& call : effects)
        if (const auto* terminal = std::get_if<Terminal>(&call.call)) {
            longest = std::max(longest, terminal_request(*terminal, std::nullopt).deadline() + kResultGrace);
        }
    return longest;
}

// Needs at least one result, which both callers check. A single one passes through unchanged,
// without a heading or a new title.
ToolResultMsg fold_results(std::vector<ToolResultMsg> results) {
    if (results.size() == 1) return std::move(results.front());
    ToolResultMsg out;
    // Origin and chained mark come from the first result and stand for all, which is why clicked
    // and chained results are queued apart.
    out.origin = results.front().origin;
    out.chained = results.front().chained;
    out.ok = true;
    out.web_page = true;
    std::string titles;
    for (auto& r : results) {
        titles += (titles.empty() ? "" : ", ") + r.title;
        if (!out.text.empty()) out.text += "\n\n";
        out.text += fmt::format("### {} ({})\n{}", r.title, r.ok ? "ok" : "failed", r.text);
        out.ok = out.ok && r.ok;
        // Only untrusted results have a say: a web page with the Daemon's own output stays true, a
        // web page with other outside text turns false. The line after the loop sets it to false
        // when nothing was untrusted.
        if (r.untrusted) out.web_page = out.web_page && r.web_page;
        out.untrusted = out.untrusted || r.untrusted;
        // The deepest result decides, so folding cannot make a long chain look short to the cap.
        out.origin.depth = std::max(out.origin.depth, r.origin.depth);
        out.origin.untrusted = out.origin.untrusted || r.origin.untrusted;
    }
    out.web_page = out.untrusted && out.web_page;
    out.title = fmt::format("{} results: {}", results.size(), titles);
    // Counted in characters, not bytes, so the cut cannot split one: a longer title keeps its
    // first 119 and the ellipsis makes 120.
    if (char_count(out.title) > kFoldedTitleChars)
        out.title = std::string(base::first_chars(out.title, kFoldedTitleChars - 1)) + "…";
    return out;
}

namespace {

// The HTTP library's words for a failed connection, as a person says them:
// "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to
// server" is "nothing answered at 127.0.0.1 port 9".
std::string unreached_reason(std::string_view why) {
    // Nine is the length of the "network: " prefix just tested for.
    if (why.starts_with("network: ")) why.remove_prefix(9);
    constexpr std::string_view kFailed = "Failed to connect to ";
    if (const auto at = why.find(kFailed); at != std::string_view::npos) {
        // What follows the address is cut at the nearer of " after " and ": "; with neither
        // present the rest of the text is kept.
        std::string_view where = why.substr(at + kFailed.size());
        where = where.substr(0, std::min(where.find(" after "), where.find(": ")));
        return fmt::format("nothing answered at {}", where);
    }
    // The name ends at the first space or semicolon, or at the end of the text: "Could not resolve
    // host: box; unknown" gives "box".
    constexpr std::string_view kResolve = "Could not resolve host: ";
    if (const auto at = why.find(kResolve); at != std::string_view::npos)
        return fmt::format("the name {} does not lead to any computer",
                           base::trim(why.substr(at + kResolve.size(), why.find_first_of(" ;", at + kResolve.size()) -
                                                                           at - kResolve.size())));
    if (why.find("Timeout was reached") != std::string_view::npos) return "it did not answer in time";
    // Words that match no known pattern are passed on as they are.
    return std::string(why);
}

} // namespace

std::string brain_unreached_text(const ai::LlmClient& brain, const std::string& error) {
    // The computer's own gateway is what answers when nothing else is set up.
    if (brain.kind() == ai::ProviderKind::Nexary) return std::string(kNoModelText);
    std::string why = unreached_reason(base::trim(error));
    // The reason is put in brackets in the middle of a sentence, so its closing full stops are
    // taken off.
    while (why.ends_with('.'))
        why.pop_back();
    return fmt::format("I could not reach my model ({}), so I can't answer or watch the terminal until it answers "
                       "again. Check it in Settings → daemon, under “where it thinks”.",
                       why);
}

// Blocks the calling thread until the stop flag is set or the queue is closed.
void turn_loop(TurnLoopInputs inputs) { Loop(std::move(inputs)).run(); }

std::optional<std::string> usage_line(const std::optional<std::string>& model,
                                      const std::optional<ai::LlmUsage>& usage, double booked_usd) {
    // Usage with all counts at zero says as little as none, so no line is made.
    if (!usage || *usage == ai::LlmUsage{}) return std::nullopt;
    const std::string name = model && !model->empty() ? *model : "?";
    const double c = booked_usd;
    // Smaller sums get more decimals so that they do not read as zero: 0.0123 gives ≈$0.0123,
    // 0.00123 gives ≈$0.00123 and 0.00001 gives ≈$0.000010.
    const std::string cost = c >= 0.01     ? fmt::format("≈${:.4f}", c)
                             : c >= 0.0001 ? fmt::format("≈${:.5f}", c)
                             : c > 0       ? fmt::format("≈${:.6f}", c)
                                           : std::string("≈$0.00");
    return fmt::format("{}{} · in:{} out:{} cache_r:{} cache_w:{} {}", kUsageMark, name, usage->prompt_tokens,
                       usage->completion_tokens, usage->cache_read_tokens, usage->cache_write_tokens, cost);
}

std::optional<CompactionRange> compaction_range(std::size_t lines, std::size_t summarized, std::size_t keep_tail) {
    const std::size_t start = std::min(lines, summarized);
    // At least five lines must lie between the summarized part and the kept tail. With 10
    // summarized and a tail of 15, 29 lines give nothing and 30 give the range 10 to 15, end not
    // included. The check also keeps the subtraction below from going under zero.
    if (keep_tail + start + 4 >= lines) return std::nullopt;
    return CompactionRange{start, lines - keep_tail};
}

// Runs on its own thread from the job's copies. The view is locked only after the model call, so
// the chat can go on in the meantime.
void compact(CompactionJob job) {
    std::optional<std::string> summary;
    if (job.gate->client && !base::trim(job.chat).empty()) {
        ai::LlmRequest request;
        request.model = job.gate->model;
        request.messages = {
            {"You are a terse summarizer. Output strict JSON only — no preamble. Preserve concrete details (file paths, "
             "commands, decisions); drop pleasantries.",
             false, ai::LlmRequestMessage::Role::System},
            {"Below is older chat history between the operator and Daemon (his terminal companion). Summarize it in "
             "ONE paragraph (≤120 words) for a future Daemon turn. Capture: what the operator was working on, "
             "decisions made, files / commands referenced, any open threads. Skip the small talk and the "
             "moment-to-moment back-and-forth.\n\n===CHAT===\n" +
                 tail_chars(job.chat, kSummaryChars) +
                 "\n===END===\n\nReply with strict JSON: {\"summary\": \"<one paragraph>\"}",
             false, ai::LlmRequestMessage::Role::User}};
        // The gate's timeout, but never under 15 seconds, as a paragraph takes longer to write
        // than a one-line verdict.
        request.timeout = std::max<std::chrono::milliseconds>(job.gate->timeout, std::chrono::seconds(15));
        request.max_tokens = 1024;
        request.temperature = 0.0f;
        if (auto answer = job.gate->client->chat(request)) {
            if (job.budget)
                job.budget->record_cost(answer->model.empty() ? job.gate->model : answer->model, answer->usage,
                                        job.gate->client->kind());
            summary = parse_summary_reply(answer->text);
            // As with the gate verdicts, the thinking is searched when the answer itself holds no
            // summary.
            if (!summary) summary = parse_summary_reply(answer->thinking);
        }
    }
    // Nothing in the view has changed yet, so the lines still count as not summarized and a later
    // compaction can take them up again.
    if (!summary) {
        base::log::warn(kDaemonLog, "daemon compact :: gate returned no summary, leaving prior in place");
        return;
    }
    // The new paragraph is added after the earlier summary, because the job's chat covers only
    // lines which that summary did not.
    const std::string next =
        base::trim(job.prior_summary).empty() ? *summary : job.prior_summary + "\n\n" + *summary;
    ChatMessage line = new_line(Speaker::System, fmt::format("📦 compacted {} chat message(s) into a {}-char summary",
                                                             job.end - job.start, char_count(next)));
    if (job.chat_log) job.chat_log->append(line);
    std::lock_guard lock(job.view->mutex);
    auto& v = job.view->data;
    v.transcript.push(std::move(line));
    v.summary = next;
    // Set but not cleared here: the earlier paragraphs stay in the summary, and so does any
    // outside text in them.
    if (job.outside_text) v.summary_untrusted = true;
    // Exactly the lines the summary was made of: not the notice, nor what
    // came in during the call, both of which it has never seen.
    const std::uint64_t moved = v.transcript.dropped - job.dropped;
    // Example: the range ended at 40 and 3 lines have fallen off the front since, so the first 37
    // lines are covered. If more were dropped than the range reached, none of the covered lines is
    // left and it becomes 0.
    v.transcript.summarized = job.end > moved ? static_cast<std::size_t>(job.end - moved) : 0;
    add_saturating(v.compactions, 1);
}

// Runs the command to its end on the calling thread. The output is put in the chat first, then the
// job's own follow-up runs, and the result is forwarded last, so the chat shows it before the
// model can answer it.
void run_effect_terminal(TerminalEffectJob job) {
    // The check for destructive commands is optional: without a gate a null pointer is passed on.
    const GateUse use{job.gate ? job.gate->destructive.get() : nullptr, Requester::SelfEffect};
    const ToolOutcome outcome = run_command(job.request, use);
    Transcript::record(*job.handles.view, job.handles.chat_log,
                       new_line(Speaker::Tool, command_head(job.label, outcome) + "\n\n" + outcome.text));
    if (job.after) job.after(outcome);
    // Forwarded whether or not the command succeeded, with its ok flag, so that a failure reaches
    // the model too.
    forward_result(job.handles, job.origin, job.label, outcome.text, outcome.ok, false);
}

} // namespace tallowin::daemon
