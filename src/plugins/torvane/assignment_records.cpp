#include "plugins/torvane/assignment_records.hpp"

#include "platform/text.hpp"
#include "torvane-sdk/json_codecs.hpp"

namespace json = base::json;
using json::Default;
namespace pt = tallowin::plugins::torvane;

namespace {

// A record as sent, with both spellings of its flag kept apart.
struct WireQuestion : pt::TQuestion {
    std::optional<bool> required_first;
    std::optional<bool> required_second;
};
struct WireSummary : pt::TAssignmentSummary {
    std::optional<bool> waiting_first;
    std::optional<bool> waiting_second;
};

// A field of the record's base, read into the wire record.
template <class W, class M, class B>
constexpr json::Field<W, M> wire(std::string_view name, M B::*member) {
    return {name, static_cast<M W::*>(member), Default};
}

template <class W, class R>
base::Result<std::vector<R>> merged(base::Result<std::vector<W>> read, std::optional<bool> W::*first,
                                    std::optional<bool> W::*second, bool R::*flag, std::string_view key) {
    if (!read) return std::unexpected(std::move(read).error());
    std::vector<R> out;
    out.reserve(read->size());
    for (W& w : *read) {
        if (w.*first && w.*second)
            return std::unexpected(base::Error(json::message::duplicate_field(key), std::string(json::kErrorCode)));
        R record = static_cast<R&&>(std::move(w));
        record.*flag = (w.*first).value_or((w.*second).value_or(false));
        out.push_back(std::move(record));
    }
    return out;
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

template <> struct base::json::Record<WireQuestion> {
    using W = WireQuestion;
    using Q = pt::TQuestion;
    static constexpr std::string_view name = "TQuestion";
    static constexpr auto fields = std::tuple{
        wire<W>("id", &Q::id),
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
        wire<W>("id", &S::id),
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

namespace tallowin::plugins::torvane {

bool TQuestion::is_multi_select() const {
    return multi_select || platform::text::equal_ignoring_ascii_case(question_type, "multi_select");
}

base::Result<std::vector<TQuestion>> read_questions(std::string_view text) {
    return merged<WireQuestion, TQuestion>(json::from_text<std::vector<WireQuestion>>(text),
                                           &WireQuestion::required_first, &WireQuestion::required_second,
                                           &TQuestion::is_required, "isRequired");
}

base::Result<std::vector<TAssignmentSummary>> read_assignment_summaries(std::string_view text) {
    return merged<WireSummary, TAssignmentSummary>(json::from_text<std::vector<WireSummary>>(text),
                                                   &WireSummary::waiting_first, &WireSummary::waiting_second,
                                                   &TAssignmentSummary::is_waiting_for_user, "isWaitingForUser");
}

} // namespace tallowin::plugins::torvane
