#include "daemon/turn/effects.hpp"
#include "daemon/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/config.hpp"
#include "daemon/tools/toolbelt.hpp"
#include "daemon/turn/approved.hpp"
#include "daemon/turn/context_gate.hpp"
#include "daemon/turn/effect_words.hpp"
#include "daemon/turn/loop.hpp"
#include "daemon/turn/read_batch.hpp"
#include "daemon/turn/read_only.hpp"
#include "daemon/turn/secret_places.hpp"
#include "daemon/turn/shell_subset.hpp"
#include "daemon/turn/titles.hpp"
#include "platform/helpers.hpp"
#include "plugins/util/safe_git.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOutsideWindow = 8;

constexpr std::string_view kWritesOutsideText =
    "I'd do this on my own, but it writes outside the folder I follow and my own folder — so it waits for your click.";
constexpr std::string_view kAmbientCommandText =
    "I'd do this on my own, but it comes from something I noticed, not from you — so it waits for your click.";
constexpr std::string_view kSecretReadText =
    "I'd do this on my own, but it reads a place where secrets are kept — so it waits for your click.";
constexpr std::string_view kOutsideReadText =
    "I'd do this on my own, but it reads outside the folder I follow — so it waits for your click.";
constexpr std::string_view kRepositoryText =
    "I'd do this on my own, but it makes a folder git takes for a repository, whose config and hooks name programs "
    "git would start — so it waits for your click.";
constexpr std::string_view kGitFolderText =
    "I'd do this on my own, but it writes `.git`, where git reads the programs a repository's config and hooks name "
    "— so it waits for your click.";
constexpr std::string_view kUncheckedCommandText =
    "I'd do this on my own, but it writes or runs something I can't check on my own — so it waits for your click.";
constexpr std::string_view kUncheckedReadText =
    "I'd do this on my own, but I can't check on my own all that it reads — so it waits for your click.";

// The path as the file tools would reach it: home expanded, symlinks of the
// existing part resolved, and relative to the process's folder.
fs::path resolved(std::string_view text) {
    std::error_code ec;
    fs::path path = expand_home_path(text);
    auto real = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path, ec).lexically_normal() : real;
}

// Inside a followed folder, but not among the home folder's dotfiles: a
// terminal that follows the home folder must not open them. A project's own
// dotfiles (`.gitattributes`, `.editorconfig`), but its keys, are inside it. The root of the
// file system holds nothing.
bool within_visible(const fs::path& root, const fs::path& path, const std::optional<fs::path>& home) {
    if (!path_within(root, path) || root == root.root_path()) return false;
    fs::path folder = root;
    for (const fs::path& part : path.lexically_relative(root)) {
        const std::string name = part.string();
        if (home && folder == *home && name.starts_with(".") && name != ".") return false;
        // A project's `.env` or `.envrc` holds keys that a write would lose for good.
        if (name.starts_with(".") && secret_file_name(name)) return false;
        folder /= part;
    }
    return true;
}

// Whether a folder holds, or after the write would hold, what makes git take
// it for a repository: HEAD, objects/ and refs/.
bool repository_shaped(const fs::path& folder, const std::vector<fs::path>& written) {
    const auto made = [&](std::string_view part, bool folder_part) {
        const fs::path place = folder / part;
        std::error_code ec;
        if (folder_part ? fs::is_directory(place, ec) : fs::exists(place, ec)) return true;
        return std::ranges::any_of(written, [&](const fs::path& w) {
            return folder_part ? path_within(place, w) && w != place : w == place;
        });
    };
    return made("HEAD", false) && made("objects", true) && made("refs", true);
}

// Whether the write goes into something named `.git`, which git reads as a
// repository or as a pointer to one.
bool writes_git_folder(const std::vector<fs::path>& paths) {
    return std::ranges::any_of(paths, [](const fs::path& path) {
        const fs::path target = resolved(path.string());
        return std::ranges::any_of(target, [](const fs::path& part) { return part == ".git"; });
    });
}

// Whether the write would make or change a folder git takes for a
// repository, whose config and hooks name programs git starts.
bool writes_repository(const std::vector<fs::path>& paths) {
    std::vector<fs::path> written;
    for (const auto& path : paths) written.push_back(resolved(path.string()));
    return std::ranges::any_of(written, [&](const fs::path& target) {
        for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (repository_shaped(folder, written)) return true;
            if (folder == folder.root_path()) break;
        }
        return false;
    });
}

std::vector<fs::path> written_by(const WriteFile& call) {
    std::vector<fs::path> paths;
    if (call.path) paths.emplace_back(*call.path);
    if (call.files)
        for (const auto& file : *call.files) paths.emplace_back(file.path);
    return paths;
}

void hold(const EffectHandles& handles, const ToolCall& call, std::string body, std::string_view why) {
    base::log::info(kDaemonLog, "daemon effect :: held for a click ({}) :: {}", why, title(call));
    const auto folder = handles.folder();
    Transcript::record(*handles.view, handles.chat_log,
                       held_line(std::move(body), call, {handles.plugins.get(), handles.checkout_of}, folder));
    if (handles.repaint) handles.repaint();
}

bool held_while_outside_words(const ToolCall& call) {
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            return std::is_same_v<T, WriteFile> || std::is_same_v<T, AppendDaemonMd> || std::is_same_v<T, SaveMemory> ||
                   std::is_same_v<T, UpdateUserModel> || std::is_same_v<T, Terminal> || std::is_same_v<T, ScheduleAt> ||
                   std::is_same_v<T, ScheduleEvery> || std::is_same_v<T, CancelSchedule>;
        },
        call.call);
}

bool answers(const ToolCall& call) {
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            return std::is_same_v<T, ReadFile> || std::is_same_v<T, WriteFile> || std::is_same_v<T, SearchMemory> ||
                   std::is_same_v<T, Now> || std::is_same_v<T, TestDestructive> || std::is_same_v<T, ListSchedule>;
        },
        call.call);
}

// Kinds a reply never runs on its own: they come only as buttons.
bool only_by_click(const ToolCall& call) {
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            return std::is_same_v<T, DeleteFile> || std::is_same_v<T, ReflectNow> || std::is_same_v<T, BrowseWeb> ||
                   std::is_same_v<T, Shell> || std::is_same_v<T, RunInTab>;
        },
        call.call);
}

// The folders the Daemon's own writes stay in: its own and the one it follows.
std::vector<std::string> followed_folders(const EffectHandles& handles) {
    std::vector<std::string> folders{handles.daemon_folder.string()};
    if (auto folder = handles.folder()) folders.push_back(std::move(*folder));
    return folders;
}

// What a held command would do in words of its effect, where a rule knows
// it: the shapes only the user may run.
std::optional<std::string> known_effect(const Terminal& call, const ReadOnlyScope& scope) {
    const std::string key = command_key(call.command);
    if (auto refused = always_refused(key)) return fmt::format("It means {}.", *refused);
    if (auto shape = held_shape(key, scope.cwd, scope.home, scope.own_folders))
        return fmt::format("It means {}.", *shape);
    return std::nullopt;
}

// Where a command of the Daemon's runs and what it reads on its own there.
ReadOnlyScope command_scope(const EffectHandles& handles, const Terminal& call) {
    const CommandRequest request = terminal_request(call, handles.folder());
    const std::optional<fs::path> cwd = request.cwd ? std::optional<fs::path>(*request.cwd) : std::nullopt;
    const auto followed = handles.folder();
    return scope_at(cwd, platform::home_env(), app_own_folders(handles.daemon_folder),
                    followed ? std::optional<fs::path>(*followed) : cwd);
}

// A command the Daemon would run unasked waits unless its words show it only
// reads; one seen writing outside the followed folders says so as a write does.
std::optional<std::string> unchecked_command(const EffectHandles& handles, const Terminal& call) {
    const ReadOnlyScope scope = command_scope(handles, call);
    auto held = unproven(call, scope);
    if (!held) return std::nullopt;
    const auto effect = known_effect(call, scope);
    // Never how the shell reads its words: what it does, or why that can't be told.
    const bool sh = runs_under_a_read_shell(call);
    const auto does = sh ? what_it_does(call.command, scope.home) : std::nullopt;
    // Words that name no write and no program whose effect is unknown: it reads.
    const bool reads = sh && !does && !held->may_write &&
                       shell_subset::parse(base::trim(call.command), scope.home).has_value();
    const std::string_view text = writes_outside(written_paths(call.command, scope), followed_folders(handles))
                                      ? kWritesOutsideText
                                  : effect        ? kUncheckedCommandText
                                  : held->secret  ? kSecretReadText
                                  : held->outside ? kOutsideReadText
                                  : reads         ? kUncheckedReadText
                                                  : kUncheckedCommandText;
    // What a rule knows of it, or the place it reads, comes first.
    const auto lead = effect ? effect : held->secret || held->outside ? std::optional(held->why) : std::nullopt;
    if (lead) return does ? fmt::format("{} {} {}", text, *lead, *does) : fmt::format("{} {}", text, *lead);
    if (does) return fmt::format("{} {}", text, *does);
    if (sh && !shell_subset::parse(base::trim(call.command), scope.home))
        return fmt::format("{} Its words leave what it runs to the shell as it runs, so I can't tell what it will do.",
                           text);
    return fmt::format("{} {}", text, held->why);
}

// The reason a self-effect waits for a click even with nothing outside in
// view: the chat line's text and the log's short word for it.
std::optional<std::pair<std::string, std::string>> own_hold(const EffectHandles& handles, const ToolCall& call,
                                                            const TurnOrigin& origin, EffectSource source) {
    const auto* terminal = call.as<Terminal>();
    if (terminal && origin.ambient && source != EffectSource::Schedule)
        return std::pair{std::string(kAmbientCommandText), std::string("nobody asked for it")};
    if (source == EffectSource::OwnSchedule && only_by_click(call))
        return std::pair{std::string(kAmbientCommandText), std::string("set up by the Daemon alone")};
    if (const auto* read = call.as<ReadFile>()) {
        const auto folder = handles.folder();
        const ReadBounds bounds{folder ? std::optional<fs::path>(resolved(*folder)) : std::nullopt,
                                platform::home_env(), app_own_folders(handles.daemon_folder)};
        if (auto place = read_outside(*read, bounds))
            return place->second == Place::Secret
                       ? std::pair{fmt::format("{} It reaches `{}`.", kSecretReadText, place->first),
                                   std::string("a place where secrets are kept")}
                       : std::pair{fmt::format("{} It reads `{}`.", kOutsideReadText, place->first),
                                   std::string("outside the followed folder")};
    }
    if (const auto* write = call.as<WriteFile>(); write && writes_outside(*write, followed_folders(handles)))
        return std::pair{std::string(kWritesOutsideText), std::string("outside the followed folders")};
    if (const auto* write = call.as<WriteFile>(); write && writes_git_folder(written_by(*write)))
        return std::pair{std::string(kGitFolderText), std::string("a repository's git folder")};
    if (const auto* write = call.as<WriteFile>(); write && writes_repository(written_by(*write)))
        return std::pair{std::string(kRepositoryText), std::string("a repository's shape")};
    // A schedule entry the user approved runs what they approved.
    if (terminal && source != EffectSource::Schedule)
        if (auto text = unchecked_command(handles, *terminal))
            return std::pair{std::move(*text), std::string("not shown to only read")};
    return std::nullopt;
}

// `shown`: the check before it showed that the line only reads, a proof the gate takes as made.
bool run_terminal(const EffectHandles& handles, const Terminal& c, const ToolCall& call, const TurnOrigin& origin,
                  bool shown) {
    TerminalEffectJob job;
    job.request = terminal_request(c, handles.folder());
    job.request.shown_to_only_read = shown;
    if (const auto folder = job.request.cwd ? std::optional<fs::path>(*job.request.cwd) : platform::home_env())
        job.request.git_env = plugins::util::safe_git_env(*folder);
    job.label = title(call);
    Transcript::record(*handles.view, handles.chat_log, new_line(Speaker::System, "→ " + job.label));
    job.gate = handles.gate;
    job.origin = origin;
    job.handles = handles.workers();
    return handles
        .spawn("daemon-terminal-effect", [job = std::move(job)]() mutable { run_effect_terminal(std::move(job)); })
        .has_value();
}

// Unlike a click, an effect without a flavor empties the detail.
void set_activity(const EffectHandles& handles, const SetActivity& c) {
    show_activity(*handles.view, c.activity, c.flavor ? std::string_view(*c.flavor) : std::string_view());
}

bool open_tab(const EffectHandles& handles, const OpenTab& c, const ToolCall& call, const TurnOrigin& origin) {
    {
        std::lock_guard lock(handles.tab_requests->mutex);
        handles.tab_requests->value.emplace_back(DaemonRequest::OpenTab{c.path, c.contents, c.title, c.focus});
    }
    show_activity(*handles.view, "proposing", open_tab_status(c));
    const std::string call_title = title(call);
    base::log::info(kDaemonLog, "daemon effect :: ok :: {} :: queued viewer tab", call_title);
    Transcript::record(*handles.view, handles.chat_log, new_line(Speaker::System, "✦ " + call_title));
    std::string output = c.path ? fmt::format("opened `{}` in a side tab (focus={})", *c.path, c.focus)
                                : fmt::format("opened in-memory tab (focus={})", c.focus);
    forward_result(handles.workers(), origin, call_title, std::move(output), true, false);
    return true;
}

bool run_plugin(const EffectHandles& handles, const ToolCall& call, const Plugin& c, const TurnOrigin& origin) {
    if (auto refused = plugins::unknown_tool(handles.plugins.get(), c.tool)) {
        answer_unknown_tool(handles.workers(), call, refused->text, origin);
        return true;
    }
    if (is_plugin_read(call, handles.plugins.get())) return start_plugin_batch(handles, {call}, origin);
    const std::string body = fmt::format("I want to run `{}` — it's outward-facing, so it needs your click.",
                                         plugins::util::one_line(c.tool, 80));
    Transcript::record(*handles.view, handles.chat_log,
                       held_line(body, call, {handles.plugins.get(), handles.checkout_of}, handles.folder()));
    return false;
}

bool run_toolbelt(const EffectHandles& handles, const ToolCall& call, const TurnOrigin& origin) {
    const ToolContext context = handles.tool_context(Requester::SelfEffect, std::nullopt);
    const ToolOutcome outcome = Toolbelt::execute(call, context);
    const std::string call_title = title(call);
    base::log::info(kDaemonLog, "daemon effect :: {} :: {} :: {}", outcome.ok ? "ok" : "fail", call_title, outcome.text);
    Transcript::record(*handles.view, handles.chat_log,
                       new_line(Speaker::System,
                                fmt::format("{}{} — {}", outcome.ok ? "✦ " : "✗ ", call_title, outcome.text)));
    if (!answers(call)) return false;
    forward_result(handles.workers(), origin, call_title, outcome.text, outcome.ok, false);
    return true;
}

} // namespace

OutsideWords outside_words_in_view(const TurnOrigin& origin, const SharedView& view) {
    if (origin.untrusted) return {true, origin.web_page};
    std::lock_guard lock(view.mutex);
    if (view.data.summary_untrusted) return {true, false};
    const auto& lines = view.data.transcript.lines;
    const std::size_t n = lines.size();
    const std::size_t tail = n > kOutsideWindow ? n - kOutsideWindow : 0;
    OutsideWords out{false, true};
    for (std::size_t i = std::max(tail, std::min(n, view.data.transcript.summarized)); i < n; ++i) {
        if (!lines[i].untrusted) continue;
        out.in_view = true;
        out.web_page = out.web_page && lines[i].web_page;
    }
    if (!out.in_view) out.web_page = false;
    return out;
}

std::string outside_words_held_text(const OutsideWords& outside) {
    return fmt::format("I'd do this on my own, but words from outside this computer ({}) are in view right now — so it "
                       "waits for your click.",
                       outside.web_page ? "a web page" : "a plugin's output");
}

std::optional<std::pair<std::string, Place>> read_outside(const ReadFile& call, const ReadBounds& bounds) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    for (const std::string& path : merge_unique(call.path, call.paths)) {
        const auto real = real_path(here, expand_home_path(path));
        if (!real) return std::pair{path, Place::Outside};
        if (const Place place = place_of(*real, false, bounds); place != Place::Free) return std::pair{path, place};
    }
    return std::nullopt;
}

bool writes_outside(const WriteFile& call, const std::vector<std::string>& folders) {
    return writes_outside(written_by(call), folders);
}

bool writes_outside(const std::vector<fs::path>& paths, const std::vector<std::string>& folders) {
    std::vector<fs::path> roots;
    for (const auto& folder : folders)
        if (!base::trim(folder).empty()) roots.push_back(resolved(folder));
    const auto home_env = platform::home_env();
    const std::optional<fs::path> home = home_env ? std::optional<fs::path>(resolved(home_env->string())) : std::nullopt;
    return std::ranges::any_of(paths, [&](const fs::path& path) {
        const fs::path target = resolved(path.string());
        return std::ranges::none_of(roots, [&](const fs::path& root) { return within_visible(root, target, home); });
    });
}

std::size_t dispatch_effects(const EffectHandles& handles, std::vector<ToolCall> effects, const TurnOrigin& origin) {
    if (effects.empty()) return 0;
    const OutsideWords outside = outside_words_in_view(origin, *handles.view);
    std::vector<ToolCall> reads;
    std::vector<ToolCall> rest;
    for (auto& effect : effects)
        (is_plugin_read(effect, handles.plugins.get()) ? reads : rest).push_back(std::move(effect));
    std::size_t coming = 0;
    if (!reads.empty() && start_plugin_batch(handles, std::move(reads), origin)) ++coming;
    for (const auto& effect : rest)
        if (run_effects(handles, effect, origin, outside)) ++coming;
    // Past the chain's cap a result is told in the chat, not handed back.
    return origin.depth < kChainCap ? coming : 0;
}

bool run_effects(const EffectHandles& handles, const ToolCall& call, const TurnOrigin& origin,
                 const OutsideWords& outside, EffectSource source) {
    // A command runs in the folder it is checked in, though the user may switch tabs meanwhile.
    if (const auto* terminal = call.as<Terminal>(); terminal && !terminal->cwd)
        if (auto folder = handles.folder()) {
            Terminal pinned = *terminal;
            pinned.cwd = std::move(folder);
            return run_effects(handles, ToolCall{std::move(pinned)}, origin, outside, source);
        }
    if (outside.in_view && held_while_outside_words(call)) {
        hold(handles, call, outside_words_held_text(outside), "outside words in view");
        return false;
    }
    if (auto reason = own_hold(handles, call, origin, source)) {
        hold(handles, call, std::move(reason->first), reason->second);
        return false;
    }
    if (only_by_click(call)) {
        base::log::warn(kDaemonLog, "daemon effect :: ignoring non-self-effect tool `{}` — must come through actions",
                        title(call));
        return false;
    }
    return std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Terminal>) {
                // Past `own_hold` a command nobody approved was shown to only read; one the
                // user approved into the schedule carries the proof when it holds, for a gate
                // with no model to ask.
                const bool shown = source != EffectSource::Schedule || !unproven(c, command_scope(handles, c));
                return run_terminal(handles, c, call, origin, shown);
            } else if constexpr (std::is_same_v<T, SetActivity>) {
                set_activity(handles, c);
                return false;
            } else if constexpr (std::is_same_v<T, OpenTab>) {
                return open_tab(handles, c, call, origin);
            } else if constexpr (std::is_same_v<T, Plugin>) {
                return run_plugin(handles, call, c, origin);
            } else {
                return run_toolbelt(handles, call, origin);
            }
        },
        call.call);
}

} // namespace tallowin::daemon
