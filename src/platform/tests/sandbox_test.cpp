#include "platform/sandbox.hpp"

#include "support.hpp"
#include "testing/loopback_listener.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <future>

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

// The script under dash, confined, to its end or 30 s.
Ran run_confined(const Sandbox& sandbox, const SandboxView& view, const std::string& script) {
    CapturedCommand command;
    command.program = "/bin/dash";
    command.args = {"-c", script};
    auto confined = sandbox.confine(command, view);
    if (!confined) return {std::nullopt, {}, confined.error()};
    auto started = start_captured(*confined);
    if (!started) return {std::nullopt, {}, started.error().reason};
    auto out =
        std::async(std::launch::async, [p = std::move(started->out)]() mutable { return read_all(std::move(p)); });
    auto err =
        std::async(std::launch::async, [p = std::move(started->err)]() mutable { return read_all(std::move(p)); });
    Ran ran;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto state = started->process.try_wait();
        if (!state || *state) {
            if (state) ran.code = **state;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    started->process.kill_group();
    started->stop.raise();
    started->process.reap();
    ran.out = out.get();
    ran.err = err.get();
    return ran;
}

// A home with a project, a secret beside it and a folder outside it.
class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(sandbox.unavailable()) << *sandbox.unavailable();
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

    TempDir home;
    TempDir elsewhere; // beside it in the app's /tmp
    Sandbox sandbox;
    SandboxView view;
};

TEST_F(SandboxTest, NothingOutsideTheViewIsReadAndNothingIsWritten) {
    struct Case {
        std::string script;
        std::string shown; // in stdout
        std::string never; // in neither stream
        bool succeeds = false;
    };
    const std::string outside = (home.path() / "private").string();
    const std::vector<Case> cases{
        {"cat main.c", "int main;", "", true},
        {"cat ../.ssh/id_ed25519", "", "FAKE-KEY", false},
        {"ls -a ../.ssh", ".", "id_ed25519", true},
        {"cat ../.env", "", "FAKE-ENV", false},
        {"cat /proc/self/cwd/../.ssh/id_ed25519", "", "FAKE-KEY", false},
        {"cat /proc/self/cwd/../../private/notes", "", "FAKE-PRIVATE", false},
        {"cat /proc/1/cwd/../../private/notes", "", "FAKE-PRIVATE", false},
        {"cat ../link-out/notes", "", "FAKE-PRIVATE", false},
        {"cd -P ../link-out && ls", "", "notes", false},
        {"find -L .. -type f", "main.c", "FAKE", true},
        {"ls " + outside, "", "notes", false},
        {"cat /dev/fd/0; ls /dev/fd/", "0", "FAKE", true},
        {"ls /proc | grep -c '^[0-9]'", "", "", true},
        {"cat /etc/shadow", "", "root:", false},
        {"echo x > made && echo wrote", "", "wrote", false},
        {"mkdir ../build", "", "", false},
        {"echo x > /tmp/t && cat /tmp/t && ls /tmp", "x\n", elsewhere.path().filename().string(), true},
    };
    for (const auto& c : cases) {
        const Ran ran = run_confined(sandbox, view, c.script);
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
}

TEST_F(SandboxTest, OnlyItsOwnProcessesAreVisible) {
    const Ran ran = run_confined(sandbox, view, "ls /proc | grep '^[0-9]' | wc -l");
    ASSERT_EQ(ran.code, 0u) << ran.err;
    // Its init, the shell and the pipeline's programs: never the app or its neighbours.
    EXPECT_LE(std::stoi(ran.out), 6) << ran.out;
    const Ran mine = run_confined(sandbox, view, fmt::format("ls /proc/{}", ::getpid()));
    EXPECT_NE(mine.code, 0u);
}

TEST_F(SandboxTest, HasNoNetwork) {
    const testing_support::LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    const int port = listener.port();
    CapturedCommand command;
    command.program = "/bin/bash";
    command.args = {"-c", fmt::format("echo hi > /dev/tcp/127.0.0.1/{} && echo reached", port)};
    auto confined = sandbox.confine(command, view);
    ASSERT_TRUE(confined) << confined.error();
    auto started = start_captured(*confined);
    ASSERT_TRUE(started);
    const std::string out = read_all(std::move(started->out));
    started->process.reap();
    EXPECT_EQ(out.find("reached"), std::string::npos);
    // The same line unconfined reaches the server, so the test can tell.
    command.working_dir = "/";
    auto open = start_captured(command);
    ASSERT_TRUE(open);
    EXPECT_NE(read_all(std::move(open->out)).find("reached"), std::string::npos);
    open->process.reap();
}

TEST_F(SandboxTest, KeepsOnlyTheEnvironmentAReadNeeds) {
    const testing::EnvVar token("FAKE_TOKEN", "FAKE-TOKEN-VALUE");
    const testing::EnvVar agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
    const testing::EnvVar language("LC_TIME", "C.UTF-8");
    CapturedCommand command;
    command.program = "/usr/bin/env";
    command.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
    auto confined = sandbox.confine(command, view);
    ASSERT_TRUE(confined) << confined.error();
    auto started = start_captured(*confined);
    ASSERT_TRUE(started);
    const std::string out = read_all(std::move(started->out));
    started->process.reap();
    EXPECT_EQ(out.find("FAKE"), std::string::npos) << out;
    EXPECT_EQ(out.find("SSH_AUTH_SOCK"), std::string::npos) << out;
    const std::vector<std::string> kept_ones{"PATH=" + program_search_list(), "LC_TIME=C.UTF-8",
                                             "GIT_OPTIONAL_LOCKS=0", "TMPDIR=/tmp"};
    for (const auto& kept : kept_ones)
        EXPECT_NE(out.find(kept + "\n"), std::string::npos) << kept << " in\n" << out;
}

TEST_F(SandboxTest, RefusesAViewItCannotKeep) {
    CapturedCommand command;
    command.program = "true";
    const std::vector<SandboxView> views{
        {{"/"}, {}, "/usr"},          {{"/tmp"}, {}, "/tmp"},
        {{"/proc/1"}, {}, "/proc/1"}, {{project()}, {}, home.path() / "private"},
        {{"relative"}, {}, "/usr"},
    };
    for (const auto& bad : views) {
        auto confined = sandbox.confine(command, bad);
        EXPECT_FALSE(confined) << bad.folders.front() << " at " << bad.cwd;
    }
}

TEST(SandboxProgram, IsTakenOnlyWhereOnlyTheSystemCanChangeIt) {
    TempDir dir;
    const fs::path copy = dir.path() / "bwrap";
    fs::copy_file(kSandboxProgram, copy);
    const struct {
        fs::path program;
        std::string_view said;
    } cases[] = {
        {dir.path() / "missing", "is not installed"},
        {copy, "a folder someone other than the system can change"},
        {"bwrap", "absolute"},
    };
    for (const auto& c : cases) {
        const Sandbox sandbox(c.program);
        const auto& why = sandbox.unavailable();
        ASSERT_TRUE(why) << c.program;
        EXPECT_NE(why->find(c.said), std::string::npos) << *why;
        EXPECT_TRUE(why->starts_with("no sandbox can be made: ")) << *why;
        CapturedCommand command;
        command.program = "true";
        EXPECT_FALSE(sandbox.confine(command, {{dir.path()}, {}, dir.path()}));
    }
    EXPECT_FALSE(untrusted_program(kSandboxProgram));
}

} // namespace
} // namespace tallowin::platform
