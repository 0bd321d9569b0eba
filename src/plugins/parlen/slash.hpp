#pragma once
// The room reads a message that starts with "/" as a command. A post under
// the operator's name must never run one by accident, so a send's body is
// classified against the room's command table before anything goes out.

#include "base/error.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::plugins::parlen {

struct SlashCommand {
    std::string_view command; // lower case, with its "/"
    std::string_view does;    // what it does, to finish "… which {does}"
};

// Those the Daemon sends when the operator asked for them, and those it never sends.
[[nodiscard]] std::span<const SlashCommand> admissible_commands();
[[nodiscard]] std::span<const SlashCommand> never_sent_commands();
// The row of a command text of either table.
[[nodiscard]] const SlashCommand* find_command(std::string_view command);

namespace slash {
struct NotCommand {};
struct Admissible {
    const SlashCommand* row;
    bool exact = false; // the command word ends the body or is followed by a blank
};
struct NeverSent {
    const SlashCommand* row;
};
struct Unknown {
    std::string word; // the body's first word, lower-cased
};
} // namespace slash
using SlashVerdict = std::variant<slash::NotCommand, slash::Admissible, slash::NeverSent, slash::Unknown>;

[[nodiscard]] SlashVerdict slash_commands(std::string_view body);

// Whether a body may go out: the command to carry (none for a plain post
// or a command that is not exact), or the refusal.
[[nodiscard]] base::Result<std::optional<std::string>> slash_decision(const SlashVerdict& verdict, bool allow_command);

} // namespace tallowin::plugins::parlen
