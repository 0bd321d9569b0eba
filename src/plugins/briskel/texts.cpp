#include "plugins/briskel/texts.hpp"
#include "plugins/briskel/common.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::briskel {
namespace {

constexpr std::size_t kMaxProjectKey = 32;
constexpr std::size_t kMaxIssueDigits = 9;
constexpr std::size_t kTitleChars = 90;
constexpr std::size_t kNameChars = 40;
constexpr std::size_t kTypeInLineChars = 30;
constexpr std::size_t kGoalChars = 80;
constexpr std::size_t kDeliveryChars = 10;
constexpr std::size_t kDashboardIssues = 15;
constexpr std::size_t kDashboardProjects = 20;

bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

std::string assigned_detail(const std::optional<UserSummary>& who, std::string_view nobody) {
    if (who && !blank(who->username)) return user_handle(trimmed(who->username));
    return std::string(nobody);
}

void surge_and_sprint(std::vector<std::string>& details, const std::optional<std::string>& surge,
                      const std::optional<std::string>& sprint) {
    if (!absent_or_blank(surge)) details.push_back("surge " + util::clip_name(trimmed(*surge)));
    if (!absent_or_blank(sprint)) details.push_back("sprint " + util::clip_name(trimmed(*sprint)));
}

std::string type_name(const std::optional<ArtifactType>& type) { return type ? trimmed(type->name) : std::string(); }

bool finished(std::string_view status) {
    const std::string word = ascii_upper(base::trim(status));
    return word == "DONE" || word == "DEFERRED" || word == "DECLINED";
}

void assigned_section(std::string& out, const std::vector<ArtifactSummary>& mine) {
    if (mine.empty()) {
        out += "Assigned to you: nothing.\n";
        return;
    }
    std::vector<const ArtifactSummary*> open;
    std::vector<std::pair<std::string, std::size_t>> done; // status, count, in order of first sight
    for (const ArtifactSummary& a : mine) {
        if (!finished(a.status)) {
            open.push_back(&a);
            continue;
        }
        const std::string status = ascii_upper(base::trim(a.status));
        auto seen = std::ranges::find(done, status, &std::pair<std::string, std::size_t>::first);
        if (seen == done.end()) done.emplace_back(status, 1);
        else ++seen->second;
    }
    if (open.empty()) {
        out += "Assigned to you, open: nothing.\n";
    } else {
        fmt::format_to(std::back_inserter(out), "Assigned to you, open ({}, most recently touched first):\n",
                       open.size());
        for (const ArtifactSummary* a : open) {
            std::vector<std::string> details;
            surge_and_sprint(details, a->surge_key, a->sprint_key);
            if (a->estimate) details.push_back(number_text(*a->estimate) + " pts");
            out += issue_line(a->key, a->status, a->priority, type_name(a->type), a->title, details) + "\n";
        }
    }
    if (!done.empty()) {
        std::vector<std::string> counts;
        for (const auto& [status, n] : done) counts.push_back(fmt::format("{} {}", n, util::clip_name(status)));
        out += "Also assigned to you, finished: " + joined(counts, " · ") + ".\n";
    }
    if (mine.size() >= kDashboardIssues)
        fmt::format_to(std::back_inserter(out),
                       "(the dashboard carries only the {} assigned issues you touched most recently, of any status — "
                       "briskel.issues {{project, assignee: \"me\", status: \"active\"}} lists every open one)\n",
                       kDashboardIssues);
}

std::string surge_line(const Surge& s) {
    std::string line = fmt::format("- surge {} \"{}\" — {} in {}", util::clip_name(s.key), title_display(s.title),
                                   util::clip_name(s.phase), util::clip_name(s.project_key));
    if (s.lead && !blank(s.lead->username)) line += " · lead " + user_handle(trimmed(s.lead->username));
    line += fmt::format(" · {} capabilities, {} issues, {} findings", s.capability_count, s.artifact_count,
                        s.finding_count);
    return line;
}

std::string sprint_line(const Sprint& s) {
    std::string line = fmt::format("- sprint {} \"{}\" — {} in {}", util::clip_name(s.key), title_display(s.name),
                                   util::clip_name(s.status), util::clip_name(s.project_key));
    if (!absent_or_blank(s.end_date)) line += " · ends " + util::clip_name(trimmed(*s.end_date));
    if (s.completed_points && s.committed_points)
        line += fmt::format(" · {}/{} points", number_text(*s.completed_points), number_text(*s.committed_points));
    line += fmt::format(" · {} issues", s.artifact_count);
    if (const std::string goal = util::one_line(s.goal, kGoalChars); !goal.empty()) line += " · goal: " + goal;
    return line;
}

void in_flight_section(std::string& out, const Dashboard& d) {
    std::vector<std::string> lines;
    for (const Surge& s : d.active_surges) lines.push_back(surge_line(s));
    for (const Sprint& s : d.active_sprints) lines.push_back(sprint_line(s));
    for (const BoardActivity& b : d.board_activity)
        lines.push_back(
            fmt::format("- board {} — {} cards in flight", util::clip_name(b.project_key), b.cards_in_flight));
    if (lines.empty()) {
        out += "In flight: nothing (no active surges or sprints, no busy boards).\n";
        return;
    }
    out += "In flight:\n";
    for (const std::string& line : lines) out += line + "\n";
}

void findings_section(std::string& out, const std::vector<Finding>& findings) {
    if (findings.empty()) return;
    fmt::format_to(std::back_inserter(out), "Open findings ({}):\n", findings.size());
    for (const Finding& f : findings) {
        std::string line = fmt::format("- [{} {}] {} — surge {}", util::clip_name(f.severity), util::clip_name(f.kind),
                                       title_display(f.title), util::clip_name(f.surge_key));
        if (!absent_or_blank(f.resolving_artifact_key)) line += " · fix in " + util::clip_name(*f.resolving_artifact_key);
        if (!blank(f.surfaced_at)) line += " · surfaced " + util::when(trimmed(f.surfaced_at));
        out += line + "\n";
    }
}

void projects_section(std::string& out, const std::vector<ProjectSummary>& projects) {
    if (projects.empty()) {
        out += "Projects: none you can see.\n";
        return;
    }
    std::vector<std::string> shown;
    for (const ProjectSummary& p : projects) {
        std::string item = util::clip_name(p.key) + " " + util::one_line(p.name, kNameChars);
        if (const std::string delivery = util::one_line(p.delivery_type, kDeliveryChars); !delivery.empty())
            item += " (" + delivery + ")";
        shown.push_back(std::move(item));
    }
    out += "Projects: " + joined(shown, " · ");
    if (projects.size() >= kDashboardProjects) out += " — the first 20 by name; briskel.projects lists them all";
    out += "\n";
}

} // namespace

std::optional<std::string> project_key(std::string_view text) {
    const std::string key = ascii_upper(base::trim(text));
    if (key.empty() || key.size() > kMaxProjectKey || !upper_letter(key.front())) return std::nullopt;
    if (!std::ranges::all_of(key, [](char c) { return upper_letter(c) || digit(c); })) return std::nullopt;
    return key;
}

std::optional<std::string> issue_key(std::string_view text) {
    std::string_view rest = base::trim(text);
    while (rest.starts_with('#')) rest.remove_prefix(1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.ends_with('/')) rest.remove_suffix(1);
    if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto project = project_key(rest.substr(0, dash));
    const std::string_view number = rest.substr(dash + 1);
    if (!project || number.empty() || number.size() > kMaxIssueDigits || !std::ranges::all_of(number, digit))
        return std::nullopt;
    return *project + "-" + std::string(number);
}

base::Result<std::string> project_arg(const base::json::Value& args) {
    auto given = TALLOWIN_TRY(util::args::req_str(args, "project"));
    if (auto key = project_key(given)) return *key;
    return base::fail(fmt::format(
        "`project` must be a project key like PROJ (a letter, then letters and digits), got `{}` — briskel.projects "
        "lists them",
        util::one_line(given, kQuotedChars)));
}

base::Result<std::string> key_arg(const base::json::Value& args) {
    auto given = TALLOWIN_TRY(util::args::req_str(args, "key"));
    if (auto key = issue_key(given)) return *key;
    return base::fail(
        fmt::format("`key` must be an issue key like PROJ-123, got `{}`", util::one_line(given, kQuotedChars)));
}

std::string title_display(std::string_view text) {
    std::string line = util::one_line(text, kTitleChars);
    return line.empty() ? std::string("(untitled)") : line;
}

std::string user_handle(std::string_view name) {
    while (name.starts_with('@')) name.remove_prefix(1);
    std::string handle = "@";
    handle += util::one_line(name, kNameChars);
    return handle;
}

std::string number_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of("eE") == std::string::npos) return text;
    text = fmt::format("{:f}", value);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

std::string issue_line(std::string_view key, std::string_view status, std::string_view priority,
                       std::string_view type, std::string_view title, const std::vector<std::string>& details) {
    std::string line = fmt::format("- {} [{} · {}] ", util::clip_name(key), util::clip_name(status),
                                   util::clip_name(priority));
    if (const std::string shown_type = util::one_line(type, kTypeInLineChars); !shown_type.empty())
        line += shown_type + ": ";
    line += title_display(title);
    if (!details.empty()) line += " — " + joined(details, " · ");
    return line;
}

std::string filter_sentence(const std::optional<std::string>& status, const std::optional<std::string>& assignee,
                            const std::optional<std::string>& query) {
    std::vector<std::string> parts;
    if (status)
        parts.push_back(*status == "ACTIVE" ? std::string("status active (open, in progress, awaiting proof)")
                                            : "status " + *status);
    if (assignee) parts.push_back("assignee " + *assignee);
    if (query) parts.push_back("text \"" + util::one_line(*query, kQuotedChars) + "\"");
    return parts.empty() ? std::string() : " (" + joined(parts, " · ") + ")";
}

std::string issue_page_text(std::string_view project, std::string_view filter, const Page& page,
                            std::uint64_t limit) {
    const std::size_t count = page.content.size();
    if (count == 0) return fmt::format("{} — no issues match{}.", project, filter);
    const std::uint64_t total =
        std::max<std::uint64_t>(count, page.total_elements > 0 ? static_cast<std::uint64_t>(page.total_elements) : 0);
    std::string out = fmt::format("{} — {} {}{}; most recently touched first:\n", project, total,
                                  total == 1 ? "issue matches" : "issues match", filter);
    const std::size_t shown = std::min<std::uint64_t>(limit, count);
    for (std::size_t i = 0; i < shown; ++i) {
        const Artifact& a = page.content[i];
        std::vector<std::string> details{assigned_detail(a.assignee, "unassigned")};
        surge_and_sprint(details, a.surge_key, a.sprint_key);
        if (!blank(a.updated_at)) details.push_back("updated " + util::when(trimmed(a.updated_at)));
        out += issue_line(a.key, a.status, a.priority, type_name(a.type), a.title, details) + "\n";
    }
    if (shown < total)
        fmt::format_to(std::back_inserter(out), "(+{} more — narrow with status or query, or raise limit (at most 50))\n",
                       total - shown);
    return out;
}

std::string tool_issue_list_text(std::string_view project, std::string_view assignee, std::string_view filter,
                                 const std::vector<ToolArtifact>& rows, std::uint64_t limit) {
    const std::string handle = user_handle(assignee);
    const std::size_t n = rows.size();
    if (n == 0)
        return fmt::format("{} — no issues assigned to {}{} among the project's newest 50. briskel filters by username "
                           "only within that window, so older ones may exist; leave out `assignee` to search the whole "
                           "project.",
                           project, handle, filter);
    std::string out = fmt::format("{} — {} assigned to {}{} among the project's newest 50 (briskel filters by username "
                                  "only within that window; older ones are not listed):\n",
                                  project, n == 1 ? std::string("1 issue") : fmt::format("{} issues", n), handle,
                                  filter);
    const std::size_t shown = std::min<std::uint64_t>(limit, n);
    for (std::size_t i = 0; i < shown; ++i) {
        const ToolArtifact& row = rows[i];
        std::vector<std::string> details;
        if (!absent_or_blank(row.assignee)) details.push_back(user_handle(trimmed(*row.assignee)));
        if (!absent_or_blank(row.surge)) details.push_back("surge " + util::clip_name(trimmed(*row.surge)));
        out += issue_line(row.key, row.status, row.priority, row.type, row.title, details) + "\n";
    }
    if (shown < n) fmt::format_to(std::back_inserter(out), "(+{} more — raise limit (at most 50))\n", n - shown);
    return out;
}

std::string created_text(const Artifact& artifact, const std::optional<std::string>& requested_type,
                         const std::optional<std::string>& link) {
    std::string out = fmt::format("Filed {} — {} [{} · {}]", util::clip_name(artifact.key),
                                  title_display(artifact.title), util::clip_name(artifact.status),
                                  util::clip_name(artifact.priority));
    const std::string filed_type = type_name(artifact.type);
    if (!filed_type.empty()) out += " as " + util::one_line(filed_type, kNameChars);
    out += "\n";
    if (requested_type && !blank(*requested_type) &&
        !platform::text::equal_ignoring_ascii_case(trimmed(*requested_type), filed_type))
        fmt::format_to(std::back_inserter(out),
                       "(the studio has no type named `{}`, so briskel used its default type{})\n",
                       util::one_line(*requested_type, kNameChars),
                       filed_type.empty() ? std::string() : ", " + util::one_line(filed_type, kNameChars));
    if (artifact.assignee && !blank(artifact.assignee->username))
        out += "assigned to " + user_handle(trimmed(artifact.assignee->username)) + "\n";
    if (link) out += *link + "\n";
    return out;
}

std::optional<std::string> issue_link(const BriskelApi& api, const Artifact& artifact) {
    const auto key = issue_key(artifact.key);
    if (!key) return std::nullopt;
    const std::string project = project_key(artifact.project_key).value_or(key->substr(0, key->rfind('-')));
    return fmt::format("{}/projects/{}/artifacts/{}", api.base_url, util::url_encode(project), util::url_encode(*key));
}

std::string my_work_text(const Dashboard& dashboard) {
    std::string out;
    assigned_section(out, dashboard.my_artifacts);
    in_flight_section(out, dashboard);
    findings_section(out, dashboard.open_findings);
    projects_section(out, dashboard.projects);
    return out;
}

std::string cap_answer(std::string text) { return util::cap_answer(std::move(text), kAnswerCap); }

} // namespace tallowin::plugins::briskel
