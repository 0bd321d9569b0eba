/*
 * Turns a tool's name and JSON input into display text: a short label, a phrase built on that
 * label, and a list of labelled details. Labels start in `raw_label`, which picks the telling
 * field for each tool, and then pass through `collapse_ws` and `clip`. Details start in
 * `table_details`, which fills a `Details` step by step; `tool_use_details` adds the raw arguments
 * when that yields too little and fits the result at the end. No state is kept between calls, but
 * several helpers hand out pointers or views into their arguments, so the input has to outlive
 * their use.
 */
#include "agents/claude_text.hpp"

#include "agents/activity/entry.hpp"
#include "agents/activity/text.hpp"
#include "agents/claude/json_fields.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace tallowin::claude {

// Counts decoded characters, not bytes, and goes no further than the first character past the
// limit. The loop relies on every decoded length being at least 1.
std::string clip(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    std::size_t cut = 0; // byte offset after max_chars − 1 characters
    for (std::size_t at = 0; at < text.size();) {
        at += base::decode_utf8(text, at).length;
        ++chars;
        // Remembered before it is known whether the text is too long, so no second pass is needed.
        // With "abcd" and a limit of 3, `cut` becomes 2 after "b", and the fourth character makes
        // the result "ab…"; "abc" comes back whole. With a limit of 1 this is never true, `cut`
        // stays 0 and a longer text becomes "…" alone.
        if (chars + 1 == max_chars) cut = at;
        if (chars > max_chars) {
            std::string out(text.substr(0, max_chars == 0 ? 0 : cut));
            if (max_chars > 0) out += "…";
            return out;
        }
    }
    return std::string(text);
}

namespace {

// The marks, embeddings, overrides and isolates that make a text read other than it is.
constexpr bool turns_direction(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Where the escape sequence or control string introduced at `at` ends: a
// CSI runs to its final byte, an OSC, DCS, SOS, PM or APC to its terminator
// (BEL, ST or ESC \) or the end of the text, and any other escape takes the
// one character after ESC.
std::size_t past_escape(std::string_view text, std::size_t at, char32_t introducer) {
    // `at` already lies past the introducer. Bytes 0x20 to 0x3F are parameters and are skipped,
    // and the first byte from 0x40 to 0x7E ends the sequence and is consumed with it: in "31mred"
    // the scan stops just before "red".
    const auto skip_csi = [&](std::size_t i) {
        while (i < text.size()) {
            const auto b = static_cast<unsigned char>(text[i++]);
            if (b >= 0x40 && b <= 0x7E) break;
            if (b < 0x20 || b > 0x3F) return i - 1; // not part of a CSI: leave it to be read as text
        }
        return i;
    };
    // A string without a terminator swallows the rest of the text. This scan decodes whole
    // characters because 0x9C may also occur as a continuation byte inside an ordinary UTF-8
    // character, where it must not end the string.
    const auto skip_string = [&](std::size_t i) {
        while (i < text.size()) {
            const auto ch = base::decode_utf8(text, i);
            if (ch.cp == 0x07 || ch.cp == 0x9C) return i + ch.length;
            // An ESC that is not followed by a backslash ends the string too, but is left in
            // place, so that `collapse_ws` reads it as the start of the next escape sequence.
            if (ch.cp == 0x1B) return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i;
            i += ch.length;
        }
        return i;
    };
    if (introducer == 0x9B) return skip_csi(at);
    if (introducer == 0x9D || introducer == 0x90 || introducer == 0x98 || introducer == 0x9E || introducer == 0x9F)
        return skip_string(at);
    // ESC: what follows says which.
    if (at >= text.size()) return at;
    const char next = text[at];
    if (next == '[') return skip_csi(at + 1);
    if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') return skip_string(at + 1);
    // Only a printable ASCII byte is taken along with the ESC. A byte of a multi-byte character
    // stays, since skipping it would leave the rest of that character as invalid UTF-8, and a
    // control character is left for `collapse_ws` to judge.
    return next >= 0x20 && next <= 0x7E ? at + 1 : at;
}

} // namespace

// White space is not written when it is met but noted in `gap`, and becomes one blank only when a
// visible character follows. That is why trailing white space vanishes without a trim at the end.
std::string collapse_ws(std::string_view text) {
    std::string out;
    bool gap = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        at += ch.length;
        if (ch.cp == 0x1B || ch.cp == 0x9B || ch.cp == 0x9D || ch.cp == 0x90 || ch.cp == 0x98 || ch.cp == 0x9E ||
            ch.cp == 0x9F) {
            // `gap` is left alone here, so white space on both sides of an escape sequence still
            // gives a single blank: "a", blank, ESC "[0m", blank, "b" becomes "a b".
            at = past_escape(text, at, ch.cp);
            continue;
        }
        if (base::is_white_space(ch.cp)) {
            // Nothing written yet means leading white space, which is dropped. This test comes
            // before the control test, so a character that satisfies both separates words instead
            // of joining them.
            gap = !out.empty();
        } else if (base::is_control(ch.cp) || turns_direction(ch.cp)) {
            continue;
        } else {
            if (gap) out += ' ';
            gap = false;
            // A replacement character with a length of 1 stands for an undecodable byte, so U+FFFD
            // is written in its place. A real U+FFFD takes three bytes in UTF-8 and is copied like
            // other characters.
            if (ch.cp == 0xFFFD && ch.length == 1) base::append_utf8(out, ch.cp);
            else out.append(text.substr(at - ch.length, ch.length));
        }
    }
    return out;
}

std::optional<std::string> text_of(const base::json::Value* value, std::size_t max_chars) {
    const std::string* s = value ? value->as_string() : nullptr;
    if (s == nullptr) return std::nullopt;
    // Collapsing comes before clipping, so dropped sequences and repeated blanks don't use up the
    // character limit, and the cut can't fall inside an escape sequence.
    std::string collapsed = collapse_ws(*s);
    if (collapsed.empty()) return std::nullopt;
    return clip(collapsed, max_chars);
}

// Only the ends are trimmed; line breaks and control characters inside the value remain.
// `first_command_line` depends on that to find its lines, and `tool_label` does the collapsing
// later.
std::optional<std::string> text_field(const base::json::Value& input, std::string_view key) {
    const base::json::Value* v = input.is_object() ? input.find(key) : nullptr;
    const std::string* s = v ? v->as_string() : nullptr;
    if (s == nullptr) return std::nullopt;
    const std::string_view trimmed = base::trim(*s);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Both separators count on every platform. "/src/app/" gives "app". Where the last component would
// say nothing, as with "/", "a/.." or "C:\", the path is returned as it was passed, trailing
// separators included.
std::string file_name(std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    const std::size_t sep = rest.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? rest : rest.substr(sep + 1);
    const bool drive = last.size() == 2 && last[1] == ':';
    if (last.empty() || last == ".." || last == "." || drive) return std::string(path);
    return std::string(last);
}

namespace {

constexpr std::size_t kLabelChars = 80;
constexpr std::size_t kCommandLineChars = 60;

// Skips blank lines and clips to 60 characters, below the 80 of a whole label, so a long command
// shows its "…" from here.
std::optional<std::string> first_command_line(const base::json::Value& input) {
    const auto command = text_field(input, "command");
    if (!command) return std::nullopt;
    for (std::string_view line : activity::split_lines(*command)) {
        const std::string_view t = base::trim(line);
        if (!t.empty()) return clip(t, kCommandLineChars);
    }
    return std::nullopt;
}

std::optional<std::string> file_name_of(const base::json::Value& input, std::string_view key) {
    if (auto path = text_field(input, key)) return file_name(*path);
    return std::nullopt;
}

// None tells `tool_label` to fall back to the tool's name. Each named tool returns from its own
// branch, so `mcp_label` sees only the names not listed here. The values come back unclipped,
// except for a command line, and may still hold line breaks.
std::optional<std::string> raw_label(std::string_view name, const base::json::Value& input) {
    if (name == "Bash") {
        if (auto d = text_field(input, "description")) return d;
        return first_command_line(input);
    }
    if (name == "Read" || name == "Edit" || name == "Write") return file_name_of(input, "file_path");
    if (name == "Grep") {
        if (auto pattern = text_field(input, "pattern")) return grep_label(input, *pattern);
        return std::nullopt;
    }
    if (name == "Glob") return text_field(input, "pattern");
    if (name == "Task" || name == "Agent") return text_field(input, "description");
    if (name == "Skill") return text_field(input, "skill");
    if (name == "WebFetch") {
        if (auto url = text_field(input, "url")) return url_host(*url);
        return std::nullopt;
    }
    if (name == "WebSearch") return text_field(input, "query");
    if (name == "TodoWrite" || name == "TaskCreate" || name == "TaskUpdate") return "updating its plan";
    if (name == "ToolSearch") return "loading tools";
    if (name == "Workflow") return "running a workflow";
    if (name == "SendMessage") {
        if (auto s = text_field(input, "summary")) return s;
        if (auto to = text_field(input, "to")) return "messaging " + *to;
        return std::nullopt;
    }
    if (name == "NotebookEdit") {
        if (auto f = file_name_of(input, "notebook_path")) return f;
        return file_name_of(input, "file_path");
    }
    if (name == "AskUserQuestion") return "asking you a question";
    return mcp_label(name);
}

// Compares the exact name. The returned view points at a string literal, so it stays valid after
// the call.
std::optional<std::string_view> verb_of(std::string_view name) {
    struct Verb {
        std::string_view tool;
        std::string_view verb;
    };
    static constexpr std::array<Verb, 12> kVerbs{{
        {"Read", "read"},
        {"Edit", "edited"},
        {"MultiEdit", "edited"},
        {"NotebookEdit", "edited"},
        {"Write", "wrote"},
        {"Grep", "searched for"},
        {"Glob", "looked for"},
        {"Task", "started a helper:"},
        {"Agent", "started a helper:"},
        {"Skill", "used the skill"},
        {"WebFetch", "fetched"},
        {"WebSearch", "searched the web for"},
    }};
    for (const auto& v : kVerbs)
        if (v.tool == name) return v.verb;
    return std::nullopt;
}

} // namespace

std::string tool_label(std::string_view name, const base::json::Value& input) {
    const auto raw = raw_label(name, input);
    // `raw` is a named local because the view made from it must live until `collapse_ws` has read
    // it. The name takes the same path as a label, so it is collapsed and clipped too.
    return clip(collapse_ws(raw ? std::string_view(*raw) : name), kLabelChars);
}

// With a verb, the label follows it: "started a helper:" and "fix tests" give "started a helper:
// fix tests". Without a verb the label stands alone, since texts such as "updating its plan" are
// phrases already. An empty label counts as none.
std::string tool_phrase(std::string_view name, const std::optional<std::string>& label) {
    const bool has_label = label && !label->empty();
    if (const auto verb = verb_of(name)) {
        if (has_label) return std::string(*verb) + " " + *label;
        std::string_view bare = *verb;
        // The colon only makes sense with a label behind it, so the bare verb loses it: "started a
        // helper".
        if (bare.ends_with(':')) bare.remove_suffix(1);
        return std::string(bare);
    }
    if (has_label) return *label;
    if (auto mcp = mcp_label(name)) return *mcp;
    return std::string(name);
}

namespace {

constexpr std::string_view kMcpPrefix = "mcp__";

// (server, tool) of "mcp__{server}__{tool}".
std::optional<std::pair<std::string_view, std::string_view>> mcp_parts(std::string_view name) {
    // The first "__" after the prefix splits the name, so a server can't contain one but a tool
    // can: "mcp__files__read__all" gives "files" and "read__all". Both views point into `name`,
    // and either may be empty; `mcp_label` turns such names down.
    if (!name.starts_with(kMcpPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kMcpPrefix.size());
    const std::size_t split = rest.find("__");
    if (split == std::string_view::npos) return std::nullopt;
    return std::pair{rest.substr(0, split), rest.substr(split + 2)};
}

} // namespace

std::optional<std::string> mcp_label(std::string_view name) {
    const auto parts = mcp_parts(name);
    if (!parts || parts->first.empty() || parts->second.empty()) return std::nullopt;
    return std::string(parts->second) + " · " + std::string(parts->first);
}

// The order of the cuts matters. The scheme goes first because its slashes would otherwise end the
// host at once. The path, query and fragment go next, so that an "@" or ":" in them isn't mistaken
// for the end of a user part or the start of a port.
std::optional<std::string> url_host(std::string_view url) {
    std::string_view s = url;
    if (const std::size_t scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    s = s.substr(0, s.find_first_of("#/?"));
    if (const std::size_t at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
    // A bracketed host has colons of its own, so it ends at the closing bracket and not at the
    // first colon.
    if (s.starts_with('[')) {
        if (const std::size_t close = s.find(']'); close != std::string_view::npos) s = s.substr(0, close + 1);
    } else {
        s = s.substr(0, s.find(':'));
    }
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

std::string grep_label(const base::json::Value& input, std::string_view pattern) {
    std::string out(1, '"');
    out += pattern;
    out += '"';
    if (auto path = text_field(input, "path")) out += " in " + file_name(*path);
    return out;
}

// ------------------------------------------------------------ tool-use details

namespace {

using activity::ActivityStep;
using activity::clip_bytes;
using activity::kTextBudget;
constexpr std::size_t kEditSideBytes = 16'384;
constexpr std::size_t kMultiEditShown = 50;
// With more than 127 bytes left, half the budget is at least 64, so an edit is begun only when
// each side can have that much room.
constexpr std::size_t kMultiEditFloor = 127;
constexpr std::size_t kTodoItems = 200;
constexpr std::size_t kQuestions = 32;
constexpr std::size_t kOptions = 32;

// A string of at least one byte under `key` of an object.
const std::string* string_key(const base::json::Value& input, std::string_view key) {
    // The string isn't trimmed, so one of blanks alone still counts, unlike in `text_field`. The
    // pointer refers into `input` and is valid only as long as that is.
    const base::json::Value* v = input.is_object() ? input.find(key) : nullptr;
    const std::string* s = v ? v->as_string() : nullptr;
    return s && !s->empty() ? s : nullptr;
}

std::string string_or_empty(const base::json::Value* v) {
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? *s : std::string();
}

using fields::member;

bool is_true(const base::json::Value& input, std::string_view key) { return fields::true_member(input, key); }

// Collects the steps in the order of the calls, which is the order they are returned in. `code`
// and `text` add nothing when the key is missing, empty or not a string, and clip what they add.
// `plain` and `change` add whatever they are given, even an empty text, so their callers do the
// clipping. It keeps a reference to the input, which must outlive it.
class Details {
public:
    explicit Details(const base::json::Value& input) : input_(input) {}

    void code(std::string_view label, std::string_view key) { add<activity::Code>(label, string_key(input_, key)); }
    void text(std::string_view label, std::string_view key) { add<activity::Plain>(label, string_key(input_, key)); }
    // The first of two keys that holds text.
    void code_either(std::string_view label, std::string_view key, std::string_view otherwise) {
        const std::string* s = string_key(input_, key);
        add<activity::Code>(label, s ? s : string_key(input_, otherwise));
    }
    void text_either(std::string_view label, std::string_view key, std::string_view otherwise) {
        const std::string* s = string_key(input_, key);
        add<activity::Plain>(label, s ? s : string_key(input_, otherwise));
    }
    void plain(std::string_view label, std::string value) {
        steps.push_back({std::string(label), activity::Plain{std::move(value)}});
    }
    void change(std::string_view label, std::string old_text, std::string new_text) {
        steps.push_back({std::string(label), activity::Edit{std::move(old_text), std::move(new_text)}});
    }

    std::vector<ActivityStep> steps;

private:
    template <class Body>
    void add(std::string_view label, const std::string* value) {
        if (value) steps.push_back({std::string(label), Body{clip_bytes(*value, kTextBudget)}});
    }
    const base::json::Value& input_;
};

// Appends as much of `piece` as fits within the budget, to a character boundary.
void append_within(std::string& text, std::string_view piece) {
    // The inner minimum keeps the unsigned subtraction from wrapping when separators, which
    // callers add without a check, have pushed the text past the budget; the room is then 0.
    const std::size_t room = kTextBudget - std::min(kTextBudget, text.size());
    if (piece.size() <= room) {
        text += piece;
        return;
    }
    text += piece.substr(0, activity::boundary_before(piece, room));
}

std::optional<std::string> line_range(const base::json::Value& input) {
    // Whole numbers without sign, fraction or exponent, written out; others are ignored.
    const auto number = [&](std::string_view key) -> std::string {
        const base::json::Value* v = member(input, key);
        const auto n = v ? v->as_u64() : std::nullopt;
        return n ? std::to_string(n.value_or(0)) : std::string();
    };
    const std::string offset = number("offset");
    const std::string limit = number("limit");
    if (!offset.empty() && !limit.empty()) return limit + " lines from line " + offset;
    if (!limit.empty()) return "the first " + limit;
    if (!offset.empty()) return "from line " + offset;
    return std::nullopt;
}

// The edits share one budget, and what one leaves unused goes to those after it. With 1,000 bytes
// left each side may take 500; if the sides use 100 and 200, 700 remain and the next edit gets 350
// a side.
void several_edits(Details& d, const base::json::Array& edits) {
    std::size_t budget = kTextBudget;
    std::size_t shown = 0;
    const std::string n = std::to_string(edits.size());
    for (const auto& edit : edits) {
        if (shown == kMultiEditShown || budget <= kMultiEditFloor) break;
        const std::size_t half = budget / 2;
        std::string old_text = clip_bytes(string_or_empty(member(edit, "old_string")), half);
        std::string new_text = clip_bytes(string_or_empty(member(edit, "new_string")), half);
        budget -= std::min(budget, old_text.size() + new_text.size());
        ++shown;
        d.change("change " + std::to_string(shown) + " of " + n, std::move(old_text), std::move(new_text));
    }
    // The labels count against the full number of edits, so with 60 short edits the last one shown
    // is "change 50 of 60" and this note reports the other 10.
    if (shown < edits.size()) d.plain("note", std::to_string(edits.size() - shown) + " more changes not shown");
}

// A question whose text is missing still lists its options. Questions and options beyond 32 are
// dropped without a note.
std::string questions_text(const base::json::Array& questions) {
    std::string text;
    for (std::size_t i = 0; i < std::min(questions.size(), kQuestions); ++i) {
        const base::json::Value& q = questions[i];
        if (!text.empty()) text += "\n\n";
        if (const base::json::Value* v = member(q, "question"); v && v->as_string()) append_within(text, *v->as_string());
        const base::json::Value* options = member(q, "options");
        const base::json::Array* list = options ? options->as_array() : nullptr;
        if (list == nullptr) continue;
        for (std::size_t j = 0; j < std::min(list->size(), kOptions); ++j) {
            const std::string label = string_or_empty(member((*list)[j], "label"));
            const std::string description = string_or_empty(member((*list)[j], "description"));
            std::string line = "\n  · " + label;
            if (!description.empty()) line += " — " + description;
            append_within(text, line);
        }
    }
    // The blank lines between questions are added outside `append_within`, so the text can end
    // slightly over the budget and is clipped once more.
    return clip_bytes(text, kTextBudget);
}

// Leaves `d.steps` empty for a tool without a branch, or when none of the expected keys hold
// anything; `tool_use_details` takes that as the sign to show the arguments. A new branch that
// adds a step unconditionally switches that fallback off for its tool.
void table_details(Details& d, std::string_view name, const base::json::Value& input) {
    if (name == "Bash") {
        d.code("command", "command");
        if (const std::string* why = string_key(input, "description"); why && !base::trim(*why).empty())
            d.plain("why", clip_bytes(base::trim(*why), kTextBudget));
        if (is_true(input, "run_in_background")) d.plain("note", "it runs in the background");
    } else if (name == "Edit") {
        d.code("file", "file_path");
        d.change("change", clip_bytes(string_or_empty(member(input, "old_string")), kEditSideBytes),
                 clip_bytes(string_or_empty(member(input, "new_string")), kEditSideBytes));
        if (is_true(input, "replace_all")) d.plain("note", "every place it appears");
    } else if (name == "Read") {
        d.code("file", "file_path");
        if (auto lines = line_range(input)) d.plain("lines", std::move(*lines));
    } else if (name == "Grep") {
        d.code("pattern", "pattern");
        d.code("in", "path");
        d.code_either("files", "glob", "type");
        d.text("shows", "output_mode");
    } else if (name == "Glob") {
        d.code("pattern", "pattern");
        d.code("in", "path");
    } else if (name == "Task" || name == "Agent") {
        d.text("helper", "description");
        d.text("kind", "subagent_type");
        d.text("instructions", "prompt");
    } else if (name == "Write") {
        d.code("file", "file_path");
        // Pushed directly and not through `d.code`, which would skip an empty string: a `Write` of
        // an empty file still gets its content step.
        d.steps.push_back({"content", activity::Code{clip_bytes(string_or_empty(member(input, "content")), kTextBudget)}});
    } else if (name == "Skill") {
        d.code("skill", "skill");
        d.text("with", "args");
    } else if (name == "WebFetch") {
        d.code("address", "url");
        d.text("looking for", "prompt");
    } else if (name == "MultiEdit") {
        d.code("file", "file_path");
        const base::json::Value* edits = member(input, "edits");
        if (edits && edits->as_array()) several_edits(d, *edits->as_array());
    } else if (name == "WebSearch") {
        d.text("search", "query");
    } else if (name == "TodoWrite") {
        const base::json::Value* todos = member(input, "todos");
        if (todos && todos->as_array()) d.plain("plan", clip_bytes(todo_list_text(*todos->as_array()), kTextBudget));
    } else if (name == "SendMessage") {
        d.code("to", "to");
        d.text_either("message", "message", "content");
    } else if (name == "NotebookEdit") {
        d.code_either("notebook", "notebook_path", "file_path");
        d.text("how", "edit_mode");
        d.code("new cell", "new_source");
    } else if (name == "AskUserQuestion") {
        const base::json::Value* questions = member(input, "questions");
        if (questions && questions->as_array()) d.plain("questions", questions_text(*questions->as_array()));
    } else if (const auto parts = mcp_parts(name)) {
        d.plain("tool", std::string(parts->second) + ", from " + std::string(parts->first));
    }
}

// Null and an empty object count as nothing to show. Other values do count, including an empty
// array, a number or false.
bool has_content(const base::json::Value& input) {
    if (input.is_null()) return false;
    const base::json::Object* o = input.as_object();
    return o == nullptr || !o->empty();
}

} // namespace

std::vector<activity::ActivityStep> tool_use_details(std::string_view name, const base::json::Value& input) {
    Details d(input);
    table_details(d, name, input);
    // For a tool-server name, `table_details` adds at most the one step naming tool and server, so
    // the arguments belong after it.
    const bool show_input = d.steps.empty() || (name.starts_with(kMcpPrefix) && d.steps.size() == 1);
    if (show_input && has_content(input)) d.steps.push_back({"arguments", activity::Code{json_preview(input)}});
    activity::fit_details(d.steps);
    // A member isn't moved implicitly on return, so without the explicit move the whole vector
    // would be copied.
    return std::move(d.steps);
}

namespace {

constexpr std::string_view kMoreNotShown = "\n…more not shown";

// Writes `v` with sorted members; false once the text has passed the limit.
bool write_sorted(base::json::Writer& w, const base::json::Value& v) {
    const auto within = [&] { return w.text().size() <= kTextBudget; };
    if (const base::json::Object* o = v.as_object()) {
        std::vector<const base::json::Member*> members;
        members.reserve(o->size());
        for (const auto& m : *o) members.push_back(&m);
        // Sorts pointers, leaving the input untouched and its values uncopied. Being stable, it
        // keeps members with the same key in their original order.
        std::stable_sort(members.begin(), members.end(),
                         [](const base::json::Member* a, const base::json::Member* b) { return a->key < b->key; });
        w.begin_object();
        for (const auto* m : members) {
            w.key(m->key);
            if (!within() || !write_sorted(w, m->value)) return false;
        }
        w.end_object();
    } else if (const base::json::Array* a = v.as_array()) {
        w.begin_array();
        for (const auto& e : *a)
            if (!write_sorted(w, e)) return false;
        w.end_array();
    } else {
        w.value(v);
    }
    // Size is checked after a value is written, so one long string can overshoot the budget by its
    // whole length before writing stops.
    return within();
}

} // namespace

std::string json_preview(const base::json::Value& value) {
    base::json::Writer w(base::json::Style::Pretty);
    if (write_sorted(w, value)) return w.take();
    std::string text = w.take();
    // The cut falls on a character boundary, and the closing note comes on top of the budget.
    text.resize(activity::boundary_before(text, kTextBudget));
    text += kMoreNotShown;
    return text;
}

std::string todo_list_text(const std::vector<base::json::Value>& todos) {
    std::string text;
    for (std::size_t i = 0; i < std::min(todos.size(), kTodoItems); ++i) {
        const base::json::Value* status = member(todos[i], "status");
        const std::string state = string_or_empty(status);
        // A missing or unknown status counts as not started.
        const std::string_view box = state == "completed" ? "[x]" : state == "in_progress" ? "[…]" : "[ ]";
        // Collapsing keeps each item on one line, even when its content holds line breaks.
        std::string line = std::string(box) + " " + collapse_ws(string_or_empty(member(todos[i], "content")));
        // The line break isn't counted by `append_within`, so a full text still grows by one byte
        // per further item; `table_details` clips the result.
        if (!text.empty()) text += '\n';
        append_within(text, line);
    }
    return text;
}

} // namespace tallowin::claude
