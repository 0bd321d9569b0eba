#pragma once
// Which calendar a new event goes on: one the operator may add events to
// (not a mirror; role admin or member), found by name or by default.

#include "plugins/orvalle/records.hpp"

#include "base/error.hpp"

#include <span>
#include <string>
#include <string_view>

namespace tallowin::plugins::orvalle {

[[nodiscard]] bool can_add_events(const Calendar& calendar);
// The exact name in any case first, else the names that hold it.
[[nodiscard]] base::Result<const Calendar*> choose_calendar(std::span<const Calendar> calendars, std::string_view name);
// The only writable calendar, else the personal one where the operator is admin.
[[nodiscard]] base::Result<const Calendar*> default_calendar(std::span<const Calendar> calendars);
// "Team [id], Work [id], (+3 more)": at most eight.
[[nodiscard]] std::string calendar_list_text(std::span<const Calendar* const> calendars);

} // namespace tallowin::plugins::orvalle
