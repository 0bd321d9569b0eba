#pragma once
// Whether a shell command line, as an agent wrote it, commits or pushes with
// git. The line is cut into commands and words the way a POSIX shell would for
// what matters here (quotes, escapes, comments, operators, here-documents);
// nothing is run and the rest of the language is not parsed.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::claude {

struct CommandWord {
    std::string text;
    bool quoted = false;
    // Bytes the word held when its first quote or escape was met.
    std::size_t quote_at = std::string::npos;
};
using Command = std::vector<CommandWord>;

// Builds words into commands as the scanner hands it characters.
class CommandTokens {
  public:
    void add(char c);
    void add(std::string_view text);
    void mark_quoted();
    // Ends the word being built, if one has begun.
    void end_word();
    // Ends the word, then the command when it has words.
    void end_command();
    [[nodiscard]] bool word_begun() const { return begun_; }
    [[nodiscard]] char last_char() const { return word_.text.empty() ? '\0' : word_.text.back(); }

    std::vector<Command> commands;

  private:
    Command current_;
    CommandWord word_;
    bool begun_ = false;
};

// The words of one command from its command word on: leading assignments and
// the shell's unquoted keywords and wrappers are passed over.
class CommandWords {
  public:
    explicit CommandWords(const Command& command) : command_(command) {}
    [[nodiscard]] const CommandWord* next();

  private:
    const Command& command_;
    std::size_t at_ = 0;
    bool found_ = false;
};

// The commands of a line.
[[nodiscard]] std::vector<Command> shell_commands(std::string_view line);

// True when some command of the line is a git commit or a git push.
[[nodiscard]] bool runs_git_commit_or_push(std::string_view line);

} // namespace tallowin::claude
