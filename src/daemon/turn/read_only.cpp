#include "daemon/turn/read_only.hpp"

#include "base/text.hpp"
#include "daemon/turn/secret_places.hpp"
#include "daemon/turn/shell_subset.hpp"
#include "plugins/util/safe_git.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;
using shell_subset::Redirect;
using shell_subset::SimpleCommand;
using shell_subset::Word;

// A listing of more entries than this is not looked through for a pattern.
constexpr std::size_t kMaxListed = 4096;
// Folders a line may change into before it is too much to follow.
constexpr std::size_t kMaxFolders = 16;

fs::path tidy_path(const fs::path& path) {
    fs::path p = path.lexically_normal();
    if (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// A bracket expression's own brackets: `[:alpha:]`, `[=a=]` and `[.a.]` hold
// a name between two marks; just past the end of the one at `at`, npos when none opens there.
std::size_t inner_end(std::string_view set, std::size_t at) {
    if (at + 1 >= set.size() || set[at] != '[') return std::string_view::npos;
    const char mark = set[at + 1];
    if (mark != ':' && mark != '=' && mark != '.') return std::string_view::npos;
    const std::size_t close = set.find(std::string{mark, ']'}, at + 2);
    return close == std::string_view::npos ? close : close + 2;
}

// Whether the byte may be in the POSIX class named. A byte past ASCII is part
// of a character the locale may put in any class: it may.
bool in_named_class(std::string_view name, char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    const bool upper = u >= 'A' && u <= 'Z', lower = u >= 'a' && u <= 'z', digit = u >= '0' && u <= '9';
    const bool graph = u > 0x20 && u < 0x7f;
    if (name == "alpha") return upper || lower;
    if (name == "digit") return digit;
    if (name == "alnum") return upper || lower || digit;
    if (name == "upper") return upper;
    if (name == "lower") return lower;
    if (name == "xdigit") return digit || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (name == "space") return u == ' ' || (u >= '\t' && u <= '\r');
    if (name == "blank") return u == ' ' || u == '\t';
    if (name == "punct") return graph && !upper && !lower && !digit;
    if (name == "graph") return graph;
    if (name == "print") return graph || u == ' ';
    if (name == "cntrl") return u < 0x20 || u == 0x7f;
    return false;
}

// Whether `name` matches one part of a path as sh matches it: `*`, `?` and
// `[...]` (`!` or `^` negating, with POSIX classes), a leading dot only by a dot.
bool class_matches(std::string_view set, char c) {
    bool negate = !set.empty() && (set.front() == '!' || set.front() == '^');
    if (negate) set.remove_prefix(1);
    bool hit = false;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (const std::size_t inner = inner_end(set, i); inner != std::string_view::npos) {
            const std::string_view name = set.substr(i + 2, inner - i - 4);
            hit = hit || (set[i + 1] == ':' ? in_named_class(name, c) : name == std::string_view(&c, 1));
            i = inner - 1;
        } else if (i + 2 < set.size() && set[i + 1] == '-' && inner_end(set, i + 2) == std::string_view::npos) {
            hit = hit || (c >= set[i] && c <= set[i + 2]);
            i += 2;
        } else {
            hit = hit || c == set[i];
        }
    }
    return hit != negate;
}

// Where the class opened at `at` closes; npos when the `[` is a plain one.
// A `]` first in it, or inside its `[:name:]`, does not close it.
std::size_t class_end(std::string_view pattern, std::size_t at) {
    std::size_t i = at + 1;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == ']') return i;
        if (const std::size_t inner = inner_end(pattern, i); inner != std::string_view::npos) i = inner - 1;
    }
    return std::string_view::npos;
}

bool glob_matches(std::string_view pattern, std::string_view name) {
    if (name.starts_with('.') && !pattern.starts_with('.')) return false;
    std::size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star = p++;
                star_n = n;
                continue;
            }
            if (c == '?') {
                ++p, ++n;
                continue;
            }
            const std::size_t close = c == '[' ? class_end(pattern, p) : std::string_view::npos;
            if (close != std::string_view::npos) {
                if (class_matches(pattern.substr(p + 1, close - p - 1), name[n])) {
                    p = close + 1, ++n;
                    continue;
                }
            } else if (c == name[n]) {
                ++p, ++n;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        p = star + 1;
        n = ++star_n;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A word the program would take for an option or, for find, an operator.
bool option_like(std::string_view name, bool find) {
    return name.starts_with('-') || (find && (name == "!" || name == "(" || name == ")" || name == ","));
}

// Whether a name the pattern may become, now or once a file of that name is
// made, is one `find` takes as a test or an operator rather than a place.
bool may_become_find_test(std::string_view pattern) {
    if (pattern.empty() || pattern.find('/') != std::string_view::npos) return false;
    const auto leads = [](char c) { return c == '-' || c == '!' || c == '(' || c == ')' || c == ','; };
    if (pattern[0] == '*' || pattern[0] == '?') return true;
    if (const std::size_t close = pattern[0] == '[' ? class_end(pattern, 0) : std::string_view::npos;
        close != std::string_view::npos) {
        const std::string_view set = pattern.substr(1, close - 1);
        return std::ranges::any_of(std::string_view("-!(),"), [&](char c) { return class_matches(set, c); });
    }
    return leads(pattern[0]);
}

// What `printenv` may name: none of these holds a key.
constexpr std::array<std::string_view, 9> kPlainVariables{"HOME", "USER", "LOGNAME", "SHELL", "PATH",
                                                          "PWD",  "LANG", "TERM",    "HOSTNAME"};

// Whether the git command prints a patch, and so may start a diff program
// the repository names: a summary (`--stat`, `--name-only`) does not.
bool shows_patch(std::string_view name, std::span<const Word> args) {
    const auto has = [&](std::string_view option) {
        return std::ranges::any_of(args, [&](const Word& w) { return w.text == option; });
    };
    const bool asked = has("--patch") || std::ranges::any_of(args, [](const Word& w) {
                           return w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-' &&
                                  w.text.find('p') != std::string::npos;
                       });
    if (name == "git log") return asked;
    if (name != "git diff" && name != "git show") return false;
    const bool summary = has("--stat") || has("--shortstat") || has("--numstat") || has("--name-only") ||
                         has("--name-status") || has("--raw") || has("--quiet") || has("--no-patch") || has("-s");
    return asked || !summary;
}

class Checker {
  public:
    explicit Checker(const ReadOnlyScope& scope) : scope_(scope) {
        here_ = real_path(scope.cwd, ".").value_or(tidy_path(scope.cwd));
        folders_.push_back(here_);
        const fs::path followed = scope.followed.value_or(scope.cwd);
        bounds_.followed = real_path(followed, ".").value_or(tidy_path(followed));
        bounds_.home = scope.home;
        bounds_.own_folders = scope.own_folders;
    }

    [[nodiscard]] bool reached_secret() const { return reached_secret_; }
    [[nodiscard]] bool reached_outside() const { return reached_outside_; }

    std::optional<std::string> check(std::string_view command) {
        if (!scope_.home || scope_.home->empty())
            return "I don't know the home folder, so I can't tell where its secrets are kept.";
        auto line = shell_subset::parse(command, scope_.home);
        if (!line) return line.error();
        for (const auto& folder : folders_)
            if (place_of(folder, false, bounds_) == Place::Secret)
                return reached(fmt::format("It runs in `{}`, a place where secrets are kept.", folder.string()));
        for (const auto& simple : *line)
            if (auto refused = check_command(simple)) return refused;
        return std::nullopt;
    }

  private:
    std::optional<std::string> check_command(const SimpleCommand& command) {
        for (const auto& redirect : command.redirects) {
            if (redirect.kind == Redirect::Kind::Duplicate || redirect.target == "/dev/null") continue;
            if (redirect.kind == Redirect::Kind::Read) {
                if (auto refused = check_one(redirect.target, false)) return refused;
                continue;
            }
            return fmt::format("It writes to `{}`.", redirect.target);
        }
        const std::vector<Word>& words = command.words;
        if (auto set = assignments(words)) return set;
        if (words[0].pattern)
            return fmt::format("It runs whichever program `{}` names here, so I cannot say what it changes.",
                               words[0].text);
        const std::string& program = words[0].text;
        if (program.find('/') != std::string::npos)
            return fmt::format("It runs the program at `{}`, which I do not know, so I cannot say what it changes.",
                               program);
        std::span<const Word> args(words.begin() + 1, words.end());
        if (program == "find") return check_find(args);
        if (program == "cd") return change_folder(args);
        if (program == "ps") return check_ps(args);
        if ((program == "env" || program == "export") && args.empty())
            return fmt::format("`{}` alone shows every key and token kept in the environment.", program);
        if (program == "export" || program == "readonly")
            if (auto set = assignments(std::vector<Word>(args.begin(), args.end()))) return set;
        if (program == "printenv") {
            for (const auto& a : args)
                if (a.pattern || std::ranges::find(kPlainVariables, a.text) == kPlainVariables.end())
                    return fmt::format("`printenv {}` may show a key or a token kept in the environment.", a.text);
            return args.empty() ? std::optional<std::string>("`printenv` alone shows every key and token kept in "
                                                             "the environment.")
                                : std::nullopt;
        }
        std::string name = program;
        if (program == "git") {
            while (!args.empty() && args.front().text == "--no-pager") args = args.subspan(1);
            if (args.size() == 1 && args.front().text == "--version") return std::nullopt;
            if (args.empty()) return "It runs `git` without a command, which I cannot show only reads.";
            if (args.front().text.starts_with('-'))
                return fmt::format("`git` with `{}` may change the repository or start other programs, so I "
                                   "cannot say what it changes.",
                                   args.front().text);
            name += " " + args.front().text;
            args = args.subspan(1);
        }
        const auto tools = read_only_tools();
        const auto tool = std::ranges::find(tools, name, &ReadOnlyTool::name);
        if (tool == tools.end() && args.size() == 1 && (args[0].text == "--version" || args[0].text == "--help"))
            return fmt::format("`{} {}` should only print, but `{}` is not a program I can check on my own.", name,
                               args[0].text, name);
        if (tool == tools.end() && program == "git" && !args.empty() && !args[0].text.starts_with('-'))
            return fmt::format("It runs `{} {}`, which I cannot check on my own.", name, args[0].text);
        if (tool == tools.end()) return fmt::format("It runs `{}`, which I cannot check on my own.", name);
        if (args.size() == 1 && args.front().text == "--version") return std::nullopt;
        if (program == "git")
            if (auto held = repository_programs(name, args)) return held;
        return check_tool(*tool, args);
    }

    // Variables set before the program (or for the rest of the line) change
    // what it reads and runs: `GIT_DIR=…` another repository, `PATH=…` another program.
    static std::optional<std::string> assignments(const std::vector<Word>& words) {
        std::vector<std::string> names;
        std::size_t at = 0;
        for (; at < words.size(); ++at) {
            const std::string& text = words[at].text;
            const std::size_t eq = text.find('=');
            const bool assignment = eq != 0 && eq != std::string::npos && !(text[0] >= '0' && text[0] <= '9') &&
                                    std::ranges::all_of(std::string_view(text).substr(0, eq), [](char c) {
                                        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                               (c >= '0' && c <= '9');
                                    });
            if (!assignment) break;
            names.push_back(fmt::format("`{}`", text.substr(0, eq)));
        }
        if (names.empty()) return std::nullopt;
        std::string listed;
        for (std::size_t i = 0; i < names.size(); ++i)
            listed += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        if (at == words.size())
            return fmt::format("It sets {} for the commands after it, which may change what they read or run.", listed);
        std::string program = words[at].text;
        if (at + 1 < words.size() && !words[at + 1].text.starts_with('-')) program += " " + words[at + 1].text;
        return fmt::format("It sets {} for `{}`, which may change what it reads or runs.", listed, program);
    }

    // A repository's config that names a program git would start here and
    // that the settings the command runs with do not turn off.
    std::optional<std::string> repository_programs(std::string_view name, std::span<const Word> args) {
        const auto has = [&](std::string_view option) {
            return std::ranges::any_of(args, [&](const Word& w) { return w.text == option; });
        };
        // The line's own folder's settings are the ones its commands run with turned off.
        const std::vector<std::string> here = plugins::util::program_settings(here_);
        for (const auto& folder : folders_) {
            const std::vector<std::string> settings =
                folder == here_ ? here : plugins::util::program_settings(folder);
            for (const auto& setting : settings) {
                const bool other_repository = std::ranges::find(here, setting) == here.end();
                const bool diff_program = setting == "diff.external" ||
                                          (setting.starts_with("diff.") && setting.ends_with(".command"));
                const bool textconv = setting.starts_with("diff.") && setting.ends_with(".textconv");
                const bool patch = shows_patch(name, args);
                // `git log` and `git show` start an external diff only when asked to.
                const bool external = name == "git diff" ? !has("--no-ext-diff") : has("--ext-diff");
                if (other_repository || (patch && diff_program && external) ||
                    ((patch || name == "git blame") && textconv && !has("--no-textconv")))
                    return fmt::format("It runs `{}` where git's config names a program for `{}`, which git would "
                                       "start.",
                                       name, setting);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> check_ps(std::span<const Word> args) {
        for (const auto& a : args) {
            // Without a dash, `e` shows each process's environment.
            const std::string_view allowed = a.text.starts_with('-') ? "AadefFHjlLMTwxy" : "auxwfjlHT";
            const std::string_view letters = std::string_view(a.text).substr(a.text.starts_with('-') ? 1 : 0);
            if (a.pattern || letters.empty() ||
                !std::ranges::all_of(letters, [&](char c) { return allowed.find(c) != std::string_view::npos; }))
                return fmt::format("`ps {}` may show what each program keeps in its environment, keys and tokens "
                                   "among them.",
                                   a.text);
        }
        return std::nullopt;
    }

    std::optional<std::string> check_tool(const ReadOnlyTool& tool, std::span<const Word> args) {
        std::vector<const Word*> operands;
        std::vector<bool> option_place; // before `--`: a name there may read as an option
        bool recursive = tool.always_recursive;
        bool pattern_given = false;
        bool options_done = false;
        const auto refuse = [&](std::string_view option) {
            return fmt::format("`{}` with `{}` may write files or start other programs, so I cannot say what it "
                               "changes.",
                               tool.name, option);
        };
        const auto used = [&](std::string_view option) {
            if (in_list(tool.recursion, option)) recursive = true;
            if (in_list(tool.pattern_options, option)) pattern_given = true;
        };
        // A value taken from the next word must be that word, not the names a pattern becomes.
        const auto take_value = [&](std::size_t& i, std::string_view option) -> std::optional<std::string> {
            if (++i >= args.size())
                return fmt::format("`{}` with `{}` is missing its value, so I cannot say what it will do.",
                                   tool.name, option);
            if (args[i].pattern)
                return fmt::format("The shell would turn `{}` into this folder's file names before `{}` is given "
                                   "them, so I cannot say what `{}` does.",
                                   args[i].text, option, tool.name);
            return std::nullopt;
        };
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i].text;
            if (options_done || a == "-" || !a.starts_with('-')) {
                operands.push_back(&args[i]);
                option_place.push_back(!options_done);
                continue;
            }
            if (a == "--") {
                options_done = true;
                continue;
            }
            // The names it may become are options too, with values of their own.
            if (args[i].pattern)
                return fmt::format("The shell would turn `{}` into this folder's file names, each of which `{}` "
                                   "would take as an option, so I cannot say what it does.",
                                   a, tool.name);
            if (a.starts_with("--")) {
                const std::size_t eq = a.find('=');
                const std::string name = a.substr(0, eq);
                if (eq == std::string::npos && in_list(tool.longs, name)) {
                    used(name);
                } else if (in_list(tool.longs, name + "=")) {
                    if (eq == std::string::npos)
                        if (auto bad = take_value(i, name)) return bad;
                    used(name);
                } else {
                    return refuse(name);
                }
                continue;
            }
            if (tool.numbers && a.size() > 1 &&
                std::all_of(a.begin() + 1, a.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            for (std::size_t j = 1; j < a.size(); ++j) {
                const char flag = a[j];
                const std::string option{'-', flag};
                if (tool.flags.find(flag) != std::string_view::npos) {
                    used(option);
                    continue;
                }
                // Its value only ever stands in the same word.
                if (tool.attached.find(flag) != std::string_view::npos) {
                    used(option);
                    break;
                }
                if (tool.valued.find(flag) == std::string_view::npos) return refuse(option);
                if (j + 1 == a.size())
                    if (auto bad = take_value(i, option)) return bad;
                used(option);
                break;
            }
        }
        // A pattern may become more operands than were written.
        if (tool.max_operands >= 0 || tool.operands == Operands::Formats || tool.operands == Operands::None)
            for (const Word* w : operands)
                if (w->pattern)
                    return fmt::format("The shell would turn `{}` into this folder's file names, more than `{}` "
                                       "takes to only read, so I cannot say what it does.",
                                       w->text, tool.name);
        if (tool.max_operands >= 0 && std::ssize(operands) > tool.max_operands)
            return tool.max_operands == 0
                               ? fmt::format("`{}` given a name may make or change something by that name.", tool.name)
                               : fmt::format("`{}` with more than {} operand may write the last one.", tool.name,
                                             tool.max_operands);
        std::size_t first_path = 0;
        switch (tool.operands) {
        case Operands::Paths: break;
        case Operands::PatternThenPaths: first_path = pattern_given || operands.empty() ? 0 : 1; break;
        case Operands::Formats:
            for (const Word* w : operands)
                if (!w->text.starts_with('+'))
                    return fmt::format("`{} {}` may set the clock; only `+FORMAT` words only read.", tool.name,
                                       w->text);
            first_path = operands.size();
            break;
        case Operands::None:
            if (!operands.empty())
                return fmt::format("`{}` given a name may make or change something by that name.", tool.name);
            break;
        case Operands::Text: first_path = operands.size(); break;
        }
        // A pattern standing for the program's pattern still becomes names, and so options.
        for (std::size_t k = 0; k < first_path && k < operands.size(); ++k)
            if (operands[k]->pattern)
                return fmt::format("The shell would turn `{}` into this folder's file names before `{}` sees it, "
                                   "so it would search for one name in the others, and I cannot say what it reads.",
                                   operands[k]->text, tool.name);
        const Word here{".", false};
        const bool whole = recursive || (tool.walks && tool.recursion.empty());
        if (whole && first_path >= operands.size() && tool.operands != Operands::Text &&
            tool.operands != Operands::Formats)
            if (auto refused = check_path(here, true, false, false, tool.walks)) return refused;
        for (std::size_t k = first_path; k < operands.size(); ++k)
            if (auto refused = check_path(*operands[k], whole, option_place[k], false, tool.walks))
                return refused;
        return std::nullopt;
    }

    std::optional<std::string> check_find(std::span<const Word> args) {
        std::size_t at = 0;
        while (at < args.size() && (args[at].text == "-H" || args[at].text == "-L" || args[at].text == "-P")) ++at;
        bool any_start = false;
        for (; at < args.size(); ++at) {
            const std::string& a = args[at].text;
            if (!args[at].pattern && (a.starts_with('-') || a == "!" || a == "(" || a == ")" || a == ",")) break;
            if (args[at].pattern && may_become_find_test(a))
                return fmt::format("The shell would turn `{}` into this folder's file names, which `find` would "
                                   "take as its own tests (a file named `-delete` would delete), so I cannot say "
                                   "what it does; `./{}` names the same files.",
                                   a, a);
            // find goes through everything below where it starts.
            if (auto refused = check_path(args[at], true, true, true, true)) return refused;
            any_start = true;
        }
        if (!any_start)
            if (auto refused = check_path(Word{".", false}, true, false, true, true)) return refused;
        for (; at < args.size(); ++at) {
            const std::string& a = args[at].text;
            if (args[at].pattern)
                return fmt::format("The shell would turn `{}` into this folder's file names, which `find` would "
                                   "take as its own tests (a file named `-delete` would delete), so I cannot say "
                                   "what it does.",
                                   a);
            const auto predicates = find_predicates();
            const auto predicate = std::ranges::find(predicates, std::string_view(a), &FindPredicate::name);
            if (predicate == predicates.end())
                return a.starts_with('-') || a == "!" || a == "(" || a == ")"
                           ? fmt::format("`find` with `{}` may delete files or start other programs, so I cannot "
                                         "say what it changes.",
                                         a)
                           : fmt::format("I cannot say what `find` does with `{}`.", a);
            if (at + static_cast<std::size_t>(predicate->values) >= args.size() && predicate->values > 0)
                return fmt::format("`find` with `{}` is missing its value, so I cannot say what it will do.", a);
            for (int v = 1; v <= predicate->values; ++v)
                if (args[at + static_cast<std::size_t>(v)].pattern)
                    return fmt::format("The shell would turn `{}` into this folder's file names, which `find` "
                                       "would take as its own tests (a file named `-delete` would delete), so I "
                                       "cannot say what `{}` is given.",
                                       args[at + static_cast<std::size_t>(v)].text, a);
            at += static_cast<std::size_t>(predicate->values);
        }
        return std::nullopt;
    }

    std::optional<std::string> change_folder(std::span<const Word> args) {
        std::vector<const Word*> operands;
        for (const auto& a : args) {
            if (a.text == "-L" || a.text == "-P") continue;
            if (a.text == "-" || a.text.starts_with('-'))
                return fmt::format("I cannot say which folder `cd` with `{}` goes to, so I cannot say where the "
                                   "rest runs.",
                                   a.text);
            operands.push_back(&a);
        }
        if (operands.size() > 1 || (!operands.empty() && operands[0]->pattern))
            return "I cannot say which folder that `cd` goes to, so I cannot say where the rest runs.";
        std::vector<fs::path> next = folders_;
        for (const auto& folder : folders_) {
            if (operands.empty()) {
                if (!scope_.home) return "`cd` alone goes to a home folder I don't know.";
                next.push_back(real_path(*scope_.home, ".").value_or(tidy_path(*scope_.home)));
                continue;
            }
            // The shell's logical `cd` folds `..` first; the physical one (`cd -P`, or any
            // program that opens the path) follows the links. Both are followed.
            const std::string& to = operands[0]->text;
            const auto logical = real_path(tidy_path(folder / to), ".");
            const auto physical = real_path(folder, to);
            if (!logical || !physical) return fmt::format("I can't tell where `cd {}` leads.", to);
            next.push_back(*logical);
            next.push_back(*physical);
        }
        std::ranges::sort(next);
        next.erase(std::unique(next.begin(), next.end()), next.end());
        if (next.size() > kMaxFolders) return "It changes folders too often for me to say where each command runs.";
        folders_ = std::move(next);
        for (const auto& folder : folders_)
            if (place_of(folder, false, bounds_) == Place::Secret)
                return reached(fmt::format("It goes into `{}`, a place where secrets are kept.", folder.string()));
        return std::nullopt;
    }

    // A sentence when a path the program reads (or, `whole`, goes through)
    // lies outside what the Daemon reads on its own.
    // `names_only`: a walk that reads the names and sizes below, never a file's contents.
    std::optional<std::string> check_path(const Word& word, bool whole, bool option_place, bool find = false,
                                          bool names_only = false) {
        if (word.pattern) return check_pattern(word, whole, option_place, find, names_only);
        return check_one(word.text, whole, names_only);
    }

    std::optional<std::string> check_one(const std::string& written, bool whole, bool names_only = false) const {
        if (auto own = own_process_place(written)) return own;
        for (const auto& folder : folders_) {
            const auto real = real_path(folder, written);
            if (!real) return fmt::format("I can't tell where `{}` leads, so I don't read it on my own.", written);
            if (whole && *real == real->root_path())
                return reached(fmt::format("It goes through the whole disk from `{}`, places where secrets are kept "
                                           "among them.",
                                           written));
            switch (place_of(*real, whole && !names_only, bounds_)) {
            case Place::Free: break;
            case Place::Secret:
                if (place_of(*real, false, bounds_) == Place::Secret)
                    return reached(fmt::format("It reaches `{}`, a place where secrets are kept.", written));
                return reached(fmt::format("It reads everything under `{}`, which holds a place where secrets are kept.",
                                           written));
            case Place::Outside:
                reached_outside_ = true;
                return fmt::format("It reads `{}`{}, outside the folder I follow.", written,
                                   real->string() == written ? std::string() : fmt::format(" (`{}`)", real->string()));
            }
        }
        return std::nullopt;
    }

    // `/dev/fd` is the command's own open files, which only its shell sees:
    // looked up here they would be this program's.
    static std::optional<std::string> own_process_place(const std::string& written) {
        const fs::path path = fs::path(written).lexically_normal();
        if (path_within("/dev/fd", path) || path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr")
            return fmt::format("It reads `{}`, the command's own open files, which I cannot see from here.", written);
        return std::nullopt;
    }

    // The names a pattern becomes in each folder, each checked as if written.
    std::optional<std::string> check_pattern(const Word& word, bool whole, bool option_place, bool find,
                                             bool names_only) {
        const fs::path written(word.text);
        fs::path prefix;
        std::string last;
        for (auto part = written.begin(); part != written.end(); ++part) {
            const std::string name = part->string();
            const bool pattern = name.find_first_of("*?[") != std::string::npos;
            if (pattern && std::next(part) != written.end())
                return fmt::format("I cannot say which folders `{}` names, so I cannot say where it reads.",
                                   word.text);
            if (pattern)
                last = name;
            else
                prefix /= *part;
        }
        if (last.empty()) return check_one(word.text, whole, names_only);
        for (const auto& folder : folders_) {
            const fs::path dir = folder / prefix;
            std::vector<std::string> names;
            if (last.starts_with('.'))
                for (const char* dots : {".", ".."})
                    if (glob_matches(last, dots)) names.emplace_back(dots);
            std::error_code ec;
            std::size_t listed = 0;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                if (++listed > kMaxListed)
                    return fmt::format("`{}` names more files than I look through, so I cannot say where it reads.",
                                       word.text);
                std::string name = it->path().filename().string();
                if (glob_matches(last, name)) names.push_back(std::move(name));
            }
            for (const auto& name : names) {
                const std::string becomes = prefix.empty() ? name : (prefix / name).string();
                if (option_place && prefix.empty() && option_like(name, find))
                    return fmt::format("The shell would turn `{}` into `{}` here, which the program would take as "
                                       "an option rather than a file, so I cannot say what it does; `./{}` names the "
                                       "same files.",
                                       word.text, name, word.text);
                if (auto refused = check_one(becomes, whole, names_only)) return refused;
            }
        }
        // With no match the shell hands the pattern on as written.
        return check_one(word.text, whole, names_only);
    }

    // The sentence, noting that it names a place where secrets are kept.
    std::string reached(std::string sentence) const {
        reached_secret_ = true;
        return sentence;
    }

    const ReadOnlyScope& scope_;
    mutable bool reached_secret_ = false;
    mutable bool reached_outside_ = false;
    ReadBounds bounds_;
    fs::path here_;                 // where the line starts, links resolved
    std::vector<fs::path> folders_; // where each command may run after any cd, links resolved
};

// Programs whose operands (after their options) are files they change.
constexpr std::array<std::string_view, 11> kChangesOperands{"rm",  "rmdir", "unlink", "shred", "truncate", "touch",
                                                            "mkdir", "tee", "chmod", "chown", "trash-put"};
constexpr std::array<std::string_view, 5> kWritesLastOperand{"cp", "mv", "ln", "install", "rsync"};

} // namespace

bool in_list(std::string_view list, std::string_view word) {
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == word) return true;
        at = end + 1;
    }
    return false;
}

ReadOnlyScope scope_at(const std::optional<fs::path>& cwd, std::optional<fs::path> home,
                       std::vector<fs::path> own_folders, std::optional<fs::path> followed) {
    ReadOnlyScope scope;
    std::error_code ec;
    scope.cwd = cwd ? fs::absolute(*cwd, ec) : home.value_or(fs::current_path(ec));
    scope.home = std::move(home);
    scope.own_folders = std::move(own_folders);
    scope.followed = std::move(followed);
    return scope;
}

std::optional<Unproven> unproven(std::string_view command, const ReadOnlyScope& scope) {
    Checker checker(scope);
    auto why = checker.check(base::trim(command));
    if (!why) return std::nullopt;
    return Unproven{std::move(*why), checker.reached_secret(), checker.reached_outside()};
}

bool runs_under_a_read_shell(const Terminal& call) {
    return !call.shell || call.shell->empty() || *call.shell == "sh" || *call.shell == "dash" || *call.shell == "bash";
}

std::optional<Unproven> unproven(const Terminal& call, const ReadOnlyScope& scope) {
    if (call.env && !call.env->empty())
        return Unproven{"It sets environment variables, which change what programs do."};
    if (!runs_under_a_read_shell(call))
        return Unproven{fmt::format("It runs under `{}`, a shell whose commands I do not read ahead, so I cannot "
                                    "say what it changes.",
                                    *call.shell)};
    return unproven(call.command, scope);
}

std::optional<std::string> not_read_only(std::string_view command, const ReadOnlyScope& scope) {
    return unproven(command, scope).transform([](Unproven u) { return std::move(u.why); });
}

std::optional<std::string> not_read_only(const Terminal& call, const ReadOnlyScope& scope) {
    return unproven(call, scope).transform([](Unproven u) { return std::move(u.why); });
}

std::vector<fs::path> written_paths(std::string_view command, const ReadOnlyScope& scope) {
    std::vector<fs::path> out;
    const auto line = shell_subset::parse(base::trim(command), scope.home);
    if (!line) return out;
    const auto add = [&](const std::string& target) {
        if (!target.empty() && target != "/dev/null") out.push_back(tidy_path(scope.cwd / target));
    };
    for (const auto& simple : *line) {
        for (const auto& redirect : simple.redirects)
            if (redirect.kind == Redirect::Kind::Write || redirect.kind == Redirect::Kind::Append) add(redirect.target);
        const std::string& program = simple.words[0].text;
        std::vector<std::string> operands;
        for (std::size_t i = 1; i < simple.words.size(); ++i) {
            const std::string& a = simple.words[i].text;
            if (a.starts_with("of=") && program == "dd") add(a.substr(3));
            if (!a.starts_with('-')) operands.push_back(a);
        }
        if (std::ranges::find(kChangesOperands, program) != kChangesOperands.end())
            for (const auto& operand : operands) add(operand);
        if (std::ranges::find(kWritesLastOperand, program) != kWritesLastOperand.end() && operands.size() > 1)
            add(operands.back());
    }
    return out;
}

} // namespace tallowin::daemon
