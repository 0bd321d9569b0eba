#pragma once
// A chat verb's arguments read into its checked command, every one in a
// fixed order before anything is sent; the first refusal is the answer.

#include "plugins/parlen/args.hpp"
#include "plugins/parlen/command.hpp"
#include "plugins/registry.hpp"

#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// The 14 verbs in table order, new copies on every call.
[[nodiscard]] std::vector<VerbSpec> verb_table();

// Arguments that are an object or null, a verb of the table named exactly,
// and each of its arguments checked.
[[nodiscard]] base::Result<ParlenCommand> read_command(std::string_view verb, const base::json::Value& args,
                                                       const CheckClock& clock);

} // namespace tallowin::plugins::parlen
