#include "plugins/orvalle/verbs.hpp"

#include "plugins/orvalle/args.hpp"
#include "plugins/orvalle/choose.hpp"
#include "plugins/orvalle/texts.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::orvalle {

namespace {

using namespace std::chrono;
using platform::text::ascii_lower;
using platform::text::equal_ignoring_ascii_case;
using util::one_line;

std::unexpected<std::string> refuse(base::Error error) { return std::unexpected(std::move(error.message)); }

} // namespace

Answer dispatch(const OrvalleApi& api, std::string_view verb, const base::json::Value& args, std::string_view my_id,
                const OperatorClock& clock) {
    if (verb == "orvalle.agenda") return agenda(api, args, clock);
    if (verb == "orvalle.event") return event(api, args, my_id, clock);
    if (verb == "orvalle.calendars") return calendars(api);
    if (verb == "orvalle.freebusy") return freebusy(api, args, clock);
    if (verb == "orvalle.event_create") return event_create(api, args, clock);
    if (verb == "orvalle.rsvp") return rsvp(api, args);
    return std::unexpected(fmt::format("unknown tool `{}`", one_line(verb, 60)));
}

Answer agenda(const OrvalleApi& api, const base::json::Value& args, const OperatorClock& clock) {
    const auto window = read_window(args, clock);
    if (!window) return refuse(window.error());
    const auto reply = http_agenda(api, window->from, window->to);
    if (!reply) return std::unexpected(error_text(reply.error(), "the orvalle agenda"));
    return render_agenda(*reply, window->from, window->to, clock);
}

Answer event(const OrvalleApi& api, const base::json::Value& args, std::string_view my_id, const OperatorClock& clock) {
    const auto ref = event_ref(args);
    if (!ref) return refuse(ref.error());
    const auto reply = http_event(api, ref->event_id);
    if (!reply) return std::unexpected(error_text(reply.error(), "event " + ref->event_id));
    return event_text(*reply, ref->occurrence_start, my_id, clock.local_zone);
}

std::string calendars_text(const std::vector<Calendar>& list) {
    if (list.empty()) return "No calendars yet.";
    std::string out = fmt::format("{} calendar{}", list.size(), list.size() == 1 ? "" : "s");
    if (const auto chosen = default_calendar(list)) {
        out += fmt::format(" — new events go on {} unless you name one", one_line((*chosen)->name, 60));
    } else {
        const bool any = std::any_of(list.begin(), list.end(), [](const Calendar& c) { return can_add_events(c); });
        out += any ? " — name one when you add an event" : " — none you can add events to";
    }
    std::size_t listed = 0;
    for (const auto& c : list) {
        std::string line = fmt::format("\n- {} [{}] · {} · you: {}", one_line(c.name, 60), one_line(c.id, 40),
                                       humanize(c.kind, "?"), humanize(c.my_role, "none"));
        if (c.mirror || equal_ignoring_ascii_case(c.kind, "mirror")) line += " · read-only mirror";
        if (c.member_count >= 2) line += fmt::format(" · {} members", c.member_count);
        if (auto zone = one_line(c.timezone, 40); !zone.empty()) line += " · " + zone;
        if (listed > 0 && out.size() + line.size() >= 4'001) break;
        out += line;
        ++listed;
    }
    if (listed < list.size()) out += fmt::format("\n(+{} more)", list.size() - listed);
    return out;
}

Answer calendars(const OrvalleApi& api) {
    const auto reply = http_calendars(api);
    if (!reply) return std::unexpected(error_text(reply.error(), "the orvalle calendar list"));
    return calendars_text(*reply);
}

Answer freebusy(const OrvalleApi& api, const base::json::Value& args, const OperatorClock& clock) {
    const auto window = read_window(args, clock);
    if (!window) return refuse(window.error());
    const auto person = util::args::opt_str(args, "person");
    if (!person) return refuse(person.error());
    std::optional<std::string> identity;
    if (*person) {
        const std::string word = ascii_lower(**person);
        if (util::is_uuid(word)) {
            identity = word;
        } else if (word != "me" && word != "you" && word != "self" && word != "myself") {
            return std::unexpected(fmt::format(
                "`person` must be an identity id (a UUID) — orvalle has no lookup by name here; orvalle.event lists "
                "attendees' ids and parlen.people finds a person's — got `{}`",
                one_line(**person, 60)));
        }
    }
    const auto reply = http_freebusy(api, window->from, window->to, identity);
    if (!reply)
        return std::unexpected(error_text(reply.error(), identity ? "busy times for " + *identity : "your busy times"));
    return busy_text(reply->intervals, identity, window->from, window->to, clock);
}

Answer rsvp(const OrvalleApi& api, const base::json::Value& args) {
    const auto ref = event_ref(args);
    if (!ref) return refuse(ref.error());
    const auto status = util::args::req_str(args, "status");
    if (!status) return refuse(status.error());
    std::string word = ascii_lower(*status);
    std::replace(word.begin(), word.end(), '-', '_');
    std::replace(word.begin(), word.end(), ' ', '_');
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kWords{{
        {"accepted", "ACCEPTED"},     {"accept", "ACCEPTED"},      {"yes", "ACCEPTED"},      {"going", "ACCEPTED"},
        {"declined", "DECLINED"},     {"decline", "DECLINED"},     {"no", "DECLINED"},       {"not_going", "DECLINED"},
        {"tentative", "TENTATIVE"},   {"maybe", "TENTATIVE"},      {"needs_action", "NEEDS_ACTION"},
        {"none", "NEEDS_ACTION"},     {"undecided", "NEEDS_ACTION"}, {"withdraw", "NEEDS_ACTION"},
    }};
    const auto found = std::find_if(kWords.begin(), kWords.end(), [&](const auto& w) { return w.first == word; });
    if (found == kWords.end())
        return std::unexpected(fmt::format(
            "`status` must be one of accepted, declined, tentative, needs_action, got `{}`", one_line(*status, 40)));
    const auto reply = http_rsvp(api, ref->event_id, found->second);
    if (!reply) return std::unexpected(error_text(reply.error(), "event " + ref->event_id));
    return rsvp_text(reply->rsvp, ref->event_id, ref->occurrence_start.has_value());
}

} // namespace tallowin::plugins::orvalle
