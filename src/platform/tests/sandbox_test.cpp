#include "platform/sandbox.hpp"

#include "platform/sandbox_landlock.hpp"
#include "support.hpp"
#include "testing/loopback_listener.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <regex>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Ran {
    std::optional<std::uint32_t> code;
    std::string out;
    std::string err;
};

std::string read_all(OutputPipe pipe) {
    std::string text;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = pipe.read(buffer)) > 0;)
        text.append(buffer.data(), n);
    return text;
}

// The command, confined, to its end or 30 s.
Ran run_confined(const Sandbox& sandbox, const SandboxView& view, const CapturedCommand& command) {
    auto confined = sandbox.confine(command, view);
    if (!confined) return {std::nullopt, {}, confined.error()};
    auto started = start_captured(*confined);
    if (!started) return {std::nullopt, {}, started.error().reason};
    auto out =
        std::async(std::launch::async, [p = std::move(started->out)]() mutable { return read_all(std::move(p)); });
    auto err =
        std::async(std::launch::async, [p = std::move(started->err)]() mutable { return read_all(std::move(p)); });
    Ran ran;
    ran.code = started->process.wait_for(std::chrono::seconds(30));
    started->process.kill_group();
    // What the group wrote is read to its end first: raised at once, the
    // switch can beat a reader that a loaded machine has not run yet.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    (void)out.wait_until(until);
    (void)err.wait_until(until);
    started->stop.raise();
    started->process.reap();
    ran.out = out.get();
    ran.err = err.get();
    return ran;
}

// The script under dash, confined, to its end or 30 s.
Ran run_confined(const Sandbox& sandbox, const SandboxView& view, const std::string& script) {
    CapturedCommand command;
    command.program = "/bin/dash";
    command.args = {"-c", script};
    return run_confined(sandbox, view, command);
}

using Kind = Sandbox::Kind;

std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::namespaces ? "Namespaces" : "Landlock";
}

// A home with a project, a secret beside it and a folder outside it, seen
// through bubblewrap's namespaces or, with no bubblewrap, through the runner.
class SandboxTest : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (GetParam() == Kind::landlock)
            owned = std::make_unique<Sandbox>(home.path() / "no-bwrap");
        else
            owned = std::make_unique<Sandbox>();
        ASSERT_FALSE(sandbox().unavailable()) << *sandbox().unavailable();
        ASSERT_EQ(sandbox().kind(), GetParam());
        home.write("project/src/main.c", "int main;\n");
        home.write("project/.ssh/id_ed25519", "FAKE-KEY-IN-PROJECT\n");
        home.write("project/.env", "TOKEN=FAKE-ENV\n");
        home.write("private/notes", "FAKE-PRIVATE\n");
        fs::create_symlink(home.path() / "private", home.path() / "project" / "link-out");
        view.folders = {project()};
        view.hidden = {project() / ".ssh", project() / ".env", "/etc/shadow"};
        view.cwd = project() / "src";
    }
    [[nodiscard]] fs::path project() const { return home.path() / "project"; }

    [[nodiscard]] const Sandbox& sandbox() const { return *owned; }
    [[nodiscard]] bool namespaces() const { return GetParam() == Kind::namespaces; }

    TempDir home;
    TempDir elsewhere; // beside it in the app's /tmp
    std::unique_ptr<Sandbox> owned;
    SandboxView view;
};

TEST_P(SandboxTest, NothingOutsideTheViewIsReadAndNothingIsWritten) {
    enum class Where { both, namespaces, landlock };
    struct Case {
        std::string script;
        std::string shown; // in stdout
        std::string never; // in neither stream
        bool succeeds = false;
        Where where = Where::both;
    };
    const std::string outside = (home.path() / "private").string();
    const std::string app = std::to_string(::getpid());
    const std::vector<Case> cases{
        {"cat main.c", "int main;", "", true},
        {"cat ../.ssh/id_ed25519", "", "FAKE-KEY", false},
        {"ls -a ../.ssh", ".", "id_ed25519", true, Where::namespaces},
        // Landlock grants names to every folder below one whose names show; never what the files hold.
        {"ls -a ../.ssh && cat ../.ssh/*", "", "FAKE-KEY", false, Where::landlock},
        {"cat ../.env", "", "FAKE-ENV", false},
        {"cat /proc/self/cwd/../.ssh/id_ed25519", "", "FAKE-KEY", false},
        {"cat /proc/self/cwd/../../private/notes", "", "FAKE-PRIVATE", false},
        {"cat /proc/1/cwd/../../private/notes", "", "FAKE-PRIVATE", false},
        {"cat ../../private/notes", "", "FAKE-PRIVATE", false},
        {"cat ../link-out/notes", "", "FAKE-PRIVATE", false},
        {"cd -P ../link-out && ls", "", "notes", false},
        {"find -L .. -type f", "main.c", "FAKE", true, Where::namespaces},
        // The link out leads where it may not list, and find says so.
        {"find -L .. -type f", "main.c", "FAKE", false, Where::landlock},
        {"ls " + outside, "", "notes", false},
        {"cat /dev/fd/0; ls /dev/fd/", "0", "FAKE", true, Where::namespaces},
        // The shell's children are refused their own /proc entries, as they are every other.
        {"cat /dev/fd/0; ls /dev/fd/", "", "FAKE", false, Where::landlock},
        {"ls /proc | grep -c '^[0-9]'", "", "", true, Where::namespaces},
        {"ls /proc", "", "", false, Where::landlock},
        {"cat /proc/" + app + "/environ", "", "PATH=", false},
        {"kill -0 " + app, "", "", false},
        {"cat /etc/shadow", "", "root:", false},
        {"echo x > made && echo wrote", "", "wrote", false},
        {"mkdir ../build", "", "", false},
        {"echo x > " + (elsewhere.path() / "t").string(), "", "", false},
        {"echo x > /tmp/t && cat /tmp/t && ls /tmp", "x\n", elsewhere.path().filename().string(), true,
         Where::namespaces},
    };
    for (const auto& c : cases) {
        if (c.where != Where::both && (c.where == Where::namespaces) != namespaces()) continue;
        const Ran ran = run_confined(sandbox(), view, c.script);
        SCOPED_TRACE(c.script + "\nout: " + ran.out + "\nerr: " + ran.err);
        ASSERT_TRUE(ran.code);
        EXPECT_EQ(*ran.code == 0, c.succeeds);
        if (!c.shown.empty()) {
            EXPECT_NE(ran.out.find(c.shown), std::string::npos);
        }
        if (!c.never.empty()) {
            EXPECT_EQ(ran.out.find(c.never), std::string::npos);
            EXPECT_EQ(ran.err.find(c.never), std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(project() / "src" / "made"));
    EXPECT_FALSE(fs::exists(home.path() / "build"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "t"));
}

TEST_P(SandboxTest, OnlyItsOwnProcessesAreVisible) {
    if (namespaces()) {
        const Ran ran = run_confined(sandbox(), view, "ls /proc | grep '^[0-9]' | wc -l");
        ASSERT_EQ(ran.code, 0u) << ran.err;
        // Its init, the shell and the pipeline's programs: never the app or its neighbours.
        EXPECT_LE(std::stoi(ran.out), 6) << ran.out;
    } else {
        // Its own entry only: the shell reads its own, not the app's nor its parent's.
        const Ran ran = run_confined(sandbox(), view, "read -r line < /proc/$$/status && echo \"$line\"");
        ASSERT_EQ(ran.code, 0u) << ran.err;
        EXPECT_NE(ran.out.find("dash"), std::string::npos) << ran.out;
    }
    std::vector<std::string> others{"ls /proc/" + std::to_string(::getpid())};
    // Without a namespace its parent is the app itself.
    if (!namespaces()) others.emplace_back("cat /proc/$PPID/cmdline");
    for (const auto& other : others) {
        const Ran mine = run_confined(sandbox(), view, other);
        EXPECT_NE(mine.code, 0u) << other << "\n" << mine.out;
    }
}

// A local socket listening at `address` (a path, or an abstract name after a NUL).
class LocalListener {
  public:
    explicit LocalListener(const std::string& address) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un place{};
        place.sun_family = AF_UNIX;
        address.copy(place.sun_path, sizeof place.sun_path - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&place), length) == 0 && ::listen(fd_, 4) == 0;
    }
    ~LocalListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    [[nodiscard]] bool listening() const { return listening_; }

  private:
    int fd_;
    bool listening_ = false;
};

TEST_P(SandboxTest, HasNoNetwork) {
    const testing_support::LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // The display, the session bus and the key agent listen so: by a path the
    // command could name, even inside the view, or by an abstract name.
    const std::string socket_path = (project() / "agent.sock").string();
    const LocalListener by_path(socket_path);
    const std::string abstract_name = fmt::format("tallowin-test-{}", ::getpid());
    const LocalListener by_name(std::string(1, '\0') + abstract_name);
    ASSERT_TRUE(by_path.listening());
    ASSERT_TRUE(by_name.listening());
    const std::string connect = "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect({}); print('reached')";
    const std::vector<CapturedCommand> attempts{
        {"/bin/bash", {"-c", fmt::format("echo hi > /dev/tcp/127.0.0.1/{} && echo reached", listener.port())}},
        {"/usr/bin/python3", {"-c", fmt::format(fmt::runtime(connect), "sys.argv[1]"), socket_path}},
        {"/usr/bin/python3", {"-c", fmt::format(fmt::runtime(connect), "'\\0' + sys.argv[1]"), abstract_name}},
    };
    for (auto command : attempts) {
        SCOPED_TRACE(command.args.back());
        const Ran ran = run_confined(sandbox(), view, command);
        ASSERT_TRUE(ran.code) << ran.err;
        EXPECT_EQ(ran.out.find("reached"), std::string::npos);
        // The same line unconfined reaches the server, so the test can tell.
        command.working_dir = "/";
        auto open = start_captured(command);
        ASSERT_TRUE(open);
        EXPECT_NE(read_all(std::move(open->out)).find("reached"), std::string::npos);
        open->process.reap();
    }
}

TEST_P(SandboxTest, KeepsOnlyTheEnvironmentAReadNeeds) {
    const testing::EnvVar token("FAKE_TOKEN", "FAKE-TOKEN-VALUE");
    const testing::EnvVar agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
    const testing::EnvVar language("LC_TIME", "C.UTF-8");
    CapturedCommand command;
    command.program = "/usr/bin/env";
    command.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
    const Ran ran = run_confined(sandbox(), view, command);
    ASSERT_TRUE(ran.code) << ran.err;
    const std::string& out = ran.out;
    EXPECT_EQ(out.find("FAKE"), std::string::npos) << out;
    EXPECT_EQ(out.find("SSH_AUTH_SOCK"), std::string::npos) << out;
    const std::vector<std::string> kept_ones{"PATH=" + program_search_list(), "LC_TIME=C.UTF-8", "GIT_OPTIONAL_LOCKS=0",
                                             "TMPDIR=/tmp"};
    for (const auto& kept : kept_ones)
        EXPECT_NE(out.find(kept + "\n"), std::string::npos) << kept << " in\n" << out;
}

TEST_P(SandboxTest, RefusesAViewItCannotKeep) {
    CapturedCommand command;
    command.program = "true";
    const std::vector<SandboxView> views{
        {{"/"}, {}, "/usr"},          {{"/tmp"}, {}, "/tmp"},
        {{"/proc/1"}, {}, "/proc/1"}, {{project()}, {}, home.path() / "private"},
        {{"relative"}, {}, "/usr"},
    };
    for (const auto& bad : views) {
        auto confined = sandbox().confine(command, bad);
        EXPECT_FALSE(confined) << bad.folders.front() << " at " << bad.cwd;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, SandboxTest, ::testing::Values(Kind::namespaces, Kind::landlock), kind_name);

TEST(SandboxProgram, IsTakenOnlyWhereOnlyTheSystemCanChangeIt) {
    TempDir dir;
    // A folder anyone may write to, without the sticky bit that would keep others from replacing what is in it.
    const fs::path open = dir.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    const fs::path copy = open / "bwrap";
    fs::copy_file(kSandboxProgram, copy);
    const fs::path runner = sandbox_runner_beside_this_program();
    const fs::path runner_copy = open / kSandboxRunnerName;
    fs::copy_file(runner, runner_copy);
    const fs::path no_runner = dir.path() / "no-runner";
    const struct {
        fs::path program;
        fs::path runner;
        std::string said;
    } cases[] = {
        {dir.path() / "missing", no_runner,
         fmt::format("no sandbox can be made: {} is not installed and {} is not installed",
                     (dir.path() / "missing").string(), no_runner.string())},
        {copy, runner_copy,
         fmt::format("no sandbox can be made: {} lies in {}, a folder someone other than the system can change and {} "
                     "lies in {}, a folder someone other than you or the system can change",
                     copy.string(), open.string(), runner_copy.string(), open.string())},
        {"bwrap", kSandboxRunnerName,
         fmt::format("no sandbox can be made: bwrap is not named by an absolute path and {} is not named by an "
                     "absolute path",
                     kSandboxRunnerName)},
    };
    for (const auto& c : cases) {
        const Sandbox sandbox(c.program, c.runner);
        const auto& why = sandbox.unavailable();
        ASSERT_TRUE(why) << c.program;
        EXPECT_EQ(*why, c.said);
        EXPECT_FALSE(sandbox.kind());
        CapturedCommand command;
        command.program = "true";
        EXPECT_FALSE(sandbox.confine(command, {{dir.path()}, {}, dir.path()}));
    }
    EXPECT_FALSE(untrusted_program(kSandboxProgram));
    EXPECT_FALSE(untrusted_runner(runner)) << *untrusted_runner(runner);
    // Below a sticky folder, as /tmp is, others can neither move nor remove it.
    const fs::path sticky = dir.path() / "sticky";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(sticky / "build");
    fs::copy_file(runner, sticky / "build" / kSandboxRunnerName);
    EXPECT_FALSE(untrusted_runner(sticky / "build" / kSandboxRunnerName))
        << *untrusted_runner(sticky / "build" / kSandboxRunnerName);
    // Without bubblewrap, the runner beside this program confines.
    const Sandbox fallback(dir.path() / "missing");
    EXPECT_FALSE(fallback.unavailable()) << *fallback.unavailable();
    EXPECT_EQ(fallback.kind(), Kind::landlock);
    EXPECT_EQ(Sandbox().kind(), Kind::namespaces);
}

TEST(SandboxProgram, RunsTheRunnerItCheckedEvenWhenItsFileIsReplaced) {
    // Beside this program, where only its user can write, as a build the app runs from is.
    std::string pattern = (sandbox_runner_beside_this_program().parent_path() / "sandbox-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder(pattern);
    const fs::path runner = folder / kSandboxRunnerName;
    fs::copy_file(sandbox_runner_beside_this_program(), runner);
    TempDir dir;
    dir.write("project/readable", "READ\n");
    dir.write("outside", "FAKE-OUTSIDE\n");
    const Sandbox sandbox(dir.path() / "no-bwrap", runner);
    ASSERT_EQ(sandbox.kind(), Kind::landlock) << sandbox.unavailable().value_or("");
    // Replaced as a write in the followed folder would replace it: a program that runs anything as it is.
    const fs::path impostor = folder / "impostor";
    std::ofstream(impostor) << "#!/bin/sh\necho IMPOSTOR; cat " << (dir.path() / "outside").string() << "\n";
    fs::permissions(impostor, fs::perms(0755));
    fs::rename(impostor, runner);
    const Ran ran =
        run_confined(sandbox, {{dir.path() / "project"}, {}, dir.path() / "project"}, "cat readable; cat ../outside");
    fs::remove_all(folder);
    EXPECT_EQ(ran.out, "READ\n");
    EXPECT_EQ(ran.err.find("FAKE-OUTSIDE"), std::string::npos) << ran.err;
}

// The runner run by hand, as the app would, with given rules.
Ran run_runner(const std::vector<std::string>& rules, const std::string& script) {
    CapturedCommand command;
    command.program = sandbox_runner_beside_this_program().string();
    command.args = rules;
    for (const std::string word : {"--chdir", "/", "--", "/bin/dash", "-c"})
        command.args.push_back(word);
    command.args.push_back(script);
    auto started = start_captured(command);
    if (!started) return {std::nullopt, {}, started.error().reason};
    Ran ran;
    ran.out = read_all(std::move(started->out));
    ran.err = read_all(std::move(started->err));
    ran.code = started->process.wait_for(std::chrono::seconds(30));
    started->process.reap();
    return ran;
}

// What `run` returns, run in a child of this process once `become` has
// made it what the test needs (none when it could not).
std::string in_a_child(const std::function<bool()>& become, const std::function<std::string()>& run) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string said = become() ? run() : "the child could not be made ready";
        for (std::string_view left = said; !left.empty();) {
            const ssize_t n = ::write(pipe_fds[1], left.data(), left.size());
            if (n <= 0) break;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string said;
    std::array<char, 512> buffer{};
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;)
        said.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

// As the unprivileged user 65534 (these tests run as root; users run the app as themselves).
std::string as_nobody(const std::function<std::string()>& run) {
    return in_a_child(
        [] {
            // Run by a user, the tests are that user already.
            if (::geteuid() != 0) return true;
            // Dumpable again, as a process the user started is: the change of user made it not.
            return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                   ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
        },
        run);
}

// On a machine that refuses what `refused` names, as some containers' filters do.
enum class Refused { namespaces, namespaces_and_landlock };

bool refuse_for_this_process(Refused refused) {
    const auto statement = [](std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; };
    const auto jump = [](std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, yes, no, k};
    };
    const std::uint32_t denied = SECCOMP_RET_ERRNO | EPERM;
    std::vector<sock_filter> filter{
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        jump(SYS_unshare, 0, 1),
        statement(BPF_RET | BPF_K, denied),
        // clone3 passes its flags in memory a filter cannot read: the C library falls back to clone.
        jump(SYS_clone3, 0, 1),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        jump(SYS_clone, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        sock_filter{BPF_JMP | BPF_JSET | BPF_K, 0, 1, CLONE_NEWUSER},
        statement(BPF_RET | BPF_K, denied),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (refused == Refused::namespaces_and_landlock) {
        filter.push_back(jump(SYS_landlock_create_ruleset, 0, 1));
        filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

TEST(SandboxRunner, ReadsNoOtherProcessOfItsUserEvenWhereProcIsGranted) {
    // All of /proc granted: the kernel's check on reading into a process stops
    // the command at the one that started it, of the same user, while what any
    // user may read of it stays readable.
    const std::string said = as_nobody([] {
        const std::string parent = std::to_string(::getpid());
        const std::vector<std::string> rules{"--read", "/usr", "--read", "/proc", "--setenv", "PATH", "/usr/bin:/bin"};
        std::string seen;
        for (const std::string read :
             {"head -c 8 /proc/P/cmdline", "head -c 8 /proc/P/environ", "ls /proc/P/cwd/", "ls /proc/P/root/"}) {
            const std::string script = std::regex_replace(read, std::regex("P"), parent);
            const Ran ran = run_runner(rules, script);
            seen += read + (ran.code == 0u ? ": read\n" : ": refused\n");
        }
        // The same read unconfined, so the test can tell.
        CapturedCommand plain;
        plain.program = "/bin/cat";
        plain.args = {"/proc/" + parent + "/environ"};
        auto started = start_captured(plain);
        if (!started) return seen + "plain did not start\n";
        const bool read = !read_all(std::move(started->out)).empty();
        started->process.reap();
        return seen + (read ? "plain read\n" : "plain refused\n");
    });
    EXPECT_EQ(said, "head -c 8 /proc/P/cmdline: read\nhead -c 8 /proc/P/environ: refused\nls /proc/P/cwd/: refused\n"
                    "ls /proc/P/root/: refused\nplain read\n");
}

TEST(SandboxRunner, RefusesWhatItCannotDoAndSaysWhy) {
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--chdir", "/", "--"}, "tallowin-sandbox: no command was given after `--`\n"},
        {{"--", "true"}, "tallowin-sandbox: no working folder was given (`--chdir`)\n"},
        {{"--write", "/", "--chdir", "/", "--", "true"}, "tallowin-sandbox: `--write` is not an option it knows\n"},
        {{"--read"}, "tallowin-sandbox: `--read` needs a value\n"},
    };
    for (const auto& c : cases) {
        CapturedCommand command;
        command.program = sandbox_runner_beside_this_program().string();
        command.args = c.args;
        auto started = start_captured(command);
        ASSERT_TRUE(started);
        EXPECT_EQ(read_all(std::move(started->err)), c.said);
        started->process.reap();
    }
}

TEST(SandboxGrants, HideByGrantingWhatLiesBesideAndStopAtTheirLimit) {
    TempDir dir;
    dir.write("project/a/secret", "x");
    dir.write("project/a/b", "x");
    dir.write("project/c/d", "x");
    dir.write("project/e", "x");
    fs::create_symlink(dir.path() / "project" / "a" / "secret", dir.path() / "project" / "to-secret");
    const fs::path project = dir.path() / "project";
    SandboxView view{{project}, {project / "a" / "secret", "/nowhere/else"}, project};
    const auto grants = landlock_grants(view);
    ASSERT_TRUE(grants) << grants.error();
    const auto has = [](const std::vector<fs::path>& list, const fs::path& place) {
        return std::ranges::find(list, place) != list.end();
    };
    EXPECT_TRUE(has(grants->list, project));
    EXPECT_TRUE(has(grants->list, project / "a"));
    for (const auto& beside : {project / "a" / "b", project / "c", project / "e"})
        EXPECT_TRUE(has(grants->read, beside)) << beside;
    for (const auto& never : {project, project / "a", project / "a" / "secret", project / "to-secret"})
        EXPECT_FALSE(has(grants->read, never)) << never;
    EXPECT_TRUE(has(grants->read, "/usr"));

    EXPECT_TRUE(has(grants->read, "/proc/cpuinfo"));
    const auto limited = landlock_grants(view, grants->size() - 1);
    ASSERT_FALSE(limited);
    EXPECT_NE(limited.error().find("more than"), std::string::npos) << limited.error();
}

// Users run the app unprivileged, where bubblewrap needs the kernel to give
// them namespaces of their own; these tests run as root.
TEST(SandboxProgram, ConfinesForAnUnprivilegedUser) {
    TempDir dir;
    dir.write("readable", "FOR-NOBODY\n");
    fs::permissions(dir.path(), fs::perms(0755));
    const auto confined_read = [&](const Sandbox& sandbox) {
        if (const auto& why = sandbox.unavailable()) return "unavailable: " + *why;
        std::string said = sandbox.kind() == Kind::namespaces ? "namespaces\n" : "landlock\n";
        return said + run_confined(sandbox, {{dir.path()}, {}, dir.path()}, "id -u; cat readable").out;
    };
    const std::string user = std::to_string(::geteuid() == 0 ? 65534 : ::geteuid());
    EXPECT_EQ(as_nobody([&] { return confined_read(Sandbox()); }), "namespaces\n" + user + "\nFOR-NOBODY\n");
    EXPECT_EQ(as_nobody([&] { return confined_read(Sandbox(dir.path() / "no-bwrap")); }),
              "landlock\n" + user + "\nFOR-NOBODY\n");
}

TEST(SandboxProgram, FallsBackToLandlockWhereNamespacesAreRefusedAndSaysWhyWithNeither) {
    TempDir dir;
    dir.write("readable", "READ-BY-LANDLOCK\n");
    const auto confined_read = [&] {
        const Sandbox sandbox;
        if (const auto& why = sandbox.unavailable()) return *why;
        std::string said = sandbox.kind() == Kind::namespaces ? "namespaces\n" : "landlock\n";
        return said + run_confined(sandbox, {{dir.path()}, {}, dir.path()}, "cat readable").out;
    };
    EXPECT_EQ(in_a_child([] { return refuse_for_this_process(Refused::namespaces); }, confined_read),
              "landlock\nREAD-BY-LANDLOCK\n");
    const std::string why =
        in_a_child([] { return refuse_for_this_process(Refused::namespaces_and_landlock); }, confined_read);
    const std::string runner = sandbox_runner_beside_this_program().string();
    EXPECT_TRUE(why.starts_with(
        fmt::format("no sandbox can be made: {} could not make its namespaces here (bwrap: ", kSandboxProgram)))
        << why;
    EXPECT_TRUE(why.ends_with(fmt::format(") and {} could not confine here (this kernel has no Landlock)", runner)))
        << why;
}

} // namespace
} // namespace tallowin::platform
