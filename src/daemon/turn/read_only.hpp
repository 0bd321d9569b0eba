#pragma once
// Whether a command line can be shown to only read: it parses completely in
// the shell subset, every simple command in it is a program of the read-only
// table with options known not to write or run other programs, it writes
// only to /dev/null, and every path it reads (or goes through), taken where
// the kernel takes it with each link resolved, lies in the followed folder or
// the system's own folders and in no place where secrets are kept. A pattern
// is checked by the names it becomes in the folder. What the Daemon runs
// without a click runs in the sandbox, which decides what it may reach; this
// proof is what a scheduled command the user approved carries to a gate with
// no model, and what a held card's words are drawn from.

#include "daemon/brain/tool_call.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

// Where a command runs and what is secret around it.
struct ReadOnlyScope {
    std::filesystem::path cwd; // absolute
    std::optional<std::filesystem::path> home;
    std::vector<std::filesystem::path> own_folders; // the app's settings and data
    // What it reads on its own stays in this folder (or the system's own
    // folders); none: the folder it runs in.
    std::optional<std::filesystem::path> followed;
};

// The scope of a command run in `cwd`, or where the command runner puts one
// without it: the home folder, else the process's folder.
[[nodiscard]] ReadOnlyScope scope_at(const std::optional<std::filesystem::path>& cwd,
                                     std::optional<std::filesystem::path> home,
                                     std::vector<std::filesystem::path> own_folders,
                                     std::optional<std::filesystem::path> followed = std::nullopt);

// What a program of the table may be given and still only read.
enum class Operands {
    Paths,            // every operand names a file or folder
    PatternThenPaths, // a pattern first (unless an option gave one), then paths
    Text,             // words that are not paths (echo, tr)
    Formats,          // only "+FORMAT" words (date)
    None,             // no operands at all (a listing that would make one with a name)
};

struct ReadOnlyTool {
    std::string_view name;   // the program, or "git <subcommand>"
    std::string_view flags;  // short options without a value
    std::string_view valued; // short options that take a value
    std::string_view longs;  // long options, space-separated; "--x=" takes a value
    Operands operands = Operands::Paths;
    std::string_view recursion = {};      // options that make it read whole folders' contents
    std::string_view pattern_options = {}; // options that give the pattern instead of the first operand
    bool numbers = false;                  // takes "-20" for a count
    bool always_recursive = false;         // reads whole folders' contents as it is
    int max_operands = -1;                 // -1: any number
    std::string_view attached = {};        // short options whose value, if any, stands in the same word
    // Goes through everything below its operands (always, or with a `recursion`
    // option), reading only names and sizes.
    bool walks = false;
};

// A test or action of find that only tests or prints, and how many words it takes.
struct FindPredicate {
    std::string_view name;
    int values = 0;
};

// Whether `word` is one of the space-separated words of `list`, as the
// table's option lists are written.
[[nodiscard]] bool in_list(std::string_view list, std::string_view word);

// The one table of programs that only read, and find's predicates that only
// test or print (read_only_table.cpp).
[[nodiscard]] std::span<const ReadOnlyTool> read_only_tools();
[[nodiscard]] std::span<const FindPredicate> find_predicates();

// The sentence saying why the line cannot be shown to only read, or none
// when it only reads.
[[nodiscard]] std::optional<std::string> not_read_only(std::string_view command, const ReadOnlyScope& scope);

// The same for a `terminal` call: extra environment and shells other than
// sh, dash and bash cannot be shown to only read either.
[[nodiscard]] std::optional<std::string> not_read_only(const Terminal& call, const ReadOnlyScope& scope);

// Why a line cannot be shown to only read, and whether that is because it
// reaches a place where secrets are kept.
struct Unproven {
    std::string why;
    bool secret = false;
    bool outside = false; // it reads outside the followed folder
};
[[nodiscard]] std::optional<Unproven> unproven(std::string_view command, const ReadOnlyScope& scope);
[[nodiscard]] std::optional<Unproven> unproven(const Terminal& call, const ReadOnlyScope& scope);

// Whether the call's shell is one whose grammar the checks here read (sh,
// dash or bash, which is also what no shell named means).
[[nodiscard]] bool runs_under_a_read_shell(const Terminal& call);

// The files a command visibly writes (redirections, tee, cp and the like),
// absolute; empty when it writes none that can be seen or does not parse.
[[nodiscard]] std::vector<std::filesystem::path> written_paths(std::string_view command, const ReadOnlyScope& scope);

} // namespace tallowin::daemon
