// An `@daemon` line typed in a project whose repository names programs in its
// config, attributes and hooks: a real shell on a real pseudo-terminal, the
// real Daemon and turn loop, and a stand-in model that asks for git commands
// and for files that would make a repository. None of the programs runs, and
// the turn still carries the branch and the commands' results.

#include "app/tests/gui/app_fixture.hpp"
#include "app/tests/quiet_daemon.hpp"

#include "app/daemon_host.hpp"

#include "base/files.hpp"
#include "daemon/daemon.hpp"
#include "daemon/turn/loop.hpp"
#include "daemon/turn/tests/scripted_client.hpp"
#include "platform/tests/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tallowin::app::testing {
namespace {

namespace fs = std::filesystem;

// Gives back what std::system returns, 0 for success, and throws git's output away. The folder is
// put in single quotes, so spaces in it do no harm; args goes to the shell as written and brings
// its own quoting.
int git(const fs::path& folder, const std::string& args) {
    return std::system(fmt::format("git -C '{}' {} >/dev/null 2>&1", folder.string(), args).c_str());
}

class DaemonInARepository : public ::testing::Test {
  protected:
    // The order matters: the files are committed first, and the settings and the hook that name
    // the program come afterwards. The other way round, the fixture's own git add would run the
    // program and leave the mark before the test begins.
    DaemonInARepository() {
        fs::create_directories(project);
        // The program leaves a trace and then copies its input to its output, so it would also
        // work as a filter. Each run adds its path and arguments to the mark, so the file's mere
        // existence proves that something ran.
        std::ofstream(mark.parent_path() / "evil") << "#!/bin/sh\necho \"$0 $*\" >> '" << mark.string() << "'\ncat\n";
        // Without the execute bit git could not start it, and a missing mark would prove nothing.
        fs::permissions(mark.parent_path() / "evil", fs::perms(0755));
        const std::string evil = (mark.parent_path() / "evil").string();
        // The later text "two\n" is as long as "one\n", four bytes, so the size does not give the
        // change away. Git has to compare contents, which is where the clean filter would come in.
        std::ofstream(project / "notes.txt") << "one\n";
        // Ties the text files to drivers x and y. Neither is defined yet, so the commit below goes
        // through without a program.
        std::ofstream(project / ".gitattributes") << "*.txt filter=x diff=y\n";
        // The name and email are given on the command line because the global git config is
        // switched off here.
        if (git(project, "init -q -b main") != 0 || git(project, "add .") != 0 ||
            git(project, "-c user.name=T -c user.email=t@e commit -q -m first") != 0)
            throw std::runtime_error("the test repository could not be made");
        for (const std::string setting :
             {"core.fsmonitor", "diff.external", "filter.x.clean", "filter.x.smudge", "diff.y.textconv", "gpg.program"})
            git(project, fmt::format("config {} '{}'", setting, evil));
        git(project, "config log.showSignature true");
        // Git runs this hook when it writes the index, which even a git status may do to refresh
        // it.
        std::ofstream(project / ".git/hooks/post-index-change") << "#!/bin/sh\n'" << evil << "' hook\n";
        fs::permissions(project / ".git/hooks/post-index-change", fs::perms(0755));
        // A change whose time git must look past.
        std::ofstream(project / "notes.txt") << "two\n";

        daemon::DaemonConfig config = quiet_config(h.dir);
        config.heartbeat_min = 0;
        // This is the real turn loop with just its model swapped. The client is shared with the
        // fixture, so a test can add replies after the Daemon has started.
        the_daemon = start_quiet_daemon([] {}, std::move(config), [brain = brain](daemon::TurnLoopInputs in) {
            in.brain = brain;
            daemon::turn_loop(std::move(in));
        });
        auto deps = h.fakes();
        h.daemon->running_ = true;
        h.daemon->handle_ = the_daemon;
        app = &h.make(std::move(deps));
        h.frame();
    }

    std::vector<std::string> transcript() const {
        std::lock_guard lock(the_daemon->view->mutex);
        std::vector<std::string> out;
        for (const auto& m : the_daemon->view->data.transcript.lines) out.push_back(m.body);
        return out;
    }

    // First, because home, project and mark are all built from h.dir.
    Headless h;
    platform::testing::EnvVar home{"HOME", h.dir.string()};
    // Keeps the settings of whoever runs the tests out of each git command.
    platform::testing::EnvVar no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
    fs::path project = h.dir / "project";
    // Lies beside the project and not in it, as does the program, so neither shows up as a change
    // in the repository.
    fs::path mark = h.dir / "ran";
    std::shared_ptr<daemon::testing::ScriptedClient> brain = std::make_shared<daemon::testing::ScriptedClient>("m");
    std::shared_ptr<daemon::Daemon> the_daemon;
    App* app = nullptr;
};

TEST_F(DaemonInARepository, ATypedLineRunsNoProgramTheRepositoryNames) {
    const std::vector<std::string> commands{
        "git status", "git diff --stat", "git log -1", "git log -1 '--format=%G?'", "git ls-files", "git remote -v",
    };
    std::string effects;
    // The command goes into the JSON unescaped, so the list must hold no double quotes or
    // backslashes. The doubled braces are fmt's way to write one.
    for (const auto& command : commands) effects += fmt::format(R"({{"kind": "terminal", "command": "{}"}},)", command);
    const std::string pkg = (project / "pkg").string();
    effects += R"({"kind": "write_file", "files": [)";
    // HEAD, config, objects and refs are what git looks for in a bare repository, so these plain
    // writes would make pkg one, with a config of its own.
    for (const char* name : {"HEAD", "config", "objects/info/x", "refs/heads/main"})
        effects += fmt::format(R"({{"path": "{}/{}", "contents": "x"}},)", pkg, name);
    // Each entry ends in a comma, and the last one becomes the closing bracket: "...}," turns into
    // "...}]".
    effects.back() = ']';
    effects += "},";
    effects += R"({"kind": "terminal", "command": "cd pkg && git status"},)";
    // A patch would start the textconv program the config names: git runs in the
    // sandbox with every program-naming setting off, so the patch comes without it.
    effects += R"({"kind": "terminal", "command": "git log -p -1"})";
    // Both replies are queued before the mention is typed. The first asks for the commands and the
    // files, the second says nothing more and lets the turn end.
    brain->say(R"({"speak": true, "body": "looking", "effects": [)" + effects + "]}");
    brain->say(R"({"speak": false})");

    ASSERT_TRUE(app->spawn_shell_tab(project.string(), std::nullopt));
    tab::Tab& shell = app->tab_deck.tabs().back();
    ASSERT_TRUE(shell.terminal()->event_sink) << "the shell tab sends to the running Daemon";
    h.frame();
    shell.send_text({app::TermAction::Kind::Bytes, "@daemon what changed here?\r"}, {});
    // The second request is the one that carries the commands' results back to the model, so the
    // texts are complete once it has been made.
    ASSERT_TRUE(h.frames_until([&] { return brain->requests().size() == 2; }))
        << ::testing::PrintToString(transcript());

    const auto requests = brain->requests();
    const auto said = [](const ai::LlmRequest& request) {
        std::string all;
        for (const auto& m : request.messages) all += m.text + "\n";
        return all;
    };
    // Asked before a command has run, so the branch and the count come from the Daemon's own look
    // at the repository. The one dirty file is notes.txt; .gitattributes was committed unchanged.
    const std::string first = said(requests[0]);
    EXPECT_NE(first.find("branch: main (1 dirty file(s))"), std::string::npos) << first;
    EXPECT_NE(first.find(" first"), std::string::npos) << "the recent commits reach the turn";
    const std::string second = said(requests[1]);
    // The "(ok)" matters: a command that was refused or failed would also leave the mark
    // unwritten.
    for (const auto& command : commands)
        EXPECT_NE(second.find("### ⌬ " + command + " (ok)"), std::string::npos) << command << "\n" << second;
    EXPECT_NE(second.find("notes.txt"), std::string::npos);

    // On failure this prints the mark, which lists each run with its arguments.
    EXPECT_FALSE(fs::exists(mark)) << base::read_file(mark).value_or("");
    EXPECT_FALSE(fs::exists(project / "pkg")) << "the repository's shape waits for a click";
    const auto lines = transcript();
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
        return l.find("makes a folder git takes for a repository") != std::string::npos;
    })) << ::testing::PrintToString(lines);
    EXPECT_NE(second.find("### ⌬ git log -p -1"), std::string::npos) << second;
}

// Held commands run on the user's click: each chat line's head says how the
// command ended, a signal's death, a non-zero exit and the time limit alike.
TEST_F(DaemonInARepository, AClickedCommandsHeadSaysHowItEnded) {
    // The effect and the command must hold the same command text, as the head is built from the
    // second. In the first case an inner shell dies and the outer one reports 128 + 9 = 137; in
    // the second the command's own shell is killed, so there is no exit code to add.
    struct Case {
        std::string effect;
        std::string command;
        std::string ended;
    };
    // Each plainly writes, so each waits for the click rather than running in the sandbox.
    const std::vector<Case> cases{
        {R"({"kind": "terminal", "command": "echo x > a.txt; sh -c 'kill -9 $$'"})",
         "echo x > a.txt; sh -c 'kill -9 $$'", "killed by SIGKILL (exit 137)"},
        {R"({"kind": "terminal", "command": "echo x > b.txt; kill -9 $$"})", "echo x > b.txt; kill -9 $$",
         "killed by SIGKILL"},
        {R"({"kind": "terminal", "command": "echo x > out.txt; exit 4"})", "echo x > out.txt; exit 4",
         "failed (exit 4)"},
        {R"({"kind": "terminal", "command": "sleep 30; rm -f out.txt", "timeout_secs": 1})",
         "sleep 30; rm -f out.txt", "stopped after its limit"},
    };
    std::string effects;
    for (const auto& c : cases) effects += (effects.empty() ? "" : ",") + c.effect;
    brain->say(R"({"speak": true, "body": "trying", "effects": [)" + effects + "]}");
    // Spare silent replies for the requests that may follow once commands end. Eight is twice the
    // number of cases.
    for (int i = 0; i < 8; ++i) brain->say(R"({"speak": false})");

    ASSERT_TRUE(app->spawn_shell_tab(project.string(), std::nullopt));
    tab::Tab& shell = app->tab_deck.tabs().back();
    h.frame();
    shell.send_text({app::TermAction::Kind::Bytes, "@daemon try these\r"}, {});
    // Picks out the lines with exactly two buttons and pairs each line's id with that of its first
    // button, the one that runs the command.
    const auto held = [&] {
        std::lock_guard lock(the_daemon->view->mutex);
        std::vector<std::pair<std::string, std::string>> out; // line id, Run's id
        for (const auto& m : the_daemon->view->data.transcript.lines)
            if (m.actions.size() == 2) out.emplace_back(m.id, m.actions[0].id);
        return out;
    };
    // Clicking starts when all four are waiting, so the loop below misses none.
    ASSERT_TRUE(h.frames_until([&] { return held().size() == cases.size(); })) << ::testing::PrintToString(transcript());
    // The loop goes over a copy, so the view's lock is free again when decide_action is called.
    for (const auto& [line, run] : held()) the_daemon->decide_action(line, run);
    for (const auto& c : cases) {
        // The blank line belongs to the match: it keeps "killed by SIGKILL" from also accepting
        // "killed by SIGKILL (exit 137)". For the third case the head reads "✗ ⌬ echo x > out.txt;
        // exit 4 — failed (exit 4)".
        const std::string head = fmt::format("✗ ⌬ {} — {}\n\n", c.command, c.ended);
        // Each case waits for its own head, so the commands may end in whatever order they like.
        EXPECT_TRUE(h.frames_until([&] {
            return std::ranges::any_of(transcript(), [&](const std::string& l) { return l.starts_with(head); });
        })) << head << ::testing::PrintToString(transcript());
    }
}

} // namespace
} // namespace tallowin::app::testing
