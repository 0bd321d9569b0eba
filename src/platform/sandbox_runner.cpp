// tallowin-sandbox: confines itself with Landlock and a system-call filter,
// then runs the command it is given. The app uses it where bubblewrap cannot
// make namespaces. It is told what to show; it shows nothing else:
//
//   tallowin-sandbox [--setenv NAME VALUE]... [--read PATH]... [--list FOLDER]...
//                    [--device PATH]... --chdir FOLDER -- PROGRAM [ARG]...
//   tallowin-sandbox --filter-only -- PROGRAM [ARG]...
//
// --read     the file, or the folder and all below it, readable and runnable
// --list     only the folder's names (its entries need rules of their own)
// --device   a character device, readable and writable (/dev/null and the like)
// The environment is the --setenv variables alone. Nothing can be written
// anywhere else, no socket can be made, the terminal that started the app is
// let go, and the command dies with the app. It exits with 125 and a sentence
// when it cannot confine; 126 or 127 when the command cannot start.
//
// --filter-only starts bubblewrap: its namespaces have no network, but a
// local socket is reached by its path across them, so only the filter is
// laid, with local sockets refused, and the rest is bubblewrap's.
//
// Only the C library and the kernel's headers: the runner starts once for
// every command, so it must cost as little as a start can.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCannotConfine = 125;

// The kernel's Landlock interface as of its sixth version; the C library's
// headers may be older than the kernel.
struct RulesetAttributes {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};
struct __attribute__((packed)) PathBeneath {
    std::uint64_t allowed_access = 0;
    std::int32_t parent_fd = -1;
};
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRefer = 1ULL << 13;    // version 2
constexpr std::uint64_t kTruncate = 1ULL << 14; // version 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15; // version 5
constexpr std::uint64_t kFirstThirteen = (1ULL << 13) - 1;
constexpr std::uint64_t kBindTcp = 1ULL << 0;           // version 4
constexpr std::uint64_t kConnectTcp = 1ULL << 1;        // version 4
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0; // version 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;       // version 6
constexpr std::uint32_t kRulePathBeneath = 1;
// Below version 3 a file in view could still be cut short by truncate().
constexpr long kLeastVersion = 3;

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kForeignCalls = 0x40000000; // the x32 calls: none are allowed
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kForeignCalls = 0xffffffff;
#else
#error "tallowin-sandbox knows the system calls of x86-64 and AArch64 only"
#endif

[[noreturn]] void refuse(const std::string& sentence) {
    const std::string line = "tallowin-sandbox: " + sentence + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(kCannotConfine);
}

std::string failed(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

struct Request {
    bool filter_only = false;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> read;
    std::vector<std::string> list;
    std::vector<std::string> devices;
    std::string cwd;
    std::vector<char*> command;
};

Request parse(int argc, char** argv) {
    Request request;
    int at = 1;
    const auto value = [&](std::string_view option) -> std::string {
        if (at + 1 >= argc) refuse("`" + std::string(option) + "` needs a value");
        return argv[++at];
    };
    for (; at < argc; ++at) {
        const std::string_view option = argv[at];
        if (option == "--") break;
        if (option == "--setenv") {
            std::string name = value(option);
            request.env.emplace_back(std::move(name), value(option));
        } else if (option == "--read") {
            request.read.push_back(value(option));
        } else if (option == "--list") {
            request.list.push_back(value(option));
        } else if (option == "--device") {
            request.devices.push_back(value(option));
        } else if (option == "--chdir") {
            request.cwd = value(option);
        } else if (option == "--filter-only") {
            request.filter_only = true;
        } else {
            refuse("`" + std::string(option) + "` is not an option it knows");
        }
    }
    if (at + 1 >= argc) refuse("no command was given after `--`");
    if (request.cwd.empty() && !request.filter_only) refuse("no working folder was given (`--chdir`)");
    for (int i = at + 1; i < argc; ++i)
        request.command.push_back(argv[i]);
    request.command.push_back(nullptr);
    return request;
}

class Ruleset {
  public:
    explicit Ruleset(long version) : version_(version) {
        fs_ = kFirstThirteen | kRefer | kTruncate | (version >= 5 ? kIoctlDev : 0);
        RulesetAttributes attributes;
        attributes.handled_access_fs = fs_;
        // Handled with no rule: no TCP connection and no TCP port, whatever the filter lets through.
        if (version >= 4) attributes.handled_access_net = kBindTcp | kConnectTcp;
        // Abstract sockets and signals reach only what runs inside.
        if (version >= 6) attributes.scoped = kScopeAbstractUnix | kScopeSignal;
        const std::size_t size = version >= 6 ? sizeof attributes : version >= 4 ? 16 : 8;
        fd_ = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0U));
        if (fd_ < 0) refuse(failed("Landlock refused the rules"));
    }
    Ruleset(const Ruleset&) = delete;
    Ruleset& operator=(const Ruleset&) = delete;
    ~Ruleset() { ::close(fd_); }

    // A place that has gone since it was named is simply not shown.
    void read(const std::string& path) { add(path, kReadFile | kReadDir | kExecute, kReadFile | kExecute, false); }
    void list(const std::string& path) { add(path, kReadDir, 0, false); }
    void device(const std::string& path) {
        add(path, 0, kReadFile | kWriteFile | kTruncate | (version_ >= 5 ? kIoctlDev : 0), true);
    }

    void enforce() {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refuse(failed("no new privileges could be set"));
        if (::syscall(SYS_landlock_restrict_self, fd_, 0U) != 0) refuse(failed("Landlock did not take the rules"));
    }

  private:
    void add(const std::string& path, std::uint64_t folder_access, std::uint64_t file_access, bool device) {
        // Never through a link: it is what it names that must be granted, by its own name.
        const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) return;
            refuse(failed("cannot open `" + path + "`"));
        }
        struct stat st {};
        std::uint64_t access = 0;
        if (::fstat(fd, &st) == 0) {
            if (S_ISDIR(st.st_mode))
                access = folder_access;
            else if (device ? S_ISCHR(st.st_mode) : S_ISREG(st.st_mode))
                access = file_access;
        }
        if (access != 0) {
            PathBeneath rule{access & fs_, fd};
            if (::syscall(SYS_landlock_add_rule, fd_, kRulePathBeneath, &rule, 0U) != 0) {
                const int code = errno;
                ::close(fd);
                errno = code;
                refuse(failed("Landlock refused the rule for `" + path + "`"));
            }
        }
        ::close(fd);
    }

    long version_;
    std::uint64_t fs_ = 0;
    int fd_ = -1;
};

enum class Sockets { none, not_local };

// No socket of any family: a TCP or UDP one would reach the network, and a
// local one could connect to the display, the session bus or the key agent
// by name, which Landlock's file rules do not cover. Inside namespaces with
// no network only local ones are refused. A pair made with socketpair()
// reaches only itself and stays allowed. io_uring would do the same behind
// the filter's back; the key rings hold what the user unlocked; a
// terminal's input is never pushed.
std::vector<sock_filter> system_call_filter(Sockets allowed) {
    const auto statement = [](std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; };
    const auto jump = [](std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, yes, no, k};
    };
    const std::uint32_t permission = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
    // Said by the refused program as having no network, which is what it lacks.
    const std::uint32_t no_network = SECCOMP_RET_ERRNO | (ENETUNREACH & SECCOMP_RET_DATA);
    const std::uint32_t unknown = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
    const std::uint32_t refused_calls[] = {SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register,
                                           SYS_keyctl,         SYS_add_key,        SYS_request_key};
    std::vector<sock_filter> filter{
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump(kArchitecture, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        sock_filter{BPF_JMP | BPF_JGE | BPF_K, 0, 1, kForeignCalls},
        statement(BPF_RET | BPF_K, unknown),
    };
    for (const std::uint32_t call : refused_calls) {
        filter.push_back(jump(call, 0, 1));
        filter.push_back(statement(BPF_RET | BPF_K, unknown));
    }
    if (allowed == Sockets::none) {
        filter.push_back(jump(SYS_socket, 0, 1));
        filter.push_back(statement(BPF_RET | BPF_K, no_network));
    } else {
        // socket(AF_UNIX, ...): the family is an int, the low half of the first argument.
        filter.push_back(jump(SYS_socket, 0, 3));
        filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        filter.push_back(jump(AF_UNIX, 0, 1));
        filter.push_back(statement(BPF_RET | BPF_K, permission));
        // The call number again, for the test below.
        filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    }
    // ioctl(fd, TIOCSTI or TIOCLINUX): the request is an int, its low half.
    filter.push_back(jump(SYS_ioctl, 0, 4));
    filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
    filter.push_back(jump(TIOCSTI, 1, 0));
    filter.push_back(jump(TIOCLINUX, 0, 1));
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

void install_filter(Sockets allowed) {
    std::vector<sock_filter> filter = system_call_filter(allowed);
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0)
        refuse(failed("the system-call filter was refused"));
}

// The command's own /proc entry: after exec it is the command itself. Its
// children are refused theirs, as they are every other process's.
std::string own_proc() { return "/proc/" + std::to_string(::getpid()); }

// Gives up the terminal that started the app, if it has one. A new session
// would take it out of the process group the app stops at its limits, so the
// command keeps its group and loses only the terminal.
void leave_terminal() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    const bool left = ::ioctl(tty, TIOCNOTTY) == 0;
    ::close(tty);
    if (!left) refuse(failed("the terminal could not be let go"));
}

} // namespace

int main(int argc, char** argv) {
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) refuse(failed("it cannot be tied to the app"));
    if (::getppid() != parent) return kCannotConfine; // the app has gone already
    Request request = parse(argc, argv);
    if (request.filter_only) {
        if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) refuse(failed("the app's files could not be closed"));
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refuse(failed("no new privileges could be set"));
        install_filter(Sockets::not_local);
        ::execv(request.command.front(), request.command.data());
        refuse(failed(std::string("cannot start `") + request.command.front() + "`"));
    }

    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 0) {
        if (errno == ENOSYS) refuse("this kernel has no Landlock");
        if (errno == EOPNOTSUPP) refuse("Landlock is turned off in this kernel");
        refuse(failed("Landlock cannot be asked"));
    }
    if (version < kLeastVersion)
        refuse("this kernel's Landlock (version " + std::to_string(version) +
               ") cannot keep files from being cut short; version 3 is the least");

    // Only standard input, output and error go on; nothing else the app held.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) refuse(failed("the app's files could not be closed"));
    leave_terminal();
    if (::chdir(request.cwd.c_str()) != 0) refuse(failed("cannot enter `" + request.cwd + "`"));

    {
        Ruleset rules(version);
        for (const auto& path : request.read)
            rules.read(path);
        for (const auto& path : request.list)
            rules.list(path);
        for (const auto& path : request.devices)
            rules.device(path);
        rules.read(own_proc());
        rules.enforce();
    }
    install_filter(Sockets::none);

    if (::clearenv() != 0) refuse("the environment could not be cleared");
    for (const auto& [name, value] : request.env)
        if (::setenv(name.c_str(), value.c_str(), 1) != 0) refuse(failed("cannot set " + name));
    ::execvp(request.command.front(), request.command.data());
    const int code = errno;
    const std::string line =
        std::string("tallowin-sandbox: cannot run `") + request.command.front() + "`: " + std::strerror(code) + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    return code == ENOENT ? 127 : 126;
}
