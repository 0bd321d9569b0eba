/*
 * Turns decoded calendar answers into the plain text a verb returns. The agenda and busy-time
 * renderers work alike: they sort items by start, write one line for each, and hand header and
 * lines to agenda_text, which adds day headings and cuts the result to the byte budget. That
 * grouping relies on the sort, because a heading is written whenever the day changes from one line
 * to the next. A single event is written in full by event_text, with its own limits on long
 * fields. The functions share no mutable state.
 */
#include "plugins/orvalle/texts.hpp"

#include "plugins/util/text.hpp"
#include "rest/rest.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::orvalle {

namespace {

using util::one_line;
using platform::text::equal_ignoring_ascii_case;

constexpr std::string_view kCutHint = "narrow the window with `from` / `to` or `days`";

// Changes ASCII letters only, whatever the locale, and leaves the bytes of multi-byte UTF-8
// characters alone. The result is used for comparing codes; text for an unknown code is made from
// the original value.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool blank(const std::optional<std::string>& text) { return !text || base::trim(*text).empty(); }

} // namespace

std::string agenda_text(std::string answer, const std::vector<AgendaLine>& lines, Day today) {
    std::size_t added = 0;
    std::optional<Day> last_day;
    // A heading and the first line under it form one block, so a cut can't leave a heading with
    // nothing below it.
    for (const auto& line : lines) {
        std::string block;
        // The test for the first line is needed because last_day starts empty and would equal the
        // missing day of an undated line, which would then get no heading. Later undated lines
        // compare equal and share one.
        if (added == 0 || line.day != last_day) {
            block += '\n';
            if (!line.day) block += "(time unreadable)";
            else if (*line.day == today) block += day_text(*line.day) + " (today)";
            else block += day_text(*line.day);
        }
        block += "\n  ";
        block += line.text;
        // The header counts towards the budget, the closing "+N more" note doesn't. With 3,990
        // bytes written, a 20-byte block makes 4,010 and ends the list, even if a later line would
        // be short enough. The first block goes in whatever its size.
        if (added > 0 && answer.size() + block.size() > kAnswerBytes) break;
        answer += block;
        last_day = line.day;
        ++added;
    }
    if (added < lines.size()) answer += fmt::format("\n(+{} more — {})", lines.size() - added, kCutHint);
    return answer;
}

std::string render_agenda(const Agenda& agenda, Instant from, Instant to, const OperatorClock& clock) {
    const auto& zone = clock.local_zone;
    struct Item {
        const Occurrence* event;
        std::optional<Instant> start;
    };
    std::vector<Item> items;
    items.reserve(agenda.items.size());
    for (const auto& event : agenda.items)
        items.push_back({&event, service_time(event.starts_at)});
    // Unreadable starts sort last, so they end up under one heading after the dated days. Two of
    // them compare as equal, which keeps the ordering valid for the sort, and a stable sort leaves
    // ties in the service's order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (!a.start || !b.start) return a.start.has_value() && !b.start.has_value();
        return *a.start < *b.start;
    });
    const std::size_t n = items.size();
    std::string header = fmt::format("agenda {} · local time ({}) · now {} · {} event{}", span_text(zone, from, to),
                                     offset_text(zone, from), local_stamp(zone, clock.now), n, n == 1 ? "" : "s");
    // Added before the check for an empty list, so the reader learns of the shortened expansion
    // even when no event is listed.
    if (agenda.truncated)
        header += "\n(orvalle stopped expanding at least one repeating event — it repeats more often in this window "
                  "than orvalle lists)";
    if (items.empty()) return header + "\nNothing on your calendars in this window.";
    std::vector<AgendaLine> lines;
    lines.reserve(n);
    for (const auto& [event, start] : items) {
        std::string line = start ? time_range(zone, *start, service_time(event->ends_at)) : "?";
        line += "  " + util::display_title(event->title);
        const auto tag = [&](std::string_view text) {
            line += " · ";
            line += text;
        };
        if (auto name = one_line(event->calendar_name, 40); !name.empty()) tag(name);
        const auto status = upper_ascii(event->status);
        if (status == "CANCELLED" || status == "CANCELED") tag("called off");
        else if (status == "TENTATIVE") tag("tentative");
        if (event->recurring) tag("repeats");
        if (event->location) {
            if (auto where = one_line(*event->location, 60); !where.empty()) tag("@ " + where);
        }
        // Only an answer that needs attention is shown: a missing or accepted one adds no tag,
        // while NEEDS_ACTION becomes "you: not answered".
        if (!blank(event->my_rsvp) && !equal_ignoring_ascii_case(*event->my_rsvp, "accepted"))
            tag("you: " + rsvp_word(*event->my_rsvp));
        if (event->attendees.size() >= 2) tag(fmt::format("{} people", event->attendees.size()));
        if (event->origin_surface) {
            if (auto from_surface = one_line(*event->origin_surface, 30); !from_surface.empty())
                tag("from " + from_surface);
        }
        // For a repeating event the occurrence id is shown, so that a later call can name this
        // very date; without one the event id stands in. A UUID, the @ and 13 digits of
        // milliseconds make 50 characters, within the limit of 60.
        const bool by_occurrence = event->recurring && !base::trim(event->occurrence_id).empty();
        line += " [" + one_line(by_occurrence ? event->occurrence_id : event->id, 60) + "]";
        lines.push_back({start ? std::optional(local_day(zone, *start)) : std::nullopt, std::move(line)});
    }
    return agenda_text(std::move(header), lines, local_day(zone, clock.now));
}

std::string busy_text(const std::vector<BusyInterval>& intervals, std::optional<std::string_view> who, Instant from,
                      Instant to, const OperatorClock& clock) {
    const auto& zone = clock.local_zone;
    std::string header = fmt::format("busy times for {} · {} · local time ({}) — times only; orvalle never says what",
                                     who ? one_line(*who, 40) : std::string("you"), span_text(zone, from, to),
                                     offset_text(zone, from));
    // Tests the raw list, not the readable one: intervals whose times can't be read must not turn
    // into a claim that the window is free.
    if (intervals.empty()) return header + "\nFree for the whole window.";
    auto readable = busy_times(intervals);
    std::stable_sort(readable.begin(), readable.end(),
                     [](const BusyTime& a, const BusyTime& b) { return a.start < b.start; });
    // The size difference is the number of intervals busy_times left out. With 5 received and 3
    // readable, the header says that 2 had unreadable times.
    if (const std::size_t unread = intervals.size() - readable.size(); unread > 0)
        header += fmt::format("\n({} interval{} had times I can't read)", unread, unread == 1 ? "" : "s");
    std::vector<AgendaLine> lines;
    lines.reserve(readable.size());
    for (const auto& busy : readable) {
        // A missing transparency counts as busy, so a time is never shown as free for lack of a
        // code. Unknown codes are shown in their own words.
        const auto kind = upper_ascii(busy.interval->transparency);
        const std::string what = kind == "BUSY" || kind.empty() ? "busy"
                                 : kind == "TENTATIVE"         ? "tentative (a hold, or not yet confirmed)"
                                                               : humanize(busy.interval->transparency, "busy");
        lines.push_back({local_day(zone, busy.start), time_range(zone, busy.start, busy.end) + "  " + what});
    }
    return agenda_text(std::move(header), lines, local_day(zone, clock.now));
}

std::string event_text(const Occurrence& event, std::optional<Instant> asked, std::string_view my_id,
                       const date::time_zone& zone) {
    using namespace std::chrono;
    std::string out = util::display_title(event.title);
    out += "\nid " + one_line(event.id, 40);
    if (event.recurring) {
        out += " · repeats";
        if (event.rrule) {
            if (auto rule = one_line(*event.rrule, 120); !rule.empty()) out += " (" + rule + ")";
        }
    }
    const auto start = service_time(event.starts_at);
    const auto end = service_time(event.ends_at);
    if (start)
        out += fmt::format("\nwhen: {} (local time, {})", day_and_range(zone, *start, end), offset_text(zone, *start));
    else out += "\nwhen: ? (orvalle sent a time I can't read)";
    if (auto tz = one_line(event.timezone, 40); !tz.empty()) out += " · event zone " + tz;
    // The event carries the series' first start, so the occurrence gets its own line only when it
    // differs from that. Its end is the asked start plus the series' length: for 22:00Z to 23:00Z
    // on Oct 6, asking for Oct 13 at 22:00Z gives 23:00Z that day. Without a readable end, none is
    // passed on.
    if (asked && start && *asked != *start) {
        const std::optional<Instant> asked_end = end ? std::optional(*asked + (*end - *start)) : std::nullopt;
        out += fmt::format("\nthis occurrence: {} [{}@{}]", day_and_range(zone, *asked, asked_end), one_line(event.id, 40),
                           floor<milliseconds>(*asked).time_since_epoch().count());
    }
    out += fmt::format("\ncalendar: {} [{}]", one_line(event.calendar_name, 60), one_line(event.calendar_id, 40));
    out += "\nstatus: " + humanize(event.status, "?");
    if (!blank(event.my_rsvp)) out += " · you: " + rsvp_word(*event.my_rsvp);
    if (event.location) {
        if (auto where = one_line(*event.location, 200); !where.empty()) out += "\nwhere: " + where;
    }
    if (event.origin_surface) {
        if (auto surface = one_line(*event.origin_surface, 40); !surface.empty())
            out += fmt::format("\nfrom: {} {} (a mirror — change it in {}, not here)", surface,
                               event.origin_ref ? one_line(*event.origin_ref, 120) : std::string(), surface);
    }
    if (event.description) {
        const auto text = util::clip(util::sanitize_untrusted(base::trim(*event.description)), 1'500);
        // Checked again after sanitizing and clipping, so that the heading isn't printed over
        // blank text.
        if (!base::trim(text).empty()) {
            out += "\ndescription:";
            for (auto line : base::split(text, '\n')) {
                // Splitting at the newline leaves the carriage return of a CRLF line ending
                // behind; it is dropped here.
                if (line.ends_with('\r')) line.remove_suffix(1);
                out += "\n  ";
                out += line;
            }
            // The empty piece after a closing newline has added a bare line break and two spaces;
            // these three bytes are taken off again.
            if (text.ends_with('\n')) out.resize(out.size() - 3);
        }
    }
    // The heading counts everyone, though the loop lists 30 at most: with 45 attendees it says 45
    // and the list ends in "(+15 more)".
    out += fmt::format("\nattendees ({}):", event.attendees.size());
    constexpr std::size_t kShownAttendees = 30;
    for (std::size_t i = 0; i < event.attendees.size() && i < kShownAttendees; ++i) {
        const auto& a = event.attendees[i];
        const auto role = upper_ascii(a.role);
        const std::string role_word = role == "REQUIRED"    ? "invited"
                                      : role == "OPTIONAL"  ? "optional"
                                      : role == "ORGANIZER" ? "organizer"
                                                            : humanize(a.role, "?");
        // Without the check for an empty my_id, an attendee with an empty id would be marked as
        // the operator when nobody's identity is known.
        const bool me = !my_id.empty() && equal_ignoring_ascii_case(my_id, a.identity_id);
        out += fmt::format("\n  - {} · {} · {}{}", one_line(a.identity_id, 40), role_word, rsvp_word(a.rsvp),
                           me ? " (you)" : "");
    }
    if (event.attendees.size() > kShownAttendees)
        out += fmt::format("\n  (+{} more)", event.attendees.size() - kShownAttendees);
    return out;
}

// Codes match in either case. One outside these four is shown in its own words, and an empty one
// as "?".
std::string rsvp_word(std::string_view status) {
    const auto code = upper_ascii(status);
    if (code == "ACCEPTED") return "going";
    if (code == "DECLINED") return "declined";
    if (code == "TENTATIVE") return "maybe";
    if (code == "NEEDS_ACTION") return "not answered";
    return humanize(status, "?");
}

std::string rsvp_text(std::string_view status, std::string_view event_id, bool occurrence) {
    const std::string word = base::trim(status).empty() ? "?" : rsvp_word(status);
    std::string out = fmt::format("your answer to event {} is now: {} — the organizer is told", event_id, word);
    if (occurrence)
        out += "\n(orvalle keeps one answer per event, so for a repeating one this answers every occurrence of the "
               "series)";
    return out;
}

// Folding and clipping to 24 come first, so the fallback also covers a code that one_line reduces
// to nothing.
std::string humanize(std::string_view code, std::string_view fallback) {
    std::string words = util::lower_full(one_line(code, 24));
    std::replace(words.begin(), words.end(), '_', ' ');
    return words.empty() ? std::string(fallback) : words;
}

std::string error_text(const SurfaceError& error, std::optional<std::string_view> noun) {
    constexpr std::size_t kSentenceChars = 600;
    // The reader's own sentences (an empty body, an HTML page, the JSON fault) stand as written.
    if (error.kind == SurfaceError::Kind::Decode) return one_line(error.text, kSentenceChars);
    // The noun becomes part of the sentence, as in "the orvalle agenda was not found"; without
    // one, the error's own display text is used.
    if (noun) return one_line(util::explain_failure(*noun, error), kSentenceChars);
    return one_line(error.display(), kSentenceChars);
}

} // namespace tallowin::plugins::orvalle
