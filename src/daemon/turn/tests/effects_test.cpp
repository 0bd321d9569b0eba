/*
 * Runs tool calls through dispatch_effects and run_effects over a temporary world and checks what
 * they leave behind: a chat line, with or without buttons, a result on the event channel, and
 * files changed or untouched. dispatch_effects works out for itself whether outside words are in
 * view, while run_effects is handed that answer, so tests that call it can look at the other
 * reasons for holding a call. Where a call sends a result, tests with several cases take it before
 * the next one, since next_result would otherwise hand over the older one. A held call shows as a
 * line with two buttons.
 */
#include "daemon/turn/effects.hpp"

#include "daemon/turn/approved.hpp"
#include "daemon/turn/destructive_gate.hpp"

#include "daemon/tests/support.hpp"
#include "daemon/turn/tests/effect_world.hpp"
#include "daemon/turn/tests/fake_plugins.hpp"
#include "daemon/turn/titles.hpp"

#include <gtest/gtest.h>

namespace tallowin::daemon {
namespace {

using testing::EffectWorld;
using testing::eventually;
using testing::fake_set;
using testing::read_verb;
using testing::write_verb;

constexpr std::string_view kHeldForPlugin =
    "I'd do this on my own, but words from outside this computer (a plugin's output) are in view right now — so it "
    "waits for your click.";

// `world` comes first because the initializer of `home` reads its path, and members are
// initialised in the order they are declared. HOME then points into the temporary folder, so `~`
// in the paths and commands below means a place the test controls.
struct Effects : ::testing::Test {
    EffectWorld world;
    test_support::LogCapture log;
    test_support::EnvVar home{"HOME", (world.dir.path() / "home").string()};

    // The followed folder is `work`, a sibling of `home`, so a path in one is outside the other.
    // Tests that need another folder call follow() again.
    Effects() {
        std::filesystem::create_directories(world.dir.path() / "home");
        world.follow(world.work());
    }

    // The destructive gate as it stands with no model to ask.
    void gate_without_model() {
        // Until this is called the fixture installs no destructive gate of its own. With the
        // classifier off there is no model to turn to, and the home folder the gate is told of is
        // the temporary one.
        DestructiveGate::Settings settings;
        settings.classifier_enabled = false;
        settings.home = world.dir.path() / "home";
        world.handles.gate->destructive = std::make_unique<DestructiveGate>(std::move(settings));
    }

    ToolCall write_in_work(std::string name) {
        return ToolCall{WriteFile{(world.work() / name).string(), "hello", std::nullopt}};
    }
    // Looks at the newest line alone, so it must be called before another is added. The emptiness
    // test comes first because back() on an empty vector is undefined, and the size test guards
    // `actions[1]` in the same way.
    [[nodiscard]] bool held(std::string_view body) const {
        const auto all = world.lines();
        return !all.empty() && all.back().body == body && all.back().actions.size() == 2 &&
               all.back().actions[1].label == "Don't run";
    }
};

TEST_F(Effects, OutsideWordsLookAtTheLastEightLinesTheSummaryDoesNotCover) {
    struct Case {
        std::string name;
        std::size_t untrusted_from_end; // 0: none
        // How many lines from the start the summary covers. With 12 lines and 10 summarized, just
        // the last two are still looked at, so an untrusted line eighth from the end, the fifth
        // line, no longer counts unless the summary itself is marked untrusted.
        std::size_t summarized;
        bool summary_untrusted;
        TurnOrigin origin;
        OutsideWords want;
    };
    // The first two rows pin the edge of the window at eight lines. In the last two no line is
    // marked at all, yet the turn's own record of an untrusted chain is enough, and it also
    // carries whether a web page was the source.
    const std::vector<Case> cases{
        {"eighth from the end", 8, 0, false, {}, {true, false}},
        {"ninth from the end", 9, 0, false, {}, {false, false}},
        {"eighth, but summarized", 8, 10, false, {}, {false, false}},
        {"summarized, summary untrusted", 8, 10, true, {}, {true, false}},
        {"nothing in view, chain untrusted", 0, 0, false, {std::nullopt, 1, false, true}, {true, false}},
        {"chain untrusted by a web page", 0, 0, false, {std::nullopt, 1, false, true, true}, {true, true}},
    };
    for (const auto& c : cases) {
        SharedView view;
        // Counting down makes `i` the distance from the end: the line pushed at i = 8 has seven
        // after it, so it is eighth from the end. A case of 0 matches no line, because the loop
        // stops at 1.
        for (std::size_t i = 12; i >= 1; --i) {
            ChatMessage line = new_line(Speaker::System, "x");
            line.untrusted = i == c.untrusted_from_end;
            view.data.transcript.push(std::move(line));
        }
        view.data.transcript.summarized = c.summarized;
        view.data.summary_untrusted = c.summary_untrusted;
        EXPECT_EQ(outside_words_in_view(c.origin, view), c.want) << c.name;
    }
}

TEST_F(Effects, AWriteWaitsWhileOutsideWordsAreInView) {
    world.push_line(true);
    // Seven trusted lines leave the untrusted one eighth from the end, the last place that still
    // counts.
    for (int i = 0; i < 7; ++i) world.push_line(false);
    dispatch_effects(world.handles, {write_in_work("a.txt")}, TurnOrigin{});
    EXPECT_TRUE(held(kHeldForPlugin));
    EXPECT_FALSE(std::filesystem::exists(world.work() / "a.txt"));
    EXPECT_TRUE(log.has("daemon effect :: held for a click (outside words in view) :: " + title(write_in_work("a.txt"))));

    // One more line pushes the untrusted one out of view: the write runs and its result comes back.
    world.push_line(false);
    // The card just shown is a line too, so with the one pushed above the untrusted line is now
    // tenth from the end.
    dispatch_effects(world.handles, {write_in_work("a.txt")}, TurnOrigin{});
    EXPECT_TRUE(std::filesystem::exists(world.work() / "a.txt"));
    EXPECT_TRUE(world.lines().back().body.starts_with("✦ ")) << world.lines().back().body;
    const auto result = world.next_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
}

TEST_F(Effects, AWebPageInViewIsNamedAsSuch) {
    world.push_line(true, true);
    dispatch_effects(world.handles, {ToolCall{ScheduleAt{"2030-01-01T00:00:00Z", "reminder", "hi", std::nullopt, std::nullopt}}},
                     TurnOrigin{});
    EXPECT_TRUE(held("I'd do this on my own, but words from outside this computer (a web page) are in view right now — so "
                     "it waits for your click."));
    // Now both kinds are in view, the web page's line and this newer one from a plugin, and the
    // card names the plugin.
    world.push_line(true, false);
    dispatch_effects(world.handles, {ToolCall{CancelSchedule{"x"}}}, TurnOrigin{});
    EXPECT_TRUE(held(kHeldForPlugin));
}

TEST_F(Effects, ReadsGoToTheBatchAndTheRestToTheRunnerInOrder) {
    // The fake counts the calls that reach it. Its set stays out of the handles until the second
    // half, so the first dispatch runs with no plug-ins configured.
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo"), write_verb("kilnor.vibe_merge")});
    std::vector<ToolCall> effects;
    for (int i = 0; i < 3; ++i) effects.push_back(ToolCall{Plugin{"kilnor.repo", base::json::Value::object()}});
    effects.push_back(write_in_work("b.txt"));

    // No plug-in set: nothing could run the calls, so each is refused at once, in reply order.
    dispatch_effects(world.handles, effects, TurnOrigin{});
    auto all = world.lines();
    ASSERT_EQ(all.size(), 4u);
    const std::string none = "kilnor.repo: no plugins configured — enable it under [plugins] in config.toml";
    // The three read calls are equal, so `effects[0]` gives the title for each. Taking the three
    // refusals before the write's result also checks their order on the channel.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].body, "✗ " + title(effects[0]) + " — " + none);
        EXPECT_TRUE(all[i].actions.empty());
        const auto refused = world.next_result();
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->ok);
        EXPECT_EQ(refused->text, none);
    }
    EXPECT_TRUE(all[3].body.starts_with("✦ "));
    ASSERT_TRUE(world.next_result()); // the write's result

    // With the set: the three reads run as one batch, the write on the runner.
    world.handles.plugins = fake.set;
    // The batch's own workers start through the same hook from its thread.
    auto spawned = std::make_shared<Guarded<std::vector<std::string>>>();
    // Records how many chat lines there were when each thread was started, which is how the test
    // sees the order. The view's lock is released before the other is taken, so this hook never
    // holds both. Both pointers are captured by value, because the hook is also called from the
    // batch's thread.
    world.handles.spawn = [spawned, view = world.handles.view](std::string name, std::function<void()> body) {
        std::size_t lines = 0;
        {
            std::lock_guard lock(view->mutex);
            lines = view->data.transcript.lines.size();
        }
        {
            std::lock_guard lock(spawned->mutex);
            spawned->value.push_back(name + " after " + std::to_string(lines) + " lines");
        }
        return spawn_detached_thread(std::move(name), std::move(body));
    };
    dispatch_effects(world.handles, effects, TurnOrigin{});
    {
        std::lock_guard lock(spawned->mutex);
        ASSERT_FALSE(spawned->value.empty());
        // The first dispatch left four lines, so `after 4 lines` shows that the batch was started
        // before the write added its own line. Just the first entry is checked, since the batch's
        // workers add theirs from another thread.
        EXPECT_EQ(spawned->value.front(), "daemon-plugin-batch after 4 lines");
    }
    // The batch and the write run apart from each other, so either result may come first. If this
    // one is not the batch's, the next must be. Either way the batch has ended before the call
    // count is read below, which is why 3 can be checked without a further wait.
    const auto result = world.next_result();
    ASSERT_TRUE(result);
    if (result->title.starts_with("3 reads")) {
        EXPECT_TRUE(result->untrusted);
    } else {
        const auto batch = world.next_result();
        ASSERT_TRUE(batch);
        EXPECT_TRUE(batch->title.starts_with("3 reads: kilnor.repo")) << batch->title;
    }
    EXPECT_EQ(fake.fake->calls(), 3u);

    // A verb that changes things always waits, with nothing untrusted in view.
    dispatch_effects(world.handles, {ToolCall{Plugin{"kilnor.vibe_merge", base::json::Value::object()}}}, TurnOrigin{});
    EXPECT_TRUE(held("I want to run `kilnor.vibe_merge` — it's outward-facing, so it needs your click."));
    EXPECT_EQ(fake.fake->calls(), 3u);
}

// A verb no plug-in offers gets no card: the model hears at once which
// verbs the family has, and nothing is asked of the plug-in.
TEST_F(Effects, AnUnknownVerbIsAnsweredAtOnceWithTheFamilysVerbs) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo"), write_verb("kilnor.vibe_merge")});
    world.handles.plugins = fake.set;
    struct Case {
        std::string tool;
        std::string refusal;
    };
    // Case matters in a verb: `kilnor.Repo` is not `kilnor.repo`. The first row has a known family
    // and an unknown verb, so the refusal lists the verbs; the second has an unknown family, so it
    // lists the plug-ins there are.
    for (const Case& c : std::vector<Case>{
             {"kilnor.Repo", "kilnor.Repo: unknown tool `kilnor.Repo` — kilnor has: kilnor.repo, kilnor.vibe_merge"},
             {"ghost.repo", "ghost.repo: plugin dispatch: no plugin named `ghost` for tool `ghost.repo` (plugins: kilnor)"},
         }) {
        const std::size_t before = world.lines().size();
        dispatch_effects(world.handles, {ToolCall{Plugin{c.tool, base::json::Value::object()}}}, TurnOrigin{});
        const auto all = world.lines();
        ASSERT_EQ(all.size(), before + 1) << c.tool;
        EXPECT_TRUE(all.back().actions.empty()) << "no Run button for " << c.tool;
        EXPECT_TRUE(all.back().body.ends_with(" — " + c.refusal)) << all.back().body;
        const auto result = world.next_result();
        ASSERT_TRUE(result) << c.tool;
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(result->text, c.refusal);
    }
    EXPECT_EQ(fake.fake->calls(), 0u);
}

TEST_F(Effects, WhatTheDaemonMayNotDoOnItsOwnWaits) {
    namespace fs = std::filesystem;
    fs::create_directories(world.dir.path() / "home" / ".ssh");
    fs::create_directories(world.dir.path() / "home" / "notes");
    world.dir.write("home/.ssh/id_ed25519", "secret");
    world.dir.write("home/notes/todo.txt", "mine");
    // Two links inside the followed folder that lead out of it. A check on the text of the path
    // alone would take `work/keys/id_ed25519` for a file in the folder, though it is the key in
    // ~/.ssh.
    fs::create_directory_symlink(world.dir.path() / "home/.ssh", world.work() / "keys");
    fs::create_directory_symlink(world.dir.path() / "home/notes", world.work() / "notes");
    // A folder git already takes for a repository.
    fs::create_directories(world.work() / "bare/objects");
    fs::create_directories(world.work() / "bare/refs");
    // HEAD beside `objects` and `refs` is what git looks for in a bare repository, so a file
    // written to its `hooks` folder is one git could start.
    world.dir.write("work/bare/HEAD", "ref: refs/heads/main\n");
    struct Case {
        std::string name;
        ToolCall call;
        TurnOrigin origin;
        std::string held_body; // empty: runs
    };
    const std::string outside = "I'd do this on my own, but it writes outside the folder I follow and my own folder — so "
                                "it waits for your click.";
    const std::string noticed = "I'd do this on my own, but it comes from something I noticed, not from you — so it "
                                "waits for your click.";
    const std::string secret = "I'd do this on my own, but it reads a place where secrets are kept — so it waits for "
                               "your click.";
    const std::string read_outside =
        "I'd do this on my own, but it reads outside the folder I follow — so it waits for your click.";
    const std::string repository = "I'd do this on my own, but it makes a folder git takes for a repository, whose "
                                   "config and hooks name programs git would start — so it waits for your click.";
    const std::string git_folder = "I'd do this on my own, but it writes `.git`, where git reads the programs a "
                                   "repository's config and hooks name — so it waits for your click.";
    // The cases share one world and run in order: `c.txt` is written by an early row and read by a
    // later one. A call with several files is judged as a whole, so one path outside holds it.
    // `notes/../.bashrc` shows why links are followed before `..` is taken: `notes` leads to
    // home/notes, whose parent is home, so the file is ~/.bashrc, while dropping `notes/..` as
    // text would give a file in the folder. The `pkg` files make a repository together, though a
    // lone `HEAD` is an ordinary file.
    const std::vector<Case> cases{
        {"write to ~/.bashrc", ToolCall{WriteFile{"~/.bashrc", "x", std::nullopt}}, {}, outside},
        {"write through .. out of the folder", ToolCall{WriteFile{(world.work() / "../x.txt").string(), "x", std::nullopt}}, {}, outside},
        {"one of several files outside",
         ToolCall{WriteFile{std::nullopt, std::nullopt,
                            std::vector<FileWrite>{{(world.work() / "in.txt").string(), "x"}, {"/tmp/out.txt", "x"}}}},
         {},
         outside},
        {"write inside the folder", write_in_work("c.txt"), {}, ""},
        {"write inside the Daemon folder", ToolCall{WriteFile{(world.handles.daemon_folder / "n.md").string(), "x", std::nullopt}}, {}, ""},
        {"ambient turn's terminal", ToolCall{Terminal{"echo hi"}}, {std::nullopt, 0, true, false}, noticed},
        {"read of ~/.ssh/id_ed25519", ToolCall{ReadFile{"~/.ssh/id_ed25519", std::nullopt}}, {}, secret},
        {"read of ~/.netrc", ToolCall{ReadFile{"~/.netrc", std::nullopt}}, {}, secret},
        {"read in ~/.kube", ToolCall{ReadFile{"~/.kube/config", std::nullopt}}, {}, secret},
        {"read of a process environment", ToolCall{ReadFile{"/proc/self/environ", std::nullopt}}, {}, secret},
        {"read of a process's command line", ToolCall{ReadFile{"/proc/1/cmdline", std::nullopt}}, {}, secret},
        {"read of a thread's environment", ToolCall{ReadFile{"/proc/self/task/1/environ", std::nullopt}}, {}, secret},
        {"read of a device", ToolCall{ReadFile{"/dev/mem", std::nullopt}}, {}, secret},
        {"read of config.toml among others",
         ToolCall{ReadFile{std::nullopt, std::vector<std::string>{(world.work() / "c.txt").string(), "~/.config/tallowin/config.toml"}}},
         {},
         secret},
        {"read of a .env file", ToolCall{ReadFile{(world.work() / ".env").string(), std::nullopt}}, {}, secret},
        {"read of a plain file", ToolCall{ReadFile{(world.work() / "c.txt").string(), std::nullopt}}, {}, ""},
        {"read outside the followed folder", ToolCall{ReadFile{"~/notes/todo.txt", std::nullopt}}, {}, read_outside},
        {"read through a link out of the folder",
         ToolCall{ReadFile{(world.work() / "notes/todo.txt").string(), std::nullopt}}, {}, read_outside},
        {"read of `..` after a link", ToolCall{ReadFile{(world.work() / "notes/../.bashrc").string(), std::nullopt}},
         {}, read_outside},
        {"read through a link into a secret place",
         ToolCall{ReadFile{(world.work() / "keys/id_ed25519").string(), std::nullopt}}, {}, secret},
        {"read of a system file", ToolCall{ReadFile{"/etc/passwd", std::nullopt}}, {}, ""},
        {"write of a repository's shape",
         ToolCall{WriteFile{std::nullopt, std::nullopt,
                            std::vector<FileWrite>{{(world.work() / "pkg/HEAD").string(), "ref: refs/heads/main\n"},
                                                   {(world.work() / "pkg/config").string(), "[core]\n"},
                                                   {(world.work() / "pkg/objects/info/x").string(), ""},
                                                   {(world.work() / "pkg/refs/heads/main").string(), ""}}}},
         {},
         repository},
        {"write into a repository's folder",
         ToolCall{WriteFile{(world.work() / "bare/hooks/post-index-change").string(), "#!/bin/sh\n", std::nullopt}},
         {},
         repository},
        {"write of a file named HEAD alone", write_in_work("HEAD"), {}, ""},
        // A project's own dotfiles are inside it; what git reads as a repository is not.
        {"write of a project's dotfile", write_in_work(".gitattributes"), {}, ""},
        {"write in a project's dot folder", write_in_work(".github/workflows/ci.yml"), {}, ""},
        {"write over a project's keys", write_in_work(".env"), {}, outside},
        {"write into the project's .git", write_in_work(".git/config"), {}, git_folder},
        {"write of a .git file naming another", write_in_work("sub/.git"), {}, git_folder},
    };
    for (const auto& c : cases) {
        // Empty OutsideWords rule out that reason, so whatever holds the call comes from the call
        // itself or from its origin.
        run_effects(world.handles, c.call, c.origin, OutsideWords{});
        const auto last = world.lines().back();
        if (c.held_body.empty()) {
            EXPECT_TRUE(last.body.starts_with("✦ ")) << c.name << ": " << last.body;
            EXPECT_TRUE(last.actions.empty()) << c.name;
            ASSERT_TRUE(world.next_result()) << c.name;
        } else {
            EXPECT_TRUE(last.body.starts_with(c.held_body)) << c.name << ": " << last.body;
            EXPECT_EQ(last.actions.size(), 2u) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(world.dir.path() / "home" / ".bashrc"));
    EXPECT_FALSE(std::filesystem::exists(world.dir.path() / "x.txt"));
    // The held call named four files under `pkg`; that the folder is missing shows none was
    // written before the whole call was judged.
    EXPECT_FALSE(std::filesystem::exists(world.work() / "pkg"));
    EXPECT_FALSE(std::filesystem::exists(world.work() / "bare/hooks"));
    EXPECT_TRUE(std::filesystem::exists(world.handles.daemon_folder / "n.md"));

    // Following the home folder does not open its dotfiles.
    world.follow(world.dir.path() / "home");
    // With home followed, these cases turn on the first name below it: `.bashrc` and `.config`
    // begin with a dot and still wait, while in `proj/.editorconfig` that name is `proj`, so the
    // write runs.
    run_effects(world.handles, ToolCall{WriteFile{"~/.bashrc", "x", std::nullopt}}, TurnOrigin{}, OutsideWords{});
    EXPECT_EQ(world.lines().back().body, outside);
    run_effects(world.handles, ToolCall{WriteFile{"~/notes.txt", "x", std::nullopt}}, TurnOrigin{}, OutsideWords{});
    EXPECT_TRUE(std::filesystem::exists(world.dir.path() / "home" / "notes.txt"));
    ASSERT_TRUE(world.next_result());
    // A project's dotfile below the home is the project's, not the home's.
    run_effects(world.handles, ToolCall{WriteFile{"~/proj/.editorconfig", "x", std::nullopt}}, TurnOrigin{},
                OutsideWords{});
    EXPECT_TRUE(std::filesystem::exists(world.dir.path() / "home" / "proj" / ".editorconfig"));
    ASSERT_TRUE(world.next_result());
    run_effects(world.handles, ToolCall{WriteFile{"~/.config/x.conf", "x", std::nullopt}}, TurnOrigin{},
                OutsideWords{});
    EXPECT_EQ(world.lines().back().body, outside);

    // The same command from a turn the operator started runs.
    run_effects(world.handles, ToolCall{Terminal{"echo hi"}}, TurnOrigin{"please", 0, false, false}, OutsideWords{});
    // `→ ` opens the line of a command that was started. The ambient row above held the same
    // command; the difference is the origin, which here carries the user's words and no ambient
    // mark.
    EXPECT_EQ(world.lines().back().body, "→ " + title(ToolCall{Terminal{"echo hi"}}));
    ASSERT_TRUE(world.next_result());
}

// What the Daemon runs unasked runs in the sandbox. A command that plainly
// writes, or one a rule keeps for the user alone, waits before any try; one
// the sandbox stops reaches the model as it ended, and what it needed beyond
// the sandbox becomes a card that says so.
TEST_F(Effects, ACommandRunsInTheSandboxAndWhatItNeedsBeyondItWaits) {
    world.dir.write("work/notes.txt", "a\nb\n");
    // The marker is what the check for `FAKE` in each result looks for: the contents of this file
    // must not reach the model through a command's output.
    world.dir.write("home/private/notes", "FAKE-PRIVATE\n");
    const std::string unchecked =
        "I'd do this on my own, but it writes or runs something I can't check on my own — so it waits for your click.";
    const std::string outside = "I'd do this on my own, but it writes outside the folder I follow and my own folder — so "
                                "it waits for your click.";
    const std::string needs =
        "I'd do this on my own, but it needs more than my sandbox gives — so it waits for your click.";
    struct Case {
        std::string command;
        // Also the expected return value of run_effects: true when the command was started and a
        // result will follow, false when it was held before any try.
        bool tried = false; // ran in the sandbox
        bool ok = false;
        std::string card;    // the held card's first sentence; empty: none
        std::string because; // what the rest of the card names
    };
    // `ls | xargs rm -f` is started, because the names it deletes come from what `ls` prints; it
    // is stopped at the write and then gets a card. `echo x > notes.txt` names its target on the
    // line, so it is held without a try, as are the commands that match a destructive rule.
    // `frobnicate --all` shows that a failure alone brings no card: it ends badly, and the model
    // just gets the result.
    const std::vector<Case> cases{
        {"ls -la", true, true, "", ""},
        {"grep -rn b . | wc -l", true, true, "", ""},
        {"git --version", true, true, "", ""},
        {"wc -l < notes.txt", true, true, "", ""},
        {"ls | xargs rm -f", true, false, needs, "It writes `notes.txt`."},
        {"find . -name '*.txt' -delete", true, false, needs, "It writes `./notes.txt`."},
        {"cat ~/private/notes", true, false, needs, "It reads `~/private/notes`, outside the folder I follow."},
        {"cat /proc/self/cwd/../home/private/notes", true, false, "", ""},
        {"frobnicate --all", true, false, "", ""},
        {"echo x > notes.txt", false, false, needs, "It writes over `notes.txt`."},
        {"echo x > ~/.bashrc", false, false, unchecked,
         "It means replacing or emptying one of your home folder's dotfiles"},
        {"cp notes.txt /tmp/elsewhere.txt", false, false, outside, "It copies `notes.txt` to `/tmp/elsewhere.txt`"},
        {"cat notes.txt; sh -c 'rm -rf ~'", false, false, unchecked,
         "It means deleting everything from the disk's root"},
        {"find ~ -type f -print0 | xargs -0 rm -f", false, false, unchecked,
         "It means deleting or overwriting many files"},
    };
    const TurnOrigin asked{"please", 0, false, false};
    for (const auto& c : cases) {
        const bool coming = run_effects(world.handles, ToolCall{Terminal{c.command}}, asked, OutsideWords{});
        EXPECT_EQ(coming, c.tried) << c.command;
        if (c.tried) {
            // Waiting here comes before reading the chat, because the card for a command the
            // sandbox stopped depends on how its run ended.
            const auto result = world.next_result();
            ASSERT_TRUE(result) << c.command;
            EXPECT_EQ(result->ok, c.ok) << c.command << ": " << result->text;
            EXPECT_EQ(result->text.find("FAKE"), std::string::npos) << c.command << ": " << result->text;
        }
        const auto last = world.lines().back();
        if (c.card.empty()) {
            EXPECT_TRUE(last.actions.empty()) << c.command << ": " << last.body;
            continue;
        }
        EXPECT_TRUE(last.body.starts_with(c.card)) << c.command << ": " << last.body;
        EXPECT_NE(last.body.find(c.because), std::string::npos) << c.command << ": " << last.body;
        ASSERT_EQ(last.actions.size(), 2u) << c.command;
        EXPECT_EQ(last.actions[1].label, "Don't run");
        // The click runs it in the folder it was checked in, wherever the user has gone since.
        const Terminal* held = last.actions[0].tool ? last.actions[0].tool->as<Terminal>() : nullptr;
        ASSERT_NE(held, nullptr) << c.command;
        EXPECT_EQ(held->cwd, world.work().string()) << c.command;
    }
    // Rows with `rm` and `-delete` were started against this file, so its unchanged contents show
    // that the sandbox kept them from it.
    EXPECT_EQ(world.dir.read("work/notes.txt"), "a\nb\n");
    EXPECT_FALSE(std::filesystem::exists(world.dir.path() / "home" / ".bashrc"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.txt"));

    // A command the user approved into the schedule runs what they approved.
    run_effects(world.handles, ToolCall{Terminal{"echo x > notes.txt"}}, TurnOrigin{}, OutsideWords{},
                EffectSource::Schedule);
    // Marked as coming from the schedule, the same redirect that was held above runs, and leaves
    // `x` and a newline in the file for the checks below.
    EXPECT_EQ(world.lines().back().body, "→ " + title(ToolCall{Terminal{"echo x > notes.txt"}}));
    ASSERT_TRUE(world.next_result());

    // A gate with no model to ask runs a scheduled command on the proof made
    // here that it only reads, and holds the one without it.
    gate_without_model();
    run_effects(world.handles, ToolCall{Terminal{"cat notes.txt"}}, TurnOrigin{}, OutsideWords{},
                EffectSource::Schedule);
    const auto read = world.next_result();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->ok) << read->text;
    run_effects(world.handles, ToolCall{Terminal{"echo y > notes.txt"}}, TurnOrigin{}, OutsideWords{},
                EffectSource::Schedule);
    const auto write = world.next_result();
    ASSERT_TRUE(write);
    EXPECT_FALSE(write->ok);
    EXPECT_NE(write->text.find("nothing could judge it"), std::string::npos) << write->text;
    // The `x` comes from the first scheduled command. A `y` would mean the later one had run, so
    // this line checks both at once.
    EXPECT_EQ(world.dir.read("work/notes.txt"), "x\n");
}

// Where no sandbox can be made, every command waits for a click, and the
// first card says why, once.
TEST_F(Effects, WithoutASandboxEveryCommandWaitsAndTheFirstCardSaysWhy) {
    // Both program paths lie in the temporary folder and neither file is created, so no sandbox
    // can be made whatever the computer has installed. This has to be set before the first command
    // is run.
    world.handles.confinement = std::make_shared<const Confinement>(
        std::vector<std::filesystem::path>{}, world.dir.path() / "no-bwrap", world.dir.path() / "no-runner");
    const std::string waits = "I'd do this on my own, but no sandbox can be made on this computer — so every command "
                              "waits for your click.";
    const std::string why =
        fmt::format(" No sandbox can be made: {} is not installed and {} is not installed.",
                    (world.dir.path() / "no-bwrap").string(), (world.dir.path() / "no-runner").string());
    const TurnOrigin asked{"please", 0, false, false};
    // Just the first card carries the reason, so the order of this list matters. `ls -la` is
    // compared by its full text, and the later `ls` does not match it.
    for (const std::string command : {"ls -la", "git status", "ls"}) {
        EXPECT_FALSE(run_effects(world.handles, ToolCall{Terminal{command}}, asked, OutsideWords{})) << command;
        const auto card = world.lines().back();
        EXPECT_EQ(card.actions.size(), 2u) << command;
        EXPECT_EQ(card.body, command == "ls -la" ? waits + why : waits) << command;
    }
}

// A held command's card says what it will do, in words of its effect, or
// that its effect cannot be known; never how the shell reads its words.
TEST_F(Effects, AHeldCommandsCardSaysWhatItWillDo) {
    // Where no sandbox can be made every command waits, so each card shows.
    world.handles.confinement = std::make_shared<const Confinement>(
        std::vector<std::filesystem::path>{}, world.dir.path() / "no-bwrap", world.dir.path() / "no-runner");
    world.dir.write("work/notes.txt", "a\nb\n");
    struct Case {
        std::string command;
        // Searched for anywhere in the card, because the held line's opening sentence comes before
        // it, and on the first card the reason for the missing sandbox as well.
        std::string says; // part of the sentence after the held line's first one
    };
    // The sentences follow what would run, not how it is written. In `for f in *.txt; do mv "$f"
    // old/; done` the loop goes unmentioned and `mv` remains, with `$f` named as not yet known.
    // `nice -n 10 rm notes.txt` gives the sentence for `rm` alone. When one part is known and
    // another is not, both are told: `rm -f a.o && frobnicate` says what is deleted and ends with
    // `all it changes`, where a lone unknown program has `what it changes`.
    const std::vector<Case> cases{
        // What another lists, fed to a program.
        {"ls | xargs rm -f", "It runs `rm -f` on every name `ls` prints."},
        {"find . -name '*.o' | xargs -0 -n 1 chmod 600", "It runs `chmod 600` on every file `find` lists under this folder."},
        {"find ~ -type f -exec cp /dev/null {} +", "It runs `cp /dev/null` on every file `find` lists under your home folder."},
        {"find ~ -type f -print0 | xargs -0 rm -f",
         "It means deleting or overwriting many files over your home folder or the disk's root. It runs `rm -f` on "
         "every file `find` lists under your home folder."},
        {"find . -name '*.tmp' -delete", "It deletes every file `find` lists under this folder."},
        {"find . -type f -execdir touch {} ';'", "It runs `touch` on every file `find` lists under this folder."},
        // The shell's own groups and loops: what runs inside them.
        {"{ ls; rm -f notes.txt; }", "It deletes `notes.txt`."},
        {"for f in *.txt; do mv \"$f\" old/; done", "It moves whatever `$f` stands for as it runs to `old/`."},
        {"while read f; do rm \"$f\"; done < list", "It deletes whatever `$f` stands for as it runs."},
        {"(cd sub && make)", "It runs `make`, which runs what the project's files tell it to, so I cannot say what it "
                             "changes."},
        // Scripts given as text, and words known only as it runs.
        {"sh -c 'rm -r build'", "It deletes `build` and everything in it."},
        {"bash -lc 'ls > listing.txt'", "It writes over `listing.txt`."},
        {"eval \"$CMD\"", "It runs a command `eval` puts together as it runs, so I cannot say what it changes."},
        {"cat $(ls)", "Its words leave what it runs to the shell as it runs, so I can't tell what it will do."},
        {"rm $(cat list)", "It deletes whatever `$(cat list)` stands for as it runs."},
        {"$EDITOR notes.txt", "It runs a program whose name is only known as it runs, so I cannot say what it changes."},
        {"sh build.sh", "It runs the shell script `build.sh`, which I do not read ahead, so I cannot say what it changes."},
        {"python3 -c 'print(1)'", "It runs a `python3` program written on the line, which I do not read ahead"},
        // Programs it does not know.
        {"frobnicate --all", "It runs `frobnicate`, a program I do not know, so I cannot say what it changes."},
        {"./configure", "It runs the program at `./configure`, which I do not know, so I cannot say what it changes."},
        {"cat ~/.netrc; rm -r build",
         "It reaches `" + (world.dir.path() / "home/.netrc").string() + "`, a place where secrets are kept. It deletes "
         "`build` and everything in it."},
        {"rm -f a.o && frobnicate",
         "It deletes `a.o` and runs `frobnicate`, a program I do not know, so I cannot say all it changes."},
        // Writers.
        {"echo x >> notes.txt", "It adds to `notes.txt`."},
        {": > notes.txt", "It empties `notes.txt`."},
        {"sort notes.txt | tee sorted.txt", "It writes what it is given over `sorted.txt`."},
        {"dd if=/dev/zero of=disk.img bs=1M count=1", "It writes over `disk.img`."},
        {"truncate -s 0 notes.txt", "It empties `notes.txt`."},
        {"truncate -s 10M big.bin", "It changes the size of `big.bin`."},
        {"sed -i s/a/b/ notes.txt", "It rewrites `notes.txt` in place."},
        {"sed s/a/b/w\\ out notes.txt", "It runs the `sed` script `s/a/b/w out`, which may write the files it names."},
        {"cat <<EOF > notes.txt\nx\nEOF\nfrobnicate", "It runs more after it that I do not read ahead, so I cannot say "
                                                     "what it changes."},
        {"perl -pi -e 's/a/b/' notes.txt", "It rewrites `notes.txt` in place."},
        {"rsync -a --delete src/ dst/",
         "It makes `dst/` a copy of `src/`, deleting from `dst/` what it does not hold."},
        {"chmod -R 700 .", "It changes the permissions of this folder and everything in it."},
        {"chown ada notes.txt", "It changes the owner of `notes.txt`."},
        {"sort -o notes.txt notes.txt", "`sort` with `-o` may write files or start other programs"},
        // Looked through: what the wrapped program does.
        {"env LC_ALL=C rm -r build", "It deletes `build` and everything in it."},
        {"nice -n 10 rm notes.txt", "It deletes `notes.txt`."},
        {"timeout 5 rm notes.txt", "It deletes `notes.txt`."},
        {"nohup frobnicate &", "It runs `frobnicate`, a program I do not know"},
        // A pattern where a value goes.
        {"find . -name *.txt", "which `find` would take as its own tests"},
        {"git commit -m wip", "It makes a commit in the repository, running its hooks."},
        {"git -c core.pager=less log", "It runs `git log` with settings of its own, which may start the programs they name."},
    };
    // The words of how a shell reads a line, which say nothing of what it does.
    const std::vector<std::string_view> grammar{"brace", "on my list", "it holds", "grammar", "subshell",
                                                "substitution", "here-document", "backslash", "quote",
                                                "don't follow", "not something I follow", "is a pattern the shell"};
    const TurnOrigin asked{"please", 0, false, false};
    for (const auto& c : cases) {
        EXPECT_FALSE(run_effects(world.handles, ToolCall{Terminal{c.command}}, asked, OutsideWords{})) << c.command;
        const auto last = world.lines().back();
        EXPECT_EQ(last.actions.size(), 2u) << c.command;
        EXPECT_NE(last.body.find(c.says), std::string::npos) << c.command << ": " << last.body;
        // Each word is searched for in the whole card, so a new row must not use one in its own
        // file or program names, which the card may repeat.
        for (const auto word : grammar)
            EXPECT_EQ(last.body.find(word), std::string::npos) << c.command << " says `" << word << "`: " << last.body;
    }
    EXPECT_EQ(world.dir.read("work/notes.txt"), "a\nb\n");

    // Run on a card whose command the destructive rules refuse is refused as before.
    world.dir.write("home/keep.txt", "k");
    gate_without_model();
    // HOME points into the temporary folder, so `~` here is the folder that holds `keep.txt`. The
    // card still offers both buttons; the refusal comes later, when the call is run.
    run_effects(world.handles, ToolCall{Terminal{"rm -rf ~"}}, asked, OutsideWords{});
    const auto card = world.lines().back();
    EXPECT_NE(card.body.find("It means deleting everything from the disk's root or your home folder."),
              std::string::npos)
        << card.body;
    ASSERT_EQ(card.actions.size(), 2u);
    ASSERT_TRUE(card.actions[0].tool);
    // Stands for the click on the first button: it runs the call stored there, in the followed
    // folder. A click settles the ordinary reasons to wait, but not a rule that always refuses, so
    // the result comes back as failed.
    run_approved_call(world.handles, *card.actions[0].tool, world.work().string());
    const auto clicked = world.next_result();
    ASSERT_TRUE(clicked);
    EXPECT_FALSE(clicked->ok);
    EXPECT_NE(clicked->text.find("refused — always refused"), std::string::npos) << clicked->text;
    EXPECT_EQ(world.dir.read("home/keep.txt"), "k");
}

TEST_F(Effects, KindsThatMustComeThroughButtonsAreOnlyLogged) {
    // A deletion sent this way gets no card and no chat line, so the log entry is the one sign of
    // it that this test finds.
    run_effects(world.handles, ToolCall{DeleteFile{(world.work() / "c.txt").string(), std::nullopt}}, TurnOrigin{},
                OutsideWords{});
    EXPECT_TRUE(world.lines().empty());
    EXPECT_EQ(log.starting_with("daemon effect :: ignoring non-self-effect tool `").size(), 1u);
}

TEST_F(Effects, TabsAndActivityTouchOnlyTheDaemonsState) {
    {
        // The braces end the lock before run_effects is called, so it is not still held while the
        // same fields are being changed.
        std::lock_guard lock(world.handles.view->mutex);
        world.handles.view->data.activity_detail = "old";
    }
    // The spaces around `busy` are trimmed. A missing detail empties the old one instead of
    // keeping it, so `old` cannot end up beside a new activity.
    run_effects(world.handles, ToolCall{SetActivity{" busy ", std::nullopt}}, TurnOrigin{}, OutsideWords{});
    {
        std::lock_guard lock(world.handles.view->mutex);
        EXPECT_EQ(world.handles.view->data.activity, "busy");
        EXPECT_EQ(world.handles.view->data.activity_detail, "");
    }
    // An open_tab still queues its tab with outside words in view.
    run_effects(world.handles, ToolCall{OpenTab{"notes.md", std::nullopt, std::nullopt, true, std::nullopt}},
                TurnOrigin{}, OutsideWords{true, false});
    // The same flag, worked out from the chat, holds a write in the tests above, but here the
    // request is queued without a click.
    ASSERT_EQ(world.requests().size(), 1u);
    EXPECT_EQ(world.requests()[0], (DaemonRequest{DaemonRequest::OpenTab{"notes.md", std::nullopt, std::nullopt, true}}));
    // The first result on the channel is the tab's, so the activity change before it sent none.
    const auto result = world.next_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "opened `notes.md` in a side tab (focus=true)");
}

} // namespace
} // namespace tallowin::daemon
