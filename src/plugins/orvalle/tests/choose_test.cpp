/*
 * Pins which calendar a new event goes to, by a given name or by default, and how a refusal is
 * worded. The tests build calendar lists in memory and need no server. Matching by name comes
 * first and the right to add events second, so a calendar can be found and still be refused.
 */
#include "plugins/orvalle/choose.hpp"

#include <gtest/gtest.h>

namespace po = tallowin::plugins::orvalle;

namespace {

// The defaults make a calendar that takes events, so a case names only what it changes.
po::Calendar cal(std::string name, std::string id, std::string role = "admin", std::string kind = "team",
                 bool mirror = false) {
    po::Calendar c;
    c.name = std::move(name);
    c.id = std::move(id);
    c.my_role = std::move(role);
    c.kind = std::move(kind);
    c.mirror = mirror;
    return c;
}

// An empty `name` asks for the default calendar. Name and error message come back as the same kind
// of string, so one comparison covers both outcomes.
std::string chosen(const std::vector<po::Calendar>& list, std::string_view name) {
    const auto got = name.empty() ? po::default_calendar(list) : po::choose_calendar(list, name);
    return got ? (*got)->name : got.error().message;
}

} // namespace

TEST(OrvalleChoose, NamesPickTheExactCalendarFirst) {
    // "team" is also part of "Team Alpha", yet the exact match wins, whatever the case and the
    // spaces around it.
    const std::vector<po::Calendar> teams{cal("Team", "t1"), cal("Team Alpha", "t2")};
    for (const auto& [name, expected] : {std::pair{"team", "Team"}, std::pair{"alpha", "Team Alpha"},
                                         std::pair{" TEAM ", "Team"}})
        EXPECT_EQ(chosen(teams, name), expected) << name;

    EXPECT_EQ(chosen({cal("Team", "a"), cal("Team", "b")}, "team"),
              "`team` matches 2 calendars; the ones you can add events to: Team [a], Team [b] — pass the id of the "
              "one you mean");
    // The count covers both matches, but the list names only the one that takes events; the
    // viewer's calendar is left out.
    EXPECT_EQ(chosen({cal("Team", "a"), cal("Team Archive", "b", "viewer")}, "tea"),
              "`tea` matches 2 calendars; the ones you can add events to: Team [a] — pass the id of the one you mean");
    EXPECT_EQ(chosen({cal("Feed", "f", "admin", "team", true)}, "feed"),
              "you can't add events to Feed — it is a read-only mirror of another surface");
    // A mirror is known by its flag or by its kind, in any case, even when the role is admin.
    EXPECT_EQ(chosen({cal("Feed", "f", "admin", "Mirror")}, "feed"),
              "you can't add events to Feed — it is a read-only mirror of another surface");
    for (const auto& [role, reason] : {std::pair{"viewer", "viewer"}, std::pair{"OWNER", "owner"}, std::pair{"", "none"},
                                       std::pair{"NEEDS_ADMIN", "needs admin"}})
        EXPECT_EQ(chosen({cal("Work", "w", role)}, "work"), std::string("you can't add events to Work — your role on it is ") + reason);
    EXPECT_EQ(chosen({cal("Work", "w", "viewer")}, "home"), "no calendar named `home` — yours: none you can add events to");
}

TEST(OrvalleChoose, TheDefaultIsTheOperatorsOwnCalendar) {
    EXPECT_EQ(chosen({cal("Work", "w"), cal("Me", "m", "admin", "personal")}, ""), "Me");
    // A personal calendar is the default only with more than the member role. As a member it is
    // just one of two candidates, and the choice is left to the caller.
    EXPECT_EQ(chosen({cal("Work", "w"), cal("Me", "m", "member", "personal")}, ""),
              "you can add events to 2 calendars and none is your personal one — pass `calendar`: Work [w], Me [m]");
    // With the personal one not writable, a single candidate remains and is taken.
    EXPECT_EQ(chosen({cal("Work", "w"), cal("Me", "m", "viewer", "personal")}, ""), "Work");
    EXPECT_EQ(chosen({cal("Work", "w", "viewer")}, ""),
              "you have no calendar you can add events to — orvalle.calendars shows your role on each");
    for (const char* role : {"Admin", "ADMIN", "member", "MEMBER"})
        EXPECT_TRUE(po::can_add_events(cal("x", "x", role))) << role;

    // Eight calendars are shown, C0 to C7, and 11 - 8 = 3 are counted.
    std::vector<po::Calendar> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(cal("C" + std::to_string(i), std::to_string(i)));
    EXPECT_TRUE(chosen(eleven, "").ends_with("C7 [7], (+3 more)"));
}
