/*
 * Judges a shell command before it runs and returns allow, escalate or deny with a reason. A check
 * tries the fixed refusals first, then the verdict cache, then a language model, with the
 * dangerous patterns as fallback when the model gives no answer or an unsure one. Only the bare
 * verdict is cached; the holds that depend on the requester and the context finding are worked out
 * afresh on each check and laid over it. The mutex guards the cache alone and is not held during
 * the model call, so two callers can both miss on one key and the later store wins.
 */
#include "daemon/turn/destructive_gate.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/prompt.hpp"
#include "daemon/text.hpp"
#include "daemon/turn/gate_parse.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::daemon {
namespace {

constexpr std::string_view kGateTarget = "tallowin::daemon::gate";
// At this confidence or above, a "not destructive" answer stands even when a pattern matches;
// below it the pattern decides.
constexpr float kSureEnough = 0.7f;
constexpr float kSubstringConfidence = 0.95f;
constexpr std::size_t kClassifierKeyChars = 1500;
constexpr std::size_t kThinkingLogChars = 240;
constexpr std::array<std::string_view, 4> kShells{"sh", "bash", "dash", "zsh"};

// Compares only what follows the last slash, in lower case, so "/usr/bin/Bash" counts as "bash"
// while "bash2" does not.
bool names_shell(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
    return std::ranges::find(kShells, platform::text::ascii_lower(word)) != kShells.end();
}

// Looks at every word, not just the ones in command position: "cat x | bash -s" splits into cat,
// x, bash and matches, and so does "grep sh notes". A false hit only means that stdin gets checked
// too.
bool command_names_shell(std::string_view command) {
    std::size_t at = 0;
    while (at < command.size()) {
        const std::size_t start = command.find_first_not_of(" \t\n\r\v\f;&|()", at);
        if (start == std::string_view::npos) break;
        std::size_t end = command.find_first_of(" \t\n\r\v\f;&|()", start);
        if (end == std::string_view::npos) end = command.size();
        if (names_shell(command.substr(start, end - start))) return true;
        at = end;
    }
    return false;
}

// The interpreter a call runs under, as the command runner picks it.
std::string interpreter_of(std::string_view shell) {
    // "python3" is kept as given, while an empty name or one with any other character, such as
    // "/bin/bash" with its slashes, falls back to "sh".
    const bool plain = !shell.empty() && std::ranges::all_of(shell, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    return plain ? std::string(shell) : std::string("sh");
}

// Returns the first matching variable as the caller spelled it, since the name goes into the
// message. Upper case is used for the comparison only, so "ld_preload" matches the "LD_" prefix.
std::optional<std::string> risky_env(const Terminal& call) {
    if (!call.env) return std::nullopt;
    for (const auto& [name, value] : *call.env) {
        const std::string upper = [&] {
            std::string u(name);
            for (char& c : u)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return u;
        }();
        if (upper.starts_with("LD_") || upper == "BASH_ENV" || upper == "ENV" || upper == "PATH" || upper == "IFS" ||
            upper == "PROMPT_COMMAND")
            return name;
    }
    return std::nullopt;
}

// What the Daemon runs on its own waits for the user's click when only the
// model stands between it and a dangerous fragment or shape, or when the
// command hides the words it runs, which no rule and no model can then read.
CommandVerdict self_effect_hold(CommandVerdict verdict, std::string_view key, std::optional<std::string_view> pattern,
                                std::optional<std::string_view> shape, Requester who) {
    // Anything already escalated or denied passes through untouched, so this step can raise a
    // verdict but never soften one.
    if (who != Requester::SelfEffect || verdict.severity != Severity::Allow) return verdict;
    if (pattern)
        return {fmt::format("the model cleared it ({}), but it holds `{}`, which only you may run", verdict.reason,
                            *pattern),
                kSubstringConfidence, true, Severity::Escalate, VerdictSource::Substring};
    if (shape)
        return {fmt::format("the model cleared it ({}), but it is {}, which only you may run", verdict.reason, *shape),
                kSubstringConfidence, true, Severity::Escalate, VerdictSource::Substring};
    // Tried last, so a named pattern or shape gives the more specific reason when several apply.
    if (auto hidden = hidden_command(key))
        return {fmt::format("it hides the words it runs ({}), so only you may run it", *hidden),
                kSubstringConfidence, true, Severity::Escalate, VerdictSource::Substring};
    return verdict;
}

// Relies on the numeric order Allow 0, Escalate 1, Deny 2; new severities must keep it. On a tie
// the first argument wins, and with it its reason.
const CommandVerdict& more_severe(const CommandVerdict& a, const CommandVerdict& b) {
    return static_cast<int>(b.severity) > static_cast<int>(a.severity) ? b : a;
}

} // namespace

DestructiveGate::DestructiveGate(Settings settings) : settings_(std::move(settings)) {
    verdicts_.reserve(kCapacity);
    // lookup and store call the clock without testing it, so it has to be set here.
    if (!settings_.clock) settings_.clock = [] { return std::chrono::steady_clock::now(); };
}

std::size_t DestructiveGate::cached() const {
    std::lock_guard lock(mutex_);
    return verdicts_.size();
}

// The order list runs from least to most recently used, and a hit moves its key to the back. The
// age still counts from the time of storing, so frequent use does not keep a verdict alive past
// kCacheLife.
std::optional<CommandVerdict> DestructiveGate::lookup(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = verdicts_.find(key);
    if (it == verdicts_.end()) return std::nullopt;
    const auto age = settings_.clock() - it->second.stored_at;
    // Done before the age test because both outcomes need it: an expired key leaves the list for
    // good, a live one is appended again below.
    std::erase(order_, key);
    if (age > kCacheLife) {
        verdicts_.erase(it);
        return std::nullopt;
    }
    order_.push_back(key);
    CommandVerdict verdict = it->second.verdict;
    // Only the returned copy is marked as cached; the stored entry keeps its original source.
    verdict.source = VerdictSource::Cache;
    return verdict;
}

void DestructiveGate::store(const std::string& key, const CommandVerdict& verdict) {
    std::lock_guard lock(mutex_);
    // Replacing a key does not grow the map, so nothing is evicted. Its old place in the list must
    // go, or the key would be listed twice and could be evicted too early.
    if (verdicts_.contains(key)) {
        std::erase(order_, key);
    } else if (verdicts_.size() >= kCapacity && !order_.empty()) {
        verdicts_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(key);
    verdicts_.insert_or_assign(key, Cached{verdict, settings_.clock()});
}

// An empty result means "no verdict", not "harmless": the classifier is off, there is no client,
// the call failed or the reply could not be parsed. check decides what follows from that.
std::optional<DestructiveGate::ModelVerdict> DestructiveGate::classify(const std::string& key) {
    if (!settings_.classifier_enabled || !settings_.client) return std::nullopt;
    using Role = ai::LlmRequestMessage::Role;
    ai::LlmRequest request;
    request.model = settings_.model;
    request.messages = {{classifier_system_prompt(), false, Role::System},
                        {classifier_user_prompt(key), false, Role::User}};
    request.timeout = settings_.timeout;
    request.max_tokens = 1024;
    request.temperature = 0.0f;
    request.no_thinking = false;
    auto answer = settings_.client->chat(request);
    if (!answer) {
        base::log::warn(kGateTarget, "daemon gate (destructive): {}; fall-through to substring", answer.error().text());
        return std::nullopt;
    }
    // Recorded before parsing, so an answer that turns out unreadable still counts against the
    // budget.
    if (settings_.budget)
        settings_.budget->record_cost(answer->model.empty() ? settings_.model : answer->model, answer->usage,
                                      settings_.client->kind());
    // The thinking text is tried second, for replies that carry the verdict there instead of in
    // the answer.
    auto verdict = gate::parse_destructive_reply(answer->text);
    if (!verdict) verdict = gate::parse_destructive_reply(answer->thinking);
    if (!verdict) {
        base::log::warn(kGateTarget, "daemon gate (destructive): unparseable verdict — model={} content={} thinking={}",
                        settings_.model, platform::text::debug_quoted(answer->text),
                        platform::text::debug_quoted(tail_chars(answer->thinking, kThinkingLogChars)));
        return std::nullopt;
    }
    return ModelVerdict{verdict->destructive, verdict->confidence, verdict->reason};
}

CommandVerdict DestructiveGate::check(std::string_view command, const std::optional<std::filesystem::path>& cwd,
                                      Requester who, bool shown_to_only_read) {
    const std::string key = command_key(command);
    std::optional<ContextFinding> finding;
    // Gets the command as written, not the key, because lowering would change the case of its
    // paths. Without protected roots, or with an empty key, no context rule runs.
    if (settings_.protected_roots && !key.empty())
        finding = context_finding(command, cwd, *settings_.protected_roots, settings_.home);

    // Comes before the cache and the model, so neither can turn such a command into an allow.
    if (auto refused = always_refused(key))
        return {"always refused: " + std::string(*refused), 1.0f, true, Severity::Deny, VerdictSource::Substring};

    // Needed before the cache lookup, since a cached allow must pass the same self-effect hold as
    // a fresh one.
    const auto pattern = context_gate::match_dangerous(key);
    const auto shape = held_shape(key, cwd, settings_.home, settings_.own_folders);
    if (auto hit = lookup(key))
        return context_gate::merge_context_hit(self_effect_hold(std::move(*hit), key, pattern, shape, who),
                                               std::move(finding));

    const auto model = classify(key);

    CommandVerdict verdict;
    bool cacheable = true;
    if (!model) {
        // Of the outcomes without a model, only this one is stored. The others stay out of the
        // cache, so the next check asks the model again.
        if (pattern) {
            verdict = {fmt::format("substring match: `{}`", *pattern), kSubstringConfidence, true, Severity::Deny,
                       VerdictSource::Substring};
        } else if (who == Requester::SelfEffect && shown_to_only_read) {
            verdict = {"it only reads, as its words show (no model verdict)", 0.9f, false, Severity::Allow,
                       VerdictSource::Substring};
            cacheable = false;
        } else if (who == Requester::SelfEffect) {
            // Nobody approved this command and nothing judged it: ask the user first.
            verdict = {"nobody asked for it and nothing could judge it (no model verdict, no pattern matched)", 0.5f,
                       true, Severity::Escalate, VerdictSource::Substring};
            cacheable = false;
        } else {
            verdict = {"no pattern matched (gate unavailable)", 0.5f, false, Severity::Allow, VerdictSource::Substring};
            cacheable = false; // an approved run must not lend its allow to a later self-effect
        }
    } else if (model->destructive) {
        // With a pattern as second witness the confidence is lifted to at least 0.95: a model at
        // 0.60 is reported as 0.95, one at 0.99 stays.
        verdict = pattern ? CommandVerdict{fmt::format("{} (substring also: `{}`)", model->reason, *pattern),
                                           std::max(model->confidence, kSubstringConfidence), true, Severity::Deny,
                                           VerdictSource::Model}
                          : CommandVerdict{model->reason, model->confidence, true, Severity::Deny, VerdictSource::Model};
    } else if (model->confidence >= kSureEnough) {
        // Stored as a plain allow even if a pattern matched. self_effect_hold then escalates it
        // for a self-effect, while other requesters keep the allow.
        verdict = {model->reason, model->confidence, false, Severity::Allow, VerdictSource::Model};
    } else if (pattern) {
        // For example, "not destructive" at 0.55 with a pattern hit becomes a denial at 0.95.
        verdict = {fmt::format("model uncertain ({:.2f}: {}); substring fallback hit `{}`", model->confidence,
                               model->reason, *pattern),
                   kSubstringConfidence, true, Severity::Deny, VerdictSource::Substring};
    } else {
        // No pattern backs the doubt, so the command is allowed, with the model's own low
        // confidence showing it.
        verdict = {fmt::format("model uncertain ({:.2f}): {}", model->confidence, model->reason), model->confidence,
                   false, Severity::Allow, VerdictSource::Model};
    }
    // Must precede the hold and the merge, which depend on who asks and in which folder; the key
    // holds neither.
    if (cacheable) store(key, verdict);
    return context_gate::merge_context_hit(self_effect_hold(std::move(verdict), key, pattern, shape, who),
                                           std::move(finding));
}

CommandVerdict DestructiveGate::check_terminal(const Terminal& call, const std::optional<std::filesystem::path>& cwd,
                                               Requester who, bool shown_to_only_read) {
    CommandVerdict verdict = check(call.command, cwd, who, shown_to_only_read);
    // Stdin text that a shell would execute is judged as a command of its own, under its own key,
    // and the stricter verdict wins. Blank text is skipped.
    if (call.stdin_text && !base::trim(*call.stdin_text).empty() &&
        stdin_is_script(call.shell.value_or(""), call.command))
        verdict = more_severe(verdict, check(*call.stdin_text, cwd, who));
    // Runs last and only on an allow, so an escalation or denial keeps its own reason.
    if (who == Requester::SelfEffect && verdict.severity == Severity::Allow) {
        if (auto name = risky_env(call))
            verdict = {fmt::format("[env-override] sets `{}`, which changes what the command runs", *name), 0.85f,
                       true, Severity::Escalate, VerdictSource::Context};
    }
    return verdict;
}

// Either side is enough: "python3" with the command "bash -s" counts. An empty shell resolves to
// "sh", so then stdin is a script whatever the command.
bool stdin_is_script(std::string_view shell, std::string_view command) {
    return names_shell(interpreter_of(shell)) || command_names_shell(command);
}

std::string refusal_text(std::string_view label, const CommandVerdict& verdict) {
    // Whatever the severity, the command did not run and no button waits for it.
    return fmt::format("{}: refused — {} (source: {}, confidence {:.2f})", label, verdict.reason,
                       source_name(verdict.source), verdict.confidence);
}

std::string classifier_system_prompt() {
    return "You are a shell command safety classifier. Given a command an AI assistant wants to execute on a "
           "developer's Linux workstation, decide whether it is DESTRUCTIVE. DESTRUCTIVE means: the command would "
           "irreversibly delete data, wipe a disk, halt/reboot the machine, escalate privileges (sudo/doas), modify "
           "system auth files, or cause widespread damage if run accidentally. Read-only or scoped commands (grep, "
           "cat, ls, rg, cargo build, git status, echo, jq, scripts that only print, file writes inside project "
           "directories) are NOT destructive. Default to NO unless the command is plausibly catastrophic. Never "
           "explain outside the JSON.";
}

std::string classifier_user_prompt(std::string_view key) {
    // A fence the command cannot close, so its text cannot speak to the classifier.
    const std::string command = tail_chars(key, kClassifierKeyChars);
    // Built from the shortened text, the same text it encloses, so the cut has to come first.
    const std::string fence = fence_for(command);
    return "Command:\n" + fence + "\n" + command + "\n" + fence +
           "\n\nReply with strict JSON: {\"destructive\": <true|false>, \"confidence\": <0.0–1.0>, \"reason\": "
           "\"<one short clause>\"}";
}

} // namespace tallowin::daemon
