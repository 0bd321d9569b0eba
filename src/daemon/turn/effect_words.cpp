/*
 * Turns a shell command line into one plain sentence about what it would change, working from its
 * words alone and running nothing. `what_it_does` hands the line to a `Teller`, which has
 * `read_loosely` cut it into pieces, strips each piece with `command_of` down to the program
 * behind any wrappers, and sends that through checks by name. The checks add clauses to one shared
 * `Told`, as known effects or as things that cannot be told; scripts found inside come back
 * through `line` one level deeper. `sentence` is asked once the whole line is read.
 */
#include "daemon/turn/effect_words.hpp"

#include "daemon/turn/read_only.hpp"
#include "daemon/turn/shell_subset.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace tallowin::daemon {
// Its own namespace: the files of a batch share one unit, and these helpers' names are common.
namespace effect_words {
namespace {

namespace fs = std::filesystem;

// Scripts inside scripts (`sh -c`, substitutions) are read this deep.
constexpr int kMaxDepth = 4;
// Names shown of one effect before the rest are counted.
constexpr std::size_t kMaxNamed = 3;
// Effects told in one sentence.
constexpr std::size_t kMaxTold = 5;

struct Word {
    std::string text;      // quotes taken out; substitutions and variables kept as written
    bool computed = false; // holds a substitution or a variable: known only as it runs
    bool pattern = false;  // holds an unquoted *, ? or [
};

struct Write {
    bool append = false;
    Word target;
};

// One simple command. Redirections are kept apart from the words, so a file name after `>` is not
// taken for an argument, and a piece may hold writes and no words, as `> log` does.
struct Piece {
    std::vector<Word> words;
    std::vector<Write> writes;
    bool piped_into = false; // its input is what the piece before it printed
};

struct Reading {
    std::vector<Piece> pieces;
    std::vector<std::string> inner; // the scripts of $(...) and `...`
    bool cut_short = false;         // a here-text: what follows is not read
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the parenthesis opened just before `at` closes, quotes skipped; the text's end when never.
std::size_t closing_paren(std::string_view s, std::size_t at) {
    // Depth starts at 1 for the parenthesis already passed. In `a (b) c) d` read from 0, the one
    // at 2 raises it to 2, the one at 4 lowers it to 1, and the result is 7. A backslash hides the
    // character after it, and an unclosed quote runs to the end.
    int depth = 1;
    for (std::size_t i = at; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = s.find(c, i + 1);
            if (end == std::string_view::npos) return s.size();
            i = end;
        } else if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return s.size();
}

// The line cut into simple commands as sh cuts it, never refusing: words in
// quotes joined, the output each command is sent to noted, and the scripts of
// substitutions set aside to be read on their own.
Reading read_loosely(std::string_view s) {
    Reading out;
    Piece piece;
    Word word;
    bool in_word = false;
    // Where the word now being read will go. `Skip` drops input files and copied descriptors,
    // which are no effect to tell.
    enum class Next { Word, Write, Append, Skip } next = Next::Word;

    const auto end_word = [&] {
        // Returning before `next` is reset keeps a redirection waiting across blanks: in `> out`
        // the blank finds no word in hand, so `out` is still taken as the target.
        if (!in_word) return;
        if (next == Next::Write || next == Next::Append)
            piece.writes.push_back({next == Next::Append, std::move(word)});
        else if (next == Next::Word)
            piece.words.push_back(std::move(word));
        next = Next::Word;
        word = {};
        in_word = false;
    };
    const auto end_piece = [&](bool pipe) {
        end_word();
        // Reset again here because `end_word` leaves `next` alone when no word is in hand. In `cat
        // <(ls)` the `<` asks for a word to skip and the parenthesis ends the piece first; without
        // this, `ls` would be dropped as that word.
        next = Next::Word;
        const bool empty = piece.words.empty() && piece.writes.empty();
        const bool piped = piece.piped_into;
        if (!empty) out.pieces.push_back(std::move(piece));
        piece = {};
        // An empty piece hands its pipe on to the next one, so `a |` with `b` on the following
        // line, or `a | (b)`, still has `b` fed by `a`.
        piece.piped_into = pipe || (empty && piped);
    };
    // At `i` a `$`: a substitution, an expansion or a variable, kept as written.
    const auto dollar = [&](std::size_t& i) {
        // This helper and `backquote` leave `i` on the last character they took, since the loops
        // that call them step past it. The text stays as written so that the sentence can quote
        // it.
        in_word = true;
        word.computed = true;
        if (i + 1 < s.size() && s[i + 1] == '(') {
            const std::size_t close = closing_paren(s, i + 2);
            const std::string_view inside = s.substr(i + 2, close - (i + 2));
            // `$((1+2))` is arithmetic: what lies inside starts with a parenthesis, so it stays in
            // the word and is not queued as a script.
            if (!inside.starts_with('(')) out.inner.emplace_back(inside);
            word.text += s.substr(i, std::min(close + 1, s.size()) - i);
            i = close;
        } else if (i + 1 < s.size() && s[i + 1] == '{') {
            std::size_t close = s.find('}', i + 2);
            // An unclosed brace takes the rest of the text; the last index is used because the
            // length below is `close + 1 - i`.
            if (close == std::string_view::npos) close = s.size() - 1;
            word.text += s.substr(i, close + 1 - i);
            i = close;
        } else {
            word.text += '$';
            std::size_t j = i + 1;
            // One sign such as `?` or `@` is a whole name, so `$?x` takes `$?` and leaves `x` as
            // plain text, while letters, digits and underscores are taken as far as they go. A `$`
            // before anything else is kept by itself.
            if (j < s.size() && !name_char(s[j]) && std::string_view("@*#?$!-").find(s[j]) != std::string_view::npos)
                word.text += s[j++];
            else
                while (j < s.size() && name_char(s[j]))
                    word.text += s[j++];
            i = j - 1;
        }
    };
    const auto backquote = [&](std::size_t& i) {
        in_word = true;
        word.computed = true;
        std::size_t close = s.find('`', i + 1);
        if (close == std::string_view::npos) close = s.size();
        out.inner.emplace_back(s.substr(i + 1, close - i - 1));
        word.text += s.substr(i, std::min(close + 1, s.size()) - i);
        i = close;
    };

    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char after = i + 1 < s.size() ? s[i + 1] : '\0';
        // A `#` starts a comment only where a word could start, so `a#b` stays one word. The
        // newline itself is left for the main loop, which must end the piece there.
        if (c == '#' && !in_word) {
            while (i + 1 < s.size() && s[i + 1] != '\n')
                ++i;
        } else if (blank(c)) {
            end_word();
        } else if (c == '\'') {
            // Set whatever the quotes hold, so `''` still makes a word, though an empty one.
            in_word = true;
            std::size_t close = s.find('\'', i + 1);
            if (close == std::string_view::npos) close = s.size();
            word.text += s.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            in_word = true;
            // Blanks, operators and glob characters are plain text in here, so `"a;*b"` is one
            // word and no pattern. `$` and backquotes still work, and a backslash is removed only
            // before the five characters listed; in `"\d"` it stays.
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size() &&
                    std::string_view("$`\"\\\n").find(s[i + 1]) != std::string_view::npos)
                    word.text += s[++i];
                else if (s[i] == '$')
                    dollar(i);
                else if (s[i] == '`')
                    backquote(i);
                else
                    word.text += s[i];
            }
        } else if (c == '\\') {
            // A backslash before a newline joins the two lines and adds nothing, without ending
            // the word. Before another character it makes that character text, so the `\;` that
            // closes `find -exec` arrives as the word `;` and does not end the piece.
            if (after != '\n') {
                in_word = true;
                if (i + 1 < s.size()) word.text += after;
            }
            ++i;
        } else if (c == '$') {
            dollar(i);
        } else if (c == '`') {
            backquote(i);
        } else if (c == ';' || c == '\n' || c == '(' || c == ')') {
            // Parentheses end a piece too, so the commands of a subshell are read like the rest of
            // the line.
            end_piece(false);
        } else if (c == '&' && after == '>') {
            end_word();
            ++i;
            next = Next::Write;
            if (i + 1 < s.size() && s[i + 1] == '>') ++i, next = Next::Append;
        } else if (c == '&') {
            if (after == '&') ++i;
            end_piece(false);
        } else if (c == '|') {
            if (after == '|') ++i;
            // Only a single `|` feeds the next piece. In `a |& b` the `&` then ends an empty
            // piece, which passes the pipe on, so `b` is still fed by `a`.
            end_piece(after != '|');
        } else if (c == '>' || c == '<') {
            // A descriptor's number before it is no word of the command.
            if (in_word && !word.computed &&
                std::ranges::all_of(word.text, [](char d) { return d >= '0' && d <= '9'; }))
                word = {}, in_word = false;
            // What is still in hand is a real word: `echo 2>err` loses the 2, while `echo 2 >err`
            // keeps it, as the blank has already ended that word.
            end_word();
            // A here-text: the rest is text a program reads, not commands.
            if (c == '<' && after == '<') {
                out.cut_short = s.find('\n', i) != std::string_view::npos;
                // Leaves the loop, not the function: the `end_piece` below still records the
                // command that the text is given to, such as the `cat` of `cat <<EOF`.
                break;
            }
            // Input files are skipped, since reading them changes nothing. A second character is
            // taken here too: `>>` appends, `>|` writes like `>`, and the `1` of `2>&1` is skipped
            // as a descriptor, so it is not told as a file.
            next = c == '<' ? Next::Skip : Next::Write;
            if (c == '>' && (after == '>' || after == '|' || after == '&')) {
                ++i;
                next = after == '>' ? Next::Append : after == '&' ? Next::Skip : Next::Write;
            } else if (c == '<' && (after == '&' || after == '>')) {
                ++i;
            }
        } else {
            in_word = true;
            if (c == '*' || c == '?' || c == '[') word.pattern = true;
            word.text += c;
        }
    }
    end_piece(false);
    std::erase_if(out.pieces, [](const Piece& p) { return p.words.empty() && p.writes.empty(); });
    return out;
}

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
    return std::ranges::find(words, word) != words.end();
}

bool is_assignment(std::string_view word) {
    // `A=1` and `A_2=` pass; `=x`, `a.b=1` and a word with no `=` do not.
    const std::size_t eq = word.find('=');
    return eq != 0 && eq != std::string_view::npos && std::ranges::all_of(word.substr(0, eq), name_char);
}

std::string_view base_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// Words of the shell's own grammar that stand before a command.
constexpr std::array<std::string_view, 14> kKeywords{"if",    "then",  "else", "elif", "fi", "do",   "done",
                                                     "while", "until", "!",    "{",    "}",  "time", "esac"};
// Programs that run the rest of their words as a command, and their options that take a value.
struct Wrapper {
    std::string_view name;
    std::string_view valued; // space-separated
    int fixed = 0;           // operands of its own before the command (a duration, a lock file)
};
// An option that takes a value must be listed, or its value would be read as the program: without
// `-u` in the `sudo` entry, `sudo -u root rm x` would be told as running `root`.
constexpr std::array kWrappers{
    Wrapper{"env", "-u -C -S --unset --chdir"},
    Wrapper{"nice", "-n --adjustment"},
    Wrapper{"nohup", ""},
    Wrapper{"timeout", "-s -k --signal --kill-after", 1},
    Wrapper{"stdbuf", "-i -o -e"},
    Wrapper{"ionice", "-c -n -p -P -u"},
    Wrapper{"setsid", ""},
    Wrapper{"command", ""},
    Wrapper{"builtin", ""},
    Wrapper{"exec", "-a"},
    Wrapper{"flock", "-w -E --timeout --conflict-exit-code", 1},
    Wrapper{"chrt", "", 1},
    Wrapper{"taskset", "", 1},
    Wrapper{"watch", "-n -d --interval"},
    Wrapper{"unbuffer", ""},
    Wrapper{"sudo", "-u -g -h -p -C -D -U -T"},
    Wrapper{"doas", "-u -C"},
};

// The command a piece runs: keywords, variable settings and the programs
// that only pass the rest on taken off its front.
std::vector<Word> command_of(const Piece& piece) {
    const std::vector<Word>& w = piece.words;
    std::size_t at = 0;
    // The head of a loop or `case` names no program. In `for f in a b; do rm $f; done` the body is
    // a later piece, whose `do` is taken off below.
    if (!w.empty() && (w[0].text == "for" || w[0].text == "case" || w[0].text == "select")) return {};
    // One round takes off one keyword, setting or wrapper with its options. For `sudo -u root
    // timeout 5 rm x`, `at` goes from 0 to 1 for `sudo`, to 3 past `-u root`, to 4 for `timeout`
    // and to 5 past its duration; `rm` is no wrapper, so `rm x` is left.
    while (at < w.size()) {
        const std::string& text = w[at].text;
        if (is_one_of(text, kKeywords) || is_assignment(text)) {
            ++at;
            continue;
        }
        // Compared by the last part of the path, so `/usr/bin/env` counts as `env`.
        const auto wrapper = std::ranges::find(kWrappers, base_name(text), &Wrapper::name);
        if (wrapper == kWrappers.end()) break;
        // `command -v` and `-V` say where a name is found; they run nothing.
        if (wrapper->name == "command" && at + 1 < w.size() && (w[at + 1].text == "-v" || w[at + 1].text == "-V"))
            return {};
        ++at;
        while (at < w.size() &&
               (w[at].text.starts_with('-') || (wrapper->name == "env" && is_assignment(w[at].text)))) {
            if (w[at].text == "--") {
                ++at;
                break;
            }
            at += in_list(wrapper->valued, w[at].text) ? 2 : 1;
        }
        at += static_cast<std::size_t>(wrapper->fixed);
    }
    // `at` can pass the end, as for `timeout` alone, where it reaches 2 with one word; the clamp
    // then gives an empty command.
    return {w.begin() + static_cast<std::ptrdiff_t>(std::min(at, w.size())), w.end()};
}

// These tables hold bare names; `command` cuts the path off before they are asked, but only for
// the system's program folders.
constexpr std::array<std::string_view, 9> kShells{"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "yash", "fish"};
constexpr std::array<std::string_view, 10> kInterpreters{"python", "python2", "python3", "ruby", "node",
                                                         "nodejs", "php",     "lua",     "perl", "tclsh"};
constexpr std::array<std::string_view, 18> kBuilders{"make", "cmake",  "ninja", "npm",  "npx",    "yarn",
                                                     "pnpm", "cargo",  "go",    "mvn",  "gradle", "pip",
                                                     "pip3", "bundle", "rake",  "just", "meson",  "tox"};
constexpr std::array<std::string_view, 17> kNetwork{"curl",   "wget", "nc",   "ncat", "netcat", "socat",
                                                    "telnet", "ssh",  "scp",  "sftp", "ftp",    "openssl",
                                                    "rclone", "lftp", "http", "xh",   "aria2c"};

// The programs whose words this reads: what a lone `--version` asks of them is known.
bool knows(std::string_view name) {
    return is_one_of(name, kShells) || is_one_of(name, kInterpreters) || is_one_of(name, kBuilders) ||
           is_one_of(name, kNetwork) || name == "git" || name == "tar" || name == "awk" || name == "gawk" ||
           name == "mawk" || name == "sed" || name == "find" || name == "xargs";
}

// A word as the card shows it.
std::string shown(const Word& word) {
    if (word.computed) return fmt::format("whatever `{}` stands for as it runs", word.text);
    return fmt::format("`{}`", word.text);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // Three names are shown as `a, b and c`. From four on only two are, so four read as `a, b and
    // 2 more`, and the count is at least 2.
    const std::size_t named = items.size() > kMaxNamed ? kMaxNamed - 1 : items.size();
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) out += i + 1 == named && named == items.size() ? " and " : ", ";
        out += items[i];
    }
    if (named < items.size()) out += fmt::format(" and {} more", items.size() - named);
    return out;
}

bool short_flag(std::string_view arg, char flag) {
    // Letters may be bundled: `-rf` holds both `r` and `f`. Long options and a lone `-` do not
    // match.
    return arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find(flag, 1) != std::string_view::npos;
}

bool has(std::span<const Word> args, std::string_view option) {
    // Whole words only: `-la` is not `-l`, and `--file=x` is not `--file`.
    return std::ranges::any_of(args, [&](const Word& a) { return a.text == option; });
}

// The words that are not options, skipping the values of those in `valued`.
std::vector<Word> operands(std::span<const Word> args, std::string_view valued = {}) {
    std::vector<Word> out;
    bool done = false;
    // With `-n` in `valued`, `-n 3 -- -x` gives only `-x`: the 3 goes with its option, and past
    // `--` a dash no longer marks one. A computed word is kept even when it starts with a dash,
    // since what it becomes is not known.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i].text;
        if (done || a == "-" || !a.starts_with('-') || args[i].computed) {
            out.push_back(args[i]);
        } else if (a == "--") {
            done = true;
        } else if (in_list(valued, a)) {
            ++i;
        }
    }
    return out;
}

// Both lists drop a clause they already hold, so two `rm a` on one line are told once, and the
// order of first telling is kept.
struct Told {
    std::vector<std::string> known;   // what it does, each a clause after "It"
    std::vector<std::string> unknown; // what runs that cannot be told
    void does(std::string clause) {
        if (std::ranges::find(known, clause) == known.end()) known.push_back(std::move(clause));
    }
    void runs_unknown(std::string clause) {
        if (std::ranges::find(unknown, clause) == unknown.end()) unknown.push_back(std::move(clause));
    }
};

// One teller reads one line: `told_` gathers over the whole recursion and is never emptied, so a
// second top-level `line` would add to the same sentence.
class Teller {
  public:
    explicit Teller(const std::optional<fs::path>& home) : home_(home) {}

    void line(std::string_view text, int depth) {
        // The line itself is depth 0, and a script in `sh -c`, `trap`, `script -c` or a
        // substitution adds 1, so five levels are read. The limit also bounds the recursion.
        if (depth > kMaxDepth) {
            told_.runs_unknown("runs commands nested deeper than I read");
            return;
        }
        const Reading reading = read_loosely(text);
        for (std::size_t i = 0; i < reading.pieces.size(); ++i) {
            // The piece before is passed on only when a pipe joins the two: in `ls; xargs rm` the
            // names do not come from `ls`.
            const Piece* before = i > 0 && reading.pieces[i].piped_into ? &reading.pieces[i - 1] : nullptr;
            piece(reading.pieces[i], before, depth);
        }
        // Read after the pieces, so what a substitution does is told after what the line does with
        // it. Its script is read even though the word that holds it is only known as it runs.
        for (const auto& inner : reading.inner)
            line(inner, depth + 1);
        if (reading.cut_short) told_.runs_unknown("runs more after it that I do not read ahead");
    }

    [[nodiscard]] std::optional<std::string> sentence() const {
        // Known effects come first, then what cannot be told, so the cut at five clauses drops the
        // unknown ones first. The closing words look at the whole unknown list and are added even
        // then. Seven known clauses give `It a, b, c, d and e, and 2 more things.`
        std::vector<std::string> clauses = told_.known;
        clauses.insert(clauses.end(), told_.unknown.begin(), told_.unknown.end());
        // No clause means that no effect was found, as for a line that only reads or an empty one.
        if (clauses.empty()) return std::nullopt;
        const std::size_t shown = std::min(clauses.size(), kMaxTold);
        std::string out = "It ";
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) out += i + 1 == shown ? " and " : ", ";
            out += clauses[i];
        }
        if (shown < clauses.size()) out += fmt::format(", and {} more things", clauses.size() - shown);
        if (!told_.unknown.empty())
            out += told_.known.empty() ? ", so I cannot say what it changes" : ", so I cannot say all it changes";
        return out + ".";
    }

  private:
    // "your home folder", "this folder", "the whole disk" or the name as written.
    std::string place(const Word& word) const {
        // The spellings of home are tested before `shown` is asked, so `$HOME` is named although
        // it is computed. Paths are compared as text, with no look at the disk: with home
        // `/home/u`, `/home/./u` is home too.
        const std::string& t = word.text;
        const bool home = t == "~" || t == "~/" || t == "$HOME" || t == "${HOME}" || t == "$HOME/" ||
                          (home_ && !home_->empty() && fs::path(t).lexically_normal() == home_->lexically_normal());
        if (home) return "your home folder";
        if (t == "/") return "the whole disk";
        if (t == "." || t == "./") return "this folder";
        return shown(word);
    }

    std::string places(std::span<const Word> words) const {
        std::vector<std::string> items;
        for (const auto& w : words)
            items.push_back(place(w));
        return joined(items);
    }

    void piece(const Piece& p, const Piece* before, int depth) {
        const std::vector<Word> words = command_of(p);
        // Redirections are told before the program and apart from it, so `nl a > b` tells of `b`
        // although `nl` itself only prints.
        for (const auto& write : p.writes) {
            const std::string& t = write.target.text;
            if (t == "/dev/null" || t == "/dev/stdout" || t == "/dev/stderr" || t == "/dev/tty") continue;
            // With no program, or one that prints nothing, the file is left empty.
            const bool nothing =
                words.empty() || (words.size() == 1 && (words[0].text == ":" || words[0].text == "true"));
            // `> f` and `: > f` empty `f`, `>> f` only makes it when it is missing, and `seq 3 >
            // f` writes over it.
            if (nothing)
                told_.does(write.append ? fmt::format("makes {} if it is missing", shown(write.target))
                                        : fmt::format("empties {}", shown(write.target)));
            else
                told_.does(write.append ? fmt::format("adds to {}", shown(write.target))
                                        : fmt::format("writes over {}", shown(write.target)));
        }
        if (!words.empty()) command(words, before, depth);
    }

    void command(const std::vector<Word>& words, const Piece* before, int depth) {
        const Word& first = words[0];
        const std::span<const Word> args(words.begin() + 1, words.end());
        if (first.text.empty() && !first.computed) return;
        if (first.computed) return told_.runs_unknown("runs a program whose name is only known as it runs");
        if (first.pattern) return told_.runs_unknown(fmt::format("runs whichever program `{}` names here", first.text));
        std::string_view name = first.text;
        // Only in these folders is a program taken for the one its name says; `./rm` or
        // `/opt/bin/rm` could be anything and is told by its path.
        const bool system_program = name.starts_with("/bin/") || name.starts_with("/usr/bin/") ||
                                    name.starts_with("/sbin/") || name.starts_with("/usr/sbin/");
        if (name.find('/') != std::string_view::npos && !system_program)
            return told_.runs_unknown(fmt::format("runs the program at `{}`, which I do not know", name));
        name = base_name(name);
        // Asked only for its version or its help, a program prints them.
        if (args.size() == 1 && !args[0].computed && (args[0].text == "--version" || args[0].text == "--help") &&
            knows(name))
            return;
        // Programs whose effect hangs on their options come first and the read-only list last, so
        // `find -delete` is told whatever that list holds.
        if (changes_files(name, args)) return;
        if (runs_others(name, args, before, depth)) return;
        if (name == "git") return git(args);
        if (name == "ss") {
            if (has(args, "--kill") || std::ranges::any_of(args, [](const Word& a) { return short_flag(a.text, 'K'); }))
                told_.does("closes the network connections it lists");
            return;
        }
        if (shell_state(name) || reads_only(name)) return;
        told_.runs_unknown(fmt::format("runs `{}`, a program I do not know", name));
    }

    // The programs that delete, empty, write or move the files they are given.
    bool changes_files(std::string_view name, std::span<const Word> args) {
        // True means the name is settled, also when nothing is told because no file is given, as
        // for a bare `rm`. `valued` lists options whose next word is a value, so `shred -n 3 f`
        // speaks of `f` and not of 3.
        const auto targets = [&](std::string_view valued = {}) { return operands(args, valued); };
        // The letter is found inside a bundle too, so `rm -rf a b` is told as deleting `a` and `b`
        // and everything in them.
        const bool recursive = std::ranges::any_of(args, [](const Word& a) {
            return a.text == "--recursive" || short_flag(a.text, 'r') || short_flag(a.text, 'R');
        });
        const auto everything = [](std::size_t n) {
            return n == 1 ? " and everything in it" : " and everything in them";
        };
        if (name == "rm" || name == "unlink" || name == "trash" || name == "trash-put" || name == "srm") {
            const auto t = targets();
            if (!t.empty()) told_.does(fmt::format("deletes {}{}", places(t), recursive ? everything(t.size()) : ""));
            return true;
        }
        if (name == "rmdir") {
            if (const auto t = targets(); !t.empty()) told_.does(fmt::format("deletes the empty folder {}", places(t)));
            return true;
        }
        if (name == "shred" || name == "wipe") {
            if (const auto t = targets("-n -s --iterations --size"); !t.empty())
                told_.does(fmt::format("writes over what {} holds, past recovery", places(t)));
            return true;
        }
        if (name == "truncate") {
            // The size may stand in the option's word or in the next one; the address test keeps
            // `&a + 1` inside `args` when `-s` is the last word.
            const bool zero = std::ranges::any_of(args, [&](const Word& a) {
                return a.text == "-s0" || a.text == "--size=0" ||
                       (a.text == "-s" && &a + 1 < args.data() + args.size() && (&a + 1)->text == "0");
            });
            if (const auto t = targets("-s -r --size --reference"); !t.empty())
                told_.does(fmt::format("{} {}", zero ? "empties" : "changes the size of", places(t)));
            return true;
        }
        if (name == "tee") {
            const bool append = has(args, "--append") ||
                                std::ranges::any_of(args, [](const Word& a) { return short_flag(a.text, 'a'); });
            if (const auto t = targets(); !t.empty())
                told_.does(fmt::format("{} {}", append ? "adds what it is given to" : "writes what it is given over",
                                       places(t)));
            return true;
        }
        if (name == "dd") {
            bool wrote = false;
            for (const auto& a : args)
                if (a.text.starts_with("of=")) {
                    // The flags go along with the cut-off name: `of=$DISK` is told as whatever
                    // `$DISK` stands for, not as a file of that name.
                    told_.does(fmt::format("writes over {}", shown(Word{a.text.substr(3), a.computed, a.pattern})));
                    wrote = true;
                }
            if (!wrote) told_.does("copies what it reads to its output");
            return true;
        }
        if (name == "sed" || name == "perl") {
            // `-i.bak` counts for both programs. Perl also bundles it, as in `-pi`, and words
            // starting with `-I` are left out because a folder name, as in `-Ilib`, may hold an
            // `i`.
            const bool in_place = std::ranges::any_of(args, [&](const Word& a) {
                return a.text.starts_with("--in-place") || a.text.starts_with("-i") ||
                       (name == "perl" && short_flag(a.text, 'i') && !a.text.starts_with("-I"));
            });
            if (!in_place && name == "sed") {
                const auto t = targets("-e -f --expression --file -l");
                const bool given = has(args, "-e") || has(args, "-f") || has(args, "--expression") || t.empty();
                // Scripts on the line without `w`, `W` or `e` (or an `s` flag of those) only print.
                std::vector<const Word*> scripts;
                bool from_file = has(args, "-f") || has(args, "--file");
                for (std::size_t i = 0; i < args.size(); ++i) {
                    if ((args[i].text == "-e" || args[i].text == "--expression") && i + 1 < args.size())
                        scripts.push_back(&args[i + 1]);
                    if (args[i].text.starts_with("--file=")) from_file = true;
                    if (args[i].text.starts_with("--expression=")) scripts.push_back(&args[i]);
                }
                // `given` is false only when there is an operand, so `t[0]` exists; with no option
                // that brings a script, that operand is the script.
                if (!given) scripts.push_back(&t[0]);
                const bool prints = !from_file && !scripts.empty() && std::ranges::none_of(scripts, [](const Word* w) {
                    // A test of letters, not of sed's grammar, so it errs towards telling:
                    // `s/a/b/` is passed over, while `s/red/blue/` is told because of its `e`.
                    return w->computed || w->text.find_first_of("wWe") != std::string::npos;
                });
                if (prints) return true;
                told_.does(
                    given ? std::string("runs a `sed` script, which may write the files it names")
                          : fmt::format("runs the `sed` script `{}`, which may write the files it names", t[0].text));
                return true;
            }
            // Only perl gets here; without `-i` it is left to `interpreter`.
            if (!in_place) return false;
            // The first operand is the script unless -e gave it.
            auto t = targets(name == "sed" ? "-e -f --expression --file -l" : "-e -E -M -m -I -0");
            // `sed -i s/a/b/ f` has the operands `s/a/b/` and `f`, and the first is the script.
            // With `-e s/a/b/` the script was already skipped as a value, so the list holds files
            // alone.
            if (!t.empty() && !has(args, "-e") && !has(args, "-E") && !has(args, "--expression")) t.erase(t.begin());
            if (!t.empty())
                told_.does(fmt::format("rewrites {} in place", places(t)));
            else
                told_.does(fmt::format("rewrites in place the files `{}` is given", name));
            return true;
        }
        if (name == "cp" || name == "install" || name == "mv" || name == "ln") {
            std::vector<Word> t = targets("-t -S -m -o -g --suffix --target-directory --mode --owner --group");
            std::optional<Word> into;
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i].text == "-t" || args[i].text == "--target-directory") into = args[i + 1];
            // Without `-t` the last operand is the destination: `cp a b d` copies `a` and `b` to
            // `d`. With it the operands are all sources, as its value was skipped above.
            if (!into && t.size() > 1) {
                into = t.back();
                t.pop_back();
            }
            if (!into) return true;
            if (name == "mv")
                told_.does(fmt::format("moves {} to {}", places(t), shown(*into)));
            else if (name == "ln")
                told_.does(fmt::format("makes {} a link to {}", shown(*into), places(t)));
            else
                told_.does(fmt::format("copies {} to {}, writing over what is there", places(t), shown(*into)));
            return true;
        }
        if (name == "rsync") {
            auto t = targets("-e --rsh -f --filter --exclude --include -T --temp-dir --backup-dir");
            if (t.size() < 2) return true;
            const Word to = t.back();
            t.pop_back();
            // The prefix takes in `--delete` and its variants such as `--delete-after`.
            const bool mirror = std::ranges::any_of(args, [](const Word& a) { return a.text.starts_with("--del"); });
            told_.does(mirror ? fmt::format("makes {} a copy of {}, deleting from {} what {} does not hold", place(to),
                                            places(t), place(to), t.size() == 1 ? "it" : "they")
                              : fmt::format("copies {} into {}", places(t), place(to)));
            if (has(args, "--remove-source-files"))
                told_.does(fmt::format("deletes the files of {} it copied", places(t)));
            return true;
        }
        if (name == "chmod" || name == "chown" || name == "chgrp") {
            auto t = targets();
            const bool reference =
                std::ranges::any_of(args, [](const Word& a) { return a.text.starts_with("--reference"); });
            // The first operand of `chmod 644 f` is the mode and not a file. With `--reference`
            // the mode comes from another file, so the operands are files only.
            if (!reference && !t.empty()) t.erase(t.begin());
            if (t.empty()) return true;
            const std::string_view what = name == "chmod" ? "permissions" : name == "chown" ? "owner" : "group";
            told_.does(fmt::format("changes the {} of {}{}", what, places(t), recursive ? everything(t.size()) : ""));
            return true;
        }
        if (name == "patch") {
            if (!has(args, "--dry-run")) told_.does("changes your files by the patch it reads");
            return true;
        }
        if (name == "unzip") {
            const bool reads = std::ranges::any_of(args, [](const Word& a) {
                return a.text == "-l" || a.text == "-p" || a.text == "-t" || a.text == "-Z" || a.text == "-v";
            });
            if (!reads) told_.does("unpacks an archive here, writing over files of the same names");
            return true;
        }
        if (name == "gzip" || name == "gunzip" || name == "bzip2" || name == "bunzip2" || name == "xz" ||
            name == "unxz" || name == "zstd") {
            const bool prints = std::ranges::any_of(args, [](const Word& a) {
                return a.text == "--stdout" || a.text == "--list" || a.text == "--test" || short_flag(a.text, 'c') ||
                       short_flag(a.text, 'l') || short_flag(a.text, 't');
            });
            // Unpacking shows in the name (`gunzip`, `bunzip2`, `unxz`), in `--decompress`, or in
            // a `d` in the first word's bundle: `gzip -dk f` is told as unpacking `f` and writing
            // the new file beside it.
            const bool unpacks = name.starts_with("gun") || name.starts_with("bun") || name == "unxz" ||
                                 has(args, "--decompress") || short_flag(args.empty() ? "" : args[0].text, 'd');
            const bool keeps =
                has(args, "--keep") || std::ranges::any_of(args, [](const Word& a) { return short_flag(a.text, 'k'); });
            if (const auto t = targets("-S --suffix -b -T"); !prints && !t.empty())
                told_.does(fmt::format("{} {}, {} {}", unpacks ? "unpacks" : "compresses", places(t),
                                       keeps ? "writing the new file beside" : "replacing",
                                       t.size() == 1 ? "it" : "them"));
            return true;
        }
        if (name == "zip") {
            // The first operand is the archive; the ones after it are what goes in.
            if (const auto t = targets("-b -n -t -tt -x -i -O --out"); !t.empty())
                told_.does(fmt::format("writes the archive {}", shown(t[0])));
            return true;
        }
        if (name == "xxd") {
            if (const auto t = targets("-c -g -l -s -o -n --cols --groupsize --len --seek --name"); t.size() > 1)
                told_.does(fmt::format("writes over {}", shown(t[1])));
            return true;
        }
        if (name == "touch") {
            if (const auto t = targets("-d -r -t --date --reference"); !t.empty())
                told_.does(fmt::format("makes {}, or sets the time on it", places(t)));
            return true;
        }
        if (name == "mkdir") {
            if (const auto t = targets("-m --mode"); !t.empty())
                told_.does(fmt::format("makes the folder {}", places(t)));
            return true;
        }
        if (name == "kill" || name == "pkill" || name == "killall") {
            // In `kill -9 12` the signal starts with a dash and is dropped, leaving process 12;
            // `-s` is listed because the `TERM` of `-s TERM` has no dash.
            const auto t = targets("-s -n -u -U -g -G -t --signal --user");
            if (name == "kill" && has(args, "-1"))
                told_.does("stops every program you run");
            else if (name == "kill")
                told_.does(fmt::format("stops the process {}", places(t)));
            else
                told_.does(fmt::format("stops every program named {}", t.empty() ? "as it says" : places(t)));
            return true;
        }
        return false;
    }

    // Programs that start others: a shell given a script, xargs, find's
    // -exec, interpreters, builders, network tools.
    bool runs_others(std::string_view name, std::span<const Word> args, const Piece* before, int depth) {
        if (is_one_of(name, kShells)) {
            for (std::size_t i = 0; i < args.size(); ++i)
                if ((args[i].text == "-c" || (short_flag(args[i].text, 'c') && args[i].text.size() <= 4)) &&
                    i + 1 < args.size()) {
                    // A computed script cannot be read ahead. Single quotes keep `sh -c 'rm $X'`
                    // readable: the word is plain here, and `$X` is found as the inner line is
                    // read.
                    if (args[i + 1].computed)
                        told_.runs_unknown(fmt::format("runs as commands {}", shown(args[i + 1])));
                    else
                        line(args[i + 1].text, depth + 1);
                    return true;
                }
            // The first operand is a script file; with none, the shell runs what it reads, as in
            // `cat f | sh`.
            if (const auto t = operands(args, "-o -O"); !t.empty())
                told_.runs_unknown(fmt::format("runs the shell script {}, which I do not read ahead", shown(t[0])));
            else
                told_.runs_unknown(fmt::format("runs as commands what `{}` is given to read", name));
            return true;
        }
        if (name == "eval") {
            told_.runs_unknown("runs a command `eval` puts together as it runs");
            return true;
        }
        if (name == "source" || name == ".") {
            if (!args.empty())
                told_.runs_unknown(fmt::format("runs the shell script {}, which I do not read ahead", shown(args[0])));
            return true;
        }
        if (name == "trap" || name == "script") {
            const auto t = operands(args, "-c --command -t -T -E -I -O -B");
            const bool for_script = name == "script";
            // For `script` only the word after `-c` is read as a command. For `trap` it is the
            // first operand: the `rm t` of `trap 'rm t' EXIT` is told now although it runs later.
            for (std::size_t i = 0; for_script && i + 1 < args.size(); ++i)
                if (args[i].text == "-c" || args[i].text == "--command" || short_flag(args[i].text, 'c'))
                    line(args[i + 1].text, depth + 1);
            if (!for_script && !t.empty()) line(t[0].text, depth + 1);
            return true;
        }
        if (name == "xargs") {
            std::size_t at = 0;
            // For `xargs -n 1 rm`, `at` goes from 0 to 2 as `-n` takes a value, so `rm` is the
            // command. Its words are shown as written and not read further.
            while (at < args.size() && args[at].text.starts_with('-'))
                at += in_list("-a -d -E -e -I -i -L -l -n -P -s --arg-file --delimiter --max-args --max-procs",
                              args[at].text)
                          ? 2
                          : 1;
            if (at >= args.size()) return true;
            std::string run;
            for (std::size_t i = at; i < args.size(); ++i)
                run += (i > at ? " " : "") + args[i].text;
            // `find . -name x | xargs rm` is told as running `rm` on every file `find` lists under
            // this folder.
            told_.does(fmt::format("runs `{}` on {}", run, listed_by(before)));
            return true;
        }
        if (name == "find") return find(args);
        if (name == "awk" || name == "gawk" || name == "mawk") {
            // A program on the line that sends nothing to a file or a command, nor runs one, only prints.
            const auto t = operands(args, "-F -v -f -i -l -E --field-separator --assign --file --include --load");
            const bool own = !has(args, "-f") && !has(args, "--file") && !has(args, "-i") && !has(args, "-E") &&
                             !has(args, "--include") && !has(args, "-l") && !has(args, "--load");
            // A test of characters, so `{print $1}` is passed over, while `$3 > 5`, which only
            // compares, is told.
            if (own && !t.empty() && !t[0].computed && t[0].text.find_first_of(">|") == std::string::npos &&
                t[0].text.find("system") == std::string::npos)
                return true;
            const bool from_file = has(args, "-f") || has(args, "--file");
            told_.does(fmt::format("runs an `{}` program {}, which may write the files it names", name,
                                   from_file ? "from a file" : "written on the line"));
            return true;
        }
        if (is_one_of(name, kInterpreters)) {
            interpreter(name, args);
            return true;
        }
        if (is_one_of(name, kBuilders)) {
            told_.runs_unknown(fmt::format("runs `{}`, which runs what the project's files tell it to", name));
            return true;
        }
        if (is_one_of(name, kNetwork)) {
            // The first operand is named as the other side: `ssh -p 22 host` gives `host`, as 22
            // is skipped with its option.
            const auto t = operands(args, "-o -O -X -H -d -T -u -e -p -i -F -A -x --output --data --header --user");
            told_.does(t.empty() ? fmt::format("connects to another computer with `{}`", name)
                                 : fmt::format("connects to {} over the network", shown(t[0])));
            return true;
        }
        if (name == "tar") return tar(args);
        return false;
    }

    // tar's mode, from its first word's letters (`xzf`, `-xOf`) or its options.
    bool tar(std::span<const Word> args) {
        // Letters are looked for in dashed bundles and in a first word without a dash, so `tar xzf
        // a` and `tar -xzf a` are alike. The modes are tried from unpacking down to listing, and
        // the first match settles it.
        const auto mode = [&](char letter, std::string_view long_name) {
            return has(args, long_name) ||
                   std::ranges::any_of(args, [&](const Word& a) { return short_flag(a.text, letter); }) ||
                   (!args.empty() && !args[0].text.starts_with('-') && args[0].text.find(letter) != std::string::npos);
        };
        const auto archive = [&] {
            for (std::size_t i = 0; i < args.size(); ++i) {
                const std::string& a = args[i].text;
                if (a.starts_with("--file=")) return shown(Word{a.substr(7), args[i].computed, args[i].pattern});
                // A bundle counts only when it ends in `f`, as the next word is then its value:
                // `-rf a.tar` names `a.tar`.
                if ((a == "--file" || (short_flag(a, 'f') && a.ends_with('f'))) && i + 1 < args.size())
                    return shown(args[i + 1]);
            }
            return std::string("the archive it reads");
        };
        if (mode('x', "--extract") || mode('x', "--get")) {
            // To its output, not to files.
            if (!mode('O', "--to-stdout")) told_.does("unpacks an archive here, writing over files of the same names");
            return true;
        }
        if (mode('c', "--create")) {
            told_.does("writes an archive of the files it is given");
            return true;
        }
        if (mode('r', "--append") || mode('u', "--update") || mode('A', "--concatenate") || has(args, "--delete")) {
            told_.does(fmt::format("changes the archive {}", archive()));
            return true;
        }
        // Listing or comparing reads.
        if (mode('t', "--list") || mode('d', "--diff") || mode('d', "--compare")) return true;
        return false;
    }

    // What xargs is fed: the names the command before it in the pipe prints.
    std::string listed_by(const Piece* before) const {
        if (!before) return "every word it reads";
        const std::vector<Word> up = command_of(*before);
        if (up.empty()) return "every word it reads";
        const std::string_view program = base_name(up[0].text);
        if (program == "find" || program == "fd" || program == "fdfind") {
            std::vector<std::string> roots;
            // Folders come before the first test: `find a b -name x` gives `a` and `b` and stops
            // at `-name`.
            for (std::size_t i = 1; i < up.size(); ++i) {
                const std::string& a = up[i].text;
                if (a == "-H" || a == "-L" || a == "-P") continue;
                if (a.starts_with('-') || a == "!" || a == "(") break;
                if (program == "find") roots.push_back(place(up[i]));
            }
            if (roots.empty()) roots.emplace_back("this folder");
            return fmt::format("every file `{}` lists under {}", program, joined(roots));
        }
        return fmt::format("every name `{}` prints", program);
    }

    bool find(std::span<const Word> args) {
        std::vector<std::string> roots;
        std::size_t at = 0;
        for (; at < args.size(); ++at) {
            const std::string& a = args[at].text;
            if (a == "-H" || a == "-L" || a == "-P") continue;
            if (a.starts_with('-') || a == "!" || a == "(") break;
            roots.push_back(place(args[at]));
        }
        if (roots.empty()) roots.emplace_back("this folder");
        const std::string under = joined(roots);
        // Reading goes on after a match, so a `-delete` and an `-exec` in one command are both
        // told.
        for (; at < args.size(); ++at) {
            const std::string& a = args[at].text;
            if (a == "-delete") told_.does(fmt::format("deletes every file `find` lists under {}", under));
            if ((a == "-fprint" || a == "-fprint0" || a == "-fprintf" || a == "-fls") && at + 1 < args.size())
                told_.does(fmt::format("writes over {} with the list", shown(args[at + 1])));
            if (a != "-exec" && a != "-execdir" && a != "-ok" && a != "-okdir") continue;
            std::string run;
            // Stops on the closing `;` or `+`, which the outer loop then steps over. `-exec rm -f
            // {} +` leaves `rm -f`, which is quoted as written and not read as a command.
            for (++at; at < args.size() && args[at].text != ";" && args[at].text != "+"; ++at)
                if (args[at].text != "{}") run += (run.empty() ? "" : " ") + args[at].text;
            told_.does(fmt::format("runs `{}` on every file `find` lists under {}", run, under));
        }
        return true;
    }

    void interpreter(std::string_view name, std::span<const Word> args) {
        // Its version, printed.
        const std::string_view version = name.starts_with("python") ? "-V" : "-v";
        // `python3 -V` and `node -v` print and end, so nothing is told; with another word beside
        // it, the loop below decides.
        if (args.size() == 1 && args[0].text == version && name != "php" && name != "lua" && name != "tclsh") return;
        // The first word that settles it wins: in `python3 -u run.py -c x`, `-u` is passed over
        // and `run.py` is the script, so the `-c` after it is the script's own.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i].text;
            if (a == "-c" || a == "-e" || a == "-E" || a == "--eval" || a == "-p" || a == "--print" ||
                (name == "perl" && a.starts_with('-') && !a.starts_with("--") && a.find('e') != std::string::npos))
                return told_.runs_unknown(
                    fmt::format("runs a `{}` program written on the line, which I do not read ahead", name));
            if (a == "-m" && i + 1 < args.size())
                return told_.runs_unknown(
                    fmt::format("runs the `{}` module `{}`, which I do not read ahead", name, args[i + 1].text));
            if (!a.starts_with('-'))
                return told_.runs_unknown(
                    fmt::format("runs the `{}` script {}, which I do not read ahead", name, shown(args[i])));
        }
        told_.runs_unknown(
            fmt::format("runs as a `{}` program what it reads from its input, which I do not read ahead", name));
    }

    void git(std::span<const Word> args) {
        std::size_t at = 0;
        bool settings = false;
        // In `git -C dir log`, `-C` takes a value, so `at` goes from 0 to 2 and `log` is the
        // subcommand.
        while (at < args.size() && args[at].text.starts_with('-')) {
            const std::string& a = args[at].text;
            if (a == "-c" || a == "--config-env") settings = true;
            at += a == "-c" || a == "-C" || a == "--git-dir" || a == "--work-tree" || a == "--config-env" ? 2 : 1;
        }
        if (at >= args.size()) return;
        const std::string sub = args[at].text;
        // Tested before the read-only list, because a setting can name a program, such as a pager,
        // that even a reading subcommand starts.
        if (settings) {
            told_.does(
                fmt::format("runs `git {}` with settings of its own, which may start the programs they name", sub));
            return;
        }
        const auto tools = read_only_tools();
        if (std::ranges::find(tools, "git " + sub, &ReadOnlyTool::name) != tools.end()) return;
        struct Sub {
            std::string_view name, does;
        };
        static constexpr std::array kSubs{
            Sub{"add", "adds changes to the repository's next commit"},
            Sub{"commit", "makes a commit in the repository, running its hooks"},
            Sub{"push", "sends the repository's commits to another computer, running its hooks"},
            Sub{"pull", "fetches commits from another computer and merges them into your files"},
            Sub{"fetch", "fetches commits from another computer"},
            Sub{"clone", "copies a repository from another computer"},
            Sub{"clean", "deletes the files git does not track"},
            Sub{"reset", "moves the branch and may throw away changes to your files"},
            Sub{"checkout", "changes your files to another version"},
            Sub{"switch", "changes your files to another branch"},
            Sub{"restore", "changes your files back, throwing away their changes"},
            Sub{"rm", "deletes files from the repository and the folder"},
            Sub{"mv", "moves files in the repository"},
            Sub{"merge", "merges another branch into your files, running the repository's hooks"},
            Sub{"rebase", "rewrites the branch's commits"},
            Sub{"init", "makes a new repository"},
            Sub{"apply", "changes your files by the patch it is given"},
            Sub{"am", "makes commits of the patches it is given, running the repository's hooks"},
            Sub{"cherry-pick", "copies commits onto the branch, changing your files"},
            Sub{"revert", "makes commits that undo others, changing your files"},
        };
        if (sub == "stash") return stash(args.subspan(at + 1));
        static constexpr std::array<std::string_view, 19> kReads{
            "describe", "shortlog",      "for-each-ref", "cat-file",   "rev-list", "ls-tree",     "grep",
            "show-ref", "count-objects", "name-rev",     "merge-base", "cherry",   "whatchanged", "var",
            "help",     "version",       "check-ignore", "check-attr", "ls-remote"};
        if (is_one_of(sub, kReads)) return;
        const std::span<const Word> rest = args.subspan(at + 1);
        const auto operand = [&] {
            const auto t = operands(rest);
            return t.empty() ? std::optional<Word>() : std::optional<Word>(t[0]);
        };
        if (sub == "tag") {
            if (has(rest, "-d") || has(rest, "--delete")) return told_.does("deletes a tag of the repository");
            if (!operand() || has(rest, "-l") || has(rest, "--list")) return;
            return told_.does(fmt::format("makes the tag {} in the repository", shown(*operand())));
        }
        if (sub == "config") {
            const bool changes = std::ranges::any_of(rest, [](const Word& a) {
                return a.text == "-e" || a.text == "--edit" || a.text.starts_with("--unset") ||
                       a.text.starts_with("--add") || a.text.starts_with("--replace") ||
                       a.text.starts_with("--rename") || a.text.starts_with("--remove");
            });
            // `config user.name` has one operand and reads; `config user.name x` has two and sets.
            // `--unset user.name` also has one, so `changes` keeps it from passing as a read.
            const bool reads = has(rest, "-l") || has(rest, "--list") || has(rest, "--get") || has(rest, "--get-all") ||
                               has(rest, "--get-regexp") || (!changes && operands(rest).size() == 1);
            if (!reads) told_.does("changes git's settings, which may name programs git starts");
            return;
        }
        if (sub == "reflog" && (rest.empty() || rest[0].text == "show")) return;
        // Must come before the table, whose `apply` entry would otherwise answer: `apply --check`
        // only reads, unless `--apply` asks for the change as well.
        if (sub == "apply" &&
            (has(rest, "--check") || has(rest, "--stat") || has(rest, "--numstat") || has(rest, "--summary")) &&
            !has(rest, "--apply"))
            return;
        if (sub == "worktree" && !rest.empty() && rest[0].text == "list") return;
        if (sub == "submodule" && !rest.empty() && rest[0].text == "status") return;
        const auto known = std::ranges::find(kSubs, std::string_view(sub), &Sub::name);
        if (known != kSubs.end()) return told_.does(std::string(known->does));
        // A name in none of the lists may be an alias from git's config, so its effect is told as
        // unknown.
        told_.runs_unknown(fmt::format("runs `git {}`, which may change the repository or start programs its config "
                                       "names",
                                       sub));
    }

    // `git stash` and what it is asked: listing and showing read.
    void stash(std::span<const Word> args) {
        // `git stash` alone, or with an option first as in `git stash -u`, is a push.
        const std::string_view what = args.empty() || args[0].text.starts_with('-') ? "push" : args[0].text;
        if (what == "list" || what == "show") return;
        if (what == "push" || what == "save")
            return told_.does("puts your changes away and takes them out of your files");
        if (what == "pop") return told_.does("puts stashed changes back into your files and drops them from the stash");
        if (what == "apply") return told_.does("puts stashed changes back into your files");
        if (what == "drop" || what == "clear") return told_.does("throws away stashed changes");
        if (what == "branch") return told_.does("makes a branch of stashed changes and changes your files to it");
        told_.runs_unknown(fmt::format("runs `git stash {}`, which may change your files", what));
    }

    // Builtins that change only the shell running the line.
    static bool shell_state(std::string_view name) {
        // `export X=$(rm a)` is silent here, yet the `rm` is told, because `line` reads
        // substitutions on their own.
        constexpr std::array<std::string_view, 19> kState{
            "cd",    "export", "read",   "set",  "unset", "test",    "[",     ":",     "false", "local",
            "shift", "exit",   "return", "wait", "alias", "unalias", "shopt", "umask", "type"};
        return is_one_of(name, kState);
    }

    // Programs that only read what they are given, or the system's state, and print.
    static bool reads_only(std::string_view name) {
        static constexpr std::array<std::string_view, 44> kPrinters{
            "ps",    "printenv", "tac",      "rev",    "nl",      "fold",    "column",  "paste",  "comm",
            "join",  "expand",   "unexpand", "od",     "hexdump", "strings", "jq",      "lscpu",  "lsblk",
            "lsusb", "lspci",    "lsmod",    "locale", "getconf", "arch",    "tty",     "groups", "logname",
            "users", "who",      "vmstat",   "pstree", "seq",     "cal",     "tree",    "zcat",   "bzcat",
            "xzcat", "base64",   "cmp",      "sum",    "getent",  "lsof",    "readelf", "nm"};
        const auto tools = read_only_tools();
        // True silences only the program: `tree > f` is still told as writing over `f`, since
        // `piece` has dealt with the redirection already.
        return is_one_of(name, kPrinters) ||
               std::ranges::any_of(tools, [&](const ReadOnlyTool& t) { return t.name == name; });
    }

    // A reference, not a copy: the optional passed in must outlive the teller, as it does in
    // `what_it_does`.
    const std::optional<fs::path>& home_;
    Told told_;
};

} // namespace
} // namespace effect_words

std::optional<std::string> what_it_does(std::string_view command, const std::optional<std::filesystem::path>& home) {
    // Checked before anything is read, which bounds the work. An oversized line gets a sentence
    // rather than an empty result, since an empty one means that no effect was found.
    if (command.size() > shell_subset::kMaxCommandBytes)
        return fmt::format("It is longer than the {} bytes I read ahead, so I cannot say what it changes.",
                           shell_subset::kMaxCommandBytes);
    effect_words::Teller teller(home);
    teller.line(command, 0);
    return teller.sentence();
}

} // namespace tallowin::daemon
