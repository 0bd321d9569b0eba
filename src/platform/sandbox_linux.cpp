#include "platform/sandbox.hpp"

#include "platform/helpers.hpp"
#include "platform/sandbox_landlock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;

// Never shown from the host: the sandbox makes its own.
constexpr std::array<std::string_view, 4> kOwnFolders{"/proc", "/dev", "/tmp", "/sys"};

constexpr auto kProbeLimit = std::chrono::seconds(10);

// What a confined command is told of this process's environment: where its
// programs are, who and where it is, its language, terminal and time zone.
// Nothing else passes: keys, tokens and the addresses of the agent, the
// display and the session bus live in the rest.
constexpr std::array<std::string_view, 21> kKeptVariables{
    "PATH",        "HOME",     "USER",     "LOGNAME",    "LANG",         "LANGUAGE",       "TERM",
    "TZ",          "LC_ALL",   "LC_CTYPE", "LC_NUMERIC", "LC_TIME",      "LC_COLLATE",     "LC_MONETARY",
    "LC_MESSAGES", "LC_PAPER", "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

std::optional<struct stat> lstat_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// What ends the child's stderr, for the probe's sentence.
std::string drained(OutputPipe& pipe) {
    std::string text;
    std::array<char, 1024> buffer{};
    while (text.size() < 4096) {
        const std::size_t n = pipe.read(buffer);
        if (n == 0) break;
        text.append(buffer.data(), n);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The confined command's whole environment: the kept variables as this
// process has them, less those the command unsets, with its own on top and
// the private /tmp for its temporary files.
std::vector<std::pair<std::string, std::string>> confined_environment(const CapturedCommand& command) {
    std::vector<std::pair<std::string, std::string>> kept;
    const auto set = [&](const std::string& name, const std::string& value) {
        const auto found = std::ranges::find(kept, name, &std::pair<std::string, std::string>::first);
        if (found == kept.end())
            kept.emplace_back(name, value);
        else
            found->second = value;
    };
    for (std::string_view variable : kKeptVariables) {
        const std::string name(variable);
        if (std::ranges::find(command.unset_env, name) != command.unset_env.end()) continue;
        if (const char* value = std::getenv(name.c_str())) set(name, value);
    }
    for (const auto& [name, value] : command.env)
        set(name, value);
    set("TMPDIR", "/tmp");
    return kept;
}

struct FailedProbe {
    bool started = true;
    std::string said; // by the program, or how it ended when it said nothing
};

// Runs a probe of `true` to its end; none when it succeeds.
std::optional<FailedProbe> failed_probe(const CapturedCommand& command) {
    auto started = start_captured(command);
    if (!started) return FailedProbe{false, started.error().reason};
    const std::optional<std::uint32_t> code = started->process.wait_for(kProbeLimit);
    started->process.kill_group();
    started->process.reap();
    if (code == 0u) return std::nullopt;
    std::string said = drained(started->err);
    if (said.empty()) said = code ? fmt::format("it exited with {}", *code) : std::string("it did not answer in time");
    return FailedProbe{true, said};
}

// Who may have built the runner: the system, or the user running the app.
bool owned_by_us(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

bool only_we_change(const struct stat& st) { return owned_by_us(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// A folder others may write to but whose sticky bit lets none of them move
// or remove what is not theirs, as /tmp: what lies below it stays ours.
bool sticky(const struct stat& st) { return (st.st_mode & S_ISVTX) != 0; }

// Sealed memory that may be run, on kernels that ask for it to be said.
constexpr unsigned kMemoryMayRun = 0x0010U; // MFD_EXEC

// The runner as it was when it was checked: a copy in memory sealed against
// any change, or where the kernel gives none, the checked file held open.
// Either way what runs later is what was checked, even when the file is
// replaced: it may lie in the very folder a turn writes. -1 when the file
// is not the one that was checked.
int pinned(const fs::path& program) {
    const int file = ::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || !only_we_change(st)) {
        ::close(file);
        return -1;
    }
    const char* name = kSandboxRunnerName.data();
    int copy = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemoryMayRun);
    if (copy < 0 && errno == EINVAL) copy = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) return file;
    std::array<char, 16384> buffer{};
    bool whole = true;
    for (ssize_t n; whole && (n = ::read(file, buffer.data(), buffer.size())) != 0;) {
        if (n < 0) {
            whole = errno == EINTR;
            continue;
        }
        whole = ::write(copy, buffer.data(), static_cast<std::size_t>(n)) == n;
    }
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (!whole || ::fcntl(copy, F_ADD_SEALS, kSeals) != 0) {
        ::close(copy);
        return file;
    }
    ::close(file);
    return copy;
}

// Why `program` may not be trusted: it, or a folder above it, is owned by
// someone `owner` refuses (`who` says whom it takes), or can be changed by
// anyone else; a folder whose sticky bit keeps others from moving what lies
// in it passes.
std::optional<std::string> untrusted(const fs::path& program, bool (*owner)(const struct stat&), std::string_view who) {
    const auto unchanged = [](const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; };
    if (!program.is_absolute()) return fmt::format("{} is not named by an absolute path", program.string());
    const auto st = lstat_of(program);
    if (!st) return fmt::format("{} is not installed", program.string());
    if (!S_ISREG(st->st_mode) || !owner(*st) || !unchanged(*st))
        return fmt::format("{} is not a program only {} can change", program.string(), who);
    for (fs::path folder = program.parent_path();; folder = folder.parent_path()) {
        const auto dir = lstat_of(folder);
        if (!dir || !S_ISDIR(dir->st_mode) || !owner(*dir) || !(unchanged(*dir) || sticky(*dir)))
            return fmt::format("{} lies in {}, a folder someone other than {} can change", program.string(),
                               folder.string(), who);
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

bool owned_by_the_system(const struct stat& st) { return st.st_uid == 0; }

} // namespace

std::optional<std::string> untrusted_program(const fs::path& program) {
    return untrusted(program, owned_by_the_system, "the system");
}

std::optional<std::string> untrusted_runner(const fs::path& runner) {
    return untrusted(runner, owned_by_us, "you or the system");
}

fs::path sandbox_runner_beside_this_program() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::path(kSandboxRunnerName);
    return self.parent_path() / kSandboxRunnerName;
}

std::string program_search_list() {
    const char* list = std::getenv("PATH");
    return list ? std::string(list) : std::string();
}

Sandbox::Sandbox(fs::path program) : Sandbox(std::move(program), sandbox_runner_beside_this_program()) {}

Sandbox::Sandbox(fs::path program, fs::path runner) : program_(std::move(program)), runner_(std::move(runner)) {}

Sandbox::~Sandbox() {
    if (runner_fd_ >= 0) ::close(runner_fd_);
}

std::string Sandbox::runner_program() const { return fmt::format("/proc/self/fd/{}", runner_fd_); }

const std::optional<std::string>& Sandbox::unavailable() const {
    std::call_once(probed_, [this] {
        probe();
        known_.store(true, std::memory_order_release);
    });
    return unavailable_;
}

std::optional<std::string> Sandbox::unavailable_if_known() const {
    if (!known_.load(std::memory_order_acquire)) return std::nullopt;
    return unavailable_;
}

std::optional<Sandbox::Kind> Sandbox::kind() const {
    if (unavailable()) return std::nullopt;
    return kind_;
}

std::optional<std::string> Sandbox::probe_namespaces() const {
    if (auto why = untrusted_program(program_)) return why;
    CapturedCommand command;
    command.args = namespace_arguments(SandboxView{{}, {}, "/"}, confined_environment(command));
    command.args.emplace_back("true");
    command.working_dir = "/";
    wrap_namespaces(command);
    const auto failed = failed_probe(command);
    if (!failed) return std::nullopt;
    if (!failed->started) return fmt::format("{} did not start ({})", command.program, failed->said);
    return fmt::format("{} could not make its namespaces here ({})", program_.string(), failed->said);
}

void Sandbox::wrap_namespaces(CapturedCommand& command) const {
    command.program = program_.string();
    if (!filtered_) return;
    // The runner lays the filter and starts bubblewrap under it.
    std::vector<std::string> args{"--filter-only", "--", program_.string()};
    args.insert(args.end(), std::make_move_iterator(command.args.begin()), std::make_move_iterator(command.args.end()));
    command.program = runner_program();
    command.args = std::move(args);
}

std::optional<std::string> Sandbox::probe_landlock() const {
    if (runner_untrusted_) return runner_untrusted_;
    CapturedCommand command;
    auto args = landlock_arguments(SandboxView{{}, {}, "/"}, confined_environment(command));
    if (!args) return fmt::format("{} cannot be given its rules ({})", runner_.string(), args.error());
    command.program = runner_program();
    command.args = std::move(*args);
    command.args.emplace_back("true");
    command.working_dir = "/";
    auto failed = failed_probe(command);
    if (!failed) return std::nullopt;
    if (!failed->started) return fmt::format("{} did not start ({})", runner_.string(), failed->said);
    const std::string its_name = fmt::format("{}: ", kSandboxRunnerName);
    if (failed->said.starts_with(its_name)) failed->said.erase(0, its_name.size());
    return fmt::format("{} could not confine here ({})", runner_.string(), failed->said);
}

void Sandbox::probe() const {
    runner_untrusted_ = untrusted_runner(runner_);
    if (!runner_untrusted_) {
        runner_fd_ = pinned(runner_);
        if (runner_fd_ < 0) runner_untrusted_ = fmt::format("{} changed as it was being checked", runner_.string());
    }
    filtered_ = !runner_untrusted_;
    const auto no_namespaces = probe_namespaces();
    if (!no_namespaces) {
        kind_ = Kind::namespaces;
        return;
    }
    const auto no_landlock = probe_landlock();
    if (!no_landlock) {
        kind_ = Kind::landlock;
        return;
    }
    unavailable_ = fmt::format("no sandbox can be made: {} and {}", *no_namespaces, *no_landlock);
}

std::vector<std::string>
Sandbox::namespace_arguments(const SandboxView& view,
                             const std::vector<std::pair<std::string, std::string>>& env) const {
    std::vector<std::string> args{"--unshare-all",     "--cap-drop",    "ALL",
                                  "--die-with-parent", "--new-session", "--clearenv"};
    const auto add = [&](std::initializer_list<std::string_view> words) {
        for (auto word : words)
            args.emplace_back(word);
    };
    std::vector<fs::path> shown;
    for (std::string_view folder : kSystemFolders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        add({"--ro-bind", folder, folder});
        shown.emplace_back(folder);
    }
    for (std::string_view folder : kLoaderFolders) {
        std::error_code ec;
        const fs::path place(folder);
        if (fs::is_symlink(place, ec)) {
            const fs::path target = fs::read_symlink(place, ec);
            if (!ec) add({"--symlink", target.string(), folder});
            // What lies below it is what it links to.
            shown.push_back(place);
        } else if (fs::is_directory(place, ec)) {
            add({"--ro-bind", folder, folder});
            shown.push_back(place);
        }
    }
    add({"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    for (std::string_view folder : kMachineFolders)
        add({"--ro-bind-try", folder, folder});
    for (const auto& folder : outermost(view.folders)) {
        if (within_any(shown, folder)) continue;
        add({"--ro-bind", folder.string(), folder.string()});
        shown.push_back(folder);
    }
    for (const auto& path : hidden_within(shown, view.hidden)) {
        const auto st = lstat_of(path);
        // A link shows what it names, which is hidden where it is named itself.
        if (!st || S_ISLNK(st->st_mode)) continue;
        if (S_ISDIR(st->st_mode))
            add({"--tmpfs", path.string(), "--remount-ro", path.string()});
        else
            add({"--ro-bind", "/dev/null", path.string()});
    }
    for (const auto& [name, value] : env)
        add({"--setenv", name, value});
    add({"--remount-ro", "/", "--chdir", view.cwd.string(), "--"});
    return args;
}

std::expected<std::vector<std::string>, std::string>
Sandbox::landlock_arguments(const SandboxView& view, std::vector<std::pair<std::string, std::string>> env) const {
    auto grants = landlock_grants(view);
    if (!grants) return std::unexpected(std::move(grants).error());
    // The user's own git settings lie outside the view, where git stops on a
    // file it may not read instead of passing it by as one that is not there.
    if (std::ranges::find(env, std::string("GIT_CONFIG_GLOBAL"), &std::pair<std::string, std::string>::first) ==
        env.end())
        env.emplace_back("GIT_CONFIG_GLOBAL", "/dev/null");
    std::vector<std::string> args;
    args.reserve(2 * (grants->size() + env.size() + kPlainDevices.size()) + 4);
    for (auto& [name, value] : env) {
        args.emplace_back("--setenv");
        args.push_back(std::move(name));
        args.push_back(std::move(value));
    }
    for (const auto& place : grants->read) {
        args.emplace_back("--read");
        args.push_back(place.string());
    }
    for (const auto& place : grants->list) {
        args.emplace_back("--list");
        args.push_back(place.string());
    }
    for (std::string_view device : kPlainDevices) {
        args.emplace_back("--device");
        args.emplace_back(device);
    }
    args.emplace_back("--chdir");
    args.push_back(view.cwd.string());
    args.emplace_back("--");
    return args;
}

std::expected<CapturedCommand, std::string> Sandbox::confine(const CapturedCommand& command,
                                                             const SandboxView& view) const {
    if (const auto& why = unavailable()) return std::unexpected(*why);
    const fs::path cwd = view.cwd.lexically_normal();
    for (const auto& folder : view.folders) {
        const fs::path normal = folder.lexically_normal();
        if (!normal.is_absolute() || normal == normal.root_path())
            return std::unexpected(fmt::format(
                "the sandbox cannot show `{}`: only a folder below the root can be shown", folder.string()));
        // Below /tmp a folder is shown over the private one; /tmp itself is not.
        if (std::ranges::any_of(kOwnFolders,
                                [&](std::string_view own) { return path_within(fs::path(own), normal); }) &&
            (!path_within("/tmp", normal) || normal == "/tmp"))
            return std::unexpected(fmt::format("the sandbox makes its own `{}`", folder.string()));
    }
    std::vector<fs::path> roots(view.folders.begin(), view.folders.end());
    for (std::string_view folder : kSystemFolders)
        roots.emplace_back(folder);
    if (!cwd.is_absolute() || !within_any(roots, cwd))
        return std::unexpected(fmt::format("`{}` is outside what the sandbox shows", view.cwd.string()));
    CapturedCommand confined = command;
    if (kind_ == Kind::landlock) {
        auto args = landlock_arguments(view, confined_environment(command));
        if (!args) return std::unexpected(std::move(args).error());
        confined.program = runner_program();
        confined.args = std::move(*args);
    } else {
        confined.args = namespace_arguments(view, confined_environment(command));
    }
    confined.args.push_back(command.program);
    confined.args.insert(confined.args.end(), command.args.begin(), command.args.end());
    if (kind_ == Kind::namespaces) wrap_namespaces(confined);
    confined.working_dir = "/";
    // Carried inside by the sandbox program, which starts from nothing.
    confined.env.clear();
    confined.unset_env.clear();
    return confined;
}

} // namespace tallowin::platform
