#include "daemon/turn/read_only.hpp"

#include "base/text.hpp"
#include "daemon/turn/secret_places.hpp"
#include "daemon/turn/shell_subset.hpp"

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

fs::path tidy_path(const fs::path& path) {
    fs::path p = path.lexically_normal();
    if (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// A pattern that begins with a pattern character may become a file name
// that begins with "-", which the program then reads as an option.
bool leading_pattern(const Word& word) {
    return word.pattern && !word.text.empty() && std::string_view("*?[").find(word.text.front()) != std::string_view::npos;
}

std::string option_like_pattern(std::string_view written) {
    return fmt::format("`{}` may become a file name that begins with `-` and is read as an option; `./{}` names "
                       "the same files.",
                       written, written);
}

class Checker {
  public:
    explicit Checker(const ReadOnlyScope& scope) : scope_(scope) {
        folders_.push_back(tidy_path(scope.cwd));
        if (scope.home && !scope.home->empty()) {
            const fs::path home = tidy_path(*scope.home);
            for (std::string_view place : kHomeSecretPlaces) secrets_.push_back(tidy_path(home / place));
        }
        for (const auto& folder : scope.own_folders)
            if (!folder.empty()) secrets_.push_back(tidy_path(folder));
    }

    [[nodiscard]] bool reached_secret() const { return reached_secret_; }

    std::optional<std::string> check(std::string_view command) {
        if (!scope_.home || scope_.home->empty())
            return "I don't know the home folder, so I can't tell where its secrets are kept.";
        auto line = shell_subset::parse(command, scope_.home);
        if (!line) return line.error();
        for (const auto& folder : folders_)
            if (auto secret = secret_path(folder)) return *secret;
        for (const auto& simple : *line)
            if (auto refused = check_command(simple)) return refused;
        return std::nullopt;
    }

  private:
    std::optional<std::string> check_command(const SimpleCommand& command) {
        for (const auto& redirect : command.redirects) {
            if (redirect.kind == Redirect::Kind::Duplicate || redirect.target == "/dev/null") continue;
            return redirect.kind == Redirect::Kind::Read
                       ? fmt::format("It reads `{}` through a redirection.", redirect.target)
                       : fmt::format("It writes to `{}` through a redirection.", redirect.target);
        }
        const std::vector<Word>& words = command.words;
        if (words[0].pattern) return "Its command word is a pattern the shell expands.";
        const std::string& program = words[0].text;
        if (program.find('/') != std::string::npos)
            return fmt::format("It runs `{}` by its path, which is not on my list of programs that only read.",
                               program);
        std::span<const Word> args(words.begin() + 1, words.end());
        if (program == "find") return check_find(args);
        if (program == "cd") return change_folder(args);
        std::string name = program;
        if (program == "git") {
            while (!args.empty() && args.front().text == "--no-pager") args = args.subspan(1);
            if (args.empty()) return "`git` alone is not on my list of programs that only read.";
            if (args.front().text.starts_with('-'))
                return fmt::format("The option `{}` of `git` is not on my list of options that only read.",
                                   args.front().text);
            name += " " + args.front().text;
            args = args.subspan(1);
        }
        const auto tools = read_only_tools();
        const auto tool = std::ranges::find(tools, name, &ReadOnlyTool::name);
        if (tool == tools.end()) return fmt::format("`{}` is not on my list of programs that only read.", name);
        return check_tool(*tool, args);
    }

    std::optional<std::string> check_tool(const ReadOnlyTool& tool, std::span<const Word> args) {
        std::vector<const Word*> operands;
        bool recursive = tool.always_recursive;
        bool pattern_given = false;
        bool options_done = false;
        const auto refuse = [&](std::string_view option) {
            return fmt::format("The option `{}` of `{}` is not on my list of options that only read.", option,
                               tool.name);
        };
        const auto used = [&](std::string_view option) {
            if (in_list(tool.recursion, option)) recursive = true;
            if (in_list(tool.pattern_options, option)) pattern_given = true;
        };
        // A value taken from the next word must be that word, not the names a pattern becomes.
        const auto take_value = [&](std::size_t& i, std::string_view option) -> std::optional<std::string> {
            if (++i >= args.size())
                return fmt::format("The option `{}` of `{}` has no value after it.", option, tool.name);
            if (args[i].pattern)
                return fmt::format("The value `{}` of `{}` is a pattern the shell expands.", args[i].text, option);
            return std::nullopt;
        };
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i].text;
            if (options_done || a == "-" || !a.starts_with('-')) {
                if (!options_done && leading_pattern(args[i])) return option_like_pattern(args[i].text);
                operands.push_back(&args[i]);
                continue;
            }
            if (a == "--") {
                options_done = true;
                continue;
            }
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
                    return fmt::format("`{}` is given a pattern (`{}`), which may become more operands than I "
                                       "checked.",
                                       tool.name, w->text);
        if (tool.max_operands >= 0 && std::ssize(operands) > tool.max_operands)
            return tool.max_operands == 0
                       ? fmt::format("`{}` with an operand is not on my list of programs that only read.", tool.name)
                       : fmt::format("`{}` with more than {} operand may write the last one.", tool.name,
                                     tool.max_operands);
        std::vector<const Word*> paths;
        switch (tool.operands) {
        case Operands::Paths: paths = operands; break;
        case Operands::PatternThenPaths:
            paths.assign(operands.begin() + (pattern_given || operands.empty() ? 0 : 1), operands.end());
            break;
        case Operands::Formats:
            for (const Word* w : operands)
                if (!w->text.starts_with('+'))
                    return fmt::format("`{} {}` may set the clock; only `+FORMAT` words only read.", tool.name,
                                       w->text);
            break;
        case Operands::None:
            if (!operands.empty())
                return fmt::format("`{}` with an operand is not on my list of programs that only read.", tool.name);
            break;
        case Operands::Text: break;
        }
        const Word here{".", false};
        if (recursive && paths.empty()) paths.push_back(&here);
        for (const Word* path : paths)
            if (auto refused = check_path(*path, recursive)) return refused;
        return std::nullopt;
    }

    std::optional<std::string> check_find(std::span<const Word> args) {
        for (const auto& word : args)
            if (leading_pattern(word)) return option_like_pattern(word.text);
        std::size_t at = 0;
        while (at < args.size() && (args[at].text == "-H" || args[at].text == "-L" || args[at].text == "-P")) ++at;
        for (; at < args.size(); ++at) {
            const std::string& a = args[at].text;
            if (a.starts_with('-') || a == "!" || a == "(" || a == ")" || a == ",") break;
            if (auto refused = check_path(args[at], false)) return refused;
        }
        for (; at < args.size(); ++at) {
            const std::string& a = args[at].text;
            const auto predicates = find_predicates();
            const auto predicate = std::ranges::find(predicates, std::string_view(a), &FindPredicate::name);
            if (predicate == predicates.end())
                return a.starts_with('-') || a == "!" || a == "(" || a == ")"
                           ? fmt::format("The option `{}` of `find` is not on my list of options that only read.", a)
                           : fmt::format("`find` reads `{}` where it wants a test, which I don't follow.", a);
            if (at + static_cast<std::size_t>(predicate->values) >= args.size() && predicate->values > 0)
                return fmt::format("The option `{}` of `find` has no value after it.", a);
            at += static_cast<std::size_t>(predicate->values);
        }
        return std::nullopt;
    }

    std::optional<std::string> change_folder(std::span<const Word> args) {
        std::vector<const Word*> operands;
        for (const auto& a : args) {
            if (a.text == "-L" || a.text == "-P") continue;
            if (a.text == "-" || a.text.starts_with('-'))
                return fmt::format("The option `{}` of `cd` is not on my list of options that only read.", a.text);
            operands.push_back(&a);
        }
        if (operands.size() > 1) return "`cd` with more than one folder is not something I follow.";
        if (!operands.empty() && operands[0]->pattern) return "`cd` into a pattern is not something I follow.";
        std::vector<fs::path> next = folders_;
        for (const auto& folder : folders_) {
            if (operands.empty()) {
                if (!scope_.home) return "`cd` alone goes to a home folder I don't know.";
                next.push_back(tidy_path(*scope_.home));
            } else {
                next.push_back(tidy_path(folder / operands[0]->text));
            }
        }
        std::ranges::sort(next);
        next.erase(std::unique(next.begin(), next.end()), next.end());
        if (next.size() > kMaxFolders) return "It changes folders more often than I follow.";
        folders_ = std::move(next);
        for (const auto& folder : folders_)
            if (auto secret = secret_path(folder)) return *secret;
        return std::nullopt;
    }

    // A sentence when the path lies in a secret place, or (reading whole
    // folders) holds one.
    std::optional<std::string> check_path(const Word& word, bool recursive) {
        if (word.pattern) return check_pattern(word, recursive);
        for (const auto& folder : folders_) {
            const fs::path path = tidy_path(folder / word.text);
            if (auto secret = secret_path(path, word.text)) return secret;
            if (recursive)
                if (auto held = holds_secret(path, word.text)) return held;
        }
        return std::nullopt;
    }

    std::optional<std::string> check_pattern(const Word& word, bool recursive) {
        const fs::path written(word.text);
        fs::path prefix;
        bool seen_pattern = false;
        for (auto part = written.begin(); part != written.end(); ++part) {
            const std::string name = part->string();
            if (name.find_first_of("*?[") == std::string::npos) {
                if (seen_pattern) return pattern_in_folder(word.text);
                prefix /= *part;
                continue;
            }
            if (name.starts_with('.') || name.starts_with('['))
                return reached(fmt::format(
                    "It holds a pattern that can reach hidden files, where secrets are kept (`{}`).", word.text));
            if (seen_pattern || std::next(part) != written.end()) return pattern_in_folder(word.text);
            seen_pattern = true;
        }
        for (const auto& folder : folders_) {
            const fs::path dir = tidy_path(folder / prefix);
            if (auto secret = secret_path(dir, word.text)) return secret;
            if (recursive && std::ranges::any_of(secrets_, [&](const fs::path& s) { return path_within(dir, s); }))
                return reached(fmt::format(
                    "It reads everything `{}` matches, which can reach a place where secrets are kept.", word.text));
            std::error_code ec;
            std::size_t listed = 0;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                if (++listed > kMaxListed)
                    return fmt::format("`{}` matches more files than I look through.", word.text);
                const std::string name = it->path().filename().string();
                if (name.starts_with('.')) continue;
                if (auto secret = secret_path(it->path(), word.text)) return secret;
                if (recursive)
                    if (auto held = holds_secret(it->path(), word.text)) return held;
            }
        }
        return std::nullopt;
    }

    static std::string pattern_in_folder(std::string_view written) {
        return fmt::format("It holds a pattern in a folder's name (`{}`), which I can't follow to see whether it "
                           "reaches a place where secrets are kept.",
                           written);
    }

    std::optional<std::string> holds_secret(const fs::path& path, std::string_view written) const {
        std::error_code ec;
        const fs::path real = tidy_path(fs::weakly_canonical(path, ec));
        for (const auto& secret : secrets_)
            if (path_within(path, secret) || (!ec && path_within(real, secret)))
                return reached(
                    fmt::format("It reads everything under `{}`, which holds a place where secrets are kept.", written));
        return std::nullopt;
    }

    std::optional<std::string> secret_path(const fs::path& path, std::string_view written = {}) const {
        const std::string shown = written.empty() ? path.string() : std::string(written);
        const auto sentence = [&] { return reached(fmt::format("It reaches `{}`, a place where secrets are kept.", shown)); };
        std::error_code ec;
        const fs::path real = tidy_path(fs::weakly_canonical(path, ec));
        for (const fs::path* p : {&path, &real}) {
            if (p == &real && ec) continue;
            if (std::ranges::any_of(secrets_, [&](const fs::path& s) { return path_within(s, *p); })) return sentence();
            if (secret_file_name(p->filename().string()) || system_secret(*p)) return sentence();
        }
        return std::nullopt;
    }

    // The sentence, noting that it names a place where secrets are kept.
    std::string reached(std::string sentence) const {
        reached_secret_ = true;
        return sentence;
    }

    const ReadOnlyScope& scope_;
    mutable bool reached_secret_ = false;
    std::vector<fs::path> secrets_;
    std::vector<fs::path> folders_; // where each command may run, after any cd
};

// Programs whose operands (after their options) are files they change.
constexpr std::array<std::string_view, 11> kChangesOperands{"rm",  "rmdir", "unlink", "shred", "truncate", "touch",
                                                            "mkdir", "tee", "chmod", "chown", "trash-put"};
constexpr std::array<std::string_view, 5> kWritesLastOperand{"cp", "mv", "ln", "install", "rsync"};

} // namespace

ReadOnlyScope scope_at(const std::optional<fs::path>& cwd, std::optional<fs::path> home,
                       std::vector<fs::path> own_folders) {
    ReadOnlyScope scope;
    std::error_code ec;
    scope.cwd = cwd ? fs::absolute(*cwd, ec) : home.value_or(fs::current_path(ec));
    scope.home = std::move(home);
    scope.own_folders = std::move(own_folders);
    return scope;
}

std::optional<Unproven> unproven(std::string_view command, const ReadOnlyScope& scope) {
    Checker checker(scope);
    auto why = checker.check(base::trim(command));
    if (!why) return std::nullopt;
    return Unproven{std::move(*why), checker.reached_secret()};
}

std::optional<Unproven> unproven(const Terminal& call, const ReadOnlyScope& scope) {
    if (call.env && !call.env->empty())
        return Unproven{"It sets environment variables, which change what programs do."};
    if (call.shell && !call.shell->empty() && *call.shell != "sh" && *call.shell != "dash" && *call.shell != "bash")
        return Unproven{fmt::format("It runs under `{}`, whose grammar I don't read.", *call.shell)};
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
