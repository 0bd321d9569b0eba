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
#include "daemon/turn/sandbox_needs.hpp"
#include "daemon/turn/secret_places.hpp"
#include "daemon/turn/shell_subset.hpp"
#include "daemon/turn/titles.hpp"
#include "platform/helpers.hpp"
#include "plugins/util/safe_git.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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
constexpr std::string_view kNeedsMoreText =
    "I'd do this on my own, but it needs more than my sandbox gives — so it waits for your click.";
constexpr std::string_view kNoSandboxText =
    "I'd do this on my own, but no sandbox can be made on this computer — so every command waits for your click.";

// A command that floods its output is stopped here, well past what is kept of it.
constexpr std::size_t kConfinedOutputCeiling = 4 * kStreamCap;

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

// The words' own sentence on a held command, when the shell reader has one.
std::string with_words(std::string text, const Terminal& call, const ReadOnlyScope& scope) {
    if (!runs_under_a_read_shell(call)) return text;
    if (auto does = what_it_does(call.command, scope.home)) return fmt::format("{} {}", text, *does);
    return text;
}

// What the shell reader tells of a command that waits with no sandbox to
// try it in: the place it reads, what it does, or why that can't be told;
// none for a line it shows to only read.
std::optional<std::string> reader_words(const Terminal& call, const ReadOnlyScope& scope) {
    const auto held = unproven(call, scope);
    if (!held) return std::nullopt;
    // Never how the shell reads its words: what it does, or why that can't be told.
    const bool sh = runs_under_a_read_shell(call);
    const auto does = sh ? what_it_does(call.command, scope.home) : std::nullopt;
    if (held->secret || held->outside) return does ? fmt::format("{} {}", held->why, *does) : held->why;
    if (does) return does;
    if (sh && !shell_subset::parse(base::trim(call.command), scope.home))
        return std::string("Its words leave what it runs to the shell as it runs, so I can't tell what it will do.");
    return held->why;
}

// What runs unasked runs in the sandbox; a command waits for a click before
// any try only when no sandbox can be made, a rule knows it for one only the
// user may run, it plainly writes, or it runs outside the folder followed.
std::optional<std::string> sandbox_hold(const EffectHandles& handles, const Terminal& call) {
    const ReadOnlyScope scope = command_scope(handles, call);
    if (const auto effect = known_effect(call, scope))
        return with_words(fmt::format("{} {}", kUncheckedCommandText, *effect), call, scope);
    if (const auto& why = handles.confinement->unavailable()) {
        std::string text(kNoSandboxText);
        if (handles.confinement->first_to_tell()) {
            std::string reason = *why;
            if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
            text += fmt::format(" {}.", reason);
        }
        if (auto said = reader_words(call, scope)) text += " " + *said;
        return text;
    }
    std::vector<fs::path> written = written_paths(call.command, scope);
    std::erase_if(written, [](const fs::path& path) { return path_within("/dev", path); });
    if (!written.empty()) {
        // It plainly writes: held without a try, in the words of what it does.
        const std::string_view text =
            writes_outside(written, followed_folders(handles)) ? kWritesOutsideText : kNeedsMoreText;
        const auto does = runs_under_a_read_shell(call) ? what_it_does(call.command, scope.home) : std::nullopt;
        if (does) return fmt::format("{} {}", text, *does);
        return fmt::format("{} It writes `{}`.", text, platform::tilde_path(written.front().string()));
    }
    const auto followed = handles.folder();
    if (followed && !path_within(resolved(*followed), resolved(scope.cwd.string())))
        return fmt::format("{} It reads `{}`, outside the folder I follow.", kNeedsMoreText,
                           platform::tilde_path(scope.cwd.string()));
    return std::nullopt;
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
        if (auto text = sandbox_hold(handles, *terminal))
            return std::pair{std::move(*text), std::string("more than the sandbox gives")};
    return std::nullopt;
}

// Runs it in the sandbox that shows the followed folder; what it needed
// beyond it, as it said when it ended, becomes a held card.
// With no folder followed, the folder it runs in is the one shown.
void confine(const EffectHandles& handles, const Terminal& terminal, const ToolCall& call, TerminalEffectJob& job) {
    const auto folder = handles.folder();
    const auto home = platform::home_env();
    const fs::path cwd = job.request.cwd ? resolved(*job.request.cwd) : home ? resolved(home->string()) : fs::path("/");
    const fs::path followed = folder ? resolved(*folder) : cwd;
    job.request.confine = [confinement = handles.confinement, followed, cwd](const platform::CapturedCommand& command) {
        return confinement->confine(command, followed, cwd);
    };
    job.request.output_ceiling = kConfinedOutputCeiling;
    const SandboxPlace place{followed, cwd, home, handles.confinement->kind() == platform::Sandbox::Kind::landlock};
    job.after = [handles, call, terminal, place](const ToolOutcome& outcome) {
        if (outcome.ok) return;
        constexpr std::string_view kNotRun = "terminal: not run: ";
        if (outcome.refused && outcome.text.starts_with(kNotRun))
            hold(handles, call,
                 fmt::format("{} It can't run in my sandbox: {}.", kNeedsMoreText, outcome.text.substr(kNotRun.size())),
                 "no sandbox for it");
        else if (auto need = outcome.refused ? std::nullopt : needed_beyond_sandbox(outcome.text, place))
            // The card shows all the click will do: what stopped it, then the words of the whole line.
            hold(handles, call,
                 with_words(fmt::format("{} {}", kNeedsMoreText, *need), terminal, command_scope(handles, terminal)),
                 "more than the sandbox gives");
    };
}

// `confined`: it runs in the sandbox, the proof the gate takes that it only
// reads; else `shown`: the read-only check showed it. `wait`: on this thread.
bool run_terminal(const EffectHandles& handles, const Terminal& c, const ToolCall& call, const TurnOrigin& origin,
                  bool confined, bool shown, bool wait) {
    TerminalEffectJob job;
    job.request = terminal_request(c, handles.folder());
    job.request.shown_to_only_read = confined || shown;
    if (const auto folder = job.request.cwd ? std::optional<fs::path>(*job.request.cwd) : platform::home_env())
        job.request.git_env = plugins::util::safe_git_env(*folder);
    if (confined) confine(handles, c, call, job);
    job.label = title(call);
    Transcript::record(*handles.view, handles.chat_log, new_line(Speaker::System, "→ " + job.label));
    job.gate = handles.gate;
    job.origin = origin;
    job.handles = handles.workers();
    if (wait) {
        run_effect_terminal(std::move(job));
        return true;
    }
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

// Whether a call hands a result back when it runs.
bool may_answer(const ToolCall& call) { return call.as<Terminal>() || call.as<OpenTab>() || answers(call); }

// A command and what comes after it run on one worker, one after another in
// the reply's order, each judged as its turn comes: a write after a command
// lands once the command has ended, and a command after a write is judged
// with the write in place. Each that could answer does, held or not.
std::size_t run_in_order(const EffectHandles& handles, std::vector<ToolCall> effects, const TurnOrigin& origin,
                         const OutsideWords& outside) {
    const auto coming = static_cast<std::size_t>(std::ranges::count_if(effects, may_answer));
    auto started = handles.spawn("daemon-effects-in-order", [handles, effects = std::move(effects), origin, outside] {
        for (const auto& effect : effects) {
            if (run_effects(handles, effect, origin, outside, EffectSource::Reply, true) || !may_answer(effect))
                continue;
            forward_result(handles.workers(), origin, title(effect), "not run: it waits for the user's click", false,
                           false);
        }
    });
    return started ? coming : 0;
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
    for (auto effect = rest.begin(); effect != rest.end(); ++effect) {
        const bool more =
            std::any_of(std::next(effect), rest.end(), [](const ToolCall& c) { return !c.as<SetActivity>(); });
        if (effect->as<Terminal>() && more) {
            coming += run_in_order(handles, std::vector<ToolCall>(effect, rest.end()), origin, outside);
            break;
        }
        if (run_effects(handles, *effect, origin, outside)) ++coming;
    }
    // Past the chain's cap a result is told in the chat, not handed back.
    return origin.depth < kChainCap ? coming : 0;
}

bool run_effects(const EffectHandles& handles, const ToolCall& call, const TurnOrigin& origin,
                 const OutsideWords& outside, EffectSource source, bool wait) {
    // A command runs in the folder it is checked in, though the user may switch tabs meanwhile.
    if (const auto* terminal = call.as<Terminal>(); terminal && !terminal->cwd)
        if (auto folder = handles.folder()) {
            Terminal pinned = *terminal;
            pinned.cwd = std::move(folder);
            return run_effects(handles, ToolCall{std::move(pinned)}, origin, outside, source, wait);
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
                // Past `own_hold` a command nobody approved runs in the sandbox; one the
                // user approved into the schedule runs as approved, carrying the read-only
                // proof when it holds, for a gate with no model to ask.
                const bool confined = source != EffectSource::Schedule;
                const bool shown = !confined && !unproven(c, command_scope(handles, c));
                return run_terminal(handles, c, call, origin, confined, shown, wait);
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
