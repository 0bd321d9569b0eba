#pragma once
// The calendar's answers as plain text for the model: one event in full, the
// agenda and busy times grouped under local days, the confirmation of an
// answer to an invitation, the service's codes in plain words, and one
// sentence for a failed call. Every text from the service is folded onto one
// line and clipped first; none of these fails.

#include "plugins/orvalle/times.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins {
struct SurfaceError;
} // namespace tallowin::plugins

namespace tallowin::plugins::orvalle {

// One listing line under the day its item starts on (none: time unreadable).
struct AgendaLine {
    std::optional<Day> day;
    std::string text;
};
inline constexpr std::size_t kAnswerBytes = 4'000;
// `answer` (the header) with the lines under day headings, cut at 4,000 bytes
// with "(+N more — …)"; the first line is always shown.
[[nodiscard]] std::string agenda_text(std::string answer, const std::vector<AgendaLine>& lines, Day today);

[[nodiscard]] std::string render_agenda(const Agenda& agenda, Instant from, Instant to, const OperatorClock& clock);
// `who`: the identity asked about, none for the operator.
[[nodiscard]] std::string busy_text(const std::vector<BusyInterval>& intervals, std::optional<std::string_view> who,
                                    Instant from, Instant to, const OperatorClock& clock);
// `asked`: the occurrence the verb named; `my_id`: the signed-in identity.
[[nodiscard]] std::string event_text(const Occurrence& event, std::optional<Instant> asked, std::string_view my_id,
                                     const date::time_zone& zone);

// "going", "declined", "maybe", "not answered", else the code in plain words.
[[nodiscard]] std::string rsvp_word(std::string_view status);
[[nodiscard]] std::string rsvp_text(std::string_view status, std::string_view event_id, bool occurrence);
// A code as plain words ("NEEDS_ACTION" → "needs action"), `fallback` when empty.
[[nodiscard]] std::string humanize(std::string_view code, std::string_view fallback);
// One sentence on a failed call about `noun` (none for creating an event).
[[nodiscard]] std::string error_text(const SurfaceError& error, std::optional<std::string_view> noun);

} // namespace tallowin::plugins::orvalle
