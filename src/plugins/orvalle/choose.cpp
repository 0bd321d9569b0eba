/*
 * Settles which calendar a new event goes on, or words a refusal that lists the candidates. Both
 * choosers share one writability test and return pointers into the caller's span, so the span has
 * to outlive the result. The lookup by name gathers matches whatever the role and tests the role
 * afterwards, which lets a refusal tell an unknown name from a calendar that is closed to the
 * operator.
 */
#include "plugins/orvalle/choose.hpp"

#include "plugins/orvalle/texts.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <vector>

namespace tallowin::plugins::orvalle {

namespace {

using platform::text::equal_ignoring_ascii_case;
using util::one_line;

// Either sign is enough: the flag, or a kind of "mirror" in any case.
bool is_mirror(const Calendar& c) { return c.mirror || equal_ignoring_ascii_case(c.kind, "mirror"); }

// Keeps the order of the input, so the lists in messages and the default choice follow the
// caller's order.
std::vector<const Calendar*> writable(std::span<const Calendar* const> calendars) {
    std::vector<const Calendar*> out;
    for (const auto* c : calendars)
        if (can_add_events(*c)) out.push_back(c);
    return out;
}

} // namespace

bool can_add_events(const Calendar& calendar) {
    return !is_mirror(calendar) &&
           (equal_ignoring_ascii_case(calendar.my_role, "admin") || equal_ignoring_ascii_case(calendar.my_role, "member"));
}

std::string calendar_list_text(std::span<const Calendar* const> calendars) {
    constexpr std::size_t kListed = 8;
    std::string out;
    for (std::size_t i = 0; i < calendars.size() && i < kListed; ++i) {
        if (i) out += ", ";
        out += fmt::format("{} [{}]", one_line(calendars[i]->name, 40), one_line(calendars[i]->id, 40));
    }
    // Ten calendars give eight entries and then ", (+2 more)".
    if (calendars.size() > kListed) out += fmt::format(", (+{} more)", calendars.size() - kListed);
    return out;
}

base::Result<const Calendar*> choose_calendar(std::span<const Calendar> calendars, std::string_view name) {
    // The folded key is only for comparing; `shown` keeps the operator's own spelling for the
    // messages.
    const std::string key = util::lower_full(base::trim(name));
    const std::string shown = one_line(name, 60);
    std::vector<const Calendar*> all, matches;
    for (const auto& c : calendars) {
        all.push_back(&c);
        if (util::lower_full(base::trim(c.name)) == key) matches.push_back(&c);
    }
    // Runs only when no whole name matched, so "Team" finds the calendar Team even if Team Offsite
    // exists. An empty key is part of every name and would match them all.
    if (matches.empty()) {
        for (const auto& c : calendars)
            if (util::lower_full(c.name).find(key) != std::string::npos) matches.push_back(&c);
    }
    if (matches.size() == 1) {
        const Calendar& only = *matches.front();
        if (can_add_events(only)) return &only;
        const std::string reason = is_mirror(only) ? "it is a read-only mirror of another surface"
                                                   : "your role on it is " + humanize(only.my_role, "none");
        return base::fail(fmt::format("you can't add events to {} — {}", one_line(only.name, 60), reason));
    }
    // Several matches are refused even when just one of them is writable; the message asks for an
    // id rather than picking.
    if (matches.size() > 1) {
        const auto open = writable(matches);
        if (!open.empty())
            return base::fail(fmt::format("`{}` matches {} calendars; the ones you can add events to: {} — pass the id "
                                          "of the one you mean",
                                          shown, matches.size(), calendar_list_text(open)));
        return base::fail(fmt::format("none of the calendars matching `{}` takes events from you: {}", shown,
                                      calendar_list_text(matches)));
    }
    const auto open = writable(all);
    return base::fail(fmt::format("no calendar named `{}` — yours: {}", shown,
                                  open.empty() ? std::string("none you can add events to") : calendar_list_text(open)));
}

base::Result<const Calendar*> default_calendar(std::span<const Calendar> calendars) {
    std::vector<const Calendar*> all;
    for (const auto& c : calendars)
        all.push_back(&c);
    const auto open = writable(all);
    if (open.empty())
        return base::fail("you have no calendar you can add events to — orvalle.calendars shows your role on each");
    // Tested before the count, so a personal calendar wins over other writable ones. With two that
    // qualify, the first in the list is taken.
    for (const auto* c : open)
        if (equal_ignoring_ascii_case(c->kind, "personal") && equal_ignoring_ascii_case(c->my_role, "admin")) return c;
    if (open.size() == 1) return open.front();
    return base::fail(fmt::format("you can add events to {} calendars and none is your personal one — pass `calendar`: {}",
                                  open.size(), calendar_list_text(open)));
}

} // namespace tallowin::plugins::orvalle
