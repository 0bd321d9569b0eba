/*
 * Answers the verbs that read the tracker. Arguments, where a verb takes them, are checked first,
 * and a bad one is refused before anything is sent; then one GET fetches the record and its text
 * goes out through cap_answer. A failed request comes back through failed, with a label naming
 * what was asked for. issues has two routes, chosen by what read_assignee makes of the assignee: a
 * user name goes to the agent-tools list, an identity id or no assignee to the paged list.
 */
#include "plugins/briskel/common.hpp"
#include "plugins/briskel/texts.hpp"
#include "plugins/briskel/verbs.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <variant>

namespace tallowin::plugins::briskel {
namespace {

constexpr std::size_t kQueryChars = 200;
constexpr std::size_t kShownProjects = 60;
// The list length from which projects adds its note about the tracker's cap. That sentence spells
// out 100 itself, so the two change together.
constexpr std::size_t kListedProjects = 100;
constexpr std::size_t kShownCapabilities = 20;
constexpr std::size_t kDescriptionChars = 2'500;
constexpr std::size_t kUserNameChars = 100;
constexpr std::uint64_t kDefaultLimit = 20;
// tool_artifacts_path asks for 50 rows and artifact_page_path stops at 100, so a higher limit here
// would promise more than the first of them fetches.
constexpr std::uint64_t kMostLimit = 50;

// ACTIVE is not sent to the tracker: issues replaces it with the three statuses in kActive.
constexpr std::array<std::string_view, 7> kStatuses{"OPEN",     "IN_PROGRESS", "AWAITING_PROOF", "DONE",
                                                    "DEFERRED", "DECLINED",    "ACTIVE"};
constexpr std::array<std::string_view, 3> kActive{"OPEN", "IN_PROGRESS", "AWAITING_PROOF"};


template <class T>
std::unexpected<std::string> failed(std::string_view label, T error) {
    return std::unexpected(util::label_error_text(label, std::move(error)));
}

// The three outcomes of read_assignee are no filter, an identity id with the label to show for it,
// or a bare user name. The kind decides which list issues asks.
struct Everyone {};
struct ByIdentity {
    std::string id;
    std::string label;
};
struct ByUserName {
    std::string name;
};
using Assignee = std::variant<Everyone, ByIdentity, ByUserName>;

// Letters and numbers of any script pass, plus five punctuation marks. Combining marks do not: é
// as the single U+00E9 is a letter, while e followed by U+0301 is refused.
bool user_name_char(char32_t cp) {
    if (cp == '+' || cp == '-' || cp == '.' || cp == '@' || cp == '_') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
    }
}

// The text must be valid UTF-8 before the loop decodes it. Empty text would pass, so read_assignee
// turns it away first.
bool user_name(std::string_view text) {
    if (util::char_count(text) > kUserNameChars || !base::valid_utf8(text)) return false;
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        if (!user_name_char(ch.cp)) return false;
        at += ch.length;
    }
    return true;
}

// Tries the readings in order: `me` or the caller's own name, then a UUID, then a user name. `@Me`
// loses its `@` and is lowered to `me`, the caller; `@` alone leaves nothing and is refused.
base::Result<Assignee> read_assignee(const base::json::Value& args, const Caller& caller) {
    auto given = TALLOWIN_TRY(util::args::opt_str(args, "assignee"));
    if (!given) return Everyone{};
    const auto not_understood = [&] {
        return base::fail(fmt::format("`assignee` must be `me`, a username or an identity id, got `{}`",
                                      util::one_line(*given, kQuotedChars)));
    };
    std::string_view value = *given;
    while (value.starts_with('@')) value.remove_prefix(1);
    value = base::trim(value);
    if (value.empty()) return not_understood();
    const std::string lowered = platform::text::ascii_lower(value);
    const std::string own_name = trimmed(caller.user_name);
    const bool self = lowered == "me" || lowered == "mine" || lowered == "self" || lowered == "myself" ||
                      (!own_name.empty() && lowered == platform::text::ascii_lower(own_name));
    if (self) {
        // The id is preferred, as it leads to the paged list, which can be asked for several
        // statuses at once. A session without a UUID falls back to the user name, and one with
        // neither is an error, not a list of everyone's issues.
        if (const std::string id = trimmed(caller.user_id); util::is_uuid(id))
            return ByIdentity{platform::text::ascii_lower(id),
                              own_name.empty() ? std::string("you") : user_handle(own_name) + " (you)"};
        if (!own_name.empty()) return ByUserName{own_name};
        return base::fail(std::string(
            "`assignee` is `me`, but the session does not say who you are — pass a username"));
    }
    // A UUID is hex digits and hyphens, so it would pass user_name too; tested later, it would be
    // sent as a name.
    if (util::is_uuid(value)) {
        std::string id = platform::text::ascii_lower(value);
        return ByIdentity{id, id};
    }
    if (user_name(value)) return ByUserName{std::string(value)};
    return not_understood();
}

// Blankness is tested on the cleaned text, so a description that cleaning reduces to nothing also
// reads `(no description)`.
std::string description_block(std::string_view description) {
    const std::string cleaned = util::clip(util::sanitize_untrusted(base::trim(description)), kDescriptionChars);
    if (base::trim(cleaned).empty()) return "(no description)\n";
    return "Description:\n" + cleaned + "\n";
}

// Builds the text line by line and leaves out optional lines that would be empty. Status and
// priority are added without a test, so the facts line is there even for an issue with no type or
// estimate.
std::string issue_text(const BriskelApi& api, const Artifact& a) {
    std::string out = fmt::format("{} — {}\n", util::clip_name(a.key), title_display(a.title));
    std::vector<std::string> facts;
    if (a.type && !base::trim(a.type->name).empty()) {
        std::string type = util::one_line(a.type->name, 40);
        if (const std::string semantic = util::one_line(a.type->semantic, 20); !semantic.empty())
            type += " (" + semantic + ")";
        facts.push_back(std::move(type));
    }
    facts.push_back(util::clip_name(a.status));
    facts.push_back("priority " + util::clip_name(a.priority));
    if (a.estimate) facts.push_back("estimate " + number_text(*a.estimate));
    out += fmt::format("{}\n", fmt::join(facts, " · "));
    // A user with a blank name counts as no user, so the line reads `nobody` or `?` instead of an
    // empty handle.
    const auto who = [](const std::optional<UserSummary>& u, std::string_view none) {
        return u && !base::trim(u->username).empty() ? user_handle(trimmed(u->username)) : std::string(none);
    };
    out += fmt::format("assignee {} · reporter {}\n", who(a.assignee, "nobody"), who(a.reporter, "?"));
    std::vector<std::string> places;
    const auto place = [&](std::string_view word, const std::optional<std::string>& value) {
        if (!absent_or_blank(value)) places.push_back(fmt::format("{} {}", word, util::clip_name(trimmed(*value))));
    };
    place("surge", a.surge_key);
    place("sprint", a.sprint_key);
    place("track", a.track_key);
    place("parent", a.parent_key);
    place("due", a.due_date);
    if (!places.empty()) out += fmt::format("{}\n", fmt::join(places, " · "));
    if (!a.capability_keys.empty()) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < std::min(a.capability_keys.size(), kShownCapabilities); ++i)
            keys.push_back(util::clip_name(a.capability_keys[i]));
        out += "capabilities: " + fmt::format("{}", fmt::join(keys, ", "));
        // With 23 keys, 20 are listed and `(+3 more)` follows.
        if (a.capability_keys.size() > kShownCapabilities)
            out += fmt::format(" (+{} more)", a.capability_keys.size() - kShownCapabilities);
        out += "\n";
    }
    std::vector<std::string> times;
    const auto time = [&](std::string_view word, const std::optional<std::string>& value) {
        if (!absent_or_blank(value)) times.push_back(fmt::format("{} {}", word, util::when(trimmed(*value))));
    };
    time("created", a.created_at);
    time("updated", a.updated_at);
    time("started", a.started_at);
    time("completed", a.completed_at);
    time("deferred", a.deferred_at);
    if (!times.empty()) out += fmt::format("{}\n", fmt::join(times, " · "));
    // Decided by the reason alone and not by the status, so an issue that is open but still
    // carries a reason shows it.
    if (const std::string reason = util::one_line(a.deferral_reason, 300); !reason.empty())
        out += "reason it was set aside: " + reason + "\n";
    if (auto link = issue_link(api, a)) out += *link + "\n";
    out += description_block(a.description);
    return out;
}

// The caller must have lowered the query already; only the key and name are lowered here. `PAY`
// arrives as `pay` and finds the key PAYROLL.
bool project_matches(const ToolProject& p, const std::optional<std::string>& lowered_query) {
    if (!lowered_query) return true;
    return util::lower_full(p.key).find(*lowered_query) != std::string::npos ||
           util::lower_full(p.name).find(*lowered_query) != std::string::npos;
}

} // namespace

Answer my_work(const BriskelApi& api) {
    auto dashboard = get_record(api, "/api/dashboard", &read_dashboard);
    if (!dashboard) return failed("your briskel dashboard", std::move(dashboard).error());
    return cap_answer(my_work_text(*dashboard));
}

Answer projects(const base::json::Value& args, const BriskelApi& api) {
    auto query = util::args::opt_str_max(args, "query", kQueryChars);
    if (!query) return refused(query.error());
    // The whole list is fetched and the query applied here, which lets the answer for no match say
    // how many projects were searched.
    auto list = get_record(api, "/api/agent-tools/projects", &read_tool_projects);
    if (!list) return failed("the briskel project list", std::move(list).error());
    std::optional<std::string> lowered;
    if (*query) lowered = util::lower_full(**query);
    // Pointers into *list, which has to stay alive and unchanged until the text is built.
    std::vector<const ToolProject*> matches;
    for (const ToolProject& p : *list)
        if (project_matches(p, lowered)) matches.push_back(&p);
    const std::string shown_query = *query ? util::one_line(**query, kQuotedChars) : std::string();
    if (matches.empty()) {
        if (*query)
            return cap_answer(fmt::format("No briskel project matches `{}` (of the {} you can see).", shown_query,
                                          list->size()));
        return cap_answer("You can see no briskel projects.");
    }
    std::string out = *query ? fmt::format("briskel projects matching `{}` ({}):\n", shown_query, matches.size())
                             : fmt::format("briskel projects you can see ({}):\n", matches.size());
    for (std::size_t i = 0; i < std::min(matches.size(), kShownProjects); ++i) {
        const ToolProject& p = *matches[i];
        fmt::format_to(std::back_inserter(out), "- {} — {} · {} issues, {} surges\n", util::clip_name(p.key),
                       title_display(p.name), p.artifact_count, p.surge_count);
    }
    if (matches.size() > kShownProjects)
        fmt::format_to(std::back_inserter(out), "(+{} more — narrow with query)\n", matches.size() - kShownProjects);
    // Tested on the fetched list and not on the matches: the tracker's cap comes before the query,
    // so a project that is not among the matches may lie beyond it.
    if (list->size() >= kListedProjects) out += "(briskel lists at most 100 projects)\n";
    return cap_answer(std::move(out));
}

Answer issues(const base::json::Value& args, const Caller& caller, const BriskelApi& api) {
    auto project = project_arg(args);
    if (!project) return refused(project.error());
    auto status = util::args::opt_choice(args, "status", kStatuses);
    if (!status) return refused(status.error());
    auto query = util::args::opt_str_max(args, "query", kQueryChars);
    if (!query) return refused(query.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultLimit, kMostLimit);
    if (!limit) return refused(limit.error());
    // A limit of 0 is raised to 1.
    const std::uint64_t wanted = std::max<std::uint64_t>(*limit, 1);
    auto assignee = read_assignee(args, caller);
    if (!assignee) return refused(assignee.error());
    const std::string label = fmt::format("project `{}`", *project);
    // A missing status compares unequal, so this is true only when ACTIVE was asked for.
    const bool active = *status == "ACTIVE";

    // This list takes one status at most, so for ACTIVE none is sent and the rows are filtered
    // afterwards. The filter works on the rows already cut to 50: if 30 of them are DONE, at most
    // 20 remain, even when older open issues exist. The request does not carry the caller's limit,
    // so wanted goes to the text builder.
    if (const auto* by_name = std::get_if<ByUserName>(&*assignee)) {
        auto rows = tool_artifacts(api, *project, by_name->name, active ? std::nullopt : *status, *query);
        if (!rows) return failed(label, std::move(rows).error());
        if (active)
            std::erase_if(*rows, [](const ToolArtifact& row) {
                return std::ranges::find(kActive, base::trim(row.status)) == kActive.end();
            });
        return cap_answer(tool_issue_list_text(*project, by_name->name, filter_sentence(*status, std::nullopt, *query),
                                               *rows, wanted));
    }
    ArtifactQuery filter{.query = *query, .limit = wanted};
    // ACTIVE goes out as three statuses in one request, so here the tracker does the filtering and
    // the page is not thinned afterwards. No status leaves the list empty, which asks for them
    // all.
    if (active) filter.statuses.assign(kActive.begin(), kActive.end());
    else if (*status) filter.statuses.push_back(**status);
    std::optional<std::string> shown_assignee;
    if (const auto* by_id = std::get_if<ByIdentity>(&*assignee)) {
        // Stays unset for Everyone, which leaves the assignee out of both the request and the
        // sentence about the filter.
        filter.assignee_id = by_id->id;
        shown_assignee = by_id->label;
    }
    auto page = artifact_page(api, *project, filter);
    if (!page) return failed(label, std::move(page).error());
    return cap_answer(issue_page_text(*project, filter_sentence(*status, shown_assignee, *query), *page, wanted));
}

Answer issue(const base::json::Value& args, const BriskelApi& api) {
    auto key = key_arg(args);
    if (!key) return refused(key.error());
    auto artifact = get_record(api, "/api/artifacts/" + util::url_encode(*key), &read_artifact);
    if (!artifact) return failed(fmt::format("issue `{}`", *key), std::move(artifact).error());
    return cap_answer(issue_text(api, *artifact));
}

} // namespace tallowin::plugins::briskel
