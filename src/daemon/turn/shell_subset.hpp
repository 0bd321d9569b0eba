#pragma once
// A strict reader of a small part of the POSIX shell's grammar: plain and
// quoted words, pipes, "&&", "||" and ";", and redirections by descriptor.
// It gives the words exactly as sh would hand them to each program, or says
// what it met outside that part: anything the shell would expand, run or read
// in a way that cannot be known from the text ($, backquotes, backslashes
// outside double quotes, subshells, braces, here-documents, background jobs)
// is an error, never a guess.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon::shell_subset {

// Long enough for any command a person reads before it runs.
inline constexpr std::size_t kMaxCommandBytes = 16 * 1024;

struct Redirect {
    enum class Kind { Write, Append, Read, Duplicate };
    int descriptor = 1;
    Kind kind = Kind::Write;
    std::string target; // a file, or the descriptor copied for Duplicate
    friend bool operator==(const Redirect&, const Redirect&) = default;
};

struct Word {
    std::string text;     // as the program receives it, "~" expanded
    bool pattern = false; // holds an unquoted *, ? or [ the shell may expand
    friend bool operator==(const Word&, const Word&) = default;
};

struct SimpleCommand {
    std::vector<Word> words;
    std::vector<Redirect> redirects;
    bool piped = false; // one of two or more commands joined by "|"
    friend bool operator==(const SimpleCommand&, const SimpleCommand&) = default;
};

// The simple commands of the line in the order they stand.
using CommandLine = std::vector<SimpleCommand>;

// The line's simple commands, or a sentence saying what the reader met that
// it does not read. `home` is what "~" stands for; without it "~" is an error.
[[nodiscard]] std::expected<CommandLine, std::string> parse(std::string_view line,
                                                            const std::optional<std::filesystem::path>& home);

} // namespace tallowin::daemon::shell_subset
