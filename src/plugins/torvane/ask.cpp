/*
 * Sends one message to an agent, waits for the turn to end or its time to run out, and writes the
 * reply up as text. ask_verb drives it: resolve the agent, choose a session, set up a client, arm
 * the timer, run the turn, then render. Chat events are folded into a TurnResult as they arrive,
 * and render_turn reads it once the turn has returned. TorvaneMemory carries the last session per
 * agent and the learned identity from one call to the next, which is how a later ask continues the
 * same conversation.
 */
#include "plugins/torvane/ask.hpp"
#include "rest/error_body.hpp"

#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/records.hpp"
#include "plugins/util/text.hpp"
#include "torvane/chat_client.hpp"

#include "base/text.hpp"
#include "torvane-sdk/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <tuple>

namespace tallowin::plugins::torvane {
namespace {

using tallowin::torvane::ChatEvent;

// These bounds keep what a long turn can pile up small; entries past them are dropped without
// notice.
constexpr std::size_t kMostTools = 64;
constexpr std::size_t kMostFailures = 3;
// Limits the reply as shown, in characters. kReplyBytes, used in TurnResult::add, limits what is
// collected in the first place.
constexpr std::size_t kReplyChars = 3'000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, since an unsigned sum would wrap: with b = 1, only a at the maximum
    // takes the first branch. Token counts come from outside and may be any value.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Chosen {
    std::string id;
    // How the session was come by; it selects the wording of closing_note and changes nothing in
    // the turn itself.
    SessionKind kind = SessionKind::New;
};

// A session without messages is dated by its start, so a freshly opened one can still rank as the
// latest.
std::int64_t session_time(const TSession& s) { return s.last_message_at.value_or(s.started_at); }

// Automatic choice skips encrypted sessions, whose replies cannot be read here, and ids of a shape
// that the `session` argument would refuse.
bool can_pick(const TSession& s) { return !s.is_encrypted && usable_session_id(s.session_id); }

// The user's own latest session: active first, then the latest; the first listed among equals.
const TSession* own_latest(const std::vector<TSession>& sessions, const std::vector<std::string>& identities) {
    // Sessions with no identity, or someone else's, are passed over, so another person's
    // conversation is not continued by accident. With no known identities nothing can match and
    // the result is null. It points into `sessions`.
    const TSession* best = nullptr;
    for (const TSession& s : sessions) {
        if (!can_pick(s) || !s.identity_id) continue;
        if (std::ranges::find(identities, base::trim(*s.identity_id)) == identities.end()) continue;
        // Tuples compare the active flag before the time: an active session last used at 100 beats
        // an inactive one at 900. The strict > keeps the earlier entry on a tie.
        if (!best || std::tuple(s.is_active, session_time(s)) > std::tuple(best->is_active, session_time(*best)))
            best = &s;
    }
    return best;
}

// Order of preference: a new session on request, the session given, the remembered one, the user's
// own latest, and finally a new one. Apart from the explicit request for a new session, each path
// first reads the agent's current list, so a stale or foreign id is not used unchecked.
Explained<Chosen> choose_session(const TorvaneCallContext& context, TorvaneMemory& memory, const AgentIdLabel& agent,
                                 const request::Ask& args) {
    const auto open_new = [&]() -> Explained<Chosen> {
        auto id = open_session(context, memory, agent.label, agent.id);
        if (!id) return std::unexpected(std::move(id).error());
        return Chosen{std::move(*id), SessionKind::New};
    };
    if (args.new_session) return open_new();
    auto listed = rest_call(context, "/api/agent/agents/" + agent.id.text() + "/sessions", &read_sessions);
    // Without the list it cannot be told which session is the user's, so the ask stops here
    // instead of falling back to a new session.
    if (!listed)
        return std::unexpected(
            fmt::format("could not read {}'s sessions, so nothing was sent: {}", agent.label,
                        network_error_text(context, listed.error(), "the sessions of " + agent.label)));
    if (args.session) {
        const auto found = std::ranges::find(*listed, *args.session, &TSession::session_id);
        // A given id must be on this agent's list; one belonging to another agent is refused the
        // same way as one that does not exist.
        if (found == listed->end())
            return std::unexpected(
                fmt::format("{} has no session `{}` — torvane.sessions lists its sessions, or pass `new_session: true`",
                            agent.label, *args.session));
        // can_pick is not used here because a session named outright deserves a specific reason.
        // Its id shape was already checked when the arguments were read.
        if (found->is_encrypted)
            return std::unexpected(fmt::format("session `{}` with {} is end-to-end encrypted — its replies can only be "
                                               "read in torvane; pass `new_session: true` to talk to it here",
                                               *args.session, agent.label));
        return Chosen{*args.session, SessionKind::Given};
    }
    const std::vector<std::string> identities = my_identities(context.endpoint, memory);
    // Memory is a hint, not proof: the session must still be listed and pickable. If it has been
    // deleted, the search falls through to the user's latest.
    if (const auto remembered = memory.session(context.endpoint.base_url, agent.id)) {
        const auto found = std::ranges::find_if(
            *listed, [&](const TSession& s) { return can_pick(s) && s.session_id == *remembered; });
        if (found != listed->end()) return Chosen{found->session_id, SessionKind::Continued};
    }
    if (const TSession* own = own_latest(*listed, identities)) return Chosen{own->session_id, SessionKind::Continued};
    return open_new();
}

std::string closing_note(const TurnOutcome& o) {
    switch (o.kind) {
    case SessionKind::New:
        return fmt::format("(session {}, new — pass it as `session` to continue this conversation)", o.session);
    case SessionKind::Given:
        return fmt::format("(session {} — pass it as `session` to continue this conversation)", o.session);
    case SessionKind::Continued:
        // Leaves the switch for the return below it, so the function also ends in a return for a
        // value outside the enumerators.
        break;
    }
    return fmt::format("(session {} — your conversation with {}, continued; pass it as `session` to stay in it, or "
                       "`new_session: true` to start over)",
                       o.session, o.label);
}

// What a timeout means depends on the transport: a durable run goes on without this connection,
// while otherwise closing the stream cancels the turn. The advice differs accordingly, between
// reading the rest later and asking again.
std::string cut_off(const TurnOutcome& o) {
    const std::string time = limit_text(o.limit);
    if (o.through_grpc)
        return fmt::format("cut off after {}: torvane runs this turn as a durable run, so it is still going — "
                           "torvane.runs shows when it ends and torvane.history reads the rest",
                           time);
    return fmt::format("cut off after {}: closing the stream canceled the turn on torvane — what it had said is above, "
                       "and saved in the session; asking again starts a new turn",
                       time);
}

} // namespace

void TurnResult::add(const ChatEvent& event) {
    struct Fold {
        TurnResult& r;
        void operator()(const ChatEvent::Text& e) const {
            // The size is tested before the append, so the reply can pass kReplyBytes by the
            // length of one event. This avoids cutting inside a UTF-8 character, and `capped` is
            // set only if more text arrives after that.
            if (r.reply.size() >= kReplyBytes)
                r.capped = true;
            else
                r.reply += e.text;
        }
        void operator()(const ChatEvent::ToolCall& e) const {
            // Repeated names are kept on purpose: name_tally turns them into counts such as "grep
            // ×2".
            if (!base::trim(e.name).empty() && r.tools.size() < kMostTools) r.tools.push_back(e.name);
        }
        void operator()(const ChatEvent::Notice& e) const {
            // Among notices, those that start with this mark are taken as failures; other notices
            // are ignored.
            if (e.text.starts_with("✗") && r.failures.size() < kMostFailures) r.failures.push_back(e.text);
        }
        void operator()(const ChatEvent::Done& e) const {
            // Sets `finished`, which ask_verb checks so that a turn that ended just as the limit
            // passed is not reported as cut off.
            r.finished = true;
            if (e.session_id && !base::trim(*e.session_id).empty()) r.session = std::string(base::trim(*e.session_id));
            // Added up, not assigned, so several Done events in one turn are all counted.
            r.input_tokens = saturating_add(r.input_tokens, e.input_tokens);
            r.output_tokens = saturating_add(r.output_tokens, e.output_tokens);
        }
        void operator()(const ChatEvent::Error& e) const {
            r.finished = true;
            // The first error is kept, since later ones are often just its consequences.
            if (!r.error) r.error = e.text;
        }
    };
    std::visit(Fold{*this}, event.value);
}

// With no reply text, an error or a timeout makes the whole verb fail; with some text, the verb
// succeeds and the error or cut-off is appended as a note, so partial answers are not lost.
Explained<std::string> render_turn(const TurnOutcome& o) {
    const TurnResult& r = o.result;
    const std::string_view trimmed = base::trim(r.reply);
    const std::string reply = util::clip(util::sanitize_untrusted(trimmed), kReplyChars);
    const std::string tools = r.tools.empty() ? std::string() : name_tally(r.tools);
    const std::optional<std::string> error = r.error ? std::optional(tidy_sdk_error(*r.error)) : std::nullopt;
    // Tested after trimming and sanitizing, so a reply of nothing but blanks counts as none. The
    // order below matters: a reported error explains more than a timeout and goes first.
    if (reply.empty()) {
        if (error)
            return std::unexpected(fmt::format("{} could not answer: {} (session {})", o.label, *error, o.session));
        if (o.timed_out && o.through_grpc)
            return std::unexpected(fmt::format("{} said nothing within {} — the turn is still running on torvane as a "
                                               "durable run; read it later with torvane.history {{agent, session: "
                                               "\"{}\"}}",
                                               o.label, limit_text(o.limit), o.session));
        if (o.timed_out)
            return std::unexpected(fmt::format("{} said nothing within {}, and closing the stream canceled the turn on "
                                               "torvane (session {}) — ask again, perhaps something narrower",
                                               o.label, limit_text(o.limit), o.session));
        // Ending without words is a success, as the agent may have done its work through tools;
        // the tools are named for that reason.
        return fmt::format("{} finished the turn without writing a reply{}.\n{}", o.label,
                           tools.empty() ? std::string() : " (tools it used: " + tools + ")", closing_note(o));
    }
    std::string answer = fmt::format("{} replied:\n\n{}", o.label, reply);
    // Two separate cuts lead here: collection stopped at kReplyBytes, or the text collected is
    // longer than what is shown. A reply of exactly 3,000 characters gets no note.
    if (r.capped || util::char_count(trimmed) > kReplyChars)
        answer += "\n(the reply was longer — torvane.history shows the rest)";
    if (!tools.empty()) answer += "\n\nTools it used: " + tools;
    if (!r.failures.empty()) {
        std::vector<std::string> failures;
        for (const std::string& f : r.failures)
            failures.push_back(util::one_line(f, 160));
        answer += fmt::format("\nTool failures: {}", fmt::join(failures, "; "));
    }
    if (error) answer += "\n\nThe turn ended with an error: " + *error;
    if (o.timed_out) answer += "\n\n(" + cut_off(o) + ")";
    // Both counts at zero are taken as not reported, and the line is left out.
    if (r.input_tokens != 0 || r.output_tokens != 0)
        answer += fmt::format("\n({} in / {} out tokens)", r.input_tokens, r.output_tokens);
    return answer + "\n" + closing_note(o);
}

// Shortens an HTTP error that carries a raw response body. "send: HTTP error 404: {body}" becomes
// "send: HTTP 404: " plus the message found in the body, or just "send: HTTP 404" if none is
// found. Text that does not fit this pattern is only flattened and cut to 400 characters.
std::string tidy_sdk_error(std::string_view text) {
    constexpr std::string_view kMark = "HTTP error ";
    if (const std::size_t at = text.find(kMark); at != std::string_view::npos) {
        const std::string_view rest = text.substr(at + kMark.size());
        if (const std::size_t colon = rest.find(": "); colon != std::string_view::npos) {
            std::string_view status = rest.substr(0, colon);
            if (status.starts_with('+')) status.remove_prefix(1);
            std::uint32_t value = 0;
            // At most five digits, so std::stoul cannot throw; the bound of 65,535 below then
            // turns away values such as 99999, and the text is left as it was.
            const bool number = !status.empty() && status.size() <= 5 &&
                                std::ranges::all_of(status, [](char c) { return c >= '0' && c <= '9'; });
            if (number) value = static_cast<std::uint32_t>(std::stoul(std::string(status)));
            if (number && value <= 65'535) {
                const auto message = util::error_message(rest.substr(colon + 2));
                return util::one_line(fmt::format("{}HTTP {}{}", text.substr(0, at), value,
                                                  message ? ": " + *message : std::string()),
                                      400);
            }
        }
    }
    return util::one_line(text, 400);
}

// Gathers the ids under which the user may appear as a session's owner: both parts of the
// endpoint's identity and the one learned from an earlier open_session. Blanks and duplicates are
// dropped. An empty result is allowed and makes own_latest find nothing.
std::vector<std::string> my_identities(const TorvaneEndpoint& endpoint, const TorvaneMemory& memory) {
    std::vector<std::string> found;
    const auto add = [&](std::string_view text) {
        const std::string_view trimmed = base::trim(text);
        if (!trimmed.empty() && std::ranges::find(found, trimmed) == found.end()) found.emplace_back(trimmed);
    };
    if (endpoint.identity) {
        add(endpoint.identity->first);
        add(endpoint.identity->second);
    }
    if (const auto learned = memory.identity(endpoint.base_url)) add(*learned);
    return found;
}

Explained<std::string> open_session(const TorvaneCallContext& context, TorvaneMemory& memory, std::string_view label,
                                    const torvane_sdk::Uuid& agent) {
    const std::string what = fmt::format("a new session with {}", label);
    // Creates the session on the service at once, so call this only when a new one is really
    // wanted; each call makes another.
    auto made = rest_post(context, "/api/agent/agents/" + agent.text() + "/sessions", base::json::Value::object(),
                          &read_session);
    if (!made) return std::unexpected(network_error_text(context, made.error(), what, true));
    const std::string id(base::trim(made->session_id));
    // The id is checked before it is returned, so an answer without a proper id ends in an error
    // here and not in a turn with a broken session.
    if (!usable_session_id(id))
        return std::unexpected(fmt::format("torvane opened a session with {} but answered with no usable id ({})",
                                           label, util::one_line(id, 60)));
    // The service tells whose session it just made. Remembering that lets my_identities recognize
    // the user's sessions later, even when the endpoint has no identity configured.
    if (made->identity_id)
        if (const std::string_view identity = base::trim(*made->identity_id); !identity.empty())
            memory.remember_identity(context.endpoint.base_url, std::string(identity));
    return id;
}

Explained<std::string> ask_verb(const TorvaneCallContext& context, TorvaneMemory& memory, TurnTimer& timer,
                                const AskLimits& limits, std::optional<std::string> grpc, const request::Ask& args) {
    auto agent = agent_id_and_label(context, args.agent);
    if (!agent) return std::unexpected(std::move(agent).error());
    auto chosen = choose_session(context, memory, *agent, args);
    if (!chosen) return std::unexpected(std::move(chosen).error());
    const std::string& base_url = context.endpoint.base_url;
    // Stored before the turn runs, so the next ask continues here even if this one fails or times
    // out. The key is the base URL as configured, the same text that choose_session looks up, not
    // the tidied copy below.
    memory.remember_session(base_url, agent->id, chosen->id);

    std::string base(base::trim(base_url));
    // Request paths begin with a slash, so trailing ones are removed to avoid a double slash. An
    // address of just slashes becomes empty and is refused next.
    while (base.ends_with('/'))
        base.pop_back();
    if (base.empty()) return std::unexpected(std::string("no torvane address is configured"));
    // `grpc` is copied here and moved into the turn further down; swapping the two would leave the
    // client with a moved-from value.
    auto client = torvane_sdk::TorvaneClient::create({
        .base_url = base,
        .token = context.endpoint.token.empty() ? std::nullopt : std::optional(context.endpoint.token),
        .refresh_token = std::nullopt,
        .grpc_url = grpc,
        .timeout_secs = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(limits.client).count()),
    });
    if (!client)
        return std::unexpected(
            fmt::format("could not set up a torvane client for {}: {}", base, client.error().display()));

    // Armed after the client is ready, so setup does not use up the turn's time, and before
    // anything is sent, so a turn never starts without a limit. `limit` must stay alive until the
    // turn returns, as the turn holds its stop token.
    auto limit = timer.arm(limits.turn);
    if (!limit)
        return std::unexpected(
            fmt::format("could not time the turn with {} ({}), so nothing was sent", agent->label, limit.error()));
    TurnResult result;
    // Shared with the turn, which records here whether gRPC was used; it is read afterwards to
    // choose the right timeout wording. Shared ownership keeps the flag valid for whichever holder
    // lasts longer.
    const auto through_grpc = std::make_shared<std::atomic<bool>>(false);
    {
        tallowin::torvane::ChatTurn turn;
        turn.client = std::make_shared<const torvane_sdk::TorvaneClient>(std::move(*client));
        turn.agent_id = agent->id.text();
        turn.session_id = chosen->id;
        turn.message = args.message;
        turn.grpc_url = std::move(grpc);
        turn.grpc_used = through_grpc;
        turn.stop = limit->token();
        // The turn runs on this thread, so the events need no lock.
        turn.events = [&result](ChatEvent event) {
            result.add(event);
            return true;
        };
        tallowin::torvane::TorvaneChatClient::run_turn(std::move(turn));
    }
    // Passing the limit is not enough: if Done or Error was still received, the turn is complete
    // and is shown as such.
    const bool timed_out = limit->passed() && !result.finished;

    // The session named by the Done event takes precedence over the one asked for, so the closing
    // note points to where the conversation really is. It replaces the remembered one only if its
    // shape is usable, but is shown either way.
    std::string shown = chosen->id;
    if (result.session) {
        shown = *result.session;
        if (usable_session_id(shown)) memory.remember_session(base_url, agent->id, shown);
    }
    // `result` is moved from here, which is why its session and finished flag are read above.
    return render_turn(TurnOutcome{
        .label = agent->label,
        .session = util::one_line(shown, 128),
        .kind = chosen->kind,
        .result = std::move(result),
        .timed_out = timed_out,
        .through_grpc = through_grpc->load(),
        .limit = limits.turn,
    });
}

} // namespace tallowin::plugins::torvane
