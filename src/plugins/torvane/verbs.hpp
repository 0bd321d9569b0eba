#pragma once
// The bodies of the plug-in's reading verbs: each takes its checked
// arguments and the call's context and answers with text for the model, or
// with one sentence saying what failed.

#include "plugins/torvane/args.hpp"
#include "plugins/torvane/assignment_records.hpp"
#include "plugins/torvane/context.hpp"
#include "plugins/torvane/records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::torvane {

[[nodiscard]] Explained<std::string> agent_verb(const TorvaneCallContext& context, const request::Agent& args);
[[nodiscard]] Explained<std::string> runs_verb(const TorvaneCallContext& context, const request::Runs& args);
[[nodiscard]] Explained<std::string> sessions_verb(const TorvaneCallContext& context, const request::Sessions& args,
                                                   const std::vector<std::string>& identities);
// The sessions verb's answer for an agent's session list.
[[nodiscard]] std::string render_sessions(std::string_view label, std::vector<TSession> sessions, std::uint64_t limit,
                                          const std::vector<std::string>& identities, const util::Clock& clock);
// The history verb's answer for a session's messages.
[[nodiscard]] std::string render_history(std::string_view label, std::string_view session,
                                         std::vector<TMessage> messages, std::uint64_t limit,
                                         const util::Clock& clock);
[[nodiscard]] Explained<std::string> history_verb(const TorvaneCallContext& context, const request::History& args);
// The knowledge verb's answer for a search's reply.
[[nodiscard]] std::string knowledge_answer(std::string_view query, const TSearch& search, std::uint64_t limit);
[[nodiscard]] Explained<std::string> knowledge_verb(const TorvaneCallContext& context,
                                                    const request::Knowledge& args);

// A question's options on one line, at most `max_shown` of them; none without options.
[[nodiscard]] std::optional<std::string> render_question_options(const TQuestion& question, std::size_t max_shown);
// The assignments verb's answer for an agent's list and the questions it waits on.
[[nodiscard]] std::string render_assignments(std::string_view label, std::vector<TAssignmentSummary> list,
                                             const Explained<std::vector<TQuestion>>& pending, bool waiting,
                                             const util::Clock& clock);
[[nodiscard]] Explained<std::string> assignments_verb(const TorvaneCallContext& context,
                                                      const request::Assignments& args);

// The assignment verb's answer for one assignment.
[[nodiscard]] std::string render_assignment(const TAssignment& assignment);
[[nodiscard]] Explained<std::string> assignment_verb(const TorvaneCallContext& context,
                                                     const request::Assignment& args);

// The two writes on assignments: a decision, and an answer to one of its questions.
[[nodiscard]] Explained<std::string> decide_verb(const TorvaneCallContext& context, const request::Decide& args);
[[nodiscard]] Explained<std::string> answer_verb(const TorvaneCallContext& context, const request::Answer& args);

[[nodiscard]] Explained<std::string> run_cancel_verb(const TorvaneCallContext& context, const request::RunCancel& args);

} // namespace tallowin::plugins::torvane
