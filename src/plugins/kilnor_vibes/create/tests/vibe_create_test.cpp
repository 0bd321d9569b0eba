/*
 * Checks how a vibe is opened from a branch, using real git checkouts and a forge whose API
 * answers a test can replace through `route`. A call goes from argument checks to the forge's
 * branches, the comparison of local and forge heads, the search for an already open vibe, the push
 * where one is needed, and the creation. The tests pin where each refusal falls in that order, by
 * looking at the requests made, the forge's branch tip and the creation bodies. Two helpers that
 * look for duplicates are also called directly, without a forge.
 */
#include "plugins/kilnor_vibes/create/duplicates.hpp"
#include "plugins/kilnor_vibes/create/tests/create_world.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vcreate_test::CreateWorld;
using vcreate_test::fs::path;
using vcreate_test::RecordedRequest;
using vcreate_test::Response;

namespace {

// The prefix keeps a refusal from passing for a success with the same words, so one comparison
// checks both the outcome and the text.
std::string create_said(const std::expected<std::string, std::string>& answer) {
    return answer ? *answer : "FAILED: " + answer.error();
}

// Returns the line at a zero-based index, or "" when the text has fewer lines. In "a\nb", index 1
// moves `at` to 2 and gives "b"; the last line has no newline after it, and the huge count that
// results is cut off by substr at the end of the text.
std::string create_line(const std::string& text, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

std::string create_repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Answers show commits by their first eight digits, while request bodies carry the whole id. An
// empty id, for a branch the forge lacks, stays empty.
std::string s8(const std::string& sha) { return sha.substr(0, 8); }

} // namespace

TEST(KilnorVibeCreateVerb, RefusesWhatItCanTellWithoutTheForgeAndAsksNothing) {
    // Where the call is made from: no folder, a folder that is no checkout, a checkout on `feat`,
    // or a checkout with no current branch.
    enum class Folder { None, Plain, Checkout, Detached };
    struct Case {
        std::string args;
        Folder folder;
        std::string answer; // "{folder}" stands for the working folder
    };
    // The first title is 301 characters and 602 bytes; a later test passes 300 characters of three
    // bytes, so the limit counts characters. The `o/other` case shows that a checkout of another
    // repository lends its branch to nobody: `branch` must then be named. `refs/heads/feat` is
    // shortened before it is compared with `target`, which is why the two count as the same
    // branch.
    for (const Case& c : std::vector<Case>{
             {R"({"title":")" + create_repeat("é", 301) + R"(","repo":"o/n","branch":"feat"})", Folder::Checkout,
              "`title` is longer than 300 characters — put the detail in `summary`"},
             {R"({"title":"t","summary":")" + create_repeat("x", 20'001) + R"("})", Folder::Checkout,
              "`summary` is longer than 20,000 characters"},
             {R"({"title":"t"})", Folder::None,
              "no `repo` given and no working directory to infer it from — pass `repo` (owner/name) and `branch`"},
             {R"({"title":"t"})", Folder::Plain,
              "no `repo` given and {folder} is not inside a git checkout"},
             {R"({"title":"t","repo":"o/other"})", Folder::Checkout,
              "missing `branch` — the branch on kilnor to make the vibe from"},
             {R"({"title":"t"})", Folder::Detached,
              "the checkout is on a detached HEAD — check out a branch or pass `branch`"},
             {R"({"title":"t","branch":"refs/heads/feat","target":"feat"})", Folder::Checkout,
              "`branch` and `target` are both `feat` — a vibe merges one branch into another"},
             {R"({"title":"t","branch":"a..b"})", Folder::Checkout, "`branch` is not a valid branch name: `a..b`"},
             {R"({"title":"t","push":"maybe"})", Folder::Checkout, "`push` must be true or false, got `maybe`"},
             {R"({"title":"t","closes":[0]})", Folder::Checkout,
              "`closes` must be a list of improvement numbers, like [12, 15]"},
         }) {
        CreateWorld world;
        std::optional<path> folder;
        if (c.folder == Folder::Plain) {
            folder = world.work / "plain";
            vcreate_test::fs::create_directories(*folder);
        } else if (c.folder != Folder::None) {
            folder = world.checkout();
            if (c.folder == Folder::Detached) world.git(*folder, {"checkout", "-q", "--detach"});
        }
        // Counted after the folder is set up, so that requests made while building the checkout
        // are not held against the call.
        const std::size_t before = world.forge.requests().size();
        const auto answer = world.create(c.args, folder);
        ASSERT_FALSE(answer) << c.args.substr(0, 80);
        std::string expected = c.answer;
        // The 8 is the length of "{folder}". The placeholder stands in the Plain case alone, where
        // `folder` is set, so it can be dereferenced here.
        if (const auto at = expected.find("{folder}"); at != std::string::npos)
            expected.replace(at, 8, folder->string());
        // The refusal for a plain folder carries more text between its start and its advice, which
        // is left open here; the other refusals are compared whole.
        if (c.folder == Folder::Plain) {
            EXPECT_TRUE(answer.error().starts_with(expected)) << answer.error();
            EXPECT_TRUE(answer.error().ends_with(" — pass `repo` (owner/name) and `branch`")) << answer.error();
        } else {
            EXPECT_EQ(answer.error(), expected);
        }
        EXPECT_EQ(world.forge.requests().size(), before) << c.args.substr(0, 80);
    }
}

TEST(KilnorVibeCreateVerb, TakesTheTargetFromTheForgeAndNamesItsBranchesWhenItIsMissing) {
    // Twenty branches, b0 to b19, against a message that lists b0 to b11: the list of names is cut
    // at twelve. The doubled braces are fmt's way to write a single one.
    std::string twenty = "[";
    for (int i = 0; i < 20; ++i) twenty += fmt::format("{}{{\"name\":\"b{}\",\"sha\":\"{}\"}}", i ? "," : "", i, std::string(40, 'a'));
    twenty += "]";
    struct Case {
        std::string refs;
        std::string args;
        std::string answer;
    };
    // A blank default branch becomes `main`. In that first case the branch list is empty, yet the
    // refusal is about `main` being the target itself, so that check comes before the one for a
    // missing target. The last case shows that a default branch named by the forge is validated
    // like one from the arguments, with advice to pass the target instead.
    for (const Case& c : std::vector<Case>{
             {R"({"defaultBranch":"  ","branches":[]})", R"({"title":"t","repo":"o/n","branch":"main"})",
              "`main` is the target branch itself — a vibe needs a feature branch (check one out, or pass `branch`)"},
             {R"({"defaultBranch":"trunk","branches":)" + twenty + "}", R"({"title":"t","repo":"o/n","branch":"f"})",
              "the target branch `trunk` is not on kilnor's o/n (branches: b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, "
              "b10, b11) — pass `target`"},
             {R"({"branches":[]})", R"({"title":"t","repo":"o/n","branch":"f","target":"dev"})",
              "the target branch `dev` is not on kilnor's o/n (branches: none) — pass `target`"},
             {R"({"defaultBranch":"a..b","branches":[]})", R"({"title":"t","repo":"o/n","branch":"f"})",
              "`the repository's default branch` is not a valid branch name: `a..b` — pass `target`/`base` "
              "explicitly"},
         }) {
        CreateWorld world;
        // A route that returns nullopt leaves the request to the world's own answer, so a test
        // replaces just the replies it cares about.
        world.route = [&](const RecordedRequest& r) -> std::optional<Response> {
            if (r.target == vcreate_test::kRefsTarget) return Response::json(200, c.refs);
            return std::nullopt;
        };
        EXPECT_EQ(create_said(world.create(c.args)), "FAILED: " + c.answer);
        const auto asked = world.api_requests();
        // One read of the branches is enough to refuse: the vibe list is not asked for and nothing
        // is posted.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].target, vcreate_test::kRefsTarget);
    }
    CreateWorld world;
    world.route = [](const RecordedRequest& r) -> std::optional<Response> {
        if (r.target == vcreate_test::kRefsTarget) return Response::json(404, R"({"message":"no such repository"})");
        return std::nullopt;
    };
    const auto missing = world.create(R"({"title":"t","repo":"o/n","branch":"f"})");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("repository `o/n` was not found")) << missing.error();
}

// What the checkout holds against what the forge holds decides the head,
// whether it is pushed and what the answer notes.
TEST(KilnorVibeCreateVerb, OpensOnTheRightHeadPushingOnlyWhenTheForgeIsBehindAndNeverForcing) {
    // `forge` is empty when the branch is not on the forge, which is also what forge_tip gives for
    // a branch it lacks. The checks below rely on the two being equal.
    struct Shas {
        std::string local, forge; // as each stands before the call
    };
    enum class Expect { Created, Refused };
    struct Case {
        std::string name;
        std::function<Shas(CreateWorld&, const path&)> setup;
        std::string push; // the `push` member, or empty
        Expect outcome;
        // The head line and notes of a created vibe, or the refusal; "" for none.
        std::function<std::string(const Shas&, const std::string& root)> said;
        bool pushes;
    };
    const auto local_only = [](CreateWorld& w, const path& co) { return Shas{w.commit(co, "a.txt"), ""}; };
    // The forge is given the first commit before the second is made, so its head is an ancestor of
    // the local one and a plain push can move it.
    const auto ahead = [](CreateWorld& w, const path& co) {
        const std::string first = w.commit(co, "a.txt");
        w.forge_has(co, "feat", first);
        return Shas{w.commit(co, "b.txt"), first};
    };
    // Both commits reach the forge, then the local branch is set back to the first. The local head
    // is an ancestor of the forge's, so there is nothing to push.
    const auto behind = [](CreateWorld& w, const path& co) {
        const std::string first = w.commit(co, "a.txt");
        const std::string second = w.commit(co, "b.txt");
        w.forge_has(co, "feat", second);
        w.git(co, {"reset", "-q", "--hard", first});
        return Shas{first, second};
    };
    const auto equal = [](CreateWorld& w, const path& co) {
        const std::string first = w.commit(co, "a.txt");
        w.forge_has(co, "feat", first);
        return Shas{first, first};
    };
    // Going back to the root before committing again gives two heads that share only the root.
    // Neither contains the other, so a push would need force.
    const auto diverged = [](CreateWorld& w, const path& co) {
        const std::string theirs = w.commit(co, "a.txt");
        w.forge_has(co, "feat", theirs);
        w.git(co, {"reset", "-q", "--hard", w.root});
        return Shas{w.commit(co, "c.txt"), theirs};
    };
    // `push` is accepted in several spellings: the cases here use "No", false and 0 for no, and 1
    // for yes.
    const std::string no_push = R"(,"push":"No")";
    // With `push` false a branch missing from the forge is refused, since there is no head to open
    // on, while a branch that is ahead is opened on the forge's older head with a note. When both
    // heads are equal, `push` false changes nothing and adds no note.
    for (const Case& c : std::vector<Case>{
             {"local only", local_only, "", Expect::Created,
              [](const Shas& s, const std::string& root) {
                  return fmt::format("head {} · base {} · pushed {} to kilnor first", s8(s.local), s8(root),
                                     s8(s.local));
              },
              true},
             {"local only, push false", local_only, R"(,"push":false)", Expect::Refused,
              [](const Shas&, const std::string&) {
                  return std::string("`feat` is not on kilnor yet and `push` is false — call again without `push: "
                                     "false` to push it");
              },
              false},
             {"ahead", ahead, R"(,"push":1)", Expect::Created,
              [](const Shas& s, const std::string& root) {
                  return fmt::format("head {} · base {} · pushed {} to kilnor first", s8(s.local), s8(root),
                                     s8(s.local));
              },
              true},
             {"ahead, push false", ahead, no_push, Expect::Created,
              [](const Shas& s, const std::string& root) {
                  return fmt::format("head {} · base {}\nnote: not pushed (push: false) — the vibe uses kilnor's {}; "
                                     "the local head {} is ahead of it",
                                     s8(s.forge), s8(root), s8(s.forge), s8(s.local));
              },
              false},
             {"behind", behind, "", Expect::Created,
              [](const Shas& s, const std::string& root) {
                  return fmt::format("head {} · base {}\nnote: the local `feat` is behind kilnor's — the vibe uses "
                                     "kilnor's head {}",
                                     s8(s.forge), s8(root), s8(s.forge));
              },
              false},
             {"equal, push false", equal, R"(,"push":0)", Expect::Created,
              [](const Shas& s, const std::string& root) {
                  return fmt::format("head {} · base {}", s8(s.local), s8(root));
              },
              false},
             {"diverged", diverged, "", Expect::Refused,
              [](const Shas& s, const std::string&) {
                  return fmt::format("`feat` has diverged: kilnor has it at {}, which this checkout does not contain. "
                                     "Pull (or rebase) and try again — this tool never force-pushes.",
                                     s8(s.forge));
              },
              false},
         }) {
        SCOPED_TRACE(c.name);
        CreateWorld world;
        const path co = world.checkout();
        const Shas shas = c.setup(world, co);
        const auto answer = world.create(R"({"title":"Cache the index")" + c.push + "}", co);
        // After a push the vibe must stand on the local head, otherwise on the head the forge
        // already had.
        const std::string head = c.pushes ? shas.local : shas.forge;
        // Checked before the outcomes part, so it covers refusals too: a diverged branch keeps the
        // forge's commit, and a local one with `push` false stays absent, where both sides are "".
        EXPECT_EQ(world.forge_tip("feat"), c.pushes ? shas.local : shas.forge);
        if (c.outcome == Expect::Refused) {
            EXPECT_EQ(create_said(answer), "FAILED: " + c.said(shas, world.root));
            EXPECT_TRUE(world.creation_bodies().empty());
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(create_line(*answer, 0),
                  fmt::format("opened vibe {} on o/n: feat → main (OPEN)", vcreate_test::kNewVibeId));
        // The head line, the link, then the note when there is one.
        std::string said = c.said(shas, world.root);
        // The link belongs right after the head line. With a note, `said` has a newline and the
        // link goes in front of it; without one, find gives npos, min turns that into the length,
        // and the link lands at the end.
        const std::size_t line_end = std::min(said.find('\n'), said.size());
        said.insert(line_end, "\n" + world.forge.base_url() + "/kilnor/repositories/o/n/vibes/" + vcreate_test::kNewVibeId);
        // One character more than `said` is taken, and it must be a newline. That proves the last
        // expected line ends there and carries no extra words.
        EXPECT_EQ(answer->substr(answer->find("\nhead ") + 1, said.size() + 1), said + "\n");
        // Exactly one creation, with whole commit ids. No summary was given, so the body has no
        // `summary` member, while `authorRefUrn` is sent even though it is empty.
        EXPECT_EQ(world.creation_bodies(),
                  std::vector<std::string>{fmt::format(
                      R"({{"sourceBranch":"feat","targetBranch":"main","headSha":"{}","baseSha":"{}",)"
                      R"("title":"Cache the index","authorRefUrn":"","authorHumanKey":"ann"}})",
                      head, world.root)});
        EXPECT_EQ(world.slept.count(), 0) << "the first read-back saw the push";
    }
}

TEST(KilnorVibeCreateVerb, ABranchOnNeitherSideIsRefusedWithWhereItLooked) {
    CreateWorld world;
    const path co = world.checkout();
    // The wording depends on where the call comes from: asked from a checkout, the refusal also
    // says that the checkout has no commits for the branch.
    EXPECT_EQ(create_said(world.create(R"({"title":"t","branch":"ghost"})", co)),
              "FAILED: `ghost` is not on kilnor's o/n and has no commits in this checkout — push it, or ask from its "
              "checkout");
    // Asked from nowhere, there is no checkout to speak of.
    EXPECT_EQ(create_said(world.create(R"({"title":"t","repo":"o/n","branch":"ghost"})")),
              "FAILED: `ghost` is not on kilnor's o/n — push it, or ask from its checkout");
    EXPECT_TRUE(world.creation_bodies().empty());
}

TEST(KilnorVibeCreateVerb, APushTheForgeDoesNotShowIsNotOpenedAfterTwoPauses) {
    CreateWorld world;
    const path co = world.checkout();
    const std::string old = world.commit(co, "a.txt");
    world.forge_has(co, "feat", old);
    const std::string fresh = world.commit(co, "b.txt");
    int refs_reads = 0;
    // These branches stay frozen at the old commit whatever git pushes, so the API and the
    // repository behind it disagree on purpose.
    const std::string stale = fmt::format(R"({{"defaultBranch":"main","branches":[{{"name":"main","sha":"{}"}},)"
                                          R"({{"name":"feat","sha":"{}"}}]}})",
                                          world.root, old);
    world.route = [&](const RecordedRequest& r) -> std::optional<Response> {
        // The comma counts the read and then yields the reply, which makes `refs_reads` the number
        // of times the branches were asked for.
        if (r.target == vcreate_test::kRefsTarget) return (++refs_reads, Response::json(200, stale));
        return std::nullopt;
    };
    EXPECT_EQ(create_said(world.create(R"({"title":"t"})", co)),
              fmt::format("FAILED: pushed `feat`, but kilnor reports it at {} rather than {} — not opening a vibe on a "
                          "head kilnor does not have",
                          s8(old), s8(fresh)));
    // The push did land: the tip is the new commit although the API still reports the old one. The
    // refusal is about what the forge shows, and the pushed commit stays there.
    EXPECT_EQ(world.forge_tip("feat"), fresh);
    EXPECT_EQ(refs_reads, 4) << "one read to decide, three after the push";
    // This pins the sum of the pauses between the three reads after the push, not how it is split
    // between them.
    EXPECT_EQ(world.slept, std::chrono::milliseconds(1'000));
    EXPECT_TRUE(world.creation_bodies().empty());
}

TEST(KilnorVibeCreateVerb, AnOpenVibeOnTheBranchIsAnsweredAfterThePushInsteadOfASecondOne) {
    CreateWorld world;
    const path co = world.checkout();
    world.forge_has(co, "feat", world.commit(co, "a.txt"));
    const std::string fresh = world.commit(co, "b.txt");
    // The open vibe stands last, so the search has to pass over the others: a merged one in lower
    // case, a closed one, and one on `feature`, which merely begins like `feat`.
    world.repo_vibes = R"([{"id":"v-merged","status":"merged","sourceBranch":"feat"},)"
                       R"({"id":"v-closed","status":"CLOSED","sourceBranch":"feat"},)"
                       R"({"id":"v-other","status":"OPEN","sourceBranch":"feature"},)"
                       R"({"id":"v-open","status":"OPEN","sourceBranch":"feat","targetBranch":"main","title":"Cache"}])";
    const std::string link = world.forge.base_url() + "/kilnor/repositories/o/n/vibes/v-open";
    // An existing open vibe is a successful answer, without the FAILED prefix. The push still goes
    // ahead, because the vibe on that branch then shows the new head.
    EXPECT_EQ(create_said(world.create(R"({"title":"t"})", co)),
              "vibe v-open is already open on o/n for `feat` → main (OPEN) — not opening a second one\n\"Cache\"\n"
              "pushed " + s8(fresh) + " to kilnor — the vibe now shows that head (a new head can dismiss earlier "
              "approvals, per the repository's policy)\n" + link);
    EXPECT_EQ(world.forge_tip("feat"), fresh);
    EXPECT_TRUE(world.creation_bodies().empty());
}

TEST(KilnorVibeCreateVerb, AnUnreadableListStopsBeforeThePushAndASlowOneFallsBackToTheFeed) {
    {
        CreateWorld world;
        const path co = world.checkout();
        world.commit(co, "a.txt");
        world.route = [](const RecordedRequest& r) -> std::optional<Response> {
            // The method is part of the condition, so a POST to the same path would still reach
            // the world's own answer.
            if (r.method == "GET" && r.target == vcreate_test::kRepoVibesTarget)
                return Response::json(500, R"({"message":"boom"})");
            return std::nullopt;
        };
        // An HTTP error on the list ends the call while the forge is still untouched. The recent
        // feed does not stand in here, as it does below for a list that is too slow or too big.
        EXPECT_EQ(create_said(world.create(R"({"title":"t"})", co)),
                  "FAILED: could not read o/n's vibes to check for one already open on `feat` — HTTP 500: boom; "
                  "nothing was pushed or opened");
        EXPECT_EQ(world.forge_tip("feat"), "") << "nothing was pushed";
        EXPECT_EQ(world.forge.authorized(), 0);
    }
    {
        // Too slow: the feed stands in, and says what it could have missed.
        CreateWorld world;
        const path co = world.checkout();
        world.forge_has(co, "feat", world.commit(co, "a.txt"));
        // The list's reply is held back for 6 seconds against a timeout of 3, so that read runs
        // out of time and the feed is asked instead.
        world.timeout = std::chrono::milliseconds(3'000);
        world.route = [](const RecordedRequest& r) -> std::optional<Response> {
            if (r.method == "GET" && r.target == vcreate_test::kRepoVibesTarget) {
                Response late = Response::json(200, "[]");
                late.head_delay = std::chrono::milliseconds(6'000);
                return late;
            }
            return std::nullopt;
        };
        // Open and on a branch of the same name, but in another repository: the feed spans
        // repositories, so the slug has to match before an entry counts as a duplicate.
        world.feed = R"([{"id":"v-elsewhere","repositorySlug":"o/other","status":"OPEN","sourceBranch":"feat"}])";
        const auto answer = world.create(R"({"title":"Cache the index"})", co);
        ASSERT_TRUE(answer) << answer.error();
        const auto asked = world.api_requests();
        // The branches and the list come before the feed, and the creation after it. The forge
        // already has the head, so there is no push and no second read of the branches.
        ASSERT_EQ(asked.size(), 4u);
        EXPECT_EQ(asked[2].target, "/kilnor/api/vibes?status=DRAFT&status=OPEN&status=CHANGES_REQUESTED&status="
                                   "APPROVED&status=MERGING&limit=50");
        const std::string note = create_line(*answer, 4);
        EXPECT_TRUE(note.starts_with("note: o/n's full vibe list could not be read (")) << *answer;
        EXPECT_TRUE(note.ends_with("), so the duplicate check used kilnor's 50 most recently updated vibes — an older "
                                   "open vibe on this branch could have been missed"))
            << note;
        EXPECT_EQ(world.creation_bodies().size(), 1u);
    }
    {
        // Too big, after a push: the feed finds the open one, in any case of its slug.
        CreateWorld world;
        const path co = world.checkout();
        const std::string head = world.commit(co, "a.txt");
        // An empty array padded with 4,200,000 blanks is valid JSON with no vibes in it, so it is
        // the size that sends the call to the feed and not the content.
        world.route = [](const RecordedRequest& r) -> std::optional<Response> {
            if (r.method == "GET" && r.target == vcreate_test::kRepoVibesTarget)
                return Response::json(200, "[" + std::string(4'200'000, ' ') + "]");
            return std::nullopt;
        };
        // `O/N` matches `o/n`, and a blank status counts as open. The entry names no target
        // branch, which leaves the gap and the empty brackets in the expected "→  ()".
        world.feed = R"([{"id":"v-feed","repositorySlug":"O/N","status":"","sourceBranch":"feat","title":"F"}])";
        const auto answer = world.create(R"({"title":"t"})", co);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->starts_with("vibe v-feed is already open on o/n for `feat` →  () — not opening a second one"))
            << *answer;
        // The text stops here, without the warning about a vibe that could have been missed, since
        // one was found.
        EXPECT_TRUE(answer->ends_with("so the duplicate check used kilnor's 50 most recently updated vibes")) << *answer;
        EXPECT_EQ(world.forge_tip("feat"), head);
        EXPECT_TRUE(world.creation_bodies().empty());
    }
    {
        // Neither can be read after a push: not opened blind.
        CreateWorld world;
        const path co = world.checkout();
        const std::string head = world.commit(co, "a.txt");
        // The list is too big and the feed fails, so nothing can tell whether a vibe is already
        // open. The call then ends as a refusal that names both causes.
        world.route = [](const RecordedRequest& r) -> std::optional<Response> {
            if (r.method == "GET" && r.target == vcreate_test::kRepoVibesTarget)
                return Response::json(200, "[" + std::string(4'200'000, ' ') + "]");
            if (r.target.starts_with("/kilnor/api/vibes?")) return Response::json(502, R"({"message":"down"})");
            return std::nullopt;
        };
        const auto answer = world.create(R"({"title":"t"})", co);
        ASSERT_FALSE(answer);
        // The refusal starts with what was already done, because the push is not taken back: the
        // tip below is the new head, and calling again starts from there.
        EXPECT_TRUE(answer.error().starts_with("pushed " + s8(head) +
                                               " to kilnor, but could not check for an open vibe on `feat` — o/n's "
                                               "vibe list: "))
            << answer.error();
        EXPECT_TRUE(answer.error().ends_with("; the recent feed: HTTP 502: down — not opening one blind; call again"))
            << answer.error();
        EXPECT_EQ(world.forge_tip("feat"), head);
        EXPECT_TRUE(world.creation_bodies().empty());
    }
}

TEST(KilnorVibeCreateVerb, TheCreatedAnswerCarriesTheNotesTheLinkAndTheReviewAdvice) {
    CreateWorld world;
    const path co = world.checkout();
    const std::string head = world.commit(co, "a.txt");
    world.forge_has(co, "feat", head);
    // Overwrites a committed file after the head is on the forge. The stream is a temporary that
    // closes at the end of the statement, so the change is on disk before the call looks at the
    // checkout.
    std::ofstream(co / "a.txt") << "changed\n";
    // Exactly 300 characters, 900 bytes, which is the longest title accepted.
    const std::string title = create_repeat("題", 300);
    // Each argument is tidied before use: the summary is trimmed to `why`, "#12, 15" becomes the
    // numbers 12 and 15, and `O/N.git` loses its ending. The case of the slug is ignored when it
    // is matched with the checkout, which is why the note about uncommitted changes appears, but
    // it is kept in paths and text.
    const auto answer = world.create(
        R"({"title":")" + title + R"(","summary":"  why  ","closes":"#12, 15","repo":"O/N.git","target":"main"})", co);
    ASSERT_TRUE(answer) << answer.error();
    const std::string id = vcreate_test::kNewVibeId;
    // The title shown is not the one that was sent, so the answer quotes the forge's reply and not
    // the arguments.
    EXPECT_EQ(*answer,
              "opened vibe " + id + " on O/N: feat → main (OPEN)\n\"Cache the index\"\nhead " + s8(head) + " · base " +
                  s8(world.root) + "\n" + world.forge.base_url() + "/kilnor/repositories/O/N/vibes/" + id +
                  "\nnote: the checkout has uncommitted changes — they are not in this vibe until committed and pushed\n"
                  "The Quorvel reviews this push on its own once kilnor's analysis of it is in (usually minutes) — do "
                  "not call kilnor.assay for it. to wait: put a schedule_at {\"mode\":\"prompt\"} a few minutes out to "
                  "read kilnor.quorvel again, or propose kilnor.assay {\"vibe\": \"" + id +
                  "\", \"wait\": true}, which follows the review to its verdict for free — and do not re-read "
                  "kilnor.quorvel in this chain. kilnor.vibe shows the merge gate.");
    EXPECT_EQ(world.creation_bodies(),
              std::vector<std::string>{fmt::format(
                  R"({{"sourceBranch":"feat","targetBranch":"main","headSha":"{}","baseSha":"{}","title":"{}",)"
                  R"("summary":"why","authorRefUrn":"","authorHumanKey":"ann","closesImprovementNumbers":[12,15]}})",
                  head, world.root, title)});
    // The creation is the last request, so the answer is built from its reply without reading the
    // vibe again.
    EXPECT_EQ(world.api_requests().back().target, "/kilnor/api/repositories/O/N/vibes");
}

TEST(KilnorVibeCreateVerb, OnlyOpenVibesOfTheBranchCountAsDuplicates) {
    using tallowin::plugins::kilnor_vibes::RecentVibe;
    using tallowin::plugins::kilnor_vibes::Vibe;
    const auto vibe = [](std::string id, std::string status, std::string branch) {
        Vibe v;
        v.id = std::move(id), v.status = std::move(status), v.source_branch = std::move(branch);
        return v;
    };
    // Closed and merged are recognised in either case, and branch names are compared with case, so
    // `Feat` does not match. Both "d" and "e" are open; a blank status counts, and the earlier
    // entry wins.
    const std::vector<Vibe> vibes{vibe("a", "Merged", "feat"), vibe("b", "closed", "feat"), vibe("c", "OPEN", "Feat"),
                                  vibe("d", "", "feat"), vibe("e", "OPEN", "feat")};
    const Vibe* found = tallowin::plugins::kilnor_vibes::open_vibe_on_branch(vibes, "feat");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, "d");
    EXPECT_EQ(tallowin::plugins::kilnor_vibes::open_vibe_on_branch(vibes, "other"), nullptr);

    // `o/nn` begins like `o/n` and stands first in the feed, so a match by prefix would return
    // "x". The right entry differs from the slug asked for in case alone, and its lower-case
    // `draft` counts as open.
    RecentVibe elsewhere;
    elsewhere.id = "x", elsewhere.repository_slug = "o/nn", elsewhere.source_branch = "feat";
    RecentVibe here = elsewhere;
    here.id = "y", here.repository_slug = "O/n", here.status = "draft";
    const std::vector<RecentVibe> feed{elsewhere, here};
    const RecentVibe* recent = tallowin::plugins::kilnor_vibes::open_recent_vibe_on_branch(feed, "o/N", "feat");
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->id, "y");
}

// The card of a new vibe names the branch and its head; at the click a branch
// that has moved since is refused before anything is pushed or opened, and a
// checkout switched to another branch still gives the branch that was shown.
TEST(KilnorVibeCreateVerb, OpensOnlyTheHeadTheCardShowedAndRefusesABranchThatMovedSince) {
    enum class Expect { Created, Refused };
    struct Case {
        std::string name;
        // Makes the checkout and returns the head the card showed; may move things after.
        std::function<std::string(CreateWorld&, const path&)> setup;
        bool from_checkout; // else asked with no working folder
        Expect outcome;
        std::string said; // the refusal; "{shown}" and "{now}" stand for the short commits
    };
    // Declared outside the loop because the setups write to it through a reference. It holds the
    // new commit only once c.setup has run, so it is read after that, when the refusal text is
    // filled in.
    std::string moved_to;
    for (const Case& c : std::vector<Case>{
             {"unchanged", [](CreateWorld& w, const path& co) { return w.commit(co, "a.txt"); }, true,
              Expect::Created, ""},
             {"switched to another branch and committed there",
              [](CreateWorld& w, const path& co) {
                  const std::string shown = w.commit(co, "a.txt");
                  // The new branch grows from `feat` and becomes the current one, so HEAD is no
                  // longer the commit that was shown while `feat` itself has not moved.
                  w.git(co, {"checkout", "-q", "-b", "experiment"});
                  w.commit(co, "z.txt");
                  return shown;
              },
              true, Expect::Created, ""},
             {"committed on the branch",
              [&](CreateWorld& w, const path& co) {
                  const std::string shown = w.commit(co, "a.txt");
                  moved_to = w.commit(co, "b.txt");
                  return shown;
              },
              true, Expect::Refused,
              "`feat` is at {now} in the checkout now, not at {shown} as shown when this was proposed — nothing was "
              "pushed or opened; propose the vibe again to open it from there"},
             {"moved on the forge, asked from nowhere",
              [&](CreateWorld& w, const path& co) {
                  // The forge holds the shown commit first and then the newer one. Asked with no
                  // folder, the call compares `head` with the forge's tip, and the refusal says
                  // "on kilnor" instead of "in the checkout".
                  const std::string shown = w.commit(co, "a.txt");
                  w.forge_has(co, "feat", shown);
                  moved_to = w.commit(co, "b.txt");
                  w.forge_has(co, "feat", moved_to);
                  return shown;
              },
              false, Expect::Refused,
              "`feat` is at {now} on kilnor now, not at {shown} as shown when this was proposed — nothing was "
              "pushed or opened; propose the vibe again to open it from there"},
         }) {
        SCOPED_TRACE(c.name);
        CreateWorld world;
        const path co = world.checkout();
        const std::string shown = c.setup(world, co);
        // `branch` and `head` are both passed, so the branch that is checked out at the time of
        // the call does not decide what is opened.
        const std::string args =
            fmt::format(R"({{"title":"Cache the index","repo":"o/n","branch":"feat","head":"{}"}})", shown);
        const auto answer = world.create(args, c.from_checkout ? std::optional<path>(co) : std::nullopt);
        if (c.outcome == Expect::Refused) {
            std::string said = c.said;
            // Both refusals hold both placeholders; 5 and 7 are the lengths of "{now}" and
            // "{shown}". The created cases have no text to fill and do not get here.
            said.replace(said.find("{now}"), 5, s8(moved_to));
            said.replace(said.find("{shown}"), 7, s8(shown));
            EXPECT_EQ(create_said(answer), "FAILED: " + said);
            EXPECT_TRUE(world.creation_bodies().empty());
            // Checked for the checkout case alone: in the other one the setup itself puts `feat`
            // on the forge, so its tip is not empty.
            if (c.from_checkout) {
                EXPECT_EQ(world.forge_tip("feat"), "") << "nothing was pushed";
            }
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        // In both created cases the forge had no `feat` before, so this commit came from the
        // call's own push, even with another branch checked out.
        EXPECT_EQ(world.forge_tip("feat"), shown);
        EXPECT_EQ(world.forge_tip("experiment"), "") << "the branch checked out later is not pushed";
        ASSERT_EQ(world.creation_bodies().size(), 1u);
        EXPECT_NE(world.creation_bodies()[0].find(R"("sourceBranch":"feat")"), std::string::npos);
        EXPECT_NE(world.creation_bodies()[0].find(R"("headSha":")" + shown), std::string::npos);
    }
    // A shortened id is refused on its form, before the forge is asked: `abc123` has six digits,
    // and the head must be a whole id to be compared.
    CreateWorld world;
    EXPECT_EQ(create_said(world.create(R"({"title":"t","repo":"o/n","branch":"feat","head":"abc123"})")),
              "FAILED: `head` must be a whole commit id (40 or 64 hex digits), got `abc123`");
    EXPECT_TRUE(world.api_requests().empty());
}
