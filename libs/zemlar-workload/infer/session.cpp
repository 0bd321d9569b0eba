/*
 * Runs inference sessions for guests: a session is opened on the engine, fed one prompt, stepped
 * for tokens and released. Feeds and steps pass the run's grant first, then the counters in the
 * shared InferState (calls, token budget, minute window), and then reach the engine under the
 * run's deadline. What the engine reports afterwards is written back to those counters and to the
 * grant, so later calls see it. A session must be fed before it is stepped, and a successful feed
 * closes it to further feeds.
 */
#include "zemlar-workload/infer/session.hpp"

#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zemlar_workload {
namespace infer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPromptOnce = "infer_prompt_once: this session has already been prompted; open another";
constexpr std::string_view kNoPrompt = "infer_no_prompt: call prompt(...) before next-tokens(...)";
// The cut counts the prefix too: "sha256:0123456789" is traced as "sha256:01234".
constexpr size_t kTurnModelChars = 12;

// Stops at the maximum instead of wrapping, since a wrapped total would look like a small spend
// and reopen a used-up budget. With a = max - 1 and b = 3, a exceeds max - 3, so the result is
// max.
uint64_t add_sat(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::unexpected<std::string> refused(std::string_view text) { return std::unexpected(std::string(text)); }

std::string unknown_session(uint32_t id) {
    return fmt::format("infer_unknown_session: {} is not a session of this run", id);
}

// The minute log is both stamped and pruned with this clock; mixing in another would make the ages
// meaningless. The run's deadline does not follow it: ask_engine compares that with the steady
// clock directly.
MonotonicInstant now_of(const InferState& state) { return state.clock ? state.clock->monotonic() : Clock::now(); }

// While the grant holds tokens to a minute or a day figure, the run's own window stands aside.
bool grant_meters_tokens(const RunHost& run) {
    // A figure of 0 counts as not set: 0 a minute with 5,000 a day still returns true. Without a
    // grant, or without an Infer rung in it, the answer is false and the minute window stays in
    // force.
    if (!run.grant.has_grant()) return false;
    const Rung* rung = run.grant.grant->rung(RungKind::Infer);
    return rung && (rung->budget.units_per_minute != 0 || rung->budget.units_per_day != 0);
}

// Input and output share one budget, and reaching it exactly already refuses: 65,000 in and 536
// out spend a budget of 65,536. A prompt's size is known only after the engine has counted it, so
// one feed may carry the total past the budget; the next check then refuses.
std::expected<void, std::string> check_token_budget(const InferState& state) {
    if (add_sat(state.tokens_in, state.tokens_out) >= state.token_budget)
        return std::unexpected(fmt::format("infer_token_budget: this run's {} token budget is spent", state.token_budget));
    return {};
}

// An empty optional means the window is not consulted and passes. A value implies that
// per_minute_tokens is set, which the message's dereference relies on.
std::expected<void, std::string> check_minute(InferState& state) {
    if (auto left = minute_tokens_left(state); left && *left == 0)
        return std::unexpected(fmt::format(
            "infer_token_budget: this machine may ask for {} tokens a minute and has spent them; try again in a minute",
            *state.per_minute_tokens));
    return {};
}

// Id 0 is never looked up: it yields the stored pending refusal if there is one. For other ids the
// pointer leads into state.sessions, so the callers' writes change the stored session, and it must
// not be used once release has extracted the entry.
std::expected<InferSession*, std::string> find_session(InferState& state, uint32_t id) {
    if (id == 0) return std::unexpected(state.pending_refusal ? *state.pending_refusal : unknown_session(0));
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) return std::unexpected(unknown_session(id));
    return &it->second;
}

// Length is in bytes and the limit is inclusive: 131,072 passes, 131,073 is refused. A second feed
// is told it was already prompted, whatever its size.
std::expected<InferSession*, std::string> check_feed(InferState& state, uint32_t id, size_t length) {
    auto session = find_session(state, id);
    if (!session) return session;
    if ((*session)->prompted) return refused(kPromptOnce);
    if (length > kTextCap)
        return std::unexpected(fmt::format("infer_input_too_large: {} bytes, at most {} per prompt", length, kTextCap));
    return session;
}

// The byte limit is for the images together: two of 6,000,000 bytes pass the count but are refused
// at 12,000,000 bytes.
std::expected<void, std::string> check_images(const Images& images) {
    if (images.size() > kImageCap)
        return std::unexpected(
            fmt::format("infer_input_too_large: {} images, at most {} per prompt", images.size(), kImageCap));
    const size_t bytes = total_size(images);
    if (bytes > kImageBytesCap)
        return std::unexpected(
            fmt::format("infer_input_too_large: {} image bytes, at most {} per prompt", bytes, kImageBytesCap));
    return {};
}

// The session's engine session, opened on its first feed and kept even when the feed then fails.
std::expected<uint64_t, std::string> ensure_engine_session(InferState& state, InferSession& session) {
    // infer::open stores an engine session at once, so the engine is asked here only for a session
    // that was entered without one.
    if (session.engine_session) return *session.engine_session;
    auto opened = within_deadline<uint64_t>(
        state.deadline, state.engine,
        [digest = session.digest, params = session.params](InferenceEngine& e, Completer<EngineAnswer<uint64_t>> c) mutable {
            e.open(std::move(digest), params, std::move(c));
        });
    // A failed open leaves the field empty and the session unprompted, so a later feed asks the
    // engine again.
    if (opened) session.engine_session = *opened;
    return opened;
}

// A feed after the grant: `images` none or empty is a text feed.
std::expected<void, std::string> feed_session(InferState& state, uint32_t id, std::string_view input, Images* images) {
    // Counted before any check, so a refused feed uses up a call as well. The checks then all come
    // before ensure_engine_session, which keeps a refused feed from opening anything on the
    // engine.
    if (auto ok = count_call(state); !ok) return ok;
    auto session = check_feed(state, id, input.size());
    if (!session) return std::unexpected(std::move(session).error());
    const bool media = images && !images->empty();
    if (media)
        if (auto ok = check_images(*images); !ok) return ok;
    if (auto ok = check_token_budget(state); !ok) return ok;
    if (auto ok = check_minute(state); !ok) return ok;
    auto engine_session = ensure_engine_session(state, **session);
    if (!engine_session) return std::unexpected(std::move(engine_session).error());

    using Counted = EngineAnswer<uint64_t>;
    // The question owns its text and images, because a wait that ends at the deadline drops the
    // question while the caller's view may be gone before the job is. Moving the images empties
    // the caller's list.
    std::expected<uint64_t, std::string> counted =
        media ? within_deadline<uint64_t>(state.deadline, state.engine,
                                          [es = *engine_session, text = std::string(input),
                                           imgs = std::move(*images)](InferenceEngine& e, Completer<Counted> c) mutable {
                                              e.prompt_media(es, std::move(text), std::move(imgs), std::move(c));
                                          })
              : within_deadline<uint64_t>(state.deadline, state.engine,
                                          [es = *engine_session, text = std::string(input)](
                                              InferenceEngine& e, Completer<Counted> c) mutable {
                                              e.prompt(es, std::move(text), std::move(c));
                                          });
    // Leaving here charges no tokens and keeps `prompted` false, so the same session may be fed
    // again.
    if (!counted) return std::unexpected(std::move(counted).error());
    state.tokens_in = add_sat(state.tokens_in, *counted);
    // Logged even while `metered` is set, so the window has the true spend should the grant stop
    // metering within the minute.
    if (state.per_minute_tokens && *counted > 0) state.minute_log.emplace_back(now_of(state), *counted);
    (*session)->prompted = true;
    return {};
}

std::expected<void, std::string> feed(RunHost& run, uint32_t id, std::string_view input, Images* images) {
    if (!run.infer) return refused(kNoModel);
    // The amount is 0 because the prompt's tokens are not yet counted; add_usage reports them
    // below as the growth of tokens_in, for instance 107 - 100 = 7.
    if (auto ok = Grant::charge_amount(run.grant, RungKind::Infer, 0); !ok) return std::unexpected(std::move(ok).error());
    InferState& state = *run.infer;
    // Recomputed on each feed and step, as minute_tokens_left reads this flag and not the grant.
    state.metered = grant_meters_tokens(run);
    const uint64_t before = state.tokens_in;
    auto fed = feed_session(state, id, input, images);
    // What was fed is spent, whether or not the feed went on to fail.
    Grant::add_usage(run.grant, RungKind::Infer, state.tokens_in - before);
    return fed;
}

// One step after the grant's admission of `request` tokens; `given` is what the engine gave.
std::expected<Tokens, std::string> step(InferState& state, uint32_t id, uint32_t request, uint64_t& given) {
    if (auto ok = count_call(state); !ok) return std::unexpected(std::move(ok).error());
    auto found = find_session(state, id);
    if (!found) return std::unexpected(std::move(found).error());
    InferSession& session = **found;
    if (!session.prompted) return refused(kNoPrompt);
    // Comes before the budget checks, so reading on after the end gives an empty list rather than
    // a budget refusal. It still costs a call.
    if (session.finished) return Tokens{};
    if (auto ok = check_token_budget(state); !ok) return std::unexpected(std::move(ok).error());
    // With max_tokens 0 the first step ends here, without asking the engine.
    if (session.tokens_out >= session.params.max_tokens) {
        session.finished = true;
        return Tokens{};
    }
    const std::optional<uint64_t> minute = minute_tokens_left(state);
    if (minute && *minute == 0) return std::unexpected(check_minute(state).error());
    if (!session.engine_session) return refused(kNoPrompt);

    uint64_t ask = std::clamp<uint64_t>(request, 1, kStepCap);
    // The subtraction cannot wrap, as check_token_budget has just found the sum below the budget.
    // With a request of 100, 36 left in the budget, 20 left to the session and 500 left in the
    // minute, the engine is asked for 20.
    ask = std::min(ask, state.token_budget - add_sat(state.tokens_in, state.tokens_out));
    ask = std::min(ask, session.params.max_tokens - session.tokens_out);
    if (minute) ask = std::min(ask, *minute);
    auto tokens = within_deadline<Tokens>(
        state.deadline, state.engine,
        [es = *session.engine_session, n = uint32_t(ask)](InferenceEngine& e, Completer<EngineAnswer<Tokens>> c) {
            e.next_tokens(es, n, std::move(c));
        });
    // `given` stays 0 and the session unfinished, so the guest may step again after a failure.
    if (!tokens) return tokens;
    given = tokens->size();
    state.tokens_out = add_sat(state.tokens_out, given);
    if (state.per_minute_tokens && given > 0) state.minute_log.emplace_back(now_of(state), given);
    session.tokens_out = add_sat(session.tokens_out, given);
    // Only an empty answer ends the session here; a short one does not. The end is thus noticed
    // one step after the last token.
    if (given == 0) session.finished = true;
    return tokens;
}

// The reason is derived from the count alone: 3 tokens of at most 3 read "length", 2 of 3 read
// "stop".
TraceEvent turn_event(const InferSession& session) {
    return TraceEvent::host("infer.turn",
                            {{"model", session.digest.substr(0, kTurnModelChars)},
                             {"finish", session.tokens_out < session.params.max_tokens ? "stop" : "length"},
                             {"tokens_out", std::to_string(session.tokens_out)}});
}

// The background close's answer, which keeps the engine until the engine lets the answer go.
struct KeptClose : wait_detail::Shared<EngineAnswer<void>> {
    std::shared_ptr<InferenceEngine> engine;
};

} // namespace

// Refuses before adding, so the counter rests at kCallCap and a refused call does not move it.
std::expected<void, std::string> count_call(InferState& state) {
    if (state.infer_calls >= InferState::kCallCap)
        return std::unexpected(
            fmt::format("infer_call_cap: at most {} inference calls per run", InferState::kCallCap));
    ++state.infer_calls;
    return {};
}

namespace detail {

std::string wait_refusal(WaitEnd end) {
    switch (end) {
    case WaitEnd::TimedOut:
        return std::string(kEngineLate);
    case WaitEnd::Abandoned:
        return "infer_backend: the engine let the question go without an answer";
    case WaitEnd::OnRuntime:
    case WaitEnd::Halted:
        return fmt::format("infer_backend: {}", wait_sentence(end));
    }
    return std::string(kEngineLate);
}

// 24 * 365 * 30 is 262,800 hours. A deadline 40 years away is cut to that; a nearer or past one is
// returned unchanged.
WaitDeadline wait_limit(MonotonicInstant deadline) {
    const auto now = Clock::now();
    const auto furthest = now + std::chrono::hours(24 * 365 * 30);
    return deadline > furthest ? furthest : deadline;
}

} // namespace detail

std::shared_ptr<InferState> job_state(EngineConfig config, MonotonicInstant deadline) {
    auto state = std::make_shared<InferState>();
    state->session_limit = kMachineSessions;
    state->token_budget = config.token_budget.value_or(state->token_budget);
    state->engine = std::move(config.engine);
    state->clock = std::move(config.clock);
    state->deadline = deadline;
    return state;
}

// The overrides must follow job_state, which has already applied the configuration's token budget;
// a budget given for a machine is therefore replaced.
std::shared_ptr<InferState> machine_state(EngineConfig config, MonotonicInstant deadline) {
    auto state = job_state(std::move(config), deadline);
    state->per_minute_tokens = kMachineMinuteTokens;
    state->token_budget = std::numeric_limits<uint64_t>::max();
    return state;
}

void set_inference(MachineInstance& machine, std::optional<EngineConfig> config) {
    RunHost& run = machine.host();
    if (!config) {
        run.infer.reset();
        return;
    }
    // The new configuration's clock and token budget are ignored on this path, and the deadline is
    // left as it was.
    if (run.infer) {
        run.infer->engine = std::move(config->engine);
        return;
    }
    run.infer = machine_state(std::move(*config), Clock::now() + std::chrono::milliseconds(machine.deadline_ms));
}

std::optional<uint64_t> minute_tokens_left(InferState& state) {
    if (!state.per_minute_tokens || state.metered) return std::nullopt;
    const MonotonicInstant now = now_of(state);
    // Entries are appended in time order, so dropping from the front is enough. One exactly 60
    // seconds old no longer counts.
    while (!state.minute_log.empty() && state.minute_log.front().first <= now - std::chrono::seconds(60))
        state.minute_log.pop_front();
    uint64_t spent = 0;
    for (const auto& entry : state.minute_log)
        spent = add_sat(spent, entry.second);
    // A large prompt can overshoot the figure, so the difference is floored: of 2,000, a spend of
    // 1,500 leaves 500 and one of 2,200 leaves 0.
    return spent >= *state.per_minute_tokens ? 0 : *state.per_minute_tokens - spent;
}

std::expected<uint32_t, std::string> open(RunHost& run, std::string_view digest, const GenParams& params) {
    const MonotonicInstant start = run.clocks.monotonic();
    auto opened = [&]() -> std::expected<uint32_t, std::string> {
        if (!run.infer) return refused(kNoModel);
        if (auto ok = Grant::admit_call(run.grant, RungKind::Infer, 0); !ok)
            return std::unexpected(std::move(ok).error());
        InferState& state = *run.infer;
        if (auto ok = state.admit_open(digest); !ok) return std::unexpected(std::move(ok).error());
        // Noted before the engine is asked, so a model whose open then fails is still attributed
        // to the run.
        state.usage.note_model(digest);
        auto engine_session = within_deadline<uint64_t>(
            state.deadline, state.engine,
            [d = std::string(digest), params](InferenceEngine& e, Completer<EngineAnswer<uint64_t>> c) mutable {
                e.open(std::move(d), params, std::move(c));
            });
        if (!engine_session) return std::unexpected(std::move(engine_session).error());
        if (state.sessions_opened < std::numeric_limits<uint32_t>::max()) ++state.sessions_opened;
        return state.add_session(
            InferSession{.digest = std::string(digest), .params = params, .engine_session = *engine_session});
    }();
    TraceStats::observe_call(run, CallFamily::InferOpen, start,
                             opened ? CallOutcome::Ok : obrixnet::refusal::call_outcome(opened.error()));
    return opened;
}

std::expected<void, std::string> prompt(RunHost& run, uint32_t session, std::string_view input) {
    return feed(run, session, input, nullptr);
}

std::expected<void, std::string> prompt_media(RunHost& run, uint32_t session, std::string_view input, Images images) {
    return feed(run, session, input, &images);
}

std::expected<Tokens, std::string> next_tokens(RunHost& run, uint32_t session, uint32_t max) {
    const MonotonicInstant start = run.clocks.monotonic();
    // Sampled before the step and compared afterwards, so the turn event is pushed once, by the
    // step that finishes the session. It is true only if run.infer was set, which the later
    // dereference relies on.
    bool was_running = false;
    if (run.infer)
        if (auto it = run.infer->sessions.find(session); it != run.infer->sessions.end())
            was_running = !it->second.finished;

    auto answer = [&]() -> std::expected<Tokens, std::string> {
        if (!run.infer) return refused(kNoModel);
        uint32_t request = std::clamp<uint32_t>(max, 1, kStepCap);
        if (auto room = Grant::remaining(run.grant, RungKind::Infer); room && *room < request)
            request = uint32_t(*room);
        // Charges the full request up front and settles to what arrived: 40 charged and 8 given
        // settles at 8, and a refused step settles at 0.
        auto ticket = Grant::charge_amount(run.grant, RungKind::Infer, request);
        if (!ticket) return std::unexpected(std::move(ticket).error());
        InferState& state = *run.infer;
        state.metered = grant_meters_tokens(run);
        uint64_t given = 0;
        auto tokens = step(state, session, request, given);
        Grant::settle(run.grant, *ticket, given);
        return tokens;
    }();

    TraceStats::observe_call(run, CallFamily::InferNext, start,
                             answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error()));
    if (was_running && run.trace)
        if (auto it = run.infer->sessions.find(session); it != run.infer->sessions.end() && it->second.finished)
            run.trace->push(turn_event(it->second));
    return answer;
}

void release(RunHost& run, uint32_t session) {
    if (!run.infer || session == 0) return;
    InferState& state = *run.infer;
    // Taken out before the engine is asked, so the id is unknown from here on, however the close
    // turns out.
    auto entry = state.sessions.extract(session);
    if (entry.empty()) return;
    if (state.sessions_open > 0) --state.sessions_open;
    if (!entry.mapped().engine_session) return;
    const uint64_t engine_session = *entry.mapped().engine_session;
    // ask_engine keeps a missing answer apart from the engine's own failure to close;
    // within_deadline would merge the two, and only the first is handed to the background.
    auto closed = ask_engine<EngineAnswer<void>>(
        state.deadline, state.engine,
        [engine_session](InferenceEngine& e, Completer<EngineAnswer<void>> c) { e.close(engine_session, std::move(c)); });
    if (closed) return; // the engine's own failure to close changes nothing here
    base::log::debug(kInferLog,
                     "releasing an inference session did not complete in the run's budget; handing it to the runtime; "
                     "session={} detail={}",
                     engine_session, closed.error());
    release_in_background(state.engine, engine_session);
}

void release_in_background(std::shared_ptr<InferenceEngine> engine, uint64_t engine_session) {
    if (!engine) return;
    // Nobody waits for the task; the engine holds the answer, and with it itself, until it has closed.
    (void)Task::spawn([engine = std::move(engine), engine_session](const std::function<bool()>&) {
        // The task may end, and its captured engine go, before the close has answered. The
        // reference in `kept` travels with the completer and bridges that gap.
        auto kept = std::make_shared<KeptClose>();
        kept->engine = engine;
        engine->close(engine_session, Completer<EngineAnswer<void>>(std::move(kept)));
    });
}

} // namespace infer
} // namespace zemlar_workload
