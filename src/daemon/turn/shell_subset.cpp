/*
 * Turns one line of shell text into simple commands with their words and redirections, or into a
 * sentence saying why it was refused. One cursor moves left to right: read splits at operators,
 * read_command gathers words and redirections, and read_word removes quotes and puts in the home
 * folder. Constructs such as other variables, backquotes, subshells and background jobs are
 * refused rather than approximated, while file patterns are only marked. The first refusal ends
 * the reading, so the caller gets the full command line or an error, never a part of one.
 */
#include "daemon/turn/shell_subset.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::daemon::shell_subset {
namespace {

using Error = std::unexpected<std::string>;

// A line break is not a blank here, so it reaches read_word and is refused there instead of being
// skipped.
bool blank_char(char c) { return c == ' ' || c == '\t'; }
// Quotes do not end a word, which is why `a"b c"d` is read as one.
bool ends_word(char c) { return blank_char(c) || c == '|' || c == '&' || c == ';' || c == '<' || c == '>'; }

// Good for one reading only, since the cursor never goes back to the start. It keeps a view of the
// line and a reference to the home, so both must outlive it.
class Reader {
  public:
    Reader(std::string_view line, const std::optional<std::filesystem::path>& home) : line_(line), home_(home) {}

    std::expected<CommandLine, std::string> read() {
        if (line_.size() > kMaxCommandBytes)
            return Error(fmt::format("It is longer than the {} bytes I read.", kMaxCommandBytes));
        CommandLine out;
        // Carries a `|` over to the command after it: in `a | b; c`, both `a` and `b` are marked
        // piped and `c` is not.
        bool piped = false;
        while (true) {
            auto command = read_command();
            if (!command) return Error(std::move(command.error()));
            // No words means an operator or the end came first, and `out` tells the cases apart:
            // `&& a` begins with an operator, `a &&` ends with one, and `a && ; b` has nothing
            // between two.
            if (command->words.empty()) {
                if (!command->redirects.empty()) return Error("It has a redirection with no command.");
                if (out.empty()) return Error(at_end() ? "It is empty." : "It begins with an operator.");
                return Error(at_end() ? "It ends with an operator that waits for another command."
                                      : "It has no command between two operators.");
            }
            command->piped = piped;
            // read_command stops only at an operator or the end.
            if (at_end()) {
                out.push_back(std::move(*command));
                return out;
            }
            // Not being at the end, the cursor stands on an operator. A zero byte stands in for
            // the next one when the line stops here.
            const char c = line_[at_];
            const char next = at_ + 1 < line_.size() ? line_[at_ + 1] : '\0';
            if (c == '|' && next == '&') return Error("It pipes both streams with `|&`, which sh does not know.");
            if (c == '&' && next != '&') return Error("It runs a job in the background with `&`.");
            if (c == ';' && next == ';') return Error("It holds `;;`, which only a case statement takes.");
            piped = c == '|' && next != '|';
            if (piped) command->piped = true;
            // The checks above leave only `;`, `|`, `&&` and `||`, so whatever is not a single `;`
            // or `|` is two bytes wide. Which of the others joined two commands is not recorded,
            // only piping.
            at_ += (c == ';' || piped) ? 1 : 2;
            out.push_back(std::move(*command));
            // A line may end in ";", as sh allows.
            skip_blanks();
            // Only `;` may close the line. After `a |` or `a &&` the loop runs again and reports
            // the missing command.
            if (c == ';' && at_end()) return out;
        }
    }

  private:
    [[nodiscard]] bool at_end() const { return at_ >= line_.size(); }
    void skip_blanks() {
        while (!at_end() && blank_char(line_[at_])) ++at_;
    }

    // Stops in front of the operator without taking it, so that read can judge it. Redirections
    // may stand before, between or after the words.
    std::expected<SimpleCommand, std::string> read_command() {
        SimpleCommand command;
        while (true) {
            skip_blanks();
            if (at_end()) return command;
            const char c = line_[at_];
            if (c == '|' || c == '&' || c == ';') return command;
            if (c == '<' || c == '>') {
                // The 1 suits a bare `>`; read_redirect puts 0 in its place for a bare `<`.
                auto redirect = read_redirect(1, false);
                if (!redirect) return Error(std::move(redirect.error()));
                command.redirects.push_back(std::move(*redirect));
                continue;
            }
            auto word = read_word();
            if (!word) return Error(std::move(word.error()));
            // A lone digit right before a redirection names its descriptor.
            if (!at_end() && (line_[at_] == '<' || line_[at_] == '>') && word->plain_digits) {
                // `2>err` redirects descriptor 2 and `12>err` is refused. In `2 >err` a blank
                // follows the digit, and in `'2'>err` it is quoted, so both keep `2` as a word.
                if (word->word.text.size() != 1)
                    return Error(fmt::format("It redirects descriptor {}, which I don't read.", word->word.text));
                auto redirect = read_redirect(word->word.text[0] - '0', true);
                if (!redirect) return Error(std::move(redirect.error()));
                command.redirects.push_back(std::move(*redirect));
                continue;
            }
            // A quoted empty word such as `''` is kept, since the shell passes it as an argument.
            command.words.push_back(std::move(word->word));
        }
    }

    // Begins with the cursor on `<` or `>` and, on success, leaves it just past the target.
    std::expected<Redirect, std::string> read_redirect(int descriptor, bool numbered) {
        Redirect redirect;
        const char c = line_[at_++];
        const char next = at_end() ? '\0' : line_[at_];
        if (c == '<') {
            if (next == '<') return Error("It holds a here-document (`<<`).");
            if (next == '>') return Error("It opens a file for reading and writing with `<>`.");
            if (next == '&') return Error("It copies an input descriptor with `<&`, which I don't read.");
            redirect.kind = Redirect::Kind::Read;
            redirect.descriptor = numbered ? descriptor : 0;
        } else {
            redirect.descriptor = descriptor;
            if (next == '>') {
                redirect.kind = Redirect::Kind::Append;
                ++at_;
            } else if (next == '|') {
                return Error("It overwrites a file with `>|`.");
            } else if (next == '&') {
                ++at_;
                // The digit must end its word: `2>&1` gives descriptor 2 and target "1", while
                // `>&12`, `>&-` and `>&file` are refused. A duplicate returns here because no file
                // name follows it.
                if (at_ < line_.size() && line_[at_] >= '0' && line_[at_] <= '9' &&
                    (at_ + 1 == line_.size() || ends_word(line_[at_ + 1]))) {
                    redirect.kind = Redirect::Kind::Duplicate;
                    redirect.target = std::string(1, line_[at_++]);
                    return redirect;
                }
                return Error("It holds `>&` with something other than one descriptor after it.");
            }
        }
        skip_blanks();
        // Without this test read_word would return an empty word and no error, and `a > | b` would
        // pass with an empty target.
        if (at_end() || ends_word(line_[at_])) return Error("A redirection in it has no file after it.");
        auto word = read_word();
        if (!word) return Error(std::move(word.error()));
        // Which file a pattern names depends on what matches when the command runs.
        if (word->word.pattern) return Error("A redirection in it names its file with a pattern.");
        redirect.target = std::move(word->word.text);
        return redirect;
    }

    struct ReadWord {
        Word word;
        bool plain_digits = false; // only unquoted digits
    };

    // Joins adjacent pieces until a blank or an operator: `a"b c"'d'` becomes `ab cd`.
    std::expected<ReadWord, std::string> read_word() {
        ReadWord out;
        bool quoted = false;
        const std::size_t start = at_;
        while (!at_end() && !ends_word(line_[at_])) {
            const char c = line_[at_];
            // Has to come before refused_unquoted, which turns down every `$`.
            if (auto home = home_variable(false)) {
                out.word.text += *home;
                continue;
            }
            if (auto refused = refused_unquoted(c, at_ == start)) return Error(std::move(*refused));
            if (c == '\'') {
                const std::size_t close = line_.find('\'', at_ + 1);
                if (close == std::string_view::npos) return Error("A quote in it is never closed.");
                // Single quotes keep everything as written, `$` and backslash included, so only
                // control characters are looked for.
                const std::string_view inside = line_.substr(at_ + 1, close - at_ - 1);
                if (auto bad = control_in(inside)) return Error(std::move(*bad));
                out.word.text += inside;
                at_ = close + 1;
                quoted = true;
            } else if (c == '"') {
                auto inside = read_double_quoted();
                if (!inside) return Error(std::move(inside.error()));
                out.word.text += *inside;
                quoted = true;
            } else if (c == '~' && at_ == start) {
                auto tilde = read_tilde();
                if (!tilde) return Error(std::move(tilde.error()));
                out.word.text += *tilde;
            } else {
                // Only an unquoted character marks a pattern; `'*'` is plain text.
                if (c == '*' || c == '?' || c == '[') out.word.pattern = true;
                out.word.text += c;
                ++at_;
            }
        }
        out.plain_digits = !quoted && !out.word.text.empty() &&
                           std::ranges::all_of(out.word.text, [](char d) { return d >= '0' && d <= '9'; });
        return out;
    }

    // `$HOME` at the reading point is the home folder, read past; outside
    // quotes only when the shell would not split it or take it for a pattern.
    std::optional<std::string> home_variable(bool quoted) {
        constexpr std::string_view kName = "$HOME";
        if (!line_.substr(at_).starts_with(kName) || !home_ || home_->empty()) return std::nullopt;
        const std::size_t after = at_ + kName.size();
        if (after < line_.size()) {
            const char next = line_[after];
            // `$HOMEDIR` is another variable, so the name must end here.
            if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
                next == '_')
                return std::nullopt;
        }
        const std::string home = home_->string();
        if (!quoted && home.find_first_of(" \t\n*?[") != std::string::npos) return std::nullopt;
        // The cursor moves only on success. After a refusal above, the caller still stands on the
        // `$` and reports it.
        at_ = after;
        return home;
    }

    // "~" alone or before "/" is the home folder; "~name" is another user's.
    std::expected<std::string, std::string> read_tilde() {
        ++at_;
        if (!at_end() && line_[at_] != '/' && !ends_word(line_[at_]))
            return Error("It names a user's home folder with `~name`, which I don't look up.");
        if (!home_ || home_->empty()) return Error("It holds `~`, and I don't know the home folder.");
        // The slash is left for read_word, so with the home `/home/u`, `~/x` becomes `/home/u/x`.
        // Blanks in the home do no harm, since the shell does not split what a tilde gives.
        return home_->string();
    }

    std::expected<std::string, std::string> read_double_quoted() {
        std::string out;
        for (++at_; !at_end(); ++at_) {
            const char c = line_[at_];
            if (c == '"') {
                ++at_;
                return out;
            }
            if (auto home = home_variable(true)) {
                out += *home;
                // home_variable has already stepped past the name and the loop steps once more;
                // without this, the slash in `"$HOME/x"` would be lost.
                --at_;
                continue;
            }
            if (c == '$') return Error("It holds `$`, which the shell expands as it runs.");
            if (c == '`') return Error("It holds a backquote, which runs a command inside the command.");
            if (auto bad = control_in(std::string_view(&line_[at_], 1))) return Error(std::move(*bad));
            // Inside double quotes a backslash escapes only these four.
            if (c == '\\' && at_ + 1 < line_.size() && std::string_view("$`\"\\").find(line_[at_ + 1]) != std::string_view::npos) {
                // Takes the escaped character at once, so `\$` never meets the `$` test and `\"`
                // does not close the quote. Before any other character the backslash stays: `"\n"`
                // gives two characters.
                out += line_[++at_];
                continue;
            }
            out += c;
        }
        return Error("A quote in it is never closed.");
    }

    static std::optional<std::string> control_in(std::string_view text) {
        // The cast matters where char is signed: the bytes of UTF-8 letters would be negative
        // there and count as control characters.
        for (char c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return c == '\n' || c == '\r' ? "It holds a line break." : "It holds a control character.";
        return std::nullopt;
    }

    std::optional<std::string> refused_unquoted(char c, bool word_start) const {
        switch (c) {
        case '$': return "It holds `$`, which the shell expands as it runs.";
        case '`': return "It holds a backquote, which runs a command inside the command.";
        case '\\': return "It holds a backslash outside quotes, which changes what the shell reads.";
        case '(':
        case ')': return "It holds a parenthesis, which starts a subshell or a function.";
        case '{':
        case '}': return "It holds a brace, which groups commands or expands words.";
        case '~':
            // bash expands "~" after "=" or ":" in a word shaped like a setting; sh does not.
            if (!word_start && at_ > 0 && (line_[at_ - 1] == '=' || line_[at_ - 1] == ':'))
                return "It holds `~` after `=` or `:`, which shells read differently.";
            // A leading `~` is left to read_tilde, and one inside a word, as in `a~b`, is plain
            // text.
            return std::nullopt;
        case '#':
            // `#` starts a comment only at the head of a word; `a#b` is ordinary text.
            if (word_start) return "It holds a comment.";
            return std::nullopt;
        default: break;
        }
        if (c == '\n' || c == '\r') return "It holds a line break.";
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return "It holds a control character.";
        return std::nullopt;
    }

    std::string_view line_;
    const std::optional<std::filesystem::path>& home_;
    std::size_t at_ = 0;
};

} // namespace

// Without a home folder, `~` at the start of a word and `$HOME` are refused, and other lines are
// read as usual.
std::expected<CommandLine, std::string> parse(std::string_view line, const std::optional<std::filesystem::path>& home) {
    return Reader(line, home).read();
}

} // namespace tallowin::daemon::shell_subset
