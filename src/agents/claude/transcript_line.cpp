/*
 * Turns one parsed transcript line into events and pushes them to a TranscriptItems buffer.
 * read_transcript_line settles the time and the record id, then passes the content to
 * read_assistant or read_user by the line's type. Tool uses and their results come from different
 * lines and are joined by key alone: read_tool_use sets a result_key that read_tool_result builds
 * again from the same id. A helper's buffer takes tool uses and results, but no prompts and no
 * spoken text.
 */
#include "agents/claude/transcript_line.hpp"

#include "agents/activity/feed.hpp"
#include "agents/activity/text.hpp"
#include "agents/claude/json_fields.hpp"
#include "agents/claude/shell_scan.hpp"
#include "agents/claude/transcript_items.hpp"
#include "agents/claude_text.hpp"

#include "base/json.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"

namespace tallowin::claude {

namespace json = base::json;
using activity::ActivityEvent;
using fields::member;
using fields::string_member;
using fields::true_member;

namespace {

constexpr std::size_t kIdChars = 128;
constexpr std::size_t kToolNameChars = 80;
constexpr std::size_t kPromptChars = 300;
constexpr std::size_t kResultElements = 256;

// Names the record for use in event keys. The uuid is preferred; without one the id is built from
// the time in milliseconds and the message id, so 1500 ms and message m1 give t1500/m1, and a
// message without an id gives t1500/.
std::string record_id(const json::Value& line, activity::Time at) {
    if (const std::string* uuid = string_member(line, "uuid"); uuid && !uuid->empty()) return clip(*uuid, kIdChars);
    const json::Value* message = member(line, "message");
    const std::string* id = message ? string_member(*message, "id") : nullptr;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Appended piece by piece: GCC 12 at -O3 misreads "t" + ... as overlapping copies.
    std::string out = "t";
    out += std::to_string(ms);
    out += '/';
    if (id) out += clip(*id, kIdChars);
    return out;
}

// Collapsed and cut the way labels are, to compare a label with the tool's name.
std::string bare_name(std::string_view name) { return clip(collapse_ws(name), kToolNameChars); }

std::string tool_use_phrase(const std::string& name, const json::Value& input) {
    const std::string label = tool_label(name, input);
    // A label equal to the bare name adds nothing about the call, so the phrase is made without
    // it: a Bash call without a description then gives "ran a command" instead of repeating the
    // tool's name.
    const bool same = label == bare_name(name);
    if (name == "MultiEdit") {
        if (auto path = text_field(input, "file_path")) return "edited " + file_name(*path);
        return "edited a file";
    }
    if (name == "Bash") {
        if (text_field(input, "description")) return label;
        return same ? "ran a command" : "ran " + label;
    }
    return tool_phrase(name, same ? std::nullopt : std::optional<std::string>(label));
}

void read_tool_use(TranscriptItems& items, const json::Value& block, std::size_t index, const std::string& rec,
                   activity::Time at) {
    const std::string* raw_name = string_member(block, "name");
    if (raw_name == nullptr || raw_name->empty()) return;
    const std::string name = activity::clip_line(*raw_name, kToolNameChars);
    static const json::Value kNull;
    const json::Value* input_ptr = member(block, "input");
    const json::Value& input = input_ptr ? *input_ptr : kNull;
    std::optional<std::string> use_id;
    if (const std::string* id = string_member(block, "id"); id && !id->empty()) use_id = clip(*id, kIdChars);
    const std::string* command = name == "Bash" ? string_member(input, "command") : nullptr;
    const bool git = command && runs_git_commit_or_push(*command);

    ActivityEvent::New e;
    e.text = activity::clip_line(tool_use_phrase(name, input), activity::kLineChars);
    e.steps = tool_use_details(name, input);
    // With buffer key cc/s1 and use id u7 the event gets the key cc/s1/use/u7 and expects its
    // result under cc/s1/u7. Without an id it falls back on the record and block position, such as
    // cc/s1/r1/2, and gets no result_key. The id is cut to kIdChars here and in read_tool_result;
    // the two cuts must stay equal or long ids stop matching.
    e.dedup_key = use_id ? items.key + "/use/" + *use_id : items.key + "/" + rec + "/" + std::to_string(index);
    if (use_id) e.result_key = items.key + "/" + *use_id;
    e.source = items.source;
    e.at = at;
    e.kind = git ? activity::ActivityKind::ToolGit : activity::ActivityKind::Tool;
    items.push(std::move(e));
}

// Appends `piece` within the result's room; false once it no longer fits.
bool append_piece(std::string& body, std::string_view piece) {
    // The inner min keeps the subtraction from wrapping around if the body is already over the
    // budget; the room is then 0. With 10 bytes left, a 10-byte piece still fits whole, while a
    // longer one is cut, followed by the note, and reported as false so that the caller stops.
    const std::size_t room = activity::kTextBudget - std::min(activity::kTextBudget, body.size());
    if (piece.size() <= room) {
        body += piece;
        return true;
    }
    body += piece.substr(0, activity::boundary_before(piece, room));
    body += "\n…more not shown";
    return false;
}

std::string result_body(const json::Value* content) {
    if (content == nullptr) return {};
    if (const std::string* s = content->as_string()) return activity::clip_bytes(*s, activity::kTextBudget);
    const json::Array* parts = content->as_array();
    if (parts == nullptr) return {};
    std::string body;
    bool first = true;
    for (std::size_t i = 0; i < std::min(parts->size(), kResultElements); ++i) {
        const std::string* type = string_member((*parts)[i], "type");
        if (type == nullptr) continue;
        std::string_view piece;
        if (*type == "text") {
            const std::string* text = string_member((*parts)[i], "text");
            piece = text ? std::string_view(*text) : std::string_view();
        } else if (*type == "image") {
            piece = "[a picture]";
        } else {
            continue;
        }
        // The line break goes in only before a second or later accepted piece, so skipped elements
        // leave no blank lines: text "a", an unknown type and an image give "a", a line break and
        // "[a picture]". The break takes room like other text, so it can be the piece that ends
        // the body.
        if (!first && !append_piece(body, "\n")) break;
        first = false;
        if (!append_piece(body, piece)) break;
    }
    return body;
}

void read_tool_result(TranscriptItems& items, const json::Value& block, activity::Time at) {
    const std::string* id = string_member(block, "tool_use_id");
    if (id == nullptr || id->empty()) return;
    ActivityEvent::Result r;
    r.key = items.key + "/" + clip(*id, kIdChars);
    // A result without readable content is still pushed with empty text, so its end time and
    // failure flag are passed on.
    r.result.text = result_body(member(block, "content"));
    r.result.ended_at = at;
    r.result.failed = true_member(block, "is_error");
    items.push_result(std::move(r));
}

// Collects results and the first text that is not program text in one pass. Results are pushed as
// they are met, so a line delivers them even where the checks after the loop reject its words. The
// view in words points into the parsed line and is valid only as long as that line is.
void read_user(TranscriptItems& items, const json::Value& line, const json::Value& content, const std::string& rec,
               activity::Time at) {
    std::optional<std::string_view> words;
    bool results = false;
    if (const std::string* s = content.as_string()) {
        if (!is_program_text(*s)) words = *s;
    } else if (const json::Array* blocks = content.as_array()) {
        for (const json::Value& block : *blocks) {
            const std::string* type = string_member(block, "type");
            if (type == nullptr) continue;
            if (*type == "tool_result") {
                results = true;
                read_tool_result(items, block, at);
            } else if (*type == "text" && !words) {
                const std::string* t = string_member(block, "text");
                const std::string_view text = t ? std::string_view(*t) : std::string_view();
                if (!is_program_text(text)) words = text;
            }
        }
    }
    // One tool result anywhere in the line rules out a prompt, even when a text block came first.
    // The blank test is needed because is_program_text returns false for empty or blank text.
    if (results || items.is_subagent || !words || !is_human_prompt(line) || base::trim(*words).empty()) return;
    ActivityEvent::New e;
    e.text =
        activity::clip_line("you asked: " + activity::summary_line(*words, activity::kLineChars), activity::kLineChars);
    e.steps.push_back({"you asked", activity::Plain{activity::clip_bytes(*words, activity::kTextBudget)}});
    e.dedup_key = items.key + "/" + rec + "/prompt";
    e.source = items.source;
    e.at = at;
    e.kind = activity::ActivityKind::You;
    items.push(std::move(e));
}

void said(TranscriptItems& items, std::string_view text, const std::string& tail, activity::Time at) {
    if (items.is_subagent) return;
    if (auto e = activity::said_entry(items.key, items.source, text, tail, at)) items.push(std::move(*e));
}

void read_assistant(TranscriptItems& items, const json::Value& content, const std::string& rec, activity::Time at) {
    if (const std::string* s = content.as_string()) {
        said(items, *s, rec + "/0", at);
        return;
    }
    const json::Array* blocks = content.as_array();
    if (blocks == nullptr) return;
    // The index counts skipped kinds of block too, because it becomes part of the event key: a
    // text after one thinking block gets the tail rec/1. Counting only the handled blocks would
    // change the keys of lines read before.
    for (std::size_t index = 0; index < blocks->size(); ++index) {
        const json::Value& block = (*blocks)[index];
        const std::string* type = string_member(block, "type");
        if (type == nullptr) continue;
        if (*type == "text") {
            if (const std::string* text = string_member(block, "text"))
                said(items, *text, rec + "/" + std::to_string(index), at);
        } else if (*type == "tool_use") {
            read_tool_use(items, block, index, rec, at);
        }
    }
}

} // namespace

std::optional<activity::Time> record_time(const json::Value& line) {
    const std::string* text = string_member(line, "timestamp");
    if (text == nullptr) return std::nullopt;
    auto at = base::parse_rfc3339(*text);
    if (!at) return std::nullopt;
    return *at;
}

bool is_program_text(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto ch = base::decode_utf8(text, at);
        if (!base::is_white_space(ch.cp)) break;
        at += ch.length;
    }
    const std::string_view s = text.substr(at);
    return s.starts_with('<') || s.starts_with("[Request interrupted");
}

// A line with no origin, or a null one, counts as human. It is turned down for a meta or
// compact-summary flag, an origin that is not an object, or an origin whose kind is missing or not
// "human". The text itself is not looked at here; that is left to is_program_text.
bool is_human_prompt(const json::Value& line) {
    if (!line.is_object()) return true;
    if (true_member(line, "isMeta") || true_member(line, "isCompactSummary")) return false;
    const json::Value* origin = line.find("origin");
    if (origin == nullptr || origin->is_null()) return true;
    if (!origin->is_object()) return false;
    const std::string* kind = string_member(*origin, "kind");
    return kind && *kind == "human";
}

std::optional<std::string> prompt_line(std::string_view text) {
    if (is_program_text(text)) return std::nullopt;
    for (std::string_view line : activity::split_lines(text)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (base::trim(line).empty()) continue;
        return clip(collapse_ws(line), kPromptChars);
    }
    return std::nullopt;
}

void read_transcript_line(TranscriptItems& items, const json::Value& line) {
    if (!line.is_object()) return;
    // Sidechain lines are skipped for a session's own buffer but read for a helper's, where the
    // flag is not checked.
    if (!items.is_subagent && true_member(line, "isSidechain")) return;
    const activity::Time at = record_time(line).value_or(items.refreshed_at);
    const std::string* type = string_member(line, "type");
    const json::Value* message = member(line, "message");
    const json::Value* content = message ? member(*message, "content") : nullptr;
    if (type == nullptr || content == nullptr) return;
    if (*type == "assistant")
        read_assistant(items, *content, record_id(line, at), at);
    else if (*type == "user")
        read_user(items, line, *content, record_id(line, at), at);
}

} // namespace tallowin::claude
