/*
 * Folds transcript lines, one at a time, into a running account of a session. apply_line picks a
 * handler by the line's type, and the fields carry state from line to line, so lines must be
 * applied in transcript order for the last prompt, text and tool to be the latest. A question
 * opened by an assistant line is closed by a matching tool result, a new prompt or a later use of
 * another tool. Token and commit counts remember recent ids, so that a repeated message or tool
 * use is not added again.
 */
#include "agents/claude/transcript_summary.hpp"

#include "agents/claude/json_fields.hpp"
#include "agents/claude/shell_scan.hpp"
#include "agents/claude/transcript_line.hpp"
#include "agents/claude_text.hpp"

#include "base/json.hpp"

#include <algorithm>
#include <limits>

namespace tallowin::claude {

namespace json = base::json;
using fields::member;
using fields::string_member;

namespace {

constexpr std::size_t kTitleChars = 200;
constexpr std::size_t kNameChars = 80;
constexpr std::size_t kSummaryIdChars = 128;
constexpr std::size_t kThinkingChars = 280;
constexpr std::size_t kTextChars = 300;

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx: "é" is
// two bytes and counts as 1.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void add_saturating(std::uint64_t& total, std::uint64_t n) {
    // Compares with the space left instead of adding first, because the sum could wrap: a total 5
    // below the maximum plus 9 gives the maximum, not 3.
    total =
        n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max() : total + n;
}

void count_one(std::uint32_t& n) {
    if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
}

// The record's time, which also moves `last_activity` forward.
std::optional<activity::Time> note_time(const json::Value& line, std::optional<activity::Time>& last_activity) {
    const auto at = record_time(line);
    // An older time leaves last_activity alone, yet is still returned to the caller.
    if (at && (!last_activity || *at > *last_activity)) last_activity = at;
    return at;
}

} // namespace

void TranscriptSummary::apply_line(const json::Value& line) {
    const std::string* type = string_member(line, "type");
    if (type == nullptr) return;
    if (const json::Value* side = line.find("isSidechain"); side && side->as_bool() == true) return;
    if (*type == "user") {
        apply_user(line);
    } else if (*type == "assistant") {
        apply_assistant(line);
    } else if (*type == "ai-title") {
        if (auto t = text_of(line.find("aiTitle"), kTitleChars)) ai_title = std::move(t);
    } else if (*type == "custom-title") {
        if (auto t = text_of(line.find("customTitle"), kTitleChars)) custom_title = std::move(t);
    } else if (*type == "last-prompt") {
        if (const std::string* p = string_member(line, "lastPrompt"))
            if (auto prompt = prompt_line(*p)) last_prompt = std::move(prompt);
    }
}

void TranscriptSummary::apply_user(const json::Value& line) {
    note_time(line, last_activity);
    const json::Value* message = member(line, "message");
    const json::Value* content = message ? member(*message, "content") : nullptr;
    if (content == nullptr) return;
    std::optional<std::string_view> candidate;
    if (const std::string* s = content->as_string()) {
        if (!is_human_prompt(line)) return;
        candidate = *s;
    } else if (const json::Array* parts = content->as_array(); parts && !parts->empty()) {
        bool results = false;
        bool answered = false;
        // The whole list is scanned before the prompt checks, since a tool result must close the
        // open question even on a line that holds no prompt. An empty pending_question means the
        // question had no id, and the first tool result, whatever its id, closes it.
        for (const json::Value& part : *parts) {
            const std::string* type = string_member(part, "type");
            if (type == nullptr) continue;
            if (*type == "text" && !candidate) {
                const std::string* t = string_member(part, "text");
                const std::string_view text = t ? std::string_view(*t) : std::string_view();
                if (!is_program_text(text)) candidate = text;
            } else if (*type == "tool_result") {
                results = true;
                const std::string* id = string_member(part, "tool_use_id");
                const std::string_view use = id ? std::string_view(*id) : std::string_view();
                if (!answered && pending_question && (pending_question->empty() || *pending_question == use)) {
                    pending_question.reset();
                    answered = true;
                }
            }
        }
        if (results || !is_human_prompt(line) || !candidate) return;
    } else {
        return;
    }
    // A fresh prompt starts a new turn, so earlier thinking and an open question no longer apply.
    // A blank candidate gives no prompt and clears nothing.
    if (auto prompt = prompt_line(*candidate)) {
        last_prompt = std::move(prompt);
        thinking.reset();
        pending_question.reset();
    }
}

void TranscriptSummary::apply_assistant(const json::Value& line) {
    const std::optional<activity::Time> at = note_time(line, last_activity);
    const json::Value* message = member(line, "message");
    if (message == nullptr || !message->is_object()) return;
    if (const std::string* m = string_member(*message, "model"); m && !m->empty() && !m->starts_with('<'))
        model = clip(*m, kNameChars);
    const json::Value* usage = message->find("usage");
    const json::Value* tokens = usage ? member(*usage, "output_tokens") : nullptr;
    if (const auto t = tokens ? tokens->as_u64() : std::nullopt) {
        const std::string* id = string_member(*message, "id");
        // Several lines can carry the same message id with a repeated or higher token count, so
        // only growth is added: counts of 100, 250 and 180 under one id add 100, 150 and 0, which
        // is 250 in all. Without an id there is nothing to compare with, and the count is added in
        // full.
        if (id && !id->empty()) {
            const std::string key = clip(*id, kSummaryIdChars);
            auto found = std::find_if(message_tokens.begin(), message_tokens.end(),
                                      [&](const auto& pair) { return pair.first == key; });
            if (found != message_tokens.end()) {
                if (found->second < *t) {
                    add_saturating(output_tokens, *t - found->second);
                    found->second = *t;
                }
            } else {
                add_saturating(output_tokens, *t);
                message_tokens.emplace_back(key, *t);
                if (message_tokens.size() > kMessageIds) message_tokens.pop_front();
            }
        } else {
            add_saturating(output_tokens, *t);
        }
    }
    const json::Value* content = message->find("content");
    if (content == nullptr) return;
    if (const std::string* s = content->as_string()) {
        set_last_text(*s);
        return;
    }
    const json::Array* parts = content->as_array();
    if (parts == nullptr) return;
    static const json::Value kNull;
    // Blocks are applied in order, and the order shows in the outcome: set_last_text clears
    // thinking, so thinking followed by text leaves none, while text followed by short thinking
    // leaves it set.
    for (const json::Value& part : *parts) {
        const std::string* type = string_member(part, "type");
        if (type == nullptr) continue;
        if (*type == "text") {
            if (const std::string* t = string_member(part, "text")) set_last_text(*t);
        } else if (*type == "thinking") {
            if (const std::string* t = string_member(part, "thinking")) {
                std::string collapsed = collapse_ws(*t);
                // Thinking longer than 280 characters is passed over, not cut, and the earlier
                // value stays.
                if (!collapsed.empty() && char_count(collapsed) <= kThinkingChars) thinking = std::move(collapsed);
            }
        } else if (*type == "tool_use") {
            const std::string* name = string_member(part, "name");
            if (name == nullptr || name->empty()) continue;
            const json::Value* input_ptr = part.find("input");
            const json::Value& input = input_ptr ? *input_ptr : kNull;
            const std::string* raw_id = string_member(part, "id");
            const std::string id = raw_id ? clip(*raw_id, kSummaryIdChars) : std::string();
            last_tool = LastToolUse{clip(*name, kNameChars), tool_label(*name, input)};
            last_tool_at = at;
            // A question without an id is stored as an empty string, which differs from no
            // question at all; apply_user relies on that difference.
            if (*name == "AskUserQuestion")
                pending_question = id;
            else
                pending_question.reset();
            if (*name == "Bash")
                if (const std::string* command = string_member(input, "command");
                    command && runs_git_commit_or_push(*command))
                    note_commit(id);
        }
    }
}

void TranscriptSummary::set_last_text(std::string_view text) {
    std::string collapsed = collapse_ws(text);
    if (collapsed.empty()) return;
    last_text = clip(collapsed, kTextChars);
    thinking.reset();
}

// Counts a tool use once while its id is among the last 256 added, so reading its line again does
// not raise commits. A use without an id cannot be recognised and is counted each time. The call
// comes when the command is seen, before its result is known.
void TranscriptSummary::note_commit(std::string_view tool_use_id) {
    if (!tool_use_id.empty()) {
        if (std::find(commit_ids.begin(), commit_ids.end(), tool_use_id) != commit_ids.end()) return;
        commit_ids.emplace_back(tool_use_id);
        if (commit_ids.size() > kCommitIds) commit_ids.pop_front();
    }
    count_one(commits);
}

} // namespace tallowin::claude
