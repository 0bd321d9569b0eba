#pragma once
// The calendar's six verbs: every argument checked before anything is sent,
// then the service's requests, then one answer text or one failure sentence.

#include "plugins/orvalle/api.hpp"
#include "plugins/orvalle/reading.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace base::json {
class Value;
} // namespace base::json

namespace tallowin::plugins::orvalle {

using Answer = std::expected<std::string, std::string>;

// Runs the verb named exactly `verb`; `my_id` marks the operator among attendees.
[[nodiscard]] Answer dispatch(const OrvalleApi& api, std::string_view verb, const base::json::Value& args,
                              std::string_view my_id, const OperatorClock& clock);

[[nodiscard]] Answer agenda(const OrvalleApi& api, const base::json::Value& args, const OperatorClock& clock);
[[nodiscard]] Answer event(const OrvalleApi& api, const base::json::Value& args, std::string_view my_id,
                           const OperatorClock& clock);
[[nodiscard]] Answer calendars(const OrvalleApi& api);
[[nodiscard]] Answer freebusy(const OrvalleApi& api, const base::json::Value& args, const OperatorClock& clock);
[[nodiscard]] Answer rsvp(const OrvalleApi& api, const base::json::Value& args);
[[nodiscard]] Answer event_create(const OrvalleApi& api, const base::json::Value& args, const OperatorClock& clock);

// The calendar list as the calendars verb answers it.
[[nodiscard]] std::string calendars_text(const std::vector<Calendar>& calendars);
// What the AI is told once an event is made; `end_defaulted`: it runs the default hour.
[[nodiscard]] std::string created_text(const Occurrence& reply, const EventPlan& plan, bool end_defaulted,
                                       const date::time_zone& zone);

} // namespace tallowin::plugins::orvalle
