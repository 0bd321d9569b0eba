/*
 * Turns one agent's assignments, and the questions it has put to the user, into a single text
 * answer. The verb finds the agent, reads the two lists from the service side by side, then hands
 * both to the renderer, which sorts the assignments, prints as many as fit and adds the questions
 * below. A failed read of the assignments fails the verb, while a failed read of the questions
 * just becomes a note at the end. The thread that reads the questions writes into a variable of
 * the caller, so it must be joined before that variable is looked at.
 */
#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/assignment_records.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/rfc3339.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tallowin::plugins::torvane {
namespace {

// Bytes the answer may reach while assignments are added, well under kListBytes: 3,800 - 2,280
// leaves 1,520 for the remainder line, the questions heading and the questions. Raising it takes
// room from the questions.
constexpr std::size_t kEntryBytes = 2'280;
constexpr std::size_t kOptionsInAList = 12;

// A blank or malformed date gives no value rather than 0, so the order can rank it after the
// readable ones.
std::optional<std::int64_t> created_seconds(const TAssignmentSummary& a) {
    auto at = base::read_rfc3339(base::trim(a.created_at));
    if (!at) return std::nullopt;
    return at->seconds.time_since_epoch().count();
}

// Waiting on the user first, then the later created, then readable before not.
bool assignment_order(const TAssignmentSummary& a, const TAssignmentSummary& b) {
    if (a.is_waiting_for_user != b.is_waiting_for_user) return a.is_waiting_for_user;
    const auto ta = created_seconds(a), tb = created_seconds(b);
    if (ta && tb) return *ta > *tb;
    // With only `a` readable this is true, and with the two swapped it is false. When neither is
    // readable it is false both ways, so the pair ties and the stable sort leaves it in the order
    // it arrived in.
    return ta.has_value() && !tb.has_value();
}

std::string entry(const TAssignmentSummary& a, const util::Clock& clock) {
    std::string text = fmt::format("{} · {} · approval {} · {:.0f}% · tasks {}/{} · {} open questions · created {}",
                                   a.id.text(), status_word(a.status), status_word(a.approval_status),
                                   a.completion_percentage, a.completed_task_count, a.task_count,
                                   a.pending_question_count, util::when(a.created_at, clock));
    if (a.is_waiting_for_user) text += " · WAITING ON YOU";
    return text + fmt::format("\n   {}: {}", util::one_line(a.name, 80), util::one_line(a.goal, 160));
}

std::string question_block(const TQuestion& q) {
    const std::string header = util::one_line(q.header, 60);
    std::string block = fmt::format("{} · assignment {} · {}{} — {}{}", q.id.text(), q.assignment_id.text(),
                                    status_word(q.question_type), q.is_required ? ", required" : "",
                                    header.empty() ? std::string() : header + ": ", util::one_line(q.question, 200));
    if (auto options = render_question_options(q, kOptionsInAList)) block += "\n   " + *options;
    if (q.default_answer)
        if (const std::string d = util::one_line(*q.default_answer, 80); !d.empty()) block += "\n   default: " + d;
    return block;
}

// Adds after a line feed while the text stays within `budget` bytes (the first always).
std::size_t add_within(std::string& text, const std::vector<std::string>& pieces, std::size_t budget) {
    std::size_t added = 0;
    for (const std::string& piece : pieces) {
        // The first piece goes in whatever its size, so a non-empty list shows at least one item.
        // What `text` already holds counts too: at 2,000 bytes and a budget of 2,280, a 300-byte
        // piece ends the loop. Shorter pieces after it are not tried, so the added ones are a
        // prefix and callers get the rest by subtraction.
        if (added > 0 && text.size() + piece.size() > budget) break;
        text += "\n" + piece;
        ++added;
    }
    return added;
}

} // namespace

std::optional<std::string> render_question_options(const TQuestion& q, std::size_t max_shown) {
    if (q.options.empty()) return std::nullopt;
    std::vector<std::string> entries;
    // The number printed is the zero-based index, the same one answer_verb checks and sends.
    // Changing the base here alone would make readers pick the wrong option.
    for (std::size_t i = 0; i < q.options.size() && i < max_shown; ++i) {
        const std::string label = util::one_line(q.options[i].label, 40);
        const std::string about = util::one_line(q.options[i].description, 60);
        entries.push_back(about.empty() ? fmt::format("{} = {}", i, label) : fmt::format("{} = {} ({})", i, label, about));
    }
    // With 15 options and `max_shown` at 12 this reads "; +3 more" and the pointer to the full
    // list.
    const std::string rest =
        q.options.size() > entries.size()
            ? fmt::format("; +{} more — torvane.assignment lists them all", q.options.size() - entries.size())
            : std::string();
    return fmt::format("options ({}): {}{}", q.is_multi_select() ? "pick any" : "pick one", fmt::join(entries, "; "),
                       rest);
}

// `waiting` says the list was already narrowed by the service: it picks the wording and filters
// nothing here. `list` is taken by value because it is sorted in place.
std::string render_assignments(std::string_view label, std::vector<TAssignmentSummary> list,
                               const Explained<std::vector<TQuestion>>& pending, bool waiting, const util::Clock& clock) {
    std::string text;
    if (list.empty()) {
        text = waiting ? fmt::format("No assignments of {} are waiting on you.", label)
                       : fmt::format("{} has no assignments.", label);
    } else {
        std::ranges::stable_sort(list, assignment_order);
        const auto waiting_count = std::ranges::count_if(list, &TAssignmentSummary::is_waiting_for_user);
        text = waiting ? fmt::format("{} assignments of {} are waiting on you (id · status · approval · done · tasks · "
                                     "open questions):",
                                     list.size(), label)
                       : fmt::format("{} assignments for {} ({} waiting on you) (id · status · approval · done · tasks "
                                     "· open questions):",
                                     list.size(), label, waiting_count);
        std::vector<std::string> entries;
        for (const TAssignmentSummary& a : list) entries.push_back(entry(a, clock));
        if (const std::size_t added = add_within(text, entries, kEntryBytes); added < entries.size())
            text += fmt::format("\n(+{} more — torvane.assignment reads one in full)", entries.size() - added);
    }
    if (!pending) return text + fmt::format("\n\n(could not read the questions waiting on you: {})",
                                            util::one_line(pending.error(), 300));
    if (pending->empty()) return text;
    text += fmt::format("\n\nQuestions {} is waiting on you to answer (torvane.answer {{assignment, question, answer | "
                        "options}}):",
                        label);
    std::vector<std::string> blocks;
    for (const TQuestion& q : *pending) blocks.push_back(question_block(q));
    // The budget covers the whole text, assignments included, so the questions get what those left
    // over.
    if (const std::size_t added = add_within(text, blocks, kListBytes); added < blocks.size())
        text += fmt::format("\n(+{} more — answer these first)", blocks.size() - added);
    return text;
}

Explained<std::string> assignments_verb(const TorvaneCallContext& context, const request::Assignments& args) {
    auto agent = agent_id_and_label(context, args.agent);
    if (!agent) return std::unexpected(std::move(agent).error());
    const std::string id = agent->id.text();
    const std::string path = "/api/assignments/agent/" + id + (args.waiting ? "/awaiting-input" : "");
    // Starts as an error because a default-made value would be an empty list, which reads as no
    // open questions.
    Explained<std::vector<TQuestion>> pending = std::unexpected(std::string("the questions were not read"));
    // The lambda refers to `pending`, `id` and `context`, so they must outlive the thread. The
    // locals are declared before it and so destroyed after it, and the jthread destructor joins
    // should the read below throw.
    std::jthread questions([&] {
        pending = get_or_explain(context, "/api/assignments/agent/" + id + "/questions/pending", "the pending questions",
                                 &read_questions);
    });
    auto list = get_or_explain(context, path, "the assignments of " + agent->label, &read_assignment_summaries);
    // The join makes the thread's write to `pending` complete and visible here. It comes before
    // the check of `list`, so a failed list still waits for the questions.
    questions.join();
    if (!list) return std::unexpected(std::move(list).error());
    return render_assignments(agent->label, std::move(*list), pending, args.waiting, context.clock);
}

} // namespace tallowin::plugins::torvane
