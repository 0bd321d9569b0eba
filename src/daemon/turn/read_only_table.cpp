/*
 * Holds two constant tables as plain data and hands each out through one accessor; nothing here
 * parses a command or decides about one. A row describes one program by its option lists, by what
 * its operands mean and by limits on them, so a new program or option is a change of data. The
 * lists work by absence: an option that writes or starts another program is kept out by not being
 * named, with no list of forbidden ones beside it. find has no row among the programs, because its
 * expression of tests and actions is described word by word in the second table.
 */
#include "daemon/turn/read_only.hpp"

#include <array>

namespace tallowin::daemon {
namespace {

// Options are listed, never guessed: an option missing here holds the
// command, one added here runs without a click, so each must neither write
// nor start another program (no sort -o, grep -f, rg --pre, git --output).
constexpr std::array kTools{
    ReadOnlyTool{"ls", "1aAbBcCdfFgGhHiklLmnNopqQrRsStuUvxXZ", "ITw",
                 "--all --almost-all --human-readable --si --recursive --reverse --size --sort= --time= --color "
                 "--color= --format= --full-time --group-directories-first --ignore= --hide= --classify --directory "
                 "--dereference --inode --literal --no-group --numeric-uid-gid --block-size= --width= --time-style= "
                 "--quoting-style= --indicator-style=",
                 Operands::Paths, "-R --recursive", {}, false, false, -1, {}, true},
    ReadOnlyTool{"cat", "AbeEnstTuv", "",
                 "--number --number-nonblank --show-all --show-ends --show-tabs --squeeze-blank --show-nonprinting"},
    ReadOnlyTool{"head", "qvz", "nc", "--lines= --bytes= --quiet --silent --verbose --zero-terminated", Operands::Paths,
                 {}, {}, true},
    ReadOnlyTool{"tail", "qvz", "nc", "--lines= --bytes= --quiet --silent --verbose --zero-terminated", Operands::Paths,
                 {}, {}, true},
    ReadOnlyTool{"wc", "clmwL", "", "--bytes --chars --lines --words --max-line-length"},
    ReadOnlyTool{"grep", "EFGPiyvwxclLoqsbHhnTZzaIrU", "eABCm",
                 "--extended-regexp --fixed-strings --basic-regexp --perl-regexp --ignore-case --no-ignore-case "
                 "--invert-match --word-regexp --line-regexp --count --files-with-matches --files-without-match "
                 "--only-matching --quiet --silent --no-messages --byte-offset --with-filename --no-filename "
                 "--line-number --initial-tab --null --null-data --text --binary-files= --recursive --include= "
                 "--exclude= --exclude-dir= --color --color= --colour --colour= --max-count= --after-context= "
                 "--before-context= --context= --regexp= --label=",
                 Operands::PatternThenPaths, "-r --recursive", "-e --regexp"},
    ReadOnlyTool{"rg", "iSswxvnNlcoFHIqU0", "gtTABCemM",
                 "--hidden --no-ignore --files --type= --type-not= --glob= --iglob= --ignore-case --smart-case "
                 "--case-sensitive --word-regexp --line-regexp --invert-match --line-number --no-line-number "
                 "--files-with-matches --files-without-match --count --count-matches --only-matching --fixed-strings "
                 "--with-filename --no-filename --no-heading --heading --color= --context= --after-context= "
                 "--before-context= --max-count= --max-depth= --max-columns= --json --stats --sort= --sortr= "
                 "--regexp= --multiline --vimgrep --column --trim --type-list",
                 Operands::PatternThenPaths, {}, "-e --regexp --files --type-list", false, true},
    ReadOnlyTool{"stat", "LfSt", "c", "--dereference --file-system --format= --printf= --terse"},
    ReadOnlyTool{"file", "bhiLkrE", "", "--brief --mime --mime-type --mime-encoding --dereference --no-dereference "
                                       "--keep-going --raw"},
    ReadOnlyTool{"du", "abcDhHklLmsSx0", "dBt",
                 "--all --apparent-size --bytes --total --dereference-args --human-readable --si --count-links "
                 "--dereference --max-depth= --summarize --separate-dirs --one-file-system --block-size= --threshold= "
                 "--exclude= --null",
                 Operands::Paths, {}, {}, false, false, -1, {}, true},
    ReadOnlyTool{"df", "ahHiklPT", "tBx",
                 "--all --human-readable --si --inodes --local --portability --print-type --total --output --output= "
                 "--type= --exclude-type= --block-size="},
    ReadOnlyTool{"echo", "neE", "", "", Operands::Text},
    ReadOnlyTool{"printf", "", "", "", Operands::Text},
    ReadOnlyTool{"pwd", "LP", "", "", Operands::None},
    ReadOnlyTool{"true", "", "", "", Operands::Text},
    // Only waits; the command's own time limit bounds it.
    ReadOnlyTool{"sleep", "", "", "", Operands::Text},
    ReadOnlyTool{"basename", "az", "s", "--multiple --suffix= --zero", Operands::Text},
    ReadOnlyTool{"dirname", "z", "", "--zero", Operands::Text},
    ReadOnlyTool{"realpath", "emLPqsz", "", "--canonicalize-existing --canonicalize-missing --logical --physical "
                                            "--quiet --strip --no-symlinks --zero --relative-to= --relative-base="},
    ReadOnlyTool{"readlink", "femnqsvz", "", "--canonicalize --canonicalize-existing --canonicalize-missing "
                                             "--no-newline --quiet --silent --verbose --zero"},
    ReadOnlyTool{"sort", "bdfgiMhnRrVsuzcC", "ktS",
                 "--ignore-leading-blanks --dictionary-order --ignore-case --general-numeric-sort --ignore-nonprinting "
                 "--month-sort --human-numeric-sort --numeric-sort --random-sort --reverse --version-sort --stable "
                 "--unique --zero-terminated --check --key= --field-separator= --buffer-size="},
    // A second operand is the file uniq writes.
    ReadOnlyTool{"uniq", "cdDiuz", "fsw",
                 "--count --repeated --unique --ignore-case --zero-terminated --skip-fields= --skip-chars= "
                 "--check-chars=",
                 Operands::Paths, {}, {}, false, false, 1},
    ReadOnlyTool{"cut", "nsz", "bcdf",
                 "--bytes= --characters= --delimiter= --fields= --complement --only-delimited --output-delimiter= "
                 "--zero-terminated"},
    ReadOnlyTool{"tr", "cCdst", "", "--complement --delete --squeeze-repeats --truncate-set1", Operands::Text},
    // Only "+FORMAT": another operand sets the clock.
    ReadOnlyTool{"date", "uR", "d", "--utc --universal --rfc-email --iso-8601 --iso-8601= --date= --rfc-3339=",
                 Operands::Formats},
    ReadOnlyTool{"uname", "asnrvmpio", "", "--all --kernel-name --nodename --kernel-release --kernel-version "
                                           "--machine --processor --hardware-platform --operating-system",
                 Operands::None},
    ReadOnlyTool{"whoami", "", "", "", Operands::None},
    ReadOnlyTool{"id", "gGnruz", "", "--group --groups --name --real --user --zero", Operands::Text},
    ReadOnlyTool{"which", "a", "", "", Operands::Text},
    ReadOnlyTool{"uptime", "ps", "", "--pretty --since", Operands::None},
    ReadOnlyTool{"free", "bkmgthlwv", "sc",
                 "--bytes --kibi --mebi --gibi --tebi --human --si --lohi --total --wide --committed --seconds= "
                 "--count=",
                 Operands::None},
    ReadOnlyTool{"nproc", "", "", "--all --ignore=", Operands::None},
    // An operand would set the machine's name.
    ReadOnlyTool{"hostname", "fsiIdA", "", "--fqdn --long --short --ip-address --all-ip-addresses --domain "
                                          "--all-fqdns",
                 Operands::None},
    ReadOnlyTool{"diff", "abBdiNpqrsStTuwyEZ", "CUW",
                 "--brief --report-identical-files --unified --unified= --context --context= --recursive --new-file "
                 "--ignore-case --ignore-all-space --ignore-space-change --ignore-blank-lines --ignore-tab-expansion "
                 "--text --side-by-side --suppress-common-lines --strip-trailing-cr --color --color= --label= "
                 "--width= --normal --minimal --speed-large-files --exclude= --show-c-function",
                 Operands::Paths, "-r --recursive"},
    // Without `-c`: a list it checks names the files it then reads.
    ReadOnlyTool{"md5sum", "btz", "", "--binary --tag --text --zero"},
    ReadOnlyTool{"sha1sum", "btz", "", "--binary --tag --text --zero"},
    ReadOnlyTool{"sha224sum", "btz", "", "--binary --tag --text --zero"},
    ReadOnlyTool{"sha256sum", "btz", "", "--binary --tag --text --zero"},
    ReadOnlyTool{"sha384sum", "btz", "", "--binary --tag --text --zero"},
    ReadOnlyTool{"sha512sum", "btz", "", "--binary --tag --text --zero"},
    ReadOnlyTool{"b2sum", "btz", "l", "--binary --tag --text --zero --length="},
    ReadOnlyTool{"cksum", "", "a", "--algorithm= --raw --tag --untagged"},
    // git reads the repository; options that write a file, run a diff
    // program or reach another repository are left out, and so are
    // operands that would create a branch or a remote.
    ReadOnlyTool{"git status", "sbvz", "",
                 "--short --branch --porcelain --porcelain= --long --verbose --untracked-files --untracked-files= "
                 "--ignored --show-stash --ahead-behind --no-ahead-behind --null"},
    ReadOnlyTool{"git log", "p", "nSG",
                 "--oneline --stat --shortstat --numstat --name-only --name-status --patch --graph --decorate --all "
                 "--reverse --no-merges --merges --first-parent --format= --pretty --pretty= --since= --until= "
                 "--after= --before= --author= --grep= --max-count= --abbrev-commit --date= --follow --no-color "
                 "--color --color= --no-ext-diff --no-textconv --left-right --raw --topo-order --date-order "
                 "--no-decorate --decorate= --branches --tags --remotes",
                 Operands::Paths, {}, {}, true},
    // A diff of paths outside a repository compares them as folders: everything below is read.
    ReadOnlyTool{"git diff", "pRwb", "",
                 "--stat --shortstat --numstat --name-only --name-status --cached --staged --patch --color --color= "
                 "--no-color --word-diff --word-diff= --unified --unified= --ignore-all-space --ignore-space-change "
                 "--no-ext-diff --no-textconv --raw --check --diff-filter= --minimal --patience --histogram "
                 "--merge-base --exit-code --quiet --relative --relative= --summary",
                 Operands::Paths, {}, {}, false, true, -1, "U"},
    ReadOnlyTool{"git show", "ps", "",
                 "--stat --shortstat --numstat --name-only --name-status --patch --no-patch --oneline --format= "
                 "--pretty --pretty= --color --color= --no-color --unified --unified= --no-ext-diff --no-textconv "
                 "--raw --abbrev-commit --date= --summary",
                 Operands::Paths, {}, {}, false, false, -1, "U"},
    ReadOnlyTool{"git branch", "avrl", "",
                 "--all --remotes --verbose --list --show-current --merged --no-merged --color --no-color",
                 Operands::None},
    ReadOnlyTool{"git blame", "wsle", "L", "--porcelain --line-porcelain --show-email --date= --root --show-name "
                                           "--show-number"},
    ReadOnlyTool{"git ls-files", "cdmotsuiz", "",
                 "--others --cached --modified --deleted --ignored --stage --unmerged --exclude-standard --full-name "
                 "--error-unmatch --directory"},
    // The remotes' names and addresses.
    ReadOnlyTool{"git remote", "v", "", "--verbose", Operands::None},
    ReadOnlyTool{"git rev-parse", "q", "",
                 "--show-toplevel --abbrev-ref --git-dir --is-inside-work-tree --short --short= --verify "
                 "--show-prefix --show-cdup --symbolic-full-name"},
};

// The predicates of find that only test or print, and how many words each takes.
constexpr std::array<FindPredicate, 62> kFindPredicates{{
    {"-print", 0},    {"-print0", 0},    {"-ls", 0},         {"-prune", 0},      {"-quit", 0},      {"-empty", 0},
    {"-true", 0},     {"-false", 0},     {"-depth", 0},      {"-xdev", 0},       {"-mount", 0},     {"-readable", 0},
    {"-writable", 0}, {"-executable", 0}, {"-nouser", 0},    {"-nogroup", 0},    {"-not", 0},       {"!", 0},
    {"(", 0},         {")", 0},          {"-a", 0},          {"-o", 0},          {"-and", 0},       {"-or", 0},
    {",", 0},         {"-follow", 0},    {"-daystart", 0},   {"-noleaf", 0},     {"-ignore_readdir_race", 0},
    {"-name", 1},     {"-iname", 1},     {"-path", 1},       {"-ipath", 1},      {"-wholename", 1}, {"-iwholename", 1},
    {"-regex", 1},    {"-iregex", 1},    {"-type", 1},       {"-xtype", 1},      {"-maxdepth", 1},  {"-mindepth", 1},
    {"-size", 1},     {"-mtime", 1},     {"-mmin", 1},       {"-atime", 1},      {"-amin", 1},      {"-ctime", 1},
    {"-cmin", 1},     {"-newer", 1},     {"-anewer", 1},     {"-cnewer", 1},     {"-perm", 1},      {"-user", 1},
    {"-group", 1},    {"-uid", 1},       {"-gid", 1},        {"-links", 1},      {"-inum", 1},      {"-samefile", 1},
    {"-lname", 1},    {"-regextype", 1}, {"-printf", 1},
}};

} // namespace

// The span points at a constexpr array of string literals, so nothing is copied, it stays valid
// for the life of the program, and it can be used even while other static objects are being set
// up. A git row's name is two words joined by one space, so "git log" is matched as a whole and
// there is no row for plain "git". Rows are filled by position: a field added in the middle of
// ReadOnlyTool shifts the values after it. For uniq the tenth value, 1, is max_operands, so "uniq
// a" fits the row and "uniq a b", which would write b, exceeds it.
std::span<const ReadOnlyTool> read_only_tools() { return kTools; }

// The values count is what keeps a walk over find's words in step: in "-name -delete -print",
// -name takes one word, so -delete is a pattern there and -print is the next predicate, while a
// -delete standing as a predicate has no entry. The count doesn't say what the word is: -newer,
// -anewer, -cnewer and -samefile take a file's name, -maxdepth a number. -printf is listed since
// it prints to standard output; -fprintf, -exec and -ok are absent. The array's size is written
// out as 62: one entry more doesn't compile, but one fewer leaves a last entry with an empty name
// and 0 values.
std::span<const FindPredicate> find_predicates() { return kFindPredicates; }

} // namespace tallowin::daemon
