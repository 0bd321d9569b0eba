/*
 * Turns the watchers' copied states into what the panel shows: widths, state words and colour
 * roles, order, counts, badges, notes and menu items. The functions keep no state of their own;
 * the caller passes in the inputs, the session's place and the current time, so one `now` per
 * frame keeps ages, order and counts in step. Small predicates (busy, parked, waiting on the user,
 * in this window) are shared by the functions that label, sort, count and react to clicks, so
 * changing one shifts them together. Clicks and menu entries are returned as PanelAction values
 * and are not carried out here.
 */
#include "views/agents_panel/panel_rules.hpp"

#include "agents/activity/text.hpp"
#include "base/text.hpp"
#include "keys.hpp"
#include "rest/clean_line.hpp"
#include "ui/display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tallowin::agents_panel {
namespace {

using namespace std::chrono_literals;
// An idle session counts as parked once its status is older than this; at exactly three hours it
// still counts as waiting.
constexpr auto kParkedAfter = std::chrono::nanoseconds(3h);

// Gives an empty string when there is no stamp, so callers can append the age without testing for
// it. The casts change only the resolution of both times, not their clock, to fit what format_age
// takes.
template <class Stamp>
std::string age_since(const std::optional<Stamp>& stamp, Time now) {
    if (!stamp) return {};
    return ui::format_age(std::chrono::time_point_cast<ui::Clock::duration>(*stamp),
                          std::chrono::time_point_cast<ui::Clock::duration>(now));
}

// Looks at the age alone, whatever the status is; callers test for Idle themselves. A session
// without a stamp is not parked, so an idle one of unknown age still counts as waiting on the
// user.
bool parked(const claude::ClaudeSession& s, Time now) {
    return s.status_updated_at && now - *s.status_updated_at > kParkedAfter;
}

// The one definition of waiting behind both the sort order and the counts, so the header's number
// and the rows at the top of the list agree.
bool waiting_on_user(const claude::ClaudeSession& s, Time now) {
    return std::holds_alternative<claude::Idle>(s.status) && !parked(s, now);
}

bool busy(const claude::ClaudeSession& s) { return std::holds_alternative<claude::Busy>(s.status); }

// A letter or a number of any script: the punctuation, symbol, mark and
// space blocks are the rest.
bool word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Below 0xC0 only a few characters pass: the ordinal signs, the superscript digits, the micro
    // sign and the fractions. The rest there are controls, spaces and punctuation, which split
    // words.
    if (c < 0xC0) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || (c >= 0xBC && c <= 0xBE);
    // The multiplication and division signs sit among the accented Latin letters, so they need
    // their own test. The replacement character splits words too.
    if (c == 0xD7 || c == 0xF7 || c == 0xFFFD) return false;
    struct Range {
        char32_t lo, hi;
    };
    // Both ends of a range are inclusive. A code point outside these blocks counts as part of a
    // word, so scripts need no listing. The gap between 0xFF0F and 0xFF1A lets the full-width
    // digits through.
    static constexpr Range kNotWords[] = {{0x2B9, 0x36F},   {0x2000, 0x206F}, {0x20A0, 0x20FF},  {0x2190, 0x2BFF},
                                          {0x2E00, 0x2E7F}, {0x3000, 0x303F}, {0xFE00, 0xFE0F},  {0xFE30, 0xFE4F},
                                          {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0x1F000, 0x1FAFF}};
    return std::none_of(std::begin(kNotWords), std::end(kNotWords), [c](Range r) { return c >= r.lo && c <= r.hi; });
}

// The upper case of one character, ß becoming "SS"; Latin, Greek, Cyrillic,
// Armenian and the full-width letters.
void append_upper(std::string& out, char32_t c) {
    if (c == 0xDF) {
        out.append("SS");
        return;
    }
    if (c >= 'a' && c <= 'z') c -= 0x20;
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c -= 0x20;
    else if (c == 0xFF) c = 0x178;
    else if (c == 0x131) c = 'I';
    else if (c == 0x17F) c = 'S';
    else if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) c &= ~char32_t{1};
    else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) c -= (c % 2 == 0) ? 1 : 0;
    else if (c == 0x3C2) c = 0x3A3;
    else if (c >= 0x3B1 && c <= 0x3CB) c -= 0x20;
    else if (c == 0x3AC) c = 0x386;
    else if (c >= 0x3AD && c <= 0x3AF) c -= 0x25;
    else if (c == 0x3CC) c = 0x38C;
    else if (c == 0x3CD || c == 0x3CE) c -= 0x3F;
    else if (c >= 0x430 && c <= 0x44F) c -= 0x20;
    else if (c >= 0x450 && c <= 0x45F) c -= 0x50;
    else if (c >= 0x460 && c <= 0x4FF && c % 2 == 1) c -= 1;
    else if (c >= 0x561 && c <= 0x586) c -= 0x30;
    else if (c >= 0xFF41 && c <= 0xFF5A) c -= 0x20;
    base::append_utf8(out, c);
}

using Word = std::vector<char32_t>;

// Splits a name into runs of word characters, held as code points so that monogram can cut between
// characters and not inside a UTF-8 sequence. A word is added only when its first character
// arrives, so no word is empty and taking `words[0][0]` is valid once the list has an entry.
// Repeated, leading and trailing separators add nothing: "--a  b-" gives two words.
std::vector<Word> words_of(std::string_view name) {
    std::vector<Word> words;
    bool in_word = false;
    for (std::size_t at = 0; at < name.size();) {
        const base::Utf8Char ch = base::decode_utf8(name, at);
        // Advances before the test, because the `continue` below would otherwise decode the same
        // character forever.
        at += ch.length;
        if (!word_char(ch.cp)) {
            in_word = false;
            continue;
        }
        if (!in_word) words.emplace_back();
        words.back().push_back(ch.cp);
        in_word = true;
    }
    return words;
}

// OtherComputer counts as OtherWindow for clicks, badges and tab items.
bool in_this_window(const SessionPlace& p) { return p.kind == PlaceKind::OpenTab || p.kind == PlaceKind::NumberedTab; }

// Used for the names, platforms and versions that other computers report, before they go into a
// label or card built here.
std::string remote_text(std::string_view text) { return hub::clean_line(text); }

} // namespace

// A drag wins over the fold, and the fold over the saved width. The result stays between
// kFoldedWidth and kMaxWidth, and the folded width wins even when the window has less room than
// kDeckKeeps asks for. With a drag to 700 and 800 free, the room is 540 and so is the width; with
// 200 free the room is -60 and the width is 50.
PanelWidth panel_width(std::optional<float> dragging, bool collapsed, float saved_width, float free_width) {
    float live = dragging ? *dragging : collapsed ? kFoldedWidth : saved_width;
    // Without this an infinite width would pass the clamp below as kMaxWidth; a width that is not
    // finite falls back to the folded one.
    if (!std::isfinite(live)) live = kFoldedWidth;
    const float room = std::isfinite(free_width) ? free_width - kDeckKeeps : kFoldedWidth;
    const float width = std::min({kMaxWidth, std::max(kFoldedWidth, live), std::max(kFoldedWidth, room)});
    return {width, width < kNarrowBelow};
}

app::Rgba ink(Ink role, const app::ThemeColors& theme) {
    switch (role) {
    case Ink::FgBright: return theme.text.fg_bright;
    case Ink::FgMuted: return theme.text.fg_muted;
    case Ink::FgGhost: return theme.text.fg_ghost;
    case Ink::Neon: return theme.accents.neon;
    case Ink::Magenta: return theme.accents.magenta;
    case Ink::Cyan: return theme.accents.cyan;
    case Ink::Amber: return theme.accents.amber;
    case Ink::Danger: return theme.accents.danger;
    case Ink::Green: return theme.terminal.palette[2];
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new role lacks a case.
    return theme.text.fg_muted;
}

// The status picks the word, ink and halo first; staleness then overrides only the ink and the
// halo, so the text still tells the last known state.
StateLabel session_state(const claude::ClaudeSession& s, PlaceKind place, bool stale, Time now) {
    const std::string age = age_since(s.status_updated_at, now);
    StateLabel label;
    if (busy(s)) {
        // A session that asks something is still Busy, so it gets the amber label here but sorts
        // and counts with the working ones.
        label = s.asking ? StateLabel{"asking you " + age, Ink::Amber, true} : StateLabel{"working " + age, Ink::Neon, true};
    } else if (std::holds_alternative<claude::Idle>(s.status)) {
        label = parked(s, now) ? StateLabel{"parked " + age, Ink::FgGhost, false}
                               : StateLabel{"waiting " + age, Ink::Magenta, true};
    } else {
        // std::get throws if the status holds something else, so a new kind of status needs its
        // own branch above this one.
        label = {std::get<claude::OtherStatus>(s.status).text + " " + age, Ink::FgMuted, false};
    }
    // The stale flag counts only together with OtherComputer; a session of this computer keeps its
    // colours whatever is passed.
    if (place == PlaceKind::OtherComputer && stale) {
        label.ink = Ink::FgGhost;
        label.live = false;
    }
    return label;
}

// The pointers lead into the caller's sessions and hold only while that storage stays alive and is
// not reallocated. The stable sort keeps the incoming order within a group, so rows do not swap
// places between frames without cause.
std::vector<const claude::ClaudeSession*> sort_sessions(std::span<const claude::ClaudeSession> sessions, Time now) {
    std::vector<const claude::ClaudeSession*> order;
    order.reserve(sessions.size());
    for (const auto& s : sessions) order.push_back(&s);
    const auto group = [now](const claude::ClaudeSession* s) { return waiting_on_user(*s, now) ? 0 : busy(*s) ? 1 : 2; };
    std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return group(a) < group(b); });
    return order;
}

// A running run's age counts from its start, an ended one's from its completion, so "finished 1h"
// means an hour ago and not an hour of work. An Unknown status leaves the switch and gets the
// dash.
StateLabel run_state(const agents::TorvaneRun& run, Time now) {
    using agents::RunStatus;
    switch (run.status) {
    case RunStatus::Pending: return {"queued", Ink::FgMuted, true};
    case RunStatus::Running: return {"running " + age_since(run.started_at, now), Ink::Cyan, true};
    case RunStatus::Completed: return {"finished " + age_since(run.completed_at, now), Ink::Green, false};
    case RunStatus::Failed: return {"failed " + age_since(run.completed_at, now), Ink::Danger, false};
    case RunStatus::Cancelled: return {"canceled " + age_since(run.completed_at, now), Ink::FgGhost, false};
    case RunStatus::Unknown: break;
    }
    return {"—", Ink::FgGhost, false};
}

// Runs add to `working` only while Running; queued ones count for nothing. Parked sessions and
// those with another status land in neither number.
AgentCounts agent_counts(const AgentsPanelInputs& in, Time now) {
    AgentCounts n;
    const auto add = [&](const claude::ClaudeSession& s) {
        n.working += busy(s) ? 1 : 0;
        n.waiting += waiting_on_user(s, now) ? 1 : 0;
    };
    std::ranges::for_each(in.sessions, add);
    // A stale computer's sessions may have changed since it was last heard from, so they stay
    // listed elsewhere but are left out here.
    for (const auto& computer : in.fleet.computers)
        if (!computer.stale) std::ranges::for_each(computer.sessions, add);
    for (const auto& run : listed_runs(in.torvane)) n.working += run.status == agents::RunStatus::Running ? 1 : 0;
    return n;
}

// One stamp younger than a minute is enough to ask for a redraw every second: 59 s old gives 1 s,
// 60 s old gives 30 s. Unlike the counts, this includes stale computers, since their age is still
// shown. A stamp ahead of `now` gives a negative age and counts as recent.
std::chrono::milliseconds next_age_change(const AgentsPanelInputs& in, Time now) {
    const auto recent = [now](const auto& stamp) { return stamp && now - *stamp < std::chrono::nanoseconds(1min); };
    const auto any_recent = [&](const std::vector<claude::ClaudeSession>& list) {
        return std::ranges::any_of(list, [&](const claude::ClaudeSession& s) { return recent(s.status_updated_at); });
    };
    bool seconds = any_recent(in.sessions);
    for (const auto& c : in.fleet.computers) seconds = seconds || any_recent(c.sessions) || recent(std::optional(c.seen));
    for (const auto& run : listed_runs(in.torvane)) seconds = seconds || recent(run.started_at) || recent(run.completed_at);
    return seconds ? std::chrono::milliseconds(1s) : std::chrono::milliseconds(30s);
}

std::string cell_status(std::uint64_t working, std::uint64_t waiting) {
    std::vector<std::string> parts;
    if (working > 0) parts.push_back(fmt::format("{} working", working));
    if (waiting > 0) parts.push_back(fmt::format("{} waiting on you", waiting));
    return parts.empty() ? std::string("all quiet") : joined(parts);
}

Ink header_ink(const AgentCounts& counts) { return counts.waiting > 0 ? Ink::Magenta : Ink::FgMuted; }

// One word gives its first two characters, so "tallowin" becomes "TA". Several words give the
// first letter of the first word plus either the end of a numbered word or the first letter of the
// second. The result can be longer than two characters, as "web v2" gives "WV2".
std::string monogram(std::string_view name) {
    const std::vector<Word> words = words_of(name);
    Word picked;
    // An empty name, or one of punctuation alone, still needs something to draw in the badge.
    if (words.empty()) return "?";
    if (words.size() == 1) {
        picked.assign(words[0].begin(), words[0].begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, words[0].size())));
    } else {
        picked.push_back(words[0][0]);
        const auto has_digit = [](const Word& w) { return std::ranges::any_of(w, [](char32_t c) { return c >= '0' && c <= '9'; }); };
        // Searches from the last word back and stops before the first, since `rend() - 1` stands
        // for words[0], whose letter is already taken. So "v2 api" finds no number and gives "VA".
        // Only the digits 0 to 9 count.
        const auto numbered = std::find_if(words.rbegin(), words.rend() - 1, has_digit);
        // Takes the last two characters of the numbered word, where similar names differ: "job
        // run128" gives "J28" and "job run129" gives "J29". A word of one digit gives just that
        // digit.
        if (numbered != words.rend() - 1)
            picked.insert(picked.end(), numbered->end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, numbered->size())),
                          numbered->end());
        else
            picked.push_back(words[1][0]);
    }
    std::string out;
    for (char32_t c : picked) append_upper(out, c);
    return out;
}

// Trailing slashes go first, or the part after the last slash would be empty. A path of slashes
// alone gives an empty string, and one without a slash is returned whole.
std::string folder_name(std::string_view cwd) {
    while (!cwd.empty() && cwd.back() == '/') cwd.remove_suffix(1);
    const auto slash = cwd.rfind('/');
    return std::string(slash == std::string_view::npos ? cwd : cwd.substr(slash + 1));
}

// Helpers come first, then at most one statement about the place: closed wins over minimized, and
// minimized over the tile's number. A session on another computer gets no place words, and an open
// tab without a number adds none either, so without active helpers both give nothing.
std::optional<StatusLine> session_status_line(const claude::ClaudeSession& s, const SessionPlace& place) {
    std::vector<std::string> parts;
    const auto helpers = std::ranges::count_if(s.helpers, &claude::SessionHelper::active);
    if (helpers > 0) parts.push_back(fmt::format("{} helper{}", helpers, helpers == 1 ? "" : "s"));
    bool closed = false;
    if (place.kind == PlaceKind::OtherWindow) {
        parts.emplace_back("in another window");
    } else if (in_this_window(place)) {
        if (place.closed) {
            closed = true;
            parts.push_back(activity::closed_tab_words(place.minutes_left));
        } else if (place.minimized) {
            parts.emplace_back("minimized");
        } else if (place.kind == PlaceKind::NumberedTab) {
            // tab_index is 0-based while shortcuts count from 1, so index 2 reads as 3. The
            // shortcut is written with the Mac sign and handed to display_shortcut for the final
            // wording.
            parts.push_back(
                keys::display_shortcut(fmt::format("⌘{}{}", place.tab_index + 1, place.here ? " · here" : "")).str());
        }
    }
    if (parts.empty()) return std::nullopt;
    return StatusLine{joined(parts), closed};
}

std::vector<std::string> torvane_cell_summary(const agents::TorvaneRun& run) {
    std::vector<std::string> parts;
    if (run.turn_count > 0) parts.push_back(fmt::format("{} turn{}", run.turn_count, run.turn_count == 1 ? "" : "s"));
    // The cast to unsigned follows the test for more than zero, so a negative count cannot wrap
    // into a huge one.
    if (run.tokens > 0) parts.push_back(theme::compact_count(static_cast<std::uint64_t>(run.tokens)) + " tokens");
    return parts;
}

std::string joined(std::span<const std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        // Tests the text so far and not the position, so empty parts at the front leave no stray
        // separator.
        if (!out.empty()) out += " · ";
        out += p;
    }
    return out;
}

// Tests the place in the same order as session_status_line, so badge and line agree on closed and
// minimized tabs. Sessions outside this window, and open tabs without a number, fall back to the
// monogram.
std::string compact_badge(const claude::ClaudeSession& s, const SessionPlace& place) {
    if (!in_this_window(place)) return monogram(s.name);
    if (place.closed) return "↺";
    if (place.minimized) return "▴";
    if (place.kind == PlaceKind::NumberedTab) {
        const std::uint64_t n = place.tab_index + 1;
        // Only the first nine tiles show a shortcut: tab_index 8 gives the one for 9, and
        // tab_index 9 gives a plain "10".
        return n <= 9 ? keys::display_shortcut(fmt::format("⌘{}", n)).str() : std::to_string(n);
    }
    return monogram(s.name);
}

bool cell_selected(const SessionPlace& place) { return in_this_window(place) && !place.closed && place.here; }

// The actions carry the tab's id, not its tile number, so they still name the same tab if the
// tiles are reordered before the app handles the request. Nothing is returned for a session whose
// terminal is not in this window.
std::optional<PanelAction> cell_click(const SessionPlace& place) {
    if (!in_this_window(place)) return std::nullopt;
    if (place.closed) return BringBack{place.tab};
    return GoToTile{place.tab};
}

// The prefix keeps two sessions with the same id on different computers from sharing a key. The
// key leaves out the name and the state, so it holds while those change.
std::string cell_key(const claude::ClaudeSession& s, const SessionPlace& place) {
    if (place.kind == PlaceKind::OtherComputer) return fmt::format("{}/{}", place.computer_id, s.session_id);
    return fmt::format("here/{}", s.session_id);
}

// Spells out the ASCII ranges instead of using isalnum, whose answer depends on the locale.
// Spaces, quotes, semicolons and dollar signs fail, so an accepted id stays one plain word in the
// resume command.
bool safe_session_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    });
}

std::vector<MenuItem> session_menu_items(const claude::ClaudeSession& s, const SessionPlace& place) {
    std::vector<MenuItem> items;
    if (in_this_window(place))
        items.push_back(place.closed ? MenuItem{"bring its tab back", BringBack{place.tab}}
                                     : MenuItem{"go to its tile", GoToTile{place.tab}});
    const bool remote = place.kind == PlaceKind::OtherComputer;
    // The folder of a remote session is a path on that other computer, so a shell opened here
    // could not use it.
    if (!remote) items.push_back({"open a shell in its folder", OpenShell{s.cwd}});
    // The id goes into a command the user pastes into a shell: another
    // computer could report anything.
    if (safe_session_id(s.session_id))
        items.push_back({remote ? fmt::format("copy its resume command (for {})", remote_text(place.computer_name))
                                : std::string("copy its resume command"),
                         CopyText{"claude --resume " + s.session_id}});
    items.push_back({"copy its session id", CopyText{s.session_id}});
    return items;
}

// The other window and other computer cases return at once, so the code after the switch deals
// only with tabs of this window. Closed is tested before the number, because a closed tab has to
// be reopened before there is a tile to go to.
std::string card_place_line(const SessionPlace& place) {
    switch (place.kind) {
    case PlaceKind::OtherWindow: return "running in another window · right-click for more";
    case PlaceKind::OtherComputer:
        return fmt::format("running on {} · right-click for more", remote_text(place.computer_name));
    case PlaceKind::OpenTab:
    case PlaceKind::NumberedTab: break;
    }
    // minutes_left is rounded up, so 1 already means a minute or less; from 2 on the number itself
    // is shown.
    if (place.closed)
        return place.minutes_left <= 1
                   ? std::string("its tab was closed · under a minute left to bring it back · click to reopen it")
                   : fmt::format("its tab was closed · {} min left to bring it back · click to reopen it",
                                 place.minutes_left);
    // The same limit as in compact_badge, here on the 0-based index: 8 is the ninth tile and the
    // last one named by a shortcut.
    if (place.kind == PlaceKind::NumberedTab && place.tab_index <= 8)
        return keys::display_shortcut(
                   fmt::format("click to go to its tile (⌘{}) · right-click for more", place.tab_index + 1))
            .str();
    return "click to go to its tile · right-click for more";
}

std::string card_model_line(const claude::ClaudeSession& s) {
    return fmt::format("{} · {} output tokens", s.model.value_or(""), theme::compact_count(s.output_tokens));
}

// Platform and version are left out when empty, but the last part is added regardless, so the line
// has text for each computer.
std::string computer_details(const fleet::FleetComputer& c, Time now) {
    std::vector<std::string> parts;
    if (!c.platform.empty()) parts.push_back(remote_text(c.platform));
    if (!c.app_version.empty()) parts.push_back("tallowin " + remote_text(c.app_version));
    parts.push_back("heard from " + age_since(std::optional(c.seen), now) + " ago");
    return joined(parts);
}

std::string computer_subtitle(const fleet::FleetComputer& c, Time now) {
    // Comes before the session counts, since those are only what the computer last reported.
    if (c.stale) return "not heard from in " + age_since(std::optional(c.seen), now);
    if (c.sessions.empty()) return "quiet";
    if (c.sessions.size() == 1) return "1 agent";
    return fmt::format("{} agents", c.sessions.size());
}

// The order sets which reason wins: a note from the watcher, then the unfinished first scan, then
// the empty list. Testing for emptiness first would claim that nothing runs while the scan is
// still under way. No value means the rows are drawn.
std::optional<std::string> claude_note(const AgentsPanelInputs& in) {
    if (in.claude_note) return *in.claude_note;
    if (!in.claude_loaded) return "looking…";
    if (in.sessions.empty()) return "No Claude Code sessions are running.";
    return std::nullopt;
}

// Computers already known keep the section visible even when the watch is off.
bool fleet_section_shown(const fleet::FleetView& f) {
    return !(std::holds_alternative<fleet::WatchOff>(f.watch) && f.computers.empty());
}

// The connecting and live notes appear only while no computer is listed, as rows would contradict
// them. Being signed out or failing is told even above listed computers, and only the failure is
// amber.
std::optional<Note> fleet_link_note(const fleet::FleetView& f) {
    if (std::holds_alternative<fleet::WatchSignedOut>(f.watch))
        return Note{"Sign in to obrix (settings → account) to see the agents on your other computers."};
    if (std::holds_alternative<fleet::WatchConnecting>(f.watch) && f.computers.empty()) return Note{"connecting…"};
    if (std::holds_alternative<fleet::WatchLive>(f.watch) && f.computers.empty())
        return Note{"None of your other computers is running tallowin right now."};
    if (const auto* failed = std::get_if<fleet::WatchFailed>(&f.watch)) return Note{failed->sentence, true};
    return std::nullopt;
}

// An unnamed computer is called "this computer", so that each sentence has a subject. A sharing
// state without a branch here gives no line.
std::optional<std::string> sharing_line(const fleet::FleetView& f) {
    const std::string name = f.name.empty() ? std::string("this computer") : f.name;
    if (std::holds_alternative<fleet::ShareOff>(f.share)) return name + " is not sharing its agents";
    if (const auto* on = std::get_if<fleet::Sharing>(&f.share))
        return name + (on->brief ? " shares its agents' status only" : " shares its agents with your other computers");
    if (const auto* failed = std::get_if<fleet::ShareFailed>(&f.share))
        return fmt::format("{} can't share right now: {}", name, failed->sentence);
    return std::nullopt;
}

std::optional<std::string> torvane_note(const agents::TorvaneStatus& status) {
    if (std::holds_alternative<agents::TorvaneNotConfigured>(status))
        return "Sign in to obrix (settings → account) to see your torvane agents here.";
    if (std::holds_alternative<agents::TorvaneLoading>(status)) return "looking…";
    if (const auto* failed = std::get_if<agents::TorvaneFailed>(&status)) return failed->text;
    // Relies on the three branches above having returned for the other states; std::get throws on
    // anything but a run list, so a new state must be handled before this.
    if (std::get<agents::TorvaneRuns>(status).runs.empty()) return "No torvane agents are working right now.";
    return std::nullopt;
}

// The span borrows the runs inside `status` and must not outlive it, so do not pass a temporary.
// An empty span for the other states lets callers loop without checking the state first.
std::span<const agents::TorvaneRun> listed_runs(const agents::TorvaneStatus& status) {
    if (const auto* runs = std::get_if<agents::TorvaneRuns>(&status)) return runs->runs;
    return {};
}

std::string section_label(std::string_view title, std::size_t count) { return fmt::format("{}  {}", title, count); }

std::string hide_tooltip() { return keys::display_shortcut("hide the agent panel (⌘⇧A)").str(); }

} // namespace tallowin::agents_panel
