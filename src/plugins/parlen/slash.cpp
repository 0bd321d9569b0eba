/*
 * Decides whether a message body that starts with "/" may be sent. Two fixed tables hold the
 * commands that may run on request and those that are refused outright. Classifying compares the
 * body's first word with them and yields a verdict, and a second step weighs that verdict against
 * the caller's permission to give a command to carry, a plain post or a refusal. Verdicts point at
 * rows of the tables, which live as long as the program, so they can be kept freely.
 */
#include "plugins/parlen/slash.hpp"

#include "base/text.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::parlen {
namespace {

constexpr std::size_t kSlashWordChars = 40;
constexpr std::string_view kModelAnswers = "runs parlen's model and posts its answer in the room";
constexpr std::string_view kModelSummary = "runs parlen's model over the room and posts the summary there";
constexpr std::string_view kGif = "searches GIPHY and posts a GIF";

// The array size is written out: a row beyond it does not compile, while a size larger than the
// list would leave rows with an empty command. Each description must start with a verb, since it
// is set after "which" in the answer to a send.
constexpr std::array<SlashCommand, 11> kAdmissible{{
    {"/me", "posts an action line"},
    {"/shrug", "appends a shrug"},
    {"/roll", "posts a dice roll"},
    {"/flip", "posts a coin flip"},
    {"/ask", kModelAnswers},
    {"/ai", kModelAnswers},
    {"/summarize", kModelSummary},
    {"/tldr", kModelSummary},
    {"/gif", kGif},
    {"/giphy", kGif},
    {"/imagine", "asks for an image (parlen answers that image generation is unavailable)"},
}};

// Looked up before the admissible table, so a word listed in both would be refused.
constexpr std::array<SlashCommand, 4> kNeverSent{{
    {"/mail", "starts a real email to an address outside the Meridel"},
    {"/machine", "shares one of the operator's live machines into the room"},
    {"/tagline", "rewrites the room's tagline for everyone in it"},
    {"/topic", "opens, resolves or closes a discussion topic in the room"},
}};

const SlashCommand* row_in(std::span<const SlashCommand> table, std::string_view command) {
    for (const auto& row : table)
        if (row.command == command) return &row;
    return nullptr;
}

} // namespace

std::span<const SlashCommand> admissible_commands() { return kAdmissible; }
std::span<const SlashCommand> never_sent_commands() { return kNeverSent; }

// The match is exact, so the text must be lower case with its slash: "/roll" is found, "/Roll" and
// "roll" give null.
const SlashCommand* find_command(std::string_view command) {
    if (const auto* row = row_in(kAdmissible, command)) return row;
    return row_in(kNeverSent, command);
}

SlashVerdict slash_commands(std::string_view body) {
    // Trimming comes first so that blanks in front of the slash can't hide a command. An empty
    // body ends up as NotCommand.
    body = base::trim(body);
    if (!body.starts_with('/')) return slash::NotCommand{};
    // The word is read in two ways: a runs to the first plain space, b to the first white space of
    // any kind. For "/roll 2d6" both are "/roll"; with a line break in place of the space, a is
    // the whole text up to the next space and b is still "/roll".
    const auto a = util::lower_full(body.substr(0, body.find(' ')));
    std::size_t end = 0;
    while (end < body.size()) {
        // White space outside ASCII can take several bytes, so the scan steps by decoded
        // characters and end always falls on a character boundary.
        const auto ch = base::decode_utf8(body, end);
        if (base::is_white_space(ch.cp)) break;
        end += ch.length;
    }
    const auto b = util::lower_full(body.substr(0, end));
    if (const auto* row = row_in(kNeverSent, a)) return slash::NeverSent{row};
    if (const auto* row = row_in(kNeverSent, b)) return slash::NeverSent{row};
    // Exact only when both readings agree on the command. Anything else, a lone "/" or a path such
    // as "/etc/hosts", falls to Unknown.
    if (const auto* row = row_in(kAdmissible, b)) return slash::Admissible{row, a == row->command};
    return slash::Unknown{b};
}

base::Result<std::optional<std::string>> slash_decision(const SlashVerdict& verdict, bool allow_command) {
    if (const auto* admissible = std::get_if<slash::Admissible>(&verdict)) {
        // Permission is asked for even when the match is not exact, so "/roll" followed by a line
        // break is refused without it. With it, that body goes out with no command to carry, while
        // "/roll 2d6" carries "/roll".
        if (!allow_command)
            return base::fail(fmt::format("`body` starts with `{}`, which parlen runs as a slash command instead of "
                                          "posting it — reword the message, or pass `allow_command: true` only if the "
                                          "operator asked for that command",
                                          admissible->row->command));
        if (!admissible->exact) return std::nullopt;
        return std::string(admissible->row->command);
    }
    if (const auto* never = std::get_if<slash::NeverSent>(&verdict))
        return base::fail(
            fmt::format("`body` starts with `{}`, a parlen slash command that {} — the Daemon never sends "
                        "it, allow_command or not. The operator can type it in parlen themselves",
                        never->row->command, never->row->does));
    if (const auto* unknown = std::get_if<slash::Unknown>(&verdict))
        return base::fail(fmt::format("`body` starts with `{}`, and parlen reads a leading `/` as a slash command — "
                                      "this is not one the Daemon knows to stay in the room, so nothing was sent. "
                                      "Start the message with something else (put a path in backticks)",
                                      util::one_line(unknown->word, kSlashWordChars)));
    return std::nullopt;
}

} // namespace tallowin::plugins::parlen
