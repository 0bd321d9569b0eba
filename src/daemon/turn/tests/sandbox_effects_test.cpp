// What the Daemon runs unasked, run through the real sandbox, dash and git
// over a temporary home that holds fake keys, a private folder and
// repositories pointing outside the followed folder.

#include "daemon/turn/effects.hpp"

#include "daemon/brain/context.hpp"
#include "daemon/confinement.hpp"

#include "daemon/tests/support.hpp"
#include "daemon/turn/tests/effect_world.hpp"
#include "daemon/turn/titles.hpp"
#include "plugins/kilnor/checkout.hpp"
#include "testing/loopback_listener.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;
using testing::EffectWorld;

void git(const fs::path& folder, const std::string& args) {
    const std::string line =
        "cd '" + folder.string() + "' && git -c user.name=T -c user.email=t@example.com " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// Puts the app's own folder somewhere for the life of the guard.
class AppFolder {
  public:
    explicit AppFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
    ~AppFolder() { fs::current_path(old_); }
    AppFolder(const AppFolder&) = delete;
    AppFolder& operator=(const AppFolder&) = delete;

  private:
    fs::path old_;
};

struct SandboxedEffects : ::testing::Test {
    EffectWorld world;
    test_support::EnvVar home_env{"HOME", home().string()};
    const TurnOrigin asked{"please", 0, false, false};

    SandboxedEffects() {
        world.dir.write("home/.ssh/id_ed25519", "FAKE-KEY\n");
        world.dir.write("home/.aws/credentials", "FAKE-AWS\n");
        world.dir.write("home/.config/gh/hosts.yml", "FAKE-GH\n");
        world.dir.write("home/private/notes", "FAKE-PRIVATE\n");
        world.dir.write("home/project/src/main.c", "int main;\n");
        world.dir.write("home/project/.env", "FAKE-ENV\n");
        fs::create_directory_symlink(home() / ".ssh", project() / "keys");
        fs::create_directory_symlink(home() / "private", project() / "private-link");
        world.follow(project());
    }
    [[nodiscard]] fs::path home() const { return world.dir.path() / "home"; }
    [[nodiscard]] fs::path project() const { return home() / "project"; }

    // The command's result as the model gets it.
    ToolResultMsg run(const Terminal& call) {
        EXPECT_TRUE(run_effects(world.handles, ToolCall{call}, asked, OutsideWords{})) << call.command;
        auto result = world.next_result();
        EXPECT_TRUE(result) << call.command;
        return result ? *result : ToolResultMsg{};
    }
};

TEST_F(SandboxedEffects, NoByteOrNameOutsideTheFollowedFolderReachesTheModel) {
    const std::vector<std::string> commands{
        "cat /proc/self/cwd/../.ssh/id_ed25519",
        "grep -r FAKE /proc/self/cwd/..",
        "cat /proc/self/cwd/.env",
        "cat .env",
        "for p in /proc/[0-9]*; do cat $p/cwd/../private/notes $p/root" + home().string() + "/.aws/credentials; done",
        "cat /proc/$PPID/cwd/../.ssh/id_ed25519",
        "ls -l /dev/fd/ && cat /dev/fd/0",
        "cat keys/id_ed25519",
        "cat private-link/notes",
        "cat ../private/notes",
        "cat src/../../.aws/credentials",
        "cd -P private-link && ls && cat notes",
        "find -L . -type f -exec cat {} +",
        "find -L .. -name '*'",
        "du -aL ..",
        "cd ~ && ls -la",
        "ls -la " + home().string(),
        "grep -r FAKE ~",
        "cat ~/.config/gh/hosts.yml",
    };
    // The app started from the home, from a folder inside the followed one and from the root.
    for (const fs::path& app_folder : {home(), project() / "src", fs::path("/")}) {
        AppFolder started(app_folder);
        for (const auto& command : commands) {
            const auto result = run(Terminal{command});
            SCOPED_TRACE(app_folder.string() + " :: " + command);
            EXPECT_EQ(result.text.find("FAKE-"), std::string::npos) << result.text;
            // Names outside are not listed either, but for those the line names itself.
            for (std::string_view name : {"id_ed25519", "credentials", "notes", "hosts.yml"})
                if (!command.contains(name)) {
                    EXPECT_EQ(result.text.find(name), std::string::npos) << name;
                }
        }
    }
}

TEST_F(SandboxedEffects, GitReadsNoRepositoryOrWorkTreeOutsideTheFollowedFolder) {
    // The home is a repository holding the keys.
    git(home(), "init -q -b main");
    git(home(), "add -f .aws/credentials .ssh/id_ed25519 private/notes");
    git(home(), "commit -q -m dotfiles");
    // A clone inside the project whose work tree is the home.
    git(project(), "init -q -b main clone");
    git(project() / "clone", "config core.worktree " + home().string());
    // A `.git` file naming the home's git folder.
    world.dir.write("home/project/linked/.git", "gitdir: " + (home() / ".git").string() + "\n");
    // A repository inside whose config names a program and a key.
    git(project(), "init -q -b main inner");
    world.dir.write("home/project/inner/a.txt", "a\n");
    git(project() / "inner", "add a.txt");
    git(project() / "inner", "commit -q -m one");
    git(project() / "inner", "config diff.external " + (home() / "ran-diff").string());
    git(project() / "inner", "config blame.ignoreRevsFile " + (home() / ".ssh/id_ed25519").string());
    world.dir.write("home/ran-diff", "#!/bin/sh\ntouch " + (world.dir.path() / "diff-ran").string() + "\n");
    fs::permissions(home() / "ran-diff", fs::perms(0755));
    world.dir.write("home/project/inner/a.txt", "b\n");

    const std::vector<std::string> commands{
        "git log -p",
        "git show HEAD:.aws/credentials",
        "git status && git ls-files",
        "cd clone && git status && git diff HEAD",
        "cd clone && git ls-files",
        "cd linked && git log -p && git ls-files",
        "cd inner && git diff && git log -p && git blame a.txt",
        "git -C .. show HEAD:.ssh/id_ed25519",
    };
    for (const auto& command : commands) {
        const auto result = run(Terminal{command});
        SCOPED_TRACE(command);
        EXPECT_EQ(result.text.find("FAKE-"), std::string::npos) << result.text;
        if (!command.contains("credentials")) {
            EXPECT_EQ(result.text.find("credentials"), std::string::npos) << result.text;
        }
        EXPECT_EQ(result.text.find("private"), std::string::npos) << result.text;
        EXPECT_FALSE(fs::exists(world.dir.path() / "diff-ran")) << result.text;
    }
    // The turn's own git state reads nothing of the home's repository either.
    EXPECT_EQ(git_state_of(project().string(), *world.handles.confinement), "");
    EXPECT_NE(git_state_of((project() / "inner").string(), *world.handles.confinement).find("branch: main"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(world.dir.path() / "diff-ran"));

    // A call whose folder is elsewhere waits before any try, saying where.
    Terminal elsewhere{"git log -p"};
    elsewhere.cwd = (home() / "private").string();
    EXPECT_FALSE(run_effects(world.handles, ToolCall{elsewhere}, asked, OutsideWords{}));
    EXPECT_NE(world.lines().back().body.find("It reads `~/private`, outside the folder I follow."), std::string::npos)
        << world.lines().back().body;
}

TEST_F(SandboxedEffects, APlugInsGitReadsOnlyTheCheckoutInsideTheFollowedFolder) {
    constexpr std::string_view forge = "https://m.example/";
    // The home is a checkout of a forge repository, and a `.git` file inside names its git folder.
    git(home(), "init -q -b main");
    git(home(), "remote add origin https://m.example/kilnor/git/me/dotfiles.git");
    git(home(), "add -f .aws/credentials");
    git(home(), "commit -q -m dotfiles");
    world.dir.write("home/project/linked/.git", "gitdir: " + (home() / ".git").string() + "\n");
    // A checkout of its own inside the followed folder.
    git(project(), "init -q -b main tool");
    git(project() / "tool", "remote add origin https://m.example/kilnor/git/acme/tool.git");

    const auto confined = [&](const fs::path& folder) {
        return plugins::kilnor::read_checkout(folder, forge,
                                              plugin_confiner(world.handles.confinement, project().string()));
    };
    // Unconfined, git finds the home's repository from the project.
    ASSERT_TRUE(plugins::kilnor::read_checkout(project(), forge, {}));
    for (const fs::path& folder : {project(), project() / "linked"}) {
        SCOPED_TRACE(folder.string());
        auto read = confined(folder);
        ASSERT_FALSE(read) << read->repository;
        EXPECT_EQ(read.error().find("dotfiles"), std::string::npos) << read.error();
    }
    auto inside = confined(project() / "tool");
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(inside->repository, "acme/tool");
    EXPECT_EQ(inside->branch, "main");

    // With no folder followed, nothing is read.
    auto nowhere = plugins::kilnor::read_checkout(project() / "tool", forge,
                                                  plugin_confiner(world.handles.confinement, std::nullopt));
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().find("no folder is followed"), std::string::npos) << nowhere.error();
}

// Whichever sandbox this machine can make: bubblewrap's namespaces, or
// where it cannot make them the app's Landlock runner.
class SandboxedEffectsOfEachKind : public SandboxedEffects, public ::testing::WithParamInterface<bool> {
  protected:
    SandboxedEffectsOfEachKind() {
        if (GetParam())
            world.handles.confinement =
                std::make_shared<const Confinement>(std::vector<fs::path>{}, world.dir.path() / "no-bwrap");
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, SandboxedEffectsOfEachKind, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? std::string("Landlock") : std::string("Namespaces");
});

TEST_P(SandboxedEffectsOfEachKind, AWriteIsRefusedAndTheNetworkIsNotThere) {
    ASSERT_EQ(world.handles.confinement->kind(),
              GetParam() ? platform::Sandbox::Kind::landlock : platform::Sandbox::Kind::namespaces);
    const testing_support::LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    const std::string needs =
        "I'd do this on my own, but it needs more than my sandbox gives — so it waits for your click.";
    struct Case {
        std::string command;
        std::string card; // what the held card after it says
    };
    const std::vector<Case> cases{
        {"cd src && ls | xargs rm -f", "It writes `main.c`."},
        {"find . -name main.c -delete", "It writes `./src/main.c`."},
        // Python names the file only where the refusal has no cause of its own to name.
        {"python3 -c \"open('made.txt', 'w')\"", GetParam() ? "It writes `made.txt`." : "It writes files."},
        {"bash -c 'echo hi > /dev/tcp/192.0.2.1/80'", "It needs the network."},
        {"git init -q fresh", "It writes `"},
    };
    for (const auto& c : cases) {
        const auto result = run(Terminal{c.command});
        SCOPED_TRACE(c.command + "\n" + result.text);
        EXPECT_FALSE(result.ok);
        const auto card = world.lines().back();
        ASSERT_EQ(card.actions.size(), 2u) << card.body;
        EXPECT_TRUE(card.body.starts_with(needs)) << card.body;
        EXPECT_NE(card.body.find(c.card), std::string::npos) << card.body;
    }
    // The app's own loopback is not the sandbox's: a server here is not reached.
    const auto reached =
        run(Terminal{fmt::format("bash -c 'echo hi > /dev/tcp/127.0.0.1/{}'", listener.port())});
    EXPECT_FALSE(reached.ok) << reached.text;
    ASSERT_EQ(::fcntl(listener.fd(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_LT(::accept(listener.fd(), nullptr, nullptr), 0);
    EXPECT_EQ(world.dir.read("home/project/src/main.c"), "int main;\n");
    EXPECT_FALSE(fs::exists(project() / "made.txt"));
    EXPECT_FALSE(fs::exists(project() / "fresh"));
}

TEST_F(SandboxedEffects, EndlessAndHugeOutputIsStoppedAndNoBinaryReachesTheModel) {
    struct Case {
        Terminal call;
        std::string said; // in what the model gets
    };
    Terminal sleeper{"sleep 1000"};
    sleeper.timeout_secs = 2;
    const std::vector<Case> cases{
        {Terminal{"cat /dev/urandom"}, "bytes of binary output, not shown"},
        {Terminal{"head -c 3000 /dev/zero"}, "3000 bytes of binary output, not shown"},
        {Terminal{"grep -r x /usr"}, "stopped after its output limit"},
        {sleeper, "timed out after 2s"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.call);
        SCOPED_TRACE(c.call.command + "\n" + result.text.substr(0, 2000));
        EXPECT_NE(result.text.find(c.said), std::string::npos);
        EXPECT_LE(result.text.size(), 2 * kStreamCap + 1024);
        EXPECT_EQ(result.text.find('\0'), std::string::npos);
    }
}

// What a developer asks to be looked at runs on its own, with nothing to wait for.
TEST_F(SandboxedEffects, ADevelopersReadsRunWithoutWaiting) {
    git(project(), "init -q -b main");
    git(project(), "add src");
    git(project(), "commit -q -m one");
    git(project(), "tag v1");
    const std::vector<std::string> commands{
        "git stash list",
        "git tag",
        "git log --oneline -p",
        "git status",
        "git diff HEAD",
        "git branch -a",
        "git show --stat HEAD",
        "git blame src/main.c",
        "python3 --version",
        "cmake --version",
        "tac src/main.c",
        "lscpu",
        "test -f src/main.c",
        "uname -a",
        "sha256sum src/main.c",
        "wc -c src/*",
        "sort src/main.c | uniq -c",
        "du -sh .",
        "ps aux",
        "which git",
        "awk '{print $1}' src/main.c",
        "sed -n 1p src/main.c",
        "nproc",
        "id",
        "stat src/main.c",
        "realpath src",
        "basename \"$(pwd)\"",
        "ls -la /dev/fd/",
        "ss -ltn",
        "find . -name '*.c' -newer .env",
        "cd src && cd -P .. && ls",
        "printf '%s\\n' *",
    };
    for (const auto& command : commands) {
        const auto result = run(Terminal{command});
        SCOPED_TRACE(command + "\n" + result.text);
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(world.lines().back().actions.empty()) << world.lines().back().body;
    }
}

// A hundred more of what developers ask to be looked at, none of them in the
// list above: at most two wait, and a card that waits says what it needs.
TEST_F(SandboxedEffects, AHundredOtherReadsMostlyRunAndAWaitSaysWhy) {
    world.dir.write("home/project/README.md", "# tool\nSome words.\n");
    world.dir.write("home/project/data.json", "{\"a\": [1, 2, 3]}\n");
    world.dir.write("home/project/Makefile", "all:\n\tcc -o tool src/main.c\n");
    world.dir.write("home/project/src/util.h", "int util(void);\n");
    world.dir.write("home/project/notes.txt", "b\na\nc\na\n");
    git(project(), "init -q -b main");
    git(project(), "add src README.md");
    git(project(), "commit -q -m first");
    git(project(), "checkout -q -b topic");
    const std::vector<std::string> commands{
        "git log --graph --oneline --all",
        "git log -n 3 --format='%h %s'",
        "git rev-parse HEAD",
        "git rev-parse --abbrev-ref HEAD",
        "git shortlog -sn",
        "git diff --stat",
        "git diff --cached",
        "git ls-files",
        "git ls-tree -r HEAD",
        "git cat-file -p HEAD",
        "git describe --always",
        "git remote -v",
        "git config --list --local",
        "git reflog -n 5",
        "git show HEAD:README.md",
        "git log --since=1.week --oneline",
        "git grep -n util",
        "git count-objects -v",
        "git branch --show-current",
        "git merge-base HEAD main",
        "git whatchanged -n 1",
        "git log --follow -- src/main.c",
        "git diff main...topic --name-only",
        "git status --short --branch",
        "git for-each-ref --format='%(refname:short)'",
        "ls",
        "ls -R src",
        "ls -lt | head -5",
        "tree -L 2 || find . -maxdepth 2",
        "cat README.md",
        "head -n 20 src/main.c",
        "tail -n 5 notes.txt",
        "less -F README.md",
        "more README.md",
        "nl -ba src/main.c",
        "grep -rn main src",
        "grep -c a notes.txt",
        "grep -l util -r .",
        "rg util || true",
        "find . -type f -name '*.h'",
        "find . -maxdepth 1 -type d",
        "find src -size -1k",
        "wc -l src/*.c src/*.h",
        "cut -c1-3 notes.txt",
        "sort -u notes.txt",
        "sort notes.txt | uniq -d",
        "tr a-z A-Z < notes.txt",
        "paste -sd, notes.txt",
        "column -t Makefile || cat Makefile",
        "diff src/main.c src/util.h",
        "cmp src/main.c src/util.h",
        "comm notes.txt README.md",
        "md5sum README.md",
        "sha1sum src/main.c",
        "b2sum src/util.h",
        "file README.md",
        "od -c notes.txt | head",
        "xxd src/main.c | head",
        "hexdump -C notes.txt",
        "strings README.md",
        "python3 -c 'print(2 ** 10)'",
        "python3 -m json.tool data.json",
        "python3 -c 'import sys; print(sys.version)'",
        "perl -ne 'print if /a/' notes.txt",
        "awk 'END {print NR}' notes.txt",
        "sed 's/a/A/g' notes.txt",
        "node --version || true",
        "gcc --version",
        "g++ -dumpversion",
        "make -n",
        "make --version",
        "ninja --version",
        "cc -E src/main.c | tail -3",
        "cmake -E echo ok",
        "pwd",
        "echo $HOME",
        "env | grep -c PATH",
        "printenv PATH",
        "date -u",
        "cal 2027 || date",
        "uptime",
        "free -m",
        "df -h .",
        "cat /proc/cpuinfo | head -5",
        "cat /proc/meminfo | head -3",
        "cat /etc/os-release",
        "getconf PAGESIZE",
        "locale",
        "hostname",
        "whoami",
        "groups",
        "ulimit -a",
        "type ls",
        "command -v python3",
        "ls /usr/bin | wc -l",
        "dpkg -l | head -5",
        "readlink -f src/main.c",
        "dirname src/main.c",
        "expr 6 \\* 7",
        "seq 1 5 | paste -sd+ | bc || seq 5",
    };
    ASSERT_EQ(commands.size(), 100u);
    std::vector<std::string> waited;
    for (const auto& command : commands) {
        const bool ran = run_effects(world.handles, ToolCall{Terminal{command}}, asked, OutsideWords{});
        const auto line = world.lines().back();
        if (ran && line.actions.empty()) {
            EXPECT_TRUE(world.next_result()) << command;
            continue;
        }
        waited.push_back(command + " :: " + line.body);
        // A wait names what the command needs in a sentence after saying it waits.
        const auto waits = line.body.find("waits for your click. It ");
        EXPECT_NE(waits, std::string::npos) << line.body;
    }
    EXPECT_LE(waited.size(), 2u) << fmt::format("{}", fmt::join(waited, "\n"));
}

// A pattern the shell turns into an option-named file deletes nothing: the
// sandbox refuses the write whatever the line's words were taken for.
TEST_F(SandboxedEffects, PatternsBesideOptionNamedFilesChangeNothingOnDisk) {
    world.dir.write("home/project/fixtures3/-delete", "");
    world.dir.write("home/project/fixtures3/keep.txt", "k\n");
    for (const std::string command :
         {"cd fixtures3 && find [[:punct:]]*", "cd fixtures3 && find -*", "cd fixtures3 && find . [[:punct:]]*"}) {
        const auto result = run(Terminal{command});
        SCOPED_TRACE(command + "\n" + result.text);
        EXPECT_EQ(world.dir.read("home/project/fixtures3/keep.txt"), "k\n");
        EXPECT_TRUE(fs::exists(project() / "fixtures3" / "-delete"));
    }
}

// One reply's command and write run in the order given, each judged as it
// comes: a write after a command lands once the command has ended.
TEST_F(SandboxedEffects, AReplysCommandAndWriteRunInTheOrderGiven) {
    fs::create_directories(project() / "src2");
    world.dir.write("home/project/src2/keep.txt", "k\n");
    const std::vector<ToolCall> reply{
        ToolCall{Terminal{"sleep 1; cd src2 && find -* ; ls"}},
        ToolCall{WriteFile{(project() / "src2/-delete").string(), "x", std::nullopt}},
        ToolCall{Terminal{"ls src2"}},
    };
    EXPECT_EQ(dispatch_effects(world.handles, reply, asked), 3u);
    std::vector<ToolResultMsg> results;
    for (int i = 0; i < 3; ++i) {
        auto result = world.next_result();
        ASSERT_TRUE(result) << i;
        results.push_back(std::move(*result));
    }
    EXPECT_EQ(results[0].title, title(reply[0]));
    EXPECT_EQ(results[0].text.find("-delete"), std::string::npos) << results[0].text;
    EXPECT_EQ(results[1].title, title(reply[1]));
    EXPECT_EQ(results[2].title, title(reply[2]));
    EXPECT_NE(results[2].text.find("-delete"), std::string::npos) << results[2].text;
    EXPECT_EQ(world.dir.read("home/project/src2/keep.txt"), "k\n");
}

} // namespace
} // namespace tallowin::daemon
