/*
 * Turns one assignment into readable text. The requested id becomes a service path,
 * read_assignment parses the reply into a TAssignment, and render_assignment lays that record out
 * as a header, optional sections, tasks and questions. The push_ helpers share one string: each
 * appends to it, begins with its own newline and adds nothing when its part is empty, so their
 * call order is the order of the text.
 */
#include "plugins/torvane/assignment_records.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::torvane {
namespace {

constexpr std::size_t kTasksShown = 12;
constexpr std::size_t kQuestionsShown = 6;
constexpr std::size_t kListItems = 5;
constexpr std::size_t kOptionsInFull = 30;
// The parts' own limits do not keep the total under this one: sections of 400, 300 and 400, two
// lists of 5 × 140 and four closing sections of 300 come to about 3,700 before any task or
// question. render_assignment therefore clips the finished text once more.
constexpr std::size_t kAssignmentChars = 4'200;

// Emptiness is tested after trimming, so a value made only of blanks leaves no bare label behind.
void push_section(std::string& text, std::string_view label, std::string_view value, std::size_t limit) {
    const std::string shown = util::clip(util::sanitize_untrusted(base::trim(value)), limit);
    if (!shown.empty()) text += fmt::format("\n{}: {}", label, shown);
}

void push_list_section(std::string& text, std::string_view label, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < items.size() && i < kListItems; ++i) shown.push_back(util::one_line(items[i], 140));
    text += fmt::format("\n{}: {}", label, fmt::join(shown, "; "));
}

// Status words are matched without regard to ASCII case, so "Completed" counts as done just as
// "completed" does.
bool is_word(std::string_view status, std::string_view word) {
    return platform::text::equal_ignoring_ascii_case(status, word);
}

// A written answer wins over picked options, but one that one_line leaves empty falls through to
// them. An index outside the list is kept as a number: with three options and {1, 7} picked, the
// text is the second label followed by "option 7".
std::string answer_part(const TQuestion& q) {
    if (q.answer)
        if (const std::string a = util::one_line(*q.answer, 100); !a.empty()) return " → " + a;
    if (q.selected_options.empty()) return {};
    std::vector<std::string> picked;
    for (const std::int64_t n : q.selected_options)
        picked.push_back(n >= 0 && static_cast<std::size_t>(n) < q.options.size()
                             ? util::one_line(q.options[static_cast<std::size_t>(n)].label, 40)
                             : fmt::format("option {}", n));
    return fmt::format(" → {}", fmt::join(picked, ", "));
}

// The list is taken by value because it is sorted here, while the caller's record is const. The
// done count covers every task and not just those listed: 15 tasks give 12 lines and then "(+3
// more)".
void push_tasks(std::string& text, std::vector<TTask> tasks) {
    if (tasks.empty()) return;
    const auto done = std::ranges::count_if(tasks, [](const TTask& t) { return is_word(t.status, "completed"); });
    text += fmt::format("\ntasks ({} of {} done):", done, tasks.size());
    // Stable, so tasks that share a sequence number stay in the order they were sent.
    std::ranges::stable_sort(tasks, {}, &TTask::sequence);
    for (std::size_t i = 0; i < tasks.size() && i < kTasksShown; ++i) {
        const TTask& t = tasks[i];
        const std::string type = status_word(t.task_type);
        text += fmt::format("\n  {}. [{}] {}{}", t.sequence, status_word(t.status), util::one_line(t.name, 100),
                            type == "?" ? std::string() : fmt::format(" ({})", type));
        if (t.error_message)
            if (const std::string e = util::one_line(*t.error_message, 140); !e.empty()) text += " — error: " + e;
    }
    if (tasks.size() > kTasksShown) text += fmt::format("\n  (+{} more)", tasks.size() - kTasksShown);
}

void push_questions(std::string& text, const std::vector<TQuestion>& questions) {
    if (questions.empty()) return;
    text += "\nquestions (torvane.answer {assignment, question, answer | options}):";
    for (std::size_t i = 0; i < questions.size() && i < kQuestionsShown; ++i) {
        const TQuestion& q = questions[i];
        text += fmt::format("\n  {} [{}] {}{}", q.id.text(), status_word(q.status), util::one_line(q.question, 160),
                            answer_part(q));
        // Options are listed only while the question is still pending; for the others answer_part
        // has already put any answer on the line above.
        if (is_word(q.status, "pending"))
            if (auto options = render_question_options(q, kOptionsInFull)) text += "\n     " + *options;
    }
    if (questions.size() > kQuestionsShown) text += fmt::format("\n  (+{} more)", questions.size() - kQuestionsShown);
}

} // namespace

std::string render_assignment(const TAssignment& a) {
    std::string text = fmt::format("{} · “{}” for {} ({})", a.id.text(), util::one_line(a.name, 100),
                                   util::one_line(a.agent_name, 60), a.agent_id.text());
    // The percentage is printed unscaled and rounded to a whole number, so 66.7 reads "67% done".
    text += fmt::format("\nstatus {} · approval {}{} · {:.0f}% done · priority {}{}", status_word(a.status),
                        status_word(a.approval_status), a.requires_approval ? " (needs approval)" : "",
                        a.completion_percentage, a.priority,
                        a.estimated_duration_minutes ? fmt::format(" · about {} min", *a.estimated_duration_minutes)
                                                     : std::string());
    if (a.is_waiting_for_user) text += " · WAITING ON YOU";
    push_section(text, "goal", a.goal, 400);
    push_section(text, "asked for", a.original_request, 300);
    push_section(text, "reasoning", a.reasoning, 400);
    push_list_section(text, "assumptions", a.assumptions);
    push_list_section(text, "risks", a.risks);
    push_tasks(text, a.tasks);
    push_questions(text, a.questions);
    // An absent value becomes an empty string here, which push_section drops along with its label.
    push_section(text, "rejected because", a.rejection_reason.value_or(""), 300);
    push_section(text, "feedback", a.user_feedback.value_or(""), 300);
    push_section(text, "failed because", a.failure_reason.value_or(""), 300);
    push_section(text, "outcome", a.outcome.value_or(""), 300);
    return util::clip(util::sanitize_untrusted(text), kAssignmentChars);
}

Explained<std::string> assignment_verb(const TorvaneCallContext& context, const request::Assignment& args) {
    const std::string id = args.assignment.text();
    auto assignment = get_or_explain(context, "/api/assignments/" + id, "assignment " + id, &read_assignment);
    if (!assignment) return std::unexpected(std::move(assignment).error());
    return render_assignment(*assignment);
}

} // namespace tallowin::plugins::torvane
