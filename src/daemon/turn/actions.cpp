/*
 * Turns the actions a model proposes into labelled buttons plus one consent text that previews
 * those that change something. Calls no plug-in can run are taken out first, then each remaining
 * action is classed, completed from the folder's checkout where it is a forge call, and labelled;
 * duplicate labels are numbered before the consent text is put together. The same completion step
 * serves a single held call, so its card and the call behind its button agree.
 */
#include "daemon/turn/actions.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/log_targets.hpp"
#include "daemon/tile/rows.hpp"
#include "daemon/tools/cards.hpp"
#include "daemon/turn/titles.hpp"
#include "platform/text.hpp"
#include "plugins/kilnor/repo_arg.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::daemon {
namespace {

tools::VerbLookup verb_lookup(const plugins::PluginSet* set) {
    // The lookup borrows the raw set pointer, so it must not be kept longer than the plug-in set.
    return [set](std::string_view verb) { return plugins::verb_args_schema(set, verb); };
}

bool non_null(const base::json::Value* value) { return value && !value->is_null(); }

// A branch as the forge verbs read it: trimmed, without "refs/heads/".
std::string_view branch_name(std::string_view text) {
    text = base::trim(text);
    // The prefix is 11 characters long: " refs/heads/main " is trimmed and then cut to "main". The
    // result is a view into the argument's text.
    if (text.starts_with("refs/heads/")) text.remove_prefix(11);
    return text;
}

// Whether a `repo` argument names the checkout's repository, read as the verb reads it.
bool names_repo(const base::json::Value& repo, const Checkout& checkout) {
    // A `repo` that is not a string, or that does not parse, counts as naming a different
    // repository.
    const std::string* text = repo.as_string();
    const auto named = text ? plugins::kilnor::parse_repo(*text, checkout.forge_base) : base::fail("no repo");
    return named && platform::text::equal_ignoring_ascii_case(*named, checkout.repo);
}

} // namespace

bool is_plugin_read(const ToolCall& call, const plugins::PluginSet* set) {
    const auto* plugin = call.as<Plugin>();
    return plugin && set && !plugins::verb_writes(set, plugin->tool);
}

ButtonClass button_class(const ToolCall& call, const plugins::PluginSet* set) {
    return std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // Kinds that are not listed fall through to Card, so a newly added call type gets a
            // preview until someone classes it here.
            if constexpr (std::is_same_v<T, SearchMemory> || std::is_same_v<T, AdjustTraits> ||
                          std::is_same_v<T, ReflectNow> || std::is_same_v<T, SetActivity> ||
                          std::is_same_v<T, Now> || std::is_same_v<T, TestDestructive> ||
                          std::is_same_v<T, ListSchedule>)
                return ButtonClass::Self;
            else if constexpr (std::is_same_v<T, ReadFile> || std::is_same_v<T, OpenTab>)
                return ButtonClass::Look;
            else if constexpr (std::is_same_v<T, Plugin>)
                return is_plugin_read(call, set) ? ButtonClass::Look : ButtonClass::Card;
            else
                return ButtonClass::Card;
        },
        call.call);
}

ToolCall fill_checkout_args(ToolCall call, const CompletionContext& context, const std::optional<std::string>& folder) {
    auto* plugin = std::get_if<Plugin>(&call.call);
    if (!plugin) return call;
    const auto schema = plugins::verb_args_schema(context.plugins, plugin->tool);
    if (!schema || !plugin->tool.starts_with("kilnor.")) return call;
    const auto names = tools::args_schema_names(*schema);
    // Missing arguments become an empty object so that fields can be set below; arguments of
    // another type, such as an array, are left alone.
    if (plugin->args.is_null()) plugin->args = base::json::Value::object();
    if (!plugin->args.is_object()) return call;
    if (!folder || std::ranges::find(names, "repo") == names.end() || !context.checkout_of) return call;
    auto& args = plugin->args;
    // A call that already names a vibe needs no repository from the folder.
    if (non_null(args.find("vibe"))) return call;
    const bool new_vibe = plugin->tool == "kilnor.vibe_create";
    const auto* repo = args.find("repo");
    // A named repository settles the matter for other verbs; only `kilnor.vibe_create` goes on,
    // because it may still lack its branch and head.
    if (non_null(repo) && !new_vibe) return call;
    std::optional<std::string> branch;
    if (const auto* given = args.find("branch"); new_vibe && given && given->is_string())
        branch = std::string(branch_name(*given->as_string()));
    // A blank branch, or a bare "refs/heads/", is treated as not given, so the lookup runs without
    // a branch.
    if (branch && branch->empty()) branch.reset();
    const auto checkout = context.checkout_of(*folder, branch);
    if (!checkout) return call;
    // A new vibe is made from the folder's checkout whenever it is one of the
    // named repository, so the card must say which branch and commit it takes.
    if (non_null(repo) && !names_repo(*repo, *checkout)) return call;
    if (!non_null(repo)) args.set("repo", checkout->repo);
    if (!new_vibe) return call;
    // Values the model gave are kept. With no branch given and a checkout on "main" at commit abc,
    // the call gains branch "main" and head "abc"; with branch "dev" given, only a missing head is
    // added.
    if (!branch && checkout->branch) args.set("branch", *checkout->branch);
    if (checkout->head && !non_null(args.find("head"))) args.set("head", *checkout->head);
    return call;
}

PreparedActions prepare_actions(std::vector<ProposedAction> actions, const CompletionContext& context,
                                const std::optional<std::string>& cwd) {
    std::vector<std::pair<ToolCall, std::string>> unknown;
    // The predicate also collects the refused calls with their reasons, in their original order,
    // while it removes them.
    std::erase_if(actions, [&](const ProposedAction& action) {
        const Plugin* plugin = action.tool ? action.tool->as<Plugin>() : nullptr;
        auto refused = plugin ? plugins::unrunnable_call(context.plugins, plugin->tool, plugin->args) : std::nullopt;
        if (refused) unknown.emplace_back(*action.tool, std::move(refused->text));
        return refused.has_value();
    });
    // Judged after the removal, so a reply whose runnable buttons were all refused counts as
    // dismiss-only and its dismiss buttons keep their captions.
    const bool only_dismiss = std::ranges::all_of(actions, [](const auto& a) { return a.kind == ActionKind::Dismiss; });
    const auto verbs = verb_lookup(context.plugins);
    std::vector<std::pair<std::size_t, std::string>> cards;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        auto& action = actions[i];
        if (action.kind == ActionKind::Dismiss || !action.tool) {
            if (only_dismiss) {
                const std::string caption = plugins::util::one_line(action.label, 40);
                action.label = caption.empty() ? "⨯" : "⨯ " + caption;
            } else {
                action.label = "Don't run";
            }
            action.cwd.reset();
            continue;
        }
        switch (button_class(*action.tool, context.plugins)) {
        case ButtonClass::Self: {
            std::string caption = plugins::util::one_line(action.label, 64);
            action.label = caption.empty() ? short_label(*action.tool) : std::move(caption);
            action.cwd.reset();
            break;
        }
        case ButtonClass::Look:
            // The label comes from the call itself, so the model's caption cannot describe a
            // different file or tab than the one shown.
            action.label = plugins::util::one_line(title(*action.tool), 64);
            action.cwd = cwd;
            break;
        case ButtonClass::Card: {
            // Completion has to come before the label and the card, as both must describe the call
            // that a click will run.
            action.tool = fill_checkout_args(std::move(*action.tool), context, cwd);
            action.label = short_label(*action.tool);
            action.cwd = cwd;
            // The index stays valid because `actions` is not resized after this point.
            cards.emplace_back(i, tools::render_call_card(*action.tool, verbs, cwd));
            break;
        }
        }
    }
    for (const auto& [position, card] : cards) {
        // A copy, because the loop below overwrites the labels it was read from. Three buttons
        // called "push" become "push (1)", "push (2)" and "push (3)" in the first pass; later
        // passes find each of these once and skip it.
        const std::string label = actions[position].label;
        std::vector<std::size_t> same;
        for (const auto& other : cards)
            if (actions[other.first].label == label) same.push_back(other.first);
        if (same.size() < 2) continue;
        for (std::size_t n = 0; n < same.size(); ++n) actions[same[n]].label = label + " (" + std::to_string(n + 1) + ")";
    }
    std::string consent;
    // Runs after the numbering, so the heading over each card matches its button.
    for (const auto& [position, card] : cards) {
        if (!consent.empty()) consent += "\n\n";
        consent += "▸ " + actions[position].label + "\n" + card;
    }
    // The limit counts characters, not bytes, and the clipping note is added on top of it.
    if (tile::char_count(consent) > kConsentLimit)
        consent = std::string(base::first_chars(consent, kConsentLimit)) + "\n[preview clipped — more fields than fit]";
    return {std::move(actions), std::move(consent), std::move(unknown)};
}

void answer_unknown_tool(const WorkerHandles& handles, const ToolCall& call, std::string refusal,
                         const TurnOrigin& origin) {
    const std::string call_title = title(call);
    base::log::info(kDaemonLog, "daemon effect :: fail :: {} :: {}", call_title, refusal);
    Transcript::record(*handles.view, handles.chat_log,
                       new_line(Speaker::System, fmt::format("✗ {} — {}", call_title, refusal)));
    if (handles.repaint) handles.repaint();
    // Comes last because it moves the refusal, which the log entry and the chat line still read.
    forward_result(handles, origin, call_title, std::move(refusal), false, false);
}

ChatMessage held_line(std::string body, const ToolCall& call, const CompletionContext& context,
                      const std::optional<std::string>& folder) {
    // The completed call is used for both the card and the message, so what the operator reads is
    // what the Run button holds.
    const ToolCall filled = fill_checkout_args(call, context, folder);
    const std::string card = tools::render_call_card(filled, verb_lookup(context.plugins), folder);
    return held_action_message(std::move(body), filled, card, folder);
}

} // namespace tallowin::daemon
