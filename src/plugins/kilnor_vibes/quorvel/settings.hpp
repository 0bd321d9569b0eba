#pragma once
// How the Quorvel is set up on a repository, and the verbs that show and
// change it; the forge takes the whole set on every write.

#include "plugins/kilnor/code/records.hpp"

#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {

// Four or five lines: the values in force, where each comes from, whether
// the caller may change them, and a note when fixes land without a person.
[[nodiscard]] std::string quorvel_settings_text(std::string_view repo, const kilnor_code::ReviewSettings& settings);

} // namespace tallowin::plugins::kilnor_vibes
