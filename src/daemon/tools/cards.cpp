/*
 * Turns a proposed tool call into the indented text a person reads before approving it.
 * render_call_card visits the call's variant: CardOf writes a detailed card for the kinds it has
 * an overload for, and the rest get a one-line title. Plug-in calls are compared with the verb's
 * schema, whose argument names args_schema_names pulls out of loose text, so arguments the schema
 * doesn't mention stand out. A scheduled tool call is drawn by going through render_call_card
 * again with the same lookup and folder. Nothing here runs the call or keeps state between calls.
 */
#include "daemon/tools/cards.hpp"

#include "base/text.hpp"
#include "daemon/config.hpp"
#include "daemon/text.hpp"
#include "daemon/turn/context_gate.hpp"
#include "daemon/turn/titles.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

namespace tallowin::daemon::tools {
namespace {

using plugins::util::excerpt;
using plugins::util::one_line;

// Plug-in cards print these ahead of other arguments and in this order, so moving an entry moves
// its line. The size has to match the entries: too large a number leaves empty names at the end,
// too small a one doesn't compile.
constexpr std::array<std::string_view, 56> kHighlightKeys{
    "repo",     "branch",     "base",      "target",   "ref",         "sha",        "path",           "file",
    "vibe",     "chain",      "merge",     "strategy", "state",       "action",     "conversation",   "reply_to",
    "message",  "person",     "page",      "parent",   "space",       "agent",      "session",        "new_session",
    "assignment", "question", "run",       "enclave_id", "parent_post_id", "project", "key",          "to",
    "event",    "calendar",   "status",    "number",   "id",          "slug",       "visibility",     "enabled",
    "fix_mode", "launch",     "again",     "push",     "fixes",       "vibes",      "attendees",      "optional_attendees",
    "start",    "end",        "mentions",  "allow_command", "remove", "reopen",     "closes",
    "head"};

bool highlighted(std::string_view name) { return std::ranges::count(kHighlightKeys, name) > 0; }

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. `é` is the
// bytes C3 A9: C3 counts, A9 & C0 is 80 and doesn't, which gives 1.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Looks for the words anywhere in the name, without ASCII case: `github_token` becomes
// `GITHUB_TOKEN` and holds TOKEN. The match is broad, so `MONKEY` counts as well.
bool secret_name(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::ranges::any_of(std::array<std::string_view, 4>{"TOKEN", "KEY", "SECRET", "PASSWORD"},
                               [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

// With no folder given, the home directory is also what working_folder in command.cpp tries first.
std::string folder_text(const std::optional<std::string>& folder) {
    return folder ? one_line(*folder, 160) : std::string("your home directory");
}

// Sorts the arguments into three groups: highlighted keys in table order, other documented ones by
// name, and undocumented ones under a warning at the end.
std::string plugin_card(const Plugin& call, const VerbLookup& verbs) {
    std::vector<std::string> lines;
    std::optional<std::vector<std::string>> names;
    // An empty lookup is treated like one that doesn't know the verb. It is tested first because
    // calling an empty std::function throws.
    const auto schema = verbs ? verbs(call.tool) : std::nullopt;
    if (!schema)
        lines.push_back(fmt::format("  ⚠ `{}` is not a tool any plugin offers — running it will fail",
                                    one_line(call.tool, 80)));
    else
        names = args_schema_names(*schema);
    const auto* members = call.args.as_object();
    if (call.args.is_null() || (members && members->empty())) {
        lines.emplace_back("  (no arguments)");
    } else if (!members) {
        // Arguments that are an array, a string or a number have no names to check, so they are
        // shown whole as JSON.
        lines.push_back(card_line("args", base::json::write(call.args), 300));
    } else {
        // Without a schema, names is unset and every argument counts as documented, leaving just
        // the unknown-tool warning. A schema that yields no names is different: names is set but
        // empty, and every argument is listed as undocumented.
        auto documented = [&](std::string_view n) { return !names || std::ranges::count(*names, n) > 0; };
        for (auto key : kHighlightKeys)
            if (const auto* v = call.args.find(key); v && documented(key))
                lines.push_back(card_line(key, json_value_text(*v), 200));
        // The map gives name order whatever order the call used, and for a name given twice it
        // keeps the later value. It holds pointers into call.args, which must stay unchanged until
        // the lines are built.
        std::map<std::string, const base::json::Value*> sorted;
        for (const auto& m : *members) sorted[m.key] = &m.value;
        std::vector<std::pair<std::string, const base::json::Value*>> undocumented;
        for (const auto& [name, value] : sorted) {
            // Tested before highlighted, so a highlighted key that the schema lacks, passed over
            // by the first loop, still appears under the warning.
            if (!documented(name))
                undocumented.emplace_back(name, value);
            else if (!highlighted(name))
                lines.push_back(card_line(name, json_value_text(*value), 300));
        }
        if (!undocumented.empty()) {
            // The heading carries the full count even when the list is cut: 8 unknown arguments
            // give a heading of 8, six lines and "… and 2 more".
            const std::size_t n = undocumented.size();
            lines.push_back(fmt::format("  ⚠ {} not in `{}`'s documented arguments:",
                                        n == 1 ? std::string("1 argument") : fmt::format("{} arguments", n),
                                        one_line(call.tool, 80)));
            for (std::size_t i = 0; i < std::min<std::size_t>(n, 6); ++i)
                lines.push_back("  " + card_line(undocumented[i].first, json_value_text(*undocumented[i].second), 120));
            if (n > 6) lines.push_back(fmt::format("    … and {} more", n - 6));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Holds references to the caller's lookup and folder, so it must not outlive them. Adding an
// overload is enough to give another kind of call its own card, since render_call_card detects it
// at compile time.
struct CardOf {
    const VerbLookup& verbs;
    const std::optional<std::string>& folder;

    std::string operator()(const WriteFile& c) const {
        // A call may give a single file, a list or both; the single one comes first. A path
        // without contents is shown as 0 chars.
        std::vector<FileWrite> files;
        if (c.path) files.push_back({*c.path, c.contents.value_or("")});
        if (c.files) files.insert(files.end(), c.files->begin(), c.files->end());
        if (files.empty()) return "  (no file given — it will fail)";
        std::string out;
        for (std::size_t i = 0; i < std::min<std::size_t>(files.size(), 10); ++i)
            out += fmt::format("{}  writes {} ({} chars){}:{}", i ? "\n" : "", one_line(files[i].path, 200),
                               char_count(files[i].contents), path_warnings(files[i].path, folder),
                               excerpt(files[i].contents, 300));
        // The remainder is counted over the merged list: 13 files show ten and "… and 3 more
        // files".
        if (files.size() > 10) out += fmt::format("\n  … and {} more files", files.size() - 10);
        return out;
    }
    std::string operator()(const DeleteFile& c) const {
        const auto paths = merge_unique(c.path, c.paths);
        std::string out = "  deletes, with no trash to restore from:";
        for (std::size_t i = 0; i < std::min<std::size_t>(paths.size(), 20); ++i)
            out += fmt::format("\n  - {}{}", one_line(paths[i], 200), path_warnings(paths[i], folder));
        if (paths.size() > 20) out += fmt::format("\n  … and {} more", paths.size() - 20);
        return out;
    }
    std::string operator()(const AppendDaemonMd& c) const {
        return "  adds a line to daemon.md, which every later turn reads:" + excerpt(c.line, 500);
    }
    std::string operator()(const SaveMemory& c) const {
        std::string tags;
        if (!c.tags.empty()) {
            std::string joined;
            for (const auto& t : c.tags) joined += (joined.empty() ? "" : ", ") + t;
            // The bound is on the joined list, not on each tag, so a long row of tags can't
            // stretch the card.
            tags = " [" + one_line(joined, 120) + "]";
        }
        return fmt::format("  saves a {} memory{}, recalled in later turns:{}", one_line(c.memory_kind, 30), tags,
                           excerpt(c.body, 500));
    }
    std::string operator()(const UpdateUserModel& c) const {
        const auto& d = c.delta;
        // The reason is free text; writing the change as JSON escapes quotes and line breaks in
        // it.
        base::json::Value v = base::json::Value::object();
        v.set("patience", static_cast<double>(d.patience));
        v.set("detail_preference", static_cast<double>(d.detail_preference));
        v.set("exploration_vs_goal", static_cast<double>(d.exploration_vs_goal));
        v.set("energy", static_cast<double>(d.energy));
        v.set("urgency", static_cast<double>(d.urgency));
        v.set("reason", d.reason);
        return "  changes its view of you:" + excerpt(base::json::write(v), 300);
    }
    std::string operator()(const BrowseWeb& c) const { return "  fetches" + excerpt(c.url, 500); }
    std::string operator()(const Shell& c) const {
        return fmt::format("  runs in {}:{}", folder_text(folder), excerpt(c.command, 2000));
    }
    std::string operator()(const RunInTab& c) const {
        return "  types into the hot tile's prompt — nothing runs until you press Enter:" + excerpt(c.command, 2000);
    }
    std::string operator()(const Terminal& c) const {
        std::string out = fmt::format("  runs in {}:{}", c.cwd ? one_line(*c.cwd, 160) : folder_text(folder),
                                      excerpt(c.command, 2000));
        if (c.stdin_text && !c.stdin_text->empty()) out += "\n" + card_line("stdin", *c.stdin_text, 300);
        if (c.env && !c.env->empty()) {
            std::string env;
            // A secret's value is replaced before anything is joined or cut, while its name stays
            // so the reader sees which variable is set.
            for (const auto& [name, value] : *c.env)
                env += (env.empty() ? "" : " ") + name + "=" + (secret_name(name) ? std::string("••••") : value);
            out += "\n" + card_line("env", env, 300);
        }
        // The defaults stand in for fields the call left out. They must agree with what running
        // the call uses, or the card misstates the limit.
        out += fmt::format("\n  shell: {} · timeout {}s", one_line(c.shell.value_or("sh"), 20),
                           c.timeout_secs.value_or(60));
        return out;
    }
    std::string operator()(const ScheduleAt& c) const {
        // The time is cut here because schedule_card_text prints `when` as it gets it. A null
        // pointer tells that function no tool was given.
        return schedule_card_text("at " + one_line(c.at, 60), c.mode, c.body, c.tool ? &c.tool->get() : nullptr,
                                  c.note, verbs, folder);
    }
    std::string operator()(const ScheduleEvery& c) const {
        std::string when = fmt::format("every {}s", c.interval_secs);
        if (c.until) when += " until " + one_line(*c.until, 60);
        if (c.max_runs) when += fmt::format(", at most {} times", *c.max_runs);
        return schedule_card_text(when, c.mode, c.body, c.tool ? &c.tool->get() : nullptr, c.note, verbs, folder);
    }
    std::string operator()(const CancelSchedule& c) const { return "  cancels schedule entry " + one_line(c.id, 60); }
    std::string operator()(const Plugin& c) const { return plugin_card(c, verbs); }
};

// Splits at "/" and "\", skipping empty parts.
std::vector<std::string_view> parts_of(std::string_view path) {
    // The loop runs one step past the end so the last part is closed without a separator. For
    // `a//b`, i = 1 yields `a`, i = 2 finds an empty span, and i = 4 yields `b`. The views point
    // into the path's text and are valid only as long as it is.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start) out.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// `~` counts as absolute because path_warnings expands it to the home directory before comparing.
bool is_absolute(std::string_view path) {
    if (path.starts_with('/') || path.starts_with('~')) return true;
    // A drive letter, either separator.
    return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

} // namespace

std::string render_call_card(const ToolCall& call, const VerbLookup& verbs,
                             const std::optional<std::string>& working_folder) {
    const CardOf card{verbs, working_folder};
    return std::visit(
        [&](const auto& c) -> std::string {
            // Decided at compile time for each kind in the variant, so a kind without a CardOf
            // overload falls back to its title instead of failing to build.
            if constexpr (requires { card(c); })
                return card(c);
            else
                return "  " + one_line(title(call), 200);
        },
        call.call);
}

std::string path_warnings(std::string_view path, const std::optional<std::string>& working_folder) {
    std::vector<std::string> warnings;
    const auto parts = parts_of(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == ".." && i + 1 == parts.size()) break;
        // Every part is looked at, not just the last, so `src/.git/config` warns. `.` and `..`
        // only navigate and aren't hidden names, and one hit is enough for the warning.
        if (parts[i].starts_with('.') && parts[i] != "." && parts[i] != "..") {
            warnings.emplace_back("a hidden file or folder");
            break;
        }
    }
    // This is a test on the text and the path isn't resolved: `src/../lib` warns although it ends
    // up inside. A relative path without `..` is taken as inside.
    const bool dotdot = path.find("..") != std::string_view::npos;
    bool outside = dotdot;
    if (is_absolute(path)) {
        const std::string expanded = expand_home_path(path).string();
        // Both sides are expanded so that a folder written with `~` and one written in full
        // compare alike. With no working folder, an absolute path is reported as outside.
        outside = !working_folder || !context_gate::path_within(expand_home_path(*working_folder).string(), expanded) || dotdot;
    }
    if (outside) warnings.emplace_back("outside the working directory");
    if (warnings.empty()) return {};
    std::string out = " ⚠ ";
    for (std::size_t i = 0; i < warnings.size(); ++i) out += (i ? ", " : "") + warnings[i];
    return out;
}

// Schema text has no strict grammar here, so a word is taken for a name by the character after it.
// In `{repo, base?, state (open|closed)}`, `repo` is followed by a comma, `base` by `?` and
// `state` by ` (`, so these three are returned; `open` before `|` and `closed` before `)` are not.
std::vector<std::string> args_schema_names(std::string_view schema) {
    std::vector<std::string> names;
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto name_char = [&](char c) { return lower(c) || (c >= '0' && c <= '9') || c == '_'; };
    std::size_t i = 0;
    while (i < schema.size()) {
        const char c = schema[i];
        // A name starts only at a word boundary, and not after `#` or `.`. Testing i == 0 first
        // keeps schema[i - 1] from reading before the text.
        const bool may_start = (lower(c) || c == '_') &&
                               (i == 0 || !(name_char(schema[i - 1]) || schema[i - 1] == '#' || schema[i - 1] == '.'));
        if (!may_start) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < schema.size() && name_char(schema[end])) ++end;
        bool accepted = false;
        if (end < schema.size()) {
            const char next = schema[end];
            accepted = next == ',' || next == ':' || next == '?' || next == '}' ||
                       (next == ' ' && end + 1 < schema.size() && (schema[end + 1] == '(' || schema[end + 1] == '|'));
        }
        std::string name(schema.substr(i, end - i));
        if (accepted && std::ranges::count(names, name) == 0) names.push_back(std::move(name));
        // The character at i is itself a name character, so end is past i and the scan moves
        // forward even when the word was rejected.
        i = end;
    }
    return names;
}

std::string schedule_card_text(std::string_view when, std::string_view mode, const std::optional<std::string>& body,
                               const ToolCall* tool, const std::optional<std::string>& note, const VerbLookup& verbs,
                               const std::optional<std::string>& working_folder) {
    // Cut and lowercased before comparing, so `Reminder` is matched and an unknown mode can be
    // printed below at a bounded length.
    std::string m = one_line(mode, 20);
    for (char& c : m)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string out;
    if (m == "reminder") {
        out = fmt::format("  schedules a reminder {}:{}", when, excerpt(body.value_or(""), 500));
    } else if (m == "prompt") {
        out = fmt::format("  schedules a note to itself {} — it comes back as its own note, not as you:{}", when,
                          excerpt(body.value_or(""), 500));
    } else if (m == "tool" && tool) {
        const auto tag = tool->tag();
        // A scheduling call inside another gets its title alone. This ends the recursion between
        // this function and render_call_card, which deep nesting would otherwise drive.
        const std::string inner = tag == "schedule_at" || tag == "schedule_every"
                                      ? "  " + one_line(title(*tool), 200)
                                      : render_call_card(*tool, verbs, working_folder);
        out = fmt::format("  schedules `{}` to run on its own {}:\n{}", short_label(*tool), when, inner);
    } else if (m == "tool") {
        out = fmt::format("  schedules a tool {} (none given — it will fail)", when);
    } else {
        out = fmt::format("  schedules a `{}` entry {}", m, when);
    }
    // A note made of blanks adds no line.
    if (note && !base::trim(*note).empty()) out += "\n" + card_line("note", *note, 200);
    return out;
}

} // namespace tallowin::daemon::tools
