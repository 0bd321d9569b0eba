/*
 * Splits shell text into simple commands and tells whether one of them is a git commit or push.
 * shell_commands walks the text once and hands characters to CommandTokens, which closes words and
 * commands; CommandWords then passes over leading assignments and words such as `env` or `then`,
 * so the first word it gives is the program. This is a rough reading, not a shell: variables stay
 * unexpanded, and `$(...)` inside double quotes is kept as text.
 */
#include "agents/claude/shell_scan.hpp"

#include <algorithm>
#include <array>

namespace tallowin::claude {

void CommandTokens::add(char c) {
    word_.text += c;
    begun_ = true;
}

void CommandTokens::add(std::string_view text) {
    word_.text += text;
    begun_ = true;
}

void CommandTokens::mark_quoted() {
    // Only the first quote's place is kept: in `a='b c'` it is 2, just after the equals sign.
    // is_assignment needs it.
    if (!word_.quoted) word_.quote_at = word_.text.size();
    word_.quoted = true;
    begun_ = true;
}

void CommandTokens::end_word() {
    // `begun_` is tested rather than the text, so `''` still counts as an empty word while a run
    // of blanks adds none.
    if (!begun_) return;
    current_.push_back(std::move(word_));
    word_ = {};
    begun_ = false;
}

void CommandTokens::end_command() {
    end_word();
    // Separators in a row, as in `&&`, leave no empty command behind.
    if (current_.empty()) return;
    commands.push_back(std::move(current_));
    current_.clear();
}

namespace {

bool is_name(std::string_view s) {
    if (s.empty()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool is_assignment(const CommandWord& w) {
    const std::size_t eq = w.text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    // A quote at or before the equals sign makes it a plain word. `A='x y'` has its quote at 2 and
    // the sign at 1, so it is an assignment; `'A=1'` has its quote at 0 and is not.
    if (w.quoted && w.quote_at <= eq) return false;
    return is_name(std::string_view(w.text).substr(0, eq));
}

bool is_prefix_word(const CommandWord& w) {
    static constexpr std::array<std::string_view, 14> kWords{
        "!", "{", "if", "do", "env", "then", "else", "elif", "time", "exec", "while", "until", "nohup", "command"};
    // Quoting takes a keyword's meaning away: `'if'` names a program.
    if (w.quoted) return false;
    return std::find(kWords.begin(), kWords.end(), w.text) != kWords.end();
}

struct HereDoc {
    std::string delimiter;
    bool strip_tabs = false;
};

// Skips the bodies of the pending here-documents that start at `at`.
std::size_t skip_here_docs(std::string_view s, std::size_t at, std::vector<HereDoc>& pending) {
    // The bodies follow one another in the order of their redirections: after `cat <<A <<B` the
    // first ends at a line `A`, the second at `B`. One that is never closed takes the rest of the
    // text.
    for (const HereDoc& doc : pending) {
        while (at < s.size()) {
            const std::size_t end = s.find('\n', at);
            std::string_view line = s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            at = end == std::string_view::npos ? s.size() : end + 1;
            // Lets the delimiter match in text with CRLF line ends.
            while (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (doc.strip_tabs)
                while (!line.empty() && line.front() == '\t')
                    line.remove_prefix(1);
            if (line == doc.delimiter) break;
        }
    }
    pending.clear();
    return at;
}

bool ends_delimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '&' || c == '(' || c == ')' || c == ';' ||
           c == '<' || c == '>' || c == '|';
}

// Reads a here-document's delimiter from `at`; returns where it ended.
std::size_t read_delimiter(std::string_view s, std::size_t at, std::string& out) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
        ++at;
    while (at < s.size() && !ends_delimiter(s[at])) {
        const char c = s[at];
        // Quotes are taken off and the parts joined, so `<<'EOF'` and `<<E"O"F` both wait for
        // `EOF`.
        if (c == '\'' || c == '"') {
            const std::size_t close = s.find(c, at + 1);
            const std::size_t stop = close == std::string_view::npos ? s.size() : close;
            out += s.substr(at + 1, stop - at - 1);
            at = close == std::string_view::npos ? s.size() : close + 1;
        } else if (c == '\\' && at + 1 < s.size()) {
            out += s[at + 1];
            at += 2;
        } else {
            out += c;
            ++at;
        }
    }
    return at;
}

// Reads a double-quoted part from just after its opening quote.
std::size_t read_double_quoted(std::string_view s, std::size_t at, CommandTokens& t) {
    while (at < s.size()) {
        const char c = s[at];
        if (c == '"') return at + 1;
        if (c == '\\' && at + 1 < s.size()) {
            const char next = s[at + 1];
            // Inside double quotes a backslash escapes only these four. Before a line break both
            // vanish, which joins the lines; before anything else the backslash stays in the text.
            if (next == '"' || next == '$' || next == '\\' || next == '`')
                t.add(next);
            else if (next != '\n')
                t.add(s.substr(at, 2));
            at += 2;
        } else if (c == '$' && at + 1 < s.size() && s[at + 1] == '(') {
            // Copies `$(...)` whole by counting brackets, so a quote inside it does not end the
            // outer string. `$(a (b))` counts 1, 2, 1, 0 and stops at the last bracket.
            std::size_t depth = 0;
            const std::size_t start = at;
            at += 1;
            for (; at < s.size(); ++at) {
                if (s[at] == '(')
                    ++depth;
                else if (s[at] == ')' && --depth == 0)
                    break;
            }
            // Steps past the closing bracket, or stays at the end when there is none.
            at = std::min(at + 1, s.size());
            t.add(s.substr(start, at - start));
        } else {
            t.add(c);
            ++at;
        }
    }
    return at;
}

} // namespace

const CommandWord* CommandWords::next() {
    while (at_ < command_.size()) {
        const CommandWord& w = command_[at_++];
        // Skipping stops for good at the first real word: in `A=1 env git commit x=1` the first
        // two words are passed over, but `x=1` is returned.
        if (!found_ && (is_assignment(w) || is_prefix_word(w))) continue;
        found_ = true;
        return &w;
    }
    return nullptr;
}

std::vector<Command> shell_commands(std::string_view s) {
    CommandTokens t;
    std::vector<HereDoc> pending;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            t.end_word();
            ++i;
        } else if (c == '\n') {
            t.end_command();
            // Without this skip, a line `git push` within a here-document would be taken for a
            // command.
            i = skip_here_docs(s, i + 1, pending);
        } else if (c == ';' || c == '|' || c == '(' || c == ')') {
            // Brackets part commands too, so an unquoted `$(git push)` yields `$` and then `git
            // push`, and the inner command is seen.
            t.end_command();
            ++i;
        } else if (c == '&') {
            // In `2>&1` the `&` belongs to the redirection; anywhere else it ends the command.
            if (t.word_begun() && (t.last_char() == '<' || t.last_char() == '>'))
                t.add(c);
            else
                t.end_command();
            ++i;
        } else if (c == '#' && !t.word_begun()) {
            // A `#` inside a word, as in `a#b`, starts no comment. The scan stops at the line
            // break, not after it, so the break still ends the command and skips here-documents.
            const std::size_t end = s.find('\n', i);
            i = end == std::string_view::npos ? s.size() : end;
        } else if (c == '\'') {
            t.mark_quoted();
            const std::size_t close = s.find('\'', i + 1);
            const std::size_t stop = close == std::string_view::npos ? s.size() : close;
            t.add(s.substr(i + 1, stop - i - 1));
            i = close == std::string_view::npos ? s.size() : close + 1;
        } else if (c == '"') {
            t.mark_quoted();
            i = read_double_quoted(s, i + 1, t);
        } else if (c == '\\' && i + 1 < s.size()) {
            // A backslash before a line break adds nothing and does not end the word. Any other
            // escaped character counts as quoted, so `\if` is not a keyword.
            if (s[i + 1] != '\n') {
                t.mark_quoted();
                t.add(s[i + 1]);
            }
            i += 2;
        } else if (s.substr(i, 3) == "<<<") {
            // A here-string has no body to skip; its text is read as an ordinary word.
            t.end_word();
            i += 3;
        } else if (s.substr(i, 2) == "<<") {
            t.end_word();
            i += 2;
            HereDoc doc;
            if (i < s.size() && s[i] == '-') {
                doc.strip_tabs = true;
                ++i;
            }
            i = read_delimiter(s, i, doc.delimiter);
            // The body starts only after the next line break, so the document waits until then and
            // the rest of this line is still read as commands.
            if (!doc.delimiter.empty()) pending.push_back(std::move(doc));
        } else {
            t.add(c);
            ++i;
        }
    }
    // The last command may have no separator after it.
    t.end_command();
    return std::move(t.commands);
}

namespace {

// "/usr/bin/git" matches, "legit" does not.
bool is_git(std::string_view word) { return word == "git" || word.ends_with("/git"); }

// These options have their value in the next word. The joined form `--git-dir=x` is not listed and
// passes as a single option.
bool takes_value(std::string_view option) {
    static constexpr std::array<std::string_view, 7> kOptions{
        "-C", "-c", "--git-dir", "--work-tree", "--namespace", "--config-env", "--super-prefix"};
    return std::find(kOptions.begin(), kOptions.end(), option) != kOptions.end();
}

bool commits_or_pushes(const Command& command) {
    CommandWords words(command);
    const CommandWord* first = words.next();
    if (first == nullptr || !is_git(first->text)) return false;
    while (const CommandWord* w = words.next()) {
        const std::string_view text = w->text;
        if (text.empty()) return false;
        if (takes_value(text)) {
            // In `git -C repo commit` this steps over `repo`, which would otherwise be taken for
            // the subcommand.
            if (words.next() == nullptr) return false;
        } else if (text.starts_with('-')) {
            continue;
        } else {
            // The first word that is no option decides, so `git log commit` is false.
            return text == "push" || text == "commit";
        }
    }
    return false;
}

} // namespace

// One match is enough: `cd x && git push` splits into two commands, and the second one counts. The
// answer is about the text alone, not about whether the command ran or succeeded.
bool runs_git_commit_or_push(std::string_view line) {
    const auto commands = shell_commands(line);
    return std::any_of(commands.begin(), commands.end(), commits_or_pushes);
}

} // namespace tallowin::claude
