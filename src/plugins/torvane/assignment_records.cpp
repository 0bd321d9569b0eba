/*
 * Reads assignments, summaries and questions from JSON when a flag may arrive under either of two
 * names. Text is first parsed into a wire record, which extends the public record with one
 * optional per spelling; merged then settles the flag and hands back the public part alone. Lists
 * go through each, which converts element by element, and a whole assignment combines both steps
 * because its questions need the same treatment. The Record specializations are the field tables
 * for the parsing, and they must stand before the read functions that cause them to be used.
 */
#include "plugins/torvane/assignment_records.hpp"

#include "platform/text.hpp"
#include "torvane-sdk/json_codecs.hpp"

namespace json = base::json;
using json::Default;
namespace pt = tallowin::plugins::torvane;

namespace {

// A record as sent, with both spellings of its flag kept apart.
struct WireQuestion : pt::TQuestion {
    // Optionals rather than plain bools, so that a flag sent as false can be told from one that
    // was not sent.
    std::optional<bool> required_first;
    std::optional<bool> required_second;
};
struct WireSummary : pt::TAssignmentSummary {
    std::optional<bool> waiting_first;
    std::optional<bool> waiting_second;
};

// The "questions" key is read into wire_questions, since each question has a two-way flag of its
// own. The inherited questions member has no entry in the field table and stays empty until
// read_assignment fills it.
struct WireAssignment : pt::TAssignment {
    std::optional<bool> waiting_first;
    std::optional<bool> waiting_second;
    std::vector<WireQuestion> wire_questions;
};

// A field of the record's base, read into the wire record; one that makes
// the record what it is (its id) must come.
template <class W, class M, class B>
constexpr json::Field<W, M> wire(std::string_view name, M B::*member, unsigned flags = Default) {
    // A pointer to a base member converts to a pointer to the same member of the derived type, so
    // one table can mix inherited fields with the wire record's own. W must derive from B for this
    // to compile.
    return {name, static_cast<M W::*>(member), flags};
}
// Leaves out the Default flag that wire otherwise passes, which is what makes the id mandatory.
constexpr unsigned kOwn = 0;

// The record with its flag from whichever spelling came, refused when both did.
template <class W, class R>
base::Result<R> merged(W&& w, std::optional<bool> W::*first, std::optional<bool> W::*second, bool R::*flag,
                       std::string_view key) {
    // Both spellings are refused even when they agree, and the error names the key passed in,
    // whichever came first. With only `required: true` sent the result is true; with neither sent
    // it is false.
    if (w.*first && w.*second)
        return std::unexpected(base::Error(json::message::duplicate_field(key), std::string(json::kErrorCode)));
    const bool value = (w.*first).value_or((w.*second).value_or(false));
    // The cast to the base type moves just the public part out of the wire record. The optionals
    // and any other member the wire type adds are left behind, so the flag has to be written into
    // the result separately.
    R record = static_cast<R&&>(std::move(w));
    record.*flag = value;
    return record;
}

base::Result<pt::TQuestion> question_of(WireQuestion&& w) {
    return merged<WireQuestion, pt::TQuestion>(std::move(w), &WireQuestion::required_first,
                                               &WireQuestion::required_second, &pt::TQuestion::is_required,
                                               "isRequired");
}

// Takes a Result so that a parse can be passed straight in, its error going out unchanged. The
// order is kept and an empty list gives an empty list. The first element that fails to convert
// ends the work and no partial list is returned: if the second of three questions repeats its
// flag, all three are lost.
template <class W, class R>
base::Result<std::vector<R>> each(base::Result<std::vector<W>> read, base::Result<R> (*convert)(W&&)) {
    if (!read) return std::unexpected(std::move(read).error());
    std::vector<R> out;
    out.reserve(read->size());
    for (W& w : *read) {
        auto record = convert(std::move(w));
        if (!record) return std::unexpected(std::move(record).error());
        out.push_back(std::move(*record));
    }
    return out;
}

base::Result<pt::TAssignmentSummary> summary_of(WireSummary&& w) {
    return merged<WireSummary, pt::TAssignmentSummary>(std::move(w), &WireSummary::waiting_first,
                                                       &WireSummary::waiting_second,
                                                       &pt::TAssignmentSummary::is_waiting_for_user, "isWaitingForUser");
}

} // namespace

template <> struct base::json::Record<pt::TOption> {
    using O = pt::TOption;
    static constexpr std::string_view name = "TOption";
    static constexpr auto fields = std::tuple{
        json::field("label", &O::label, Default),
        json::field("description", &O::description, Default),
    };
};

template <> struct base::json::Record<pt::TTask> {
    using T = pt::TTask;
    static constexpr std::string_view name = "TTask";
    static constexpr auto fields = std::tuple{
        json::field("sequence", &T::sequence, Default),
        json::field("name", &T::name, Default),
        json::field("taskType", &T::task_type, Default),
        json::field("status", &T::status, Default),
        json::field("errorMessage", &T::error_message),
    };
};

template <> struct base::json::Record<WireQuestion> {
    using W = WireQuestion;
    using Q = pt::TQuestion;
    // The table belongs to the wire type but carries the public record's name; the summary and
    // assignment tables do the same.
    static constexpr std::string_view name = "TQuestion";
    static constexpr auto fields = std::tuple{
        wire<W>("id", &Q::id, kOwn),
        wire<W>("assignmentId", &Q::assignment_id),
        wire<W>("question", &Q::question),
        wire<W>("header", &Q::header),
        wire<W>("questionType", &Q::question_type),
        wire<W>("options", &Q::options),
        wire<W>("multiSelect", &Q::multi_select),
        wire<W>("status", &Q::status),
        wire<W>("answer", &Q::answer),
        wire<W>("selectedOptions", &Q::selected_options),
        wire<W>("defaultAnswer", &Q::default_answer),
        json::field("isRequired", &W::required_first, Default),
        json::field("required", &W::required_second, Default),
    };
};

template <> struct base::json::Record<WireSummary> {
    using W = WireSummary;
    using S = pt::TAssignmentSummary;
    static constexpr std::string_view name = "TAssignmentSummary";
    static constexpr auto fields = std::tuple{
        wire<W>("id", &S::id, kOwn),
        wire<W>("name", &S::name),
        wire<W>("goal", &S::goal),
        wire<W>("status", &S::status),
        wire<W>("approvalStatus", &S::approval_status),
        wire<W>("completionPercentage", &S::completion_percentage),
        wire<W>("taskCount", &S::task_count),
        wire<W>("completedTaskCount", &S::completed_task_count),
        wire<W>("pendingQuestionCount", &S::pending_question_count),
        json::field("isWaitingForUser", &W::waiting_first, Default),
        wire<W>("createdAt", &S::created_at),
        json::field("waitingForUser", &W::waiting_second, Default),
    };
};

template <> struct base::json::Record<WireAssignment> {
    using W = WireAssignment;
    using A = pt::TAssignment;
    static constexpr std::string_view name = "TAssignment";
    static constexpr auto fields = std::tuple{
        wire<W>("id", &A::id, kOwn),
        wire<W>("agentId", &A::agent_id),
        wire<W>("agentName", &A::agent_name),
        wire<W>("name", &A::name),
        wire<W>("goal", &A::goal),
        wire<W>("originalRequest", &A::original_request),
        wire<W>("reasoning", &A::reasoning),
        wire<W>("assumptions", &A::assumptions),
        wire<W>("risks", &A::risks),
        wire<W>("status", &A::status),
        wire<W>("requiresApproval", &A::requires_approval),
        wire<W>("approvalStatus", &A::approval_status),
        wire<W>("rejectionReason", &A::rejection_reason),
        wire<W>("userFeedback", &A::user_feedback),
        wire<W>("priority", &A::priority),
        wire<W>("estimatedDurationMinutes", &A::estimated_duration_minutes),
        wire<W>("completionPercentage", &A::completion_percentage),
        json::field("isWaitingForUser", &W::waiting_first, Default),
        wire<W>("failureReason", &A::failure_reason),
        wire<W>("outcome", &A::outcome),
        wire<W>("tasks", &A::tasks),
        json::field("questions", &W::wire_questions, Default),
        json::field("waitingForUser", &W::waiting_second, Default),
    };
};

namespace tallowin::plugins::torvane {

// Either sign is enough: a question with multi_select false and the type "MULTI_SELECT" still
// counts. Code that asks whether several options may be picked should call this and not read the
// field alone.
bool TQuestion::is_multi_select() const {
    return multi_select || platform::text::equal_ignoring_ascii_case(question_type, "multi_select");
}

base::Result<TQuestion> read_question(std::string_view text) {
    auto wire_read = json::from_text<WireQuestion>(text);
    if (!wire_read) return std::unexpected(std::move(wire_read).error());
    return question_of(std::move(*wire_read));
}

base::Result<std::vector<TQuestion>> read_questions(std::string_view text) {
    return each<WireQuestion, TQuestion>(json::from_text<std::vector<WireQuestion>>(text), &question_of);
}

base::Result<std::vector<TAssignmentSummary>> read_assignment_summaries(std::string_view text) {
    return each<WireSummary, TAssignmentSummary>(json::from_text<std::vector<WireSummary>>(text), &summary_of);
}

base::Result<TAssignment> read_assignment(std::string_view text) {
    auto wire_read = json::from_text<WireAssignment>(text);
    if (!wire_read) return std::unexpected(std::move(wire_read).error());
    // The questions are converted before the assignment's own flag is settled, so when both are
    // faulty the error returned is the question's. Moving them out first does not disturb the
    // inherited members that merged takes next.
    auto questions = each<WireQuestion, TQuestion>(std::move(wire_read->wire_questions), &question_of);
    if (!questions) return std::unexpected(std::move(questions).error());
    auto assignment = merged<WireAssignment, TAssignment>(std::move(*wire_read), &WireAssignment::waiting_first,
                                                          &WireAssignment::waiting_second,
                                                          &TAssignment::is_waiting_for_user, "isWaitingForUser");
    // Must follow merged, which builds the record from the base part, where the list is still
    // empty. On failure there is no record to fill, and the error is returned as it is.
    if (assignment) assignment->questions = std::move(*questions);
    return assignment;
}

} // namespace tallowin::plugins::torvane
