/*
 * Sends the user's decisions to the service: approving, rejecting or canceling an assignment, and
 * answering a question an agent asked. Both verbs end the same way, with three outcomes: a
 * readable reply is reported from the service's own record, an accepted write with an unreadable
 * reply still counts as success, and anything else is an error. Answering first fetches the
 * assignment and checks the question and the picked options against it, so a bad request is
 * refused before anything is written.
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

std::string_view decided_word(DecideAction action) {
    switch (action) {
    case DecideAction::Approve: return "Approved";
    case DecideAction::Reject: return "Rejected";
    case DecideAction::Cancel: break;
    }
    return "Canceled";
}

// Any status but "pending", ignoring case and outer spaces, counts as closed, a blank one
// included.
bool is_open(const TQuestion& q) { return platform::text::equal_ignoring_ascii_case(base::trim(q.status), "pending"); }

} // namespace

Explained<std::string> decide_verb(const TorvaneCallContext& context, const request::Decide& args) {
    const std::string id = args.assignment.text();
    const std::string what = "assignment " + id;
    // Only a placeholder, as Reply needs some value; both branches below overwrite it.
    Reply<TAssignment> reply = std::unexpected(SurfaceError{});
    if (args.action == DecideAction::Cancel) {
        // A cancel carries no body: any reason given stays here.
        reply = read_json(bare_post_request(context, "/api/assignments/" + id + "/cancel").send(), &read_assignment);
    } else {
        // Without a reason the body is still sent, as an empty object. With one, the key depends
        // on the action: "feedback" when approving, "reason" when rejecting.
        auto body = base::json::Value::object();
        if (args.reason) body.set(args.action == DecideAction::Approve ? "feedback" : "reason", *args.reason);
        const std::string path =
            "/api/assignments/" + id + (args.action == DecideAction::Approve ? "/approve" : "/reject");
        reply = rest_post(context, path, body, &read_assignment);
    }
    const std::string_view word = decided_word(args.action);
    // `word` tells what was asked for, while the status and approval come from the reply, so the
    // sentence shows the state the service reports after the decision.
    if (reply)
        return fmt::format("{} assignment {} — “{}” ({}) is now {}, approval {}.", word, reply->id.text(),
                           util::one_line(reply->name, 100), util::one_line(reply->agent_name, 60),
                           status_word(reply->status), status_word(reply->approval_status));
    // Must come before the error return: the service has already taken the decision, and reporting
    // a failure would invite a second one.
    if (auto reason = unread_reply_reason(reply.error()))
        return fmt::format("{} assignment {} — torvane accepted it, but its reply could not be read ({}); "
                           "torvane.assignment shows where it stands.",
                           word, id, *reason);
    return std::unexpected(network_error_text(context, reply.error(), what, true));
}

Explained<std::string> answer_verb(const TorvaneCallContext& context, const request::Answer& args) {
    const std::string assignment_id = args.assignment.text(), question_id = args.question.text();
    auto assignment = get_or_explain(context, "/api/assignments/" + assignment_id, "assignment " + assignment_id,
                                     &read_assignment);
    if (!assignment) return std::unexpected(std::move(assignment).error());
    // The question is looked up inside the named assignment, so an id that belongs to another
    // assignment is refused here.
    const auto found = std::ranges::find(assignment->questions, args.question, &TQuestion::id);
    if (found == assignment->questions.end())
        return std::unexpected(fmt::format("assignment {} has no question {} — torvane.assignments lists the open "
                                           "questions with their assignments' ids",
                                           assignment_id, question_id));
    // Refers into `assignment`, which therefore has to stay alive and unchanged until the checks
    // are done.
    const TQuestion& q = *found;
    if (!is_open(q))
        return std::unexpected(fmt::format("question {} is already {} — torvane keeps the first answer to a question",
                                           question_id, status_word(q.status)));
    auto body = base::json::Value::object();
    // Words win: when `answer` is set, `options` is not looked at, even for a question that has
    // options to pick.
    if (args.answer) {
        body.set("answer", *args.answer);
    } else {
        if (q.options.empty())
            return std::unexpected(fmt::format(
                "question {} is a {} question with no options to pick — answer it in words with `answer`", question_id,
                status_word(q.question_type)));
        // The empty case returned above; without that check this unsigned subtraction would wrap
        // and let every number through. With 3 options `highest` is 2, so 0 to 2 pass and 3 is
        // refused.
        const std::size_t highest = q.options.size() - 1;
        for (const std::uint64_t n : args.options)
            if (n > highest)
                return std::unexpected(fmt::format(
                    "question {} has options 0–{}; {} is not one of them — torvane.assignment lists them", question_id,
                    highest, n));
        // Counts entries, not distinct ones: picking 1 twice on a single-choice question is
        // refused as two options.
        if (args.options.size() > 1 && !q.is_multi_select())
            return std::unexpected(fmt::format("question {} takes one option, not {} — pick one of 0–{}", question_id,
                                               args.options.size(), highest));
        auto picked = base::json::Value::array();
        // The indices go out zero-based, in the order given, matching the numbers
        // render_question_options prints.
        for (const std::uint64_t n : args.options) picked.push_back(n);
        body.set("selectedOptions", std::move(picked));
    }
    auto reply =
        rest_post(context, "/api/assignments/questions/" + question_id + "/answer", body, &read_question);
    if (reply) {
        const std::string header = util::one_line(reply->header, 60);
        return fmt::format("Answered question {}{} on assignment {} — it is now {}.", reply->id.text(),
                           header.empty() ? std::string() : fmt::format(" (“{}”)", header),
                           reply->assignment_id.text(), status_word(reply->status));
    }
    // As in decide_verb, an accepted answer is reported as done. The ids come from the arguments
    // here because there is no record to take them from.
    if (auto reason = unread_reply_reason(reply.error()))
        return fmt::format("Answered question {} on assignment {} — torvane accepted it, but its reply could not be "
                           "read ({}); torvane.assignment shows where it stands.",
                           question_id, assignment_id, *reason);
    return std::unexpected(network_error_text(context, reply.error(), "question " + question_id, true));
}

} // namespace tallowin::plugins::torvane
