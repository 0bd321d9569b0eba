/*
 * Puts three yes/no questions to the gate's model and returns a verdict even when the call fails.
 * Each verdict function takes the same path: a missing client is settled without a call, ask()
 * sends the prompts and books the cost, and read_either() looks for the JSON in the answer. A call
 * error or an unreadable reply ends in a fixed verdict: yes for operator messages and memories, no
 * for ambient triggers. The reason string tells which path was taken, and nothing is remembered
 * between calls.
 */
#include "daemon/turn/gates.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "daemon/brain/prompt.hpp"
#include "daemon/daemon.hpp"
#include "daemon/text.hpp"

#include <fmt/format.h>

namespace tallowin::daemon::gate {
namespace {

constexpr std::string_view kGateLog = "tallowin::daemon::gate";

// Both parts are kept because a model may leave its JSON in the thinking and say nothing readable
// in the content.
struct Answer {
    std::string content;
    std::string thinking;
};

ai::LlmResult<Answer> ask(const Gate& gate, std::string system, std::string user, std::int32_t max_tokens,
                          bool no_thinking, Budget* budget) {
    ai::LlmRequest request;
    request.model = gate.model;
    request.messages = {{std::move(system), false, ai::LlmRequestMessage::Role::System},
                        {std::move(user), false, ai::LlmRequestMessage::Role::User}};
    request.timeout = gate.timeout;
    request.max_tokens = max_tokens;
    // Zero temperature, so that the same question gets as steady a verdict as the model can give.
    request.temperature = 0.0f;
    request.no_thinking = no_thinking;
    auto answer = gate.client->chat(request);
    if (!answer) return std::unexpected(answer.error());
    // Booked before the reply is parsed, so an unreadable verdict still counts as spent; a failed
    // call has returned above and books nothing. The model named in the answer is used for the
    // cost, and the configured one only when the answer names none.
    if (budget)
        budget->record_cost(answer->model.empty() ? gate.model : answer->model, answer->usage, gate.client->kind());
    return Answer{std::move(answer->text), std::move(answer->thinking)};
}

// Quoting as JSON escapes line breaks and control characters, so a reply of several lines stays on
// one line in a log message or a reason.
std::string json_quoted(std::string_view text) {
    std::string out;
    base::json::append_string(out, text);
    return out;
}

// A fence longer than any backquote run in the text: what the user or a
// program typed cannot close it and speak to the gate model.
std::string fenced(std::string_view title, std::string_view text) {
    const std::string fence = fence_for(text);
    return fmt::format("{}\n{}\n{}\n{}", title, fence, text, fence);
}

// The content comes first and wins when both parts hold a verdict; the thinking is parsed only
// when the content gave none.
template <class Parse>
auto read_either(const Answer& answer, Parse parse) {
    auto verdict = parse(answer.content);
    if (!verdict) verdict = parse(answer.thinking);
    return verdict;
}

} // namespace

// The texts are cut to their last 1500 and 1200 characters before they are fenced: the fence is
// then measured on what is really sent, and the cut cannot take the opening fence away. The
// doubled braces are fmt escapes and reach the model as single ones.
std::string user_force_prompt(std::string_view message, std::string_view terminal) {
    return fmt::format(
        "The operator just sent Daemon a message in her chat tile. Decide if this message is one Daemon should "
        "respond to (a question, a request, something directly addressed to her, or a clear invitation to react). "
        "Background musings, throwaway comments, or messages that read more like notes-to-self do NOT need a "
        "reply.\n\n{}\n\n{}\n\nReply with strict JSON: {{\"force\": <true|false>, \"reason\": \"<one short "
        "clause>\"}}",
        fenced("The operator's message:", tail_chars(message, 1500)),
        fenced("Recent terminal context:", tail_chars(terminal, 1200)));
}

ForceVerdict user_force_verdict(const Gate& gate, std::string_view message, std::string_view terminal,
                                Budget* budget) {
    // Without a client the answer is yes at once: no prompt is built and no cost is booked.
    if (!gate.client) return {true, "(gate disabled)"};
    // Thinking stays on here, and 2048 tokens leave room for it before the JSON; the ambient gate
    // turns it off and makes do with 256.
    auto answer = ask(gate,
                      "You are a strict yes/no gate that decides whether Daemon MUST respond to the operator's "
                      "message. Default to YES when the message addresses Daemon or asks a question, NO when it's a "
                      "passing remark Daemon can let lie.",
                      user_force_prompt(message, terminal), 2048, false, budget);
    if (!answer) {
        const std::string error = answer.error().text();
        base::log::warn(kGateLog, "daemon gate (user-force): {}; fall-open", error);
        // The turn goes ahead; the error travels in the reason, which the caller logs.
        return {true, "gate error: " + error};
    }
    if (auto verdict = read_either(*answer, parse_force_reply)) return *verdict;
    // Only the last 240 characters of each part are logged.
    base::log::warn(kGateLog, "daemon gate (user-force): unparseable verdict — model={} content={} thinking={}",
                    gate.model, json_quoted(tail_chars(answer->content, 240)), json_quoted(tail_chars(answer->thinking, 240)));
    return {true, "gate unparseable — fall-open"};
}

AmbientVerdict ambient_verdict(const Gate& gate, std::string_view kind, std::string_view note, std::uint32_t salience,
                               std::string_view terminal, Budget* budget) {
    // Two cases look alike but end differently: a gate switched off on purpose lets every trigger
    // through, while one that should exist but has no client holds them all, with its label as the
    // reason.
    if (!gate.client) {
        if (gate.gate_off) return {true, "(gate disabled)"};
        base::log::warn(kGateLog, "daemon gate :: {} — holding the trigger (ambient work fails closed)",
                        gate.gate_label);
        return {false, "gate unavailable: " + gate.gate_label};
    }
    auto answer = ask(gate,
                      "You are a strict yes/no gate. Default to NO unless the trigger plausibly invites a useful "
                      "single-sentence remark. Never explain.",
                      fmt::format("Daemon is a terse terminal companion. She speaks up only when she has something "
                                  "useful to say.\n\nTrigger: {}\nNote: {}\nSalience: {}\n\n{}\n\nShould Daemon speak? "
                                  "Reply with strict JSON: {{\"speak\": <true|false>, \"reason\": \"<one short "
                                  "clause>\"}}",
                                  kind, note, salience, fenced("Recent terminal context:", tail_chars(terminal, 1500))),
                      256, true, budget);
    if (!answer) {
        const std::string error = answer.error().text();
        base::log::warn(kGateLog,
                        "daemon gate: {} — holding the trigger (ambient work fails closed). Set `[ai.roles.gate] "
                        "provider = \"none\"` if you want every trigger through, or raise `[daemon] gate_timeout_ms`.",
                        error);
        return {false, "gate unreachable: " + error};
    }
    if (auto verdict = read_either(*answer, parse_ambient_reply)) return *verdict;
    base::log::warn(kGateLog, "daemon gate: unparseable verdict — model={} content={} thinking={}", gate.model,
                    json_quoted(tail_chars(answer->content, 240)), json_quoted(tail_chars(answer->thinking, 240)));
    // The reason carries the whole content, quoted, and not just the tail that the log line above
    // shows.
    return {false, "gate unparseable :: body=" + json_quoted(answer->content)};
}

MemoryVerdict memory_verdict(const Gate& gate, std::string_view kind, std::string_view body,
                             const std::vector<std::string>& tags, std::string_view terminal, Budget* budget) {
    // MemoryVerdict begins with its reason, unlike the force and ambient verdicts, so the values
    // here read as reason, salience, keep. Keeping is not the last word: the reflection code still
    // compares the salience with its configured floor.
    if (!gate.client) return {"(gate disabled)", 0.5f, true};
    std::string tag_text;
    // Tags "a" and "b" become "a,b"; without tags the prompt says so in words instead of leaving
    // the field blank.
    for (const auto& t : tags) tag_text += (tag_text.empty() ? "" : ",") + t;
    if (tag_text.empty()) tag_text = "(none)";
    auto answer = ask(
        gate,
        "You are a strict yes/no/score gate for a long-term memory store. Default to NO unless the candidate is "
        "plausibly useful next session. Never explain.",
        fmt::format("Daemon is deciding whether to commit a memory to long-term store. The store should hold facts "
                    "that will be useful in a FUTURE session — the operator's preferences, project facts, incidents "
                    "that taught a lesson, names of people/services. Skip ephemeral state, restate-the-obvious notes, "
                    "and anything tied only to the current minute.\n\nCandidate:\n  kind:  {}\n  tags:  {}\n  body:  "
                    "{}\n\n{}\n\nReply with strict JSON: {{\"keep\": <true|false>, \"salience\": <0.0–1.0>, "
                    "\"reason\": \"<one short clause>\"}}\nSalience guide: 0.9+ = lifetime fact (the operator's "
                    "email, repo URL); 0.6–0.8 = strong project/preference fact; 0.4–0.6 = useful but situational; "
                    "<0.4 = trivia or duplicate.",
                    kind, tag_text, tail_chars(body, 500), fenced("Recent terminal context:", tail_chars(terminal, 1200))),
        2048, false, budget);
    if (!answer) {
        const std::string error = answer.error().text();
        base::log::warn(kGateLog, "daemon gate (memory): {}; fall-open", error);
        // The salience of 0.5 matches the one used when the gate is off, so a failed call ranks a
        // memory just as a missing gate does.
        return {"gate error: " + error, 0.5f, true};
    }
    if (auto verdict = read_either(*answer, parse_memory_reply)) return *verdict;
    base::log::warn(kGateLog, "daemon gate (memory): unparseable verdict — model={} content={} thinking={}", gate.model,
                    json_quoted(tail_chars(answer->content, 240)), json_quoted(tail_chars(answer->thinking, 240)));
    // Ranked lower than after a call error: with a floor of 0.45 the 0.4 here drops the memory,
    // while the 0.5 above would keep it.
    return {"gate unparseable :: body=" + json_quoted(answer->content), 0.4f, true};
}

} // namespace tallowin::daemon::gate
