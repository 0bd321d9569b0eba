#pragma once
// Finding the one person a verb names, by id, @username or name. A name is
// taken only from a complete answer of the people directory, an exact
// username from any answer: a partial answer never lets it guess.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/records.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// People asked of the directory to decide whom a name means.
inline constexpr std::uint64_t kPeopleAsked = 200;

// A username up to its first "@": the handle chat answers write after "@".
[[nodiscard]] std::string_view handle_of(std::string_view username);

[[nodiscard]] std::expected<User, std::string> resolve_person(const ParlenApi& api, std::string_view text);
// "`{name}` could be {n} people, so nothing was done — …" and up to 12 of them.
[[nodiscard]] std::string person_choices(std::string_view name, const std::vector<User>& users);

} // namespace tallowin::plugins::parlen
