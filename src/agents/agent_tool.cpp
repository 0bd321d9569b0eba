/*
 * Describes a tool call in two forms: `title` gives one line, `details` a list of labelled steps.
 * Both pick their wording by the tool's name and read the arguments leniently, so a missing field
 * or one of the wrong type leads to a general phrase, an empty text or no step instead of an
 * error. Tools without wording of their own are described by a string argument in the title and by
 * a preview of all arguments in the details. Long values are clipped before they go into a step.
 */
#include "agents/agent_tool.hpp"

#include "agents/activity/entry.hpp"
#include "agents/activity/text.hpp"
#include "agents/claude_text.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace tallowin::agent_tool {
namespace {

using activity::clip_bytes;
using activity::kTextBudget;
constexpr std::size_t kCommandTitleChars = 100;
constexpr std::size_t kArgumentTitleChars = 80;
// Two full sides come to 32,768 bytes.
constexpr std::size_t kEditSideBytes = 16'384;

// Arguments that are not an object, such as the null given for unparsed text, count as having no
// members.
const base::json::Value* member(const base::json::Value& args, std::string_view key) {
    return args.is_object() ? args.find(key) : nullptr;
}

// Returns a pointer into `args`, null when the member is missing or is not a string. It must not
// be kept longer than `args`.
const std::string* string_at(const base::json::Value& args, std::string_view key) {
    const base::json::Value* v = member(args, key);
    return v ? v->as_string() : nullptr;
}

// Only '/' separates; trailing ones are ignored; the whole path when nothing follows the last.
std::string last_component(std::string_view path) {
    std::string_view rest = path;
    while (rest.ends_with('/')) rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // "/a/b/" gives "b", while "/" has nothing left after its slashes are removed and is returned
    // whole.
    return std::string(last.empty() ? path : last);
}

// A path of "src/lib.cpp" with the verb "edited" gives "edited lib.cpp"; without a usable path the
// fixed phrase stands in.
std::string with_path(const base::json::Value& args, std::string_view verb, std::string_view otherwise) {
    const auto path = claude::text_field(args, "path");
    return path ? std::string(verb) + " " + last_component(*path) : std::string(otherwise);
}

// Uses the string argument with the smallest key, so the title does not depend on the order in
// which the arguments were written. With {"z": "1", "b": "hi"} the title is the name, then "hi".
// If that one string has no visible line, the name stands alone and no other argument is tried.
std::string general_title(std::string_view name, const base::json::Value& args) {
    const base::json::Object* o = args.as_object();
    const base::json::Member* first = nullptr;
    if (o != nullptr)
        for (const auto& m : *o)
            if (m.value.is_string() && (first == nullptr || m.key < first->key)) first = &m;
    if (first != nullptr) {
        const std::string summary = activity::summary_line(*first->value.as_string(), kArgumentTitleChars);
        if (!summary.empty()) return std::string(name) + " · " + summary;
    }
    return std::string(name);
}

} // namespace

std::string title(std::string_view name, const base::json::Value& arguments) {
    if (name.empty()) return "used a tool";
    if (name == "shell") {
        const auto command = claude::text_field(arguments, "command");
        return command ? "ran " + activity::summary_line(*command, kCommandTitleChars) : "ran a command";
    }
    if (name == "list_dir") return with_path(arguments, "listed", "listed its folder");
    if (name == "read_file") return with_path(arguments, "read", "read a file");
    if (name == "edit_file") return with_path(arguments, "edited", "edited a file");
    if (name == "write_file") return with_path(arguments, "wrote", "wrote a file");
    return general_title(name, arguments);
}

std::vector<activity::ActivityStep> details(std::string_view name, const base::json::Value& arguments,
                                            std::string_view raw_arguments) {
    std::vector<activity::ActivityStep> out;
    const auto code = [&](std::string_view label, std::string_view key) {
        if (const std::string* s = string_at(arguments, key))
            out.push_back({std::string(label), activity::Code{clip_bytes(*s, kTextBudget)}});
    };
    // A value that does not read as an unsigned integer adds no step.
    const auto count = [&](std::string_view label, std::string_view key, std::string_view unit) {
        const base::json::Value* v = member(arguments, key);
        if (const auto n = v ? v->as_u64() : std::nullopt)
            out.push_back({std::string(label), activity::Plain{std::to_string(n.value_or(0)) + std::string(unit)}});
    };
    // Unlike `code`, gives an empty text for a missing value, so the step is still added.
    const auto text_or_empty = [&](std::string_view key, std::size_t limit) {
        const std::string* s = string_at(arguments, key);
        return s ? clip_bytes(*s, limit) : std::string();
    };

    bool known = true;
    if (name == "shell") {
        code("command", "command");
        count("time limit", "timeout_s", " seconds");
    } else if (name == "list_dir" || name == "read_file") {
        code(name == "list_dir" ? "folder" : "file", "path");
        count("from line", "offset", "");
        count("lines", "limit", "");
    } else if (name == "edit_file") {
        code("file", "path");
        // Added even when both sides are missing, so an edit, like a write below, never reaches
        // the general description further down.
        out.push_back({"change", activity::Edit{text_or_empty("old", kEditSideBytes), text_or_empty("new", kEditSideBytes)}});
        if (const base::json::Value* all = member(arguments, "all"); all && all->as_bool() == true)
            out.push_back({"note", activity::Plain{"every place it appears"}});
    } else if (name == "write_file") {
        code("file", "path");
        out.push_back({"content", activity::Code{text_or_empty("content", kTextBudget)}});
    } else {
        known = false;
    }
    // A known tool whose expected arguments were all unusable, such as a shell call without a
    // command, falls through and shows its arguments as they are.
    if (known && !out.empty()) return out;

    if (const base::json::Object* o = arguments.as_object(); o && !o->empty()) {
        out.push_back({"arguments", activity::Code{claude::json_preview(arguments)}});
    } else if (arguments.is_null() && !base::trim(raw_arguments).empty()) {
        // Null arguments mean that the raw text is all there is to show. An empty object or a
        // blank raw text adds nothing, so the result may be empty.
        out.push_back({"arguments", activity::Code{clip_bytes(raw_arguments, kTextBudget)}});
    }
    return out;
}

} // namespace tallowin::agent_tool
