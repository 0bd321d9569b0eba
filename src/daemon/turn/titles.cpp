/*
 * Turns a tool call into a short text by visiting its variant, with one lambda per kind of call.
 * Kinds that need more than a format string go through helpers that merge paths, pick the host out
 * of an address or shorten JSON arguments. title cuts commands, ids and plug-in arguments but lets
 * other fields through whole, newlines included. short_label builds on title, except for plug-in
 * calls, and then forces the result onto one bounded line. Limits count characters, not bytes, so
 * multi-byte text is not split.
 */
#include "daemon/turn/titles.hpp"

#include "base/text.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::daemon {
namespace {

namespace util = plugins::util;

constexpr std::size_t kCommandChars = 60;
constexpr std::size_t kArgsChars = 40;
constexpr std::size_t kIdChars = 8;
constexpr std::size_t kLabelChars = 64;
// "Run " and a cut name come to 4 + 56 + 1 = 61 characters, within kLabelChars, so short_label's
// second pass does not cut the name again.
constexpr std::size_t kPluginToolChars = 56;

// Counts distinct paths: path "a.txt" with the list "a.txt", "b.txt" gives "2 files". Empty
// strings count as no path.
std::string path_list_title(std::string_view verb, const std::optional<std::string>& path,
                            const std::optional<std::vector<std::string>>& paths) {
    auto all = merge_unique(path, paths);
    if (all.empty()) return fmt::format("{} (no path)", verb);
    if (all.size() == 1) return fmt::format("{} {}", verb, all.front());
    return fmt::format("{} {} files", verb, all.size());
}

// Unlike path_list_title this counts writes, not distinct paths: path "a" plus two entries for "a"
// gives "Write 3 files". The views in named point into w and must not outlive it.
std::string write_title(const WriteFile& w) {
    std::vector<std::string_view> named;
    if (w.path && !w.path->empty()) named.push_back(*w.path);
    if (w.files)
        for (const FileWrite& f : *w.files)
            if (!f.path.empty()) named.push_back(f.path);
    if (named.empty()) return "Write (no path)";
    if (named.size() == 1) return fmt::format("Write {}", named.front());
    return fmt::format("Write {} files", named.size());
}

// The text after "://" up to the first "/", "?" or "#"; the whole address when that is empty.
std::string_view host_of(std::string_view url) {
    // Without "://" the text is searched from its start, so "example.com/path" still yields
    // "example.com". "/local/page" leaves nothing before its first "/", and the whole text is
    // returned. The result is a view into url.
    std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    return rest.empty() ? url : rest;
}

std::string open_tab_title(const OpenTab& t) {
    if (t.title) return fmt::format("Open tab: {}", *t.title);
    if (t.path) return fmt::format("Open tab: {}", *t.path);
    return "Open tab";
}

std::string json_text(const base::json::Value& value) { return base::json::write(value); }

// A string member cut after its last whole word within `room` characters of
// text (inside a single long word when there is none), closed as a string.
std::string cut_string_member(std::string_view key, std::string_view text, std::size_t room) {
    // Grows the kept text one word at a time and measures it as encoded JSON, since an escape such
    // as \" takes two characters where the raw text has one. The + 2 covers the quotes that
    // json_text adds.
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        // Searching from at + 1 steps past the space found last time, so each round moves forward.
        // The min turns "no more spaces" into the end of the text.
        const std::size_t end = std::min(text.find(' ', at + 1), text.size());
        const std::string longer(text.substr(0, end));
        if (util::char_count(json_text(base::json::Value(longer))) > room + 2) break;
        kept = longer;
        at = end;
    }
    // Not even the first word fits. Take room raw characters, then drop one at a time until the
    // escaped form fits too.
    if (kept.empty()) {
        kept = std::string(base::first_chars(text, room));
        while (!kept.empty() && util::char_count(json_text(base::json::Value(kept))) > room + 2)
            kept = std::string(base::first_chars(kept, util::char_count(kept) - 1));
    }
    // Trailing spaces go, so that the "…" directly follows a word.
    std::string quoted = json_text(base::json::Value(std::string(base::trim_end(kept))));
    quoted.pop_back(); // the closing quote goes after the "…"
    return fmt::format("{}:{}…\"", json_text(base::json::Value(std::string(key))), quoted);
}

// A call's arguments for its title: the JSON whole when it fits, else the
// members that fit and "…", cut between members, or for a first member too
// long for the room, after a word of its text; never inside a JSON string.
std::string args_title(const base::json::Value& args) {
    std::string whole = json_text(args);
    if (util::char_count(whole) <= kArgsChars) return whole;
    const auto* members = args.as_object();
    // An array is not opened up, and any other long value, such as a string, becomes a bare "…".
    // An empty object does not get here, because "{}" fits whole.
    if (!members || members->empty()) return args.is_array() ? "[…]" : "…";
    std::string out = "{";
    for (const auto& member : *members) {
        const std::string piece =
            (out.size() > 1 ? "," : "") + json_text(base::json::Value(member.key)) + ":" + json_text(member.value);
        // The 3 reserves room for ",…}", so the title can still be closed within the limit if the
        // next member does not fit.
        if (util::char_count(out) + util::char_count(piece) + 3 <= kArgsChars) {
            out += piece;
            continue;
        }
        // More than the opening brace means that at least one member is shown, so cut after it
        // instead of inside this one.
        if (out.size() > 1) return out + ",…}";
        const std::size_t key_chars = util::char_count(json_text(base::json::Value(member.key)));
        // The 4 stands for the two quotes around the text, the "…" and the closing brace. For the
        // key "title" that makes 1 + 7 + 1 + 4 = 13, leaving 27 of the 40 characters for text.
        const std::size_t fixed = 1 + key_chars + 1 + 4; // {key: then "…"}
        // The test against fixed must come before the subtraction: both are unsigned, and a long
        // key would wrap the room round to a huge number.
        if (const std::string* text = member.value.as_string(); text && kArgsChars > fixed)
            return out + cut_string_member(member.key, *text, kArgsChars - fixed) + "}";
        return "{…}";
    }
    return out + "}";
}

// Gathers the call operators of several lambdas in one object, so std::visit picks one by the type
// held. There is no catch-all, so a new kind of call needs its own lambda in title.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

} // namespace

std::vector<std::string> merge_unique(const std::optional<std::string>& first,
                                      const std::optional<std::vector<std::string>>& rest) {
    // The search through out is linear, which suits short lists and keeps the order without a
    // second container.
    std::vector<std::string> out;
    if (first && !first->empty()) out.push_back(*first);
    if (rest)
        for (const std::string& text : *rest)
            if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    return out;
}

std::string title(const ToolCall& call) {
    // The limit applies to the command alone; the prefix comes on top of it.
    auto command = [](std::string_view prefix, const std::string& text) {
        return std::string(prefix) + util::clip(text, kCommandChars);
    };
    // std::visit needs one return type from all the lambdas, which is why plain literals are
    // wrapped in std::string.
    return std::visit(
        Overloaded{
            [](const ReadFile& c) { return path_list_title("Read", c.path, c.paths); },
            [](const WriteFile& c) { return write_title(c); },
            [](const DeleteFile& c) { return path_list_title("Delete", c.path, c.paths); },
            [](const AppendDaemonMd&) { return std::string("Note in daemon.md"); },
            [](const SaveMemory& c) { return fmt::format("Save {} memory", c.memory_kind); },
            [](const SearchMemory& c) { return fmt::format("Recall: {}", c.query); },
            [](const AdjustTraits&) { return std::string("Adjust mood"); },
            [](const UpdateUserModel&) { return std::string("Update user model"); },
            [](const ReflectNow&) { return std::string("Reflect"); },
            [](const BrowseWeb& c) { return fmt::format("Browse {}", host_of(c.url)); },
            [&](const Shell& c) { return command("$ ", c.command); },
            [&](const RunInTab& c) { return command("→ ", c.command); },
            [&](const Terminal& c) { return command("⌬ ", c.command); },
            [](const SetActivity& c) { return fmt::format("Look: {}", c.activity); },
            [](const Now&) { return std::string("Time check"); },
            [](const ScheduleAt& c) { return fmt::format("Schedule {} @ {}", c.mode, c.at); },
            [&](const TestDestructive& c) { return command("⚖ test gate: ", c.command); },
            [](const ScheduleEvery& c) { return fmt::format("Schedule {} every {}s", c.mode, c.interval_secs); },
            [](const CancelSchedule& c) { return fmt::format("Cancel schedule {}", base::first_chars(c.id, kIdChars)); },
            [](const ListSchedule&) { return std::string("List schedule"); },
            [](const OpenTab& c) { return open_tab_title(c); },
            [](const Plugin& c) { return fmt::format("⌁ {} {}", c.tool, args_title(c.args)); },
        },
        call.call);
}

std::string short_label(const ToolCall& call) {
    std::string text;
    // A plug-in call is labelled by its tool name alone, without the arguments that title would
    // add.
    if (const Plugin* plugin = call.as<Plugin>()) text = "Run " + util::one_line(plugin->tool, kPluginToolChars);
    else text = title(call);
    // Runs on both branches, because paths, queries and other fields reach this point with their
    // line breaks and full length.
    return util::one_line(text, kLabelChars);
}

} // namespace tallowin::daemon
