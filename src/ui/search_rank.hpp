#pragma once
// One set of rules scores and orders what the user types against three
// lists: the command palette, the tile switcher and the agent picker. Each
// entry has a first text (its title) and a second one (description, folder,
// or name#tag); both are compared in ASCII lower case with the trimmed query.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::search {

struct Match {
    std::size_t index = 0;  // the entry's position in the list as given
    std::int32_t score = 0;
    friend bool operator==(const Match&, const Match&) = default;
};

struct Texts {
    std::string_view first;
    std::string_view second;
};

struct SwitcherTexts {
    std::string_view first;   // the row's label
    std::string_view second;  // the working folder, empty when none
    bool closed = false;      // a tab waiting in the recently-closed list
    bool active = false;      // the active tab
};

// Surrounding white space removed, A–Z lowered; other characters unchanged.
[[nodiscard]] std::string normalize_query(std::string_view query);

// The palette: the description counts half; higher scores first, then list order.
[[nodiscard]] std::vector<Match> rank_commands(std::string_view query, std::span<const Texts> entries);

// The agent picker: the better of the two texts; higher scores first, then list order.
[[nodiscard]] std::vector<Match> rank_agents(std::string_view query, std::span<const Texts> entries);

// The switcher: open tabs before closed ones; then higher scores first; at
// equal scores the active tab after the others; then list order.
[[nodiscard]] std::vector<Match> rank_switcher(std::string_view query, std::span<const SwitcherTexts> entries);

// The selection one step down (+1) or up (−1), wrapping; unchanged with no matches.
[[nodiscard]] std::size_t step_selection(std::size_t selection, std::size_t count, int step);

} // namespace tallowin::search
