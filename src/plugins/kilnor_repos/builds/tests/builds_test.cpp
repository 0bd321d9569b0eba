/*
 * Checks the build verbs against a scripted forge: a test enqueues the replies, calls a verb by
 * its name, and compares the text it says and the requests that were sent. Replies are used up in
 * the order they were enqueued, so a verb that reads the run first needs the run's reply first.
 * The label and time helpers are tested directly, without a forge. The clock stands still, which
 * keeps ages and running times the same on each run. Most texts are compared in full, so a change
 * of wording in a verb has to be made here too.
 */
#include "plugins/kilnor_repos/builds/verbs.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
using BuildForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// Written in lower case, the form the verbs use in their paths and answers, also when they are
// asked with capitals.
constexpr std::string_view kBuildRunId = "3b241101-e2bb-4255-8caf-4136c566a962";
// A full sha of 40 hex digits; its first seven, `1a2b3c4`, are what the labels show.
constexpr std::string_view kBuildSha = "1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5";

// A run as the forge sends it: its id, then `fields`.
std::string build_run(const std::string& fields) {
    // The comma is written only when fields follow, as JSON allows none before the closing brace.
    // A run without `repositorySlug` passes the check of its repository, so tests name one only
    // where the owner matters.
    return R"({"id":")" + std::string(kBuildRunId) + "\"" + (fields.empty() ? "" : ",") + fields + "}";
}

std::string run_args(std::string_view repo = "o/n", std::string_view id = kBuildRunId) {
    return R"({"repo":")" + std::string(repo) + R"(","id":")" + std::string(id) + "\"}";
}

// Gives build_elapsed the forge's fixed time. It is noon UTC on 2026-12-01, as the cases below
// show: a start at 11:58:25 has run for 95 seconds.
tallowin::plugins::util::Clock forge_clock() {
    return [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kilnor_repos_test::kForgeNow)); };
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The bound includes the size, so a text that ends in a line break yields one more, empty
    // line, and an empty text yields one empty line.
    while (at <= text.size()) {
        const std::size_t brk = text.find('\n', at);
        lines.push_back(text.substr(at, brk == std::string::npos ? std::string::npos : brk - at));
        if (brk == std::string::npos) break;
        at = brk + 1;
    }
    return lines;
}

// Compares whole lines, so a line with something added at its end does not count as found.
bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines_of(text))
        if (l == line) return true;
    return false;
}

} // namespace

TEST(KilnorBuildTexts, DurationsLabelsAndElapsedTimes) {
    struct Span {
        std::int64_t seconds;
        std::string text;
    };
    // The cases sit on the borders between the formats: 60 is the first with minutes, 187 needs
    // the padded `07`, 90,060 shows that hours run on past a day, and -5 is shown as zero.
    for (const Span& c : std::vector<Span>{{45, "45s"}, {187, "3m07s"}, {3'900, "1h05m"}, {90'060, "25h01m"},
                                           {-5, "0s"}, {0, "0s"}, {60, "1m00s"}})
        EXPECT_EQ(kr::fmt_duration(c.seconds), c.text) << c.seconds;

    struct Label {
        std::string status, ref, sha, label;
    };
    const std::string sha(kBuildSha);
    // A short branch name and its full ref give the same label, while a tag is marked. A blank ref
    // or sha drops out together with its `@` or space.
    for (const Label& c : std::vector<Label>{{"failed", "refs/heads/main", sha, "FAILED main@1a2b3c4"},
                                             {"FAILED", "refs/tags/v1.2", sha, "FAILED tag v1.2@1a2b3c4"},
                                             {"FAILED", "main", sha, "FAILED main@1a2b3c4"},
                                             {"FAILED", " main ", " ", "FAILED main"},
                                             {"FAILED", "", sha, "FAILED @1a2b3c4"},
                                             {"FAILED", "", "", "FAILED"}}) {
        tallowin::hub::kilnor_repos::BuildRun run;
        run.status = c.status;
        run.ref = c.ref;
        run.commit_sha = c.sha;
        EXPECT_EQ(kr::short_ref(run), c.label) << c.ref;
    }

    struct Elapsed {
        std::string status;
        std::optional<std::string> started, finished;
        std::optional<std::int64_t> seconds;
    };
    // The first two are still running, and a blank finish counts like a missing one. The fourth
    // writes its start with a space and without a zone, and is read as UTC: both ends have half a
    // second, which cancels out to 3,725. A finish before the start gives 0, but a start that
    // cannot be read gives no time at all.
    for (const Elapsed& c : std::vector<Elapsed>{
             {"RUNNING", "2026-12-01T11:58:25Z", std::nullopt, 95},
             {"RUNNING", "2026-12-01T11:58:25Z", " ", 95},
             {"SUCCEEDED", "2026-12-01T10:56:00Z", "2026-12-01T11:58:05Z", 3'725},
             {"SUCCEEDED", "2026-12-01 10:56:00.5", "2026-12-01T11:58:05.5Z", 3'725},
             {"FAILED", "2026-12-01T11:00:00Z", "2026-12-01T10:00:00Z", 0},
             {"FAILED", "yesterday", "2026-12-01T10:00:00Z", std::nullopt},
             {"QUEUED", std::nullopt, std::nullopt, std::nullopt},
             {"QUEUED", "  ", std::nullopt, std::nullopt}}) {
        tallowin::hub::kilnor_repos::BuildRun run;
        run.status = c.status;
        run.started_at = c.started;
        run.finished_at = c.finished;
        EXPECT_EQ(kr::build_elapsed(run, forge_clock()), c.seconds) << c.started.value_or("-");
    }
}

TEST(KilnorBuildDetail, OneBuildInFullAndTheCallThatReadsItsLog) {
    BuildForge forge;
    // Asked for and answered in capitals; the expected text and both request paths have it in
    // lower case.
    const std::string upper = "3B241101-E2BB-4255-8CAF-4136C566A962";
    // The forge's `O/N` is accepted for the `o/n` asked for, so case does not count in that
    // comparison, and the answer keeps the spelling of the caller. The error message holds a line
    // break to show that it is folded into one line.
    forge.server.enqueue(Response::json(200, R"({"id":")" + upper + R"(","repositorySlug":"O/N","status":"failed",
        "triggeredBy":"ada","commitSha":")" + std::string(kBuildSha) + R"(","ref":"refs/heads/main",
        "workerPool":"linux-large","workerId":"w-7","createdAt":"2026-12-01T10:55:00Z",
        "startedAt":"2026-12-01T10:56:00Z","finishedAt":"2026-12-01T11:58:05Z","failedStepName":"test",
        "errorMessage":"exit 1\nin step test","imageTag":"ci:12","imageDigest":"sha256:ab",
        "mirror":{"status":"done","rolledService":"web","rolloutState":"live","message":"rolled"},
        "cpuSecondsX1000":12345,"peakRssBytes":3221225472})"));
    // The reply to the second request. One artifact succeeded and one failed, so the answer shows
    // a verdict on one line and an error message on the other.
    forge.server.enqueue(Response::json(
        200, R"([{"ecosystem":"NPM","packageName":"@acme/web","packageVersion":"1.2.0","registrySlug":"acme/npm",
        "success":true,"verdict":"clean"},{"ecosystem":"cargo","packageName":"web","packageVersion":"1.2.0",
        "registrySlug":"acme/crates","success":false,"errorMessage":"version exists"}])"));
    // Ages are rounded down: the build finished 115 seconds before the clock's noon and reads `1m
    // ago`. It took 3,725 seconds, which is `1h02m` without its last 5. The memory is
    // 3,221,225,472 / 1,048,576 = 3,072 MiB.
    EXPECT_EQ(forge.said("kilnor.build", run_args("o/n", upper)),
              "build " + std::string(kBuildRunId) + " — FAILED main@1a2b3c4 · o/n\n"
              "commit: " + std::string(kBuildSha) + "\n"
              "triggered by ada · pool linux-large · worker w-7\n"
              "queued 1h ago · started 1h ago · finished 1m ago · took 1h02m\n"
              "failed step: test\n"
              "error: exit 1 in step test\n"
              "image: ci:12 (sha256:ab)\n"
              "mirror: done → rolled web (live) — rolled\n"
              "resources: 12.3s cpu · 3,072 MiB peak memory\n"
              "published 2 artifacts:\n"
              "- npm @acme/web@1.2.0 → acme/npm (ok), verdict clean\n"
              "- cargo web@1.2.0 → acme/crates (failed) — version exists\n"
              "web: " + forge.base() + "/repositories/o/n/builds/" + std::string(kBuildRunId) + "\n"
              R"(log: kilnor.build_log {"repo": "o/n", "id": ")" + std::string(kBuildRunId) + R"("})");
    const auto sent = forge.server.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The run comes before its artifacts, since the second request is allowed only when the first
    // has shown whose run it is.
    EXPECT_EQ(sent[0].target, "/kilnor/api/repos/o/n/builds/" + std::string(kBuildRunId));
    EXPECT_EQ(sent[1].target, "/kilnor/api/repos/o/n/builds/" + std::string(kBuildRunId) + "/publishes");
    // The second request goes through another helper than the first, and has to carry the
    // authorization as well.
    EXPECT_EQ(sent[1].header("authorization"), std::optional<std::string>("Bearer meridel-token"));
}

// Each case pairs a run with a reply for its artifacts, and looks for single lines, not the whole
// answer.
TEST(KilnorBuildDetail, ResourcesAndPublishesEachShowOrStayOut) {
    struct Case {
        std::string run;      // fields of the build
        Response publishes;   // the artifacts' reply
        std::vector<std::string> lines; // lines the answer holds
        std::vector<std::string> absent; // starts of lines it must not hold
    };
    // Two artifacts more than the answer lists, numbered from p0, so p9 is the last one shown and
    // p10 the first left out.
    std::string twelve = "[";
    for (int i = 0; i < 12; ++i)
        twelve += std::string(i ? "," : "") + R"({"ecosystem":"npm","packageName":"p)" + std::to_string(i) +
                  R"(","packageVersion":"1","registrySlug":"r","success":true})";
    twelve += "]";
    // An empty list, a `null` and an empty body all show no artifacts, while a 404 is reported, so
    // that a failed read does not look like a build without any. An artifact whose reply leaves
    // out `success` is shown as failed.
    const std::vector<Case> cases{
        {R"("cpuSecondsX1000":12345,"peakRssBytes":3221225472)", Response::json(200, "[]"),
         {"resources: 12.3s cpu · 3,072 MiB peak memory"}, {"published"}},
        {R"("peakRssBytes":1048576)", Response::json(200, "null"), {"resources: 0.0s cpu · 1 MiB peak memory"},
         {"published"}},
        {R"("cpuSecondsX1000":0,"peakRssBytes":0)", Response::json(200, ""), {}, {"resources:", "published"}},
        {R"("status":"SUCCEEDED")", Response::json(200, twelve),
         {"published 12 artifacts:", "- npm p0@1 → r (ok)", "- npm p9@1 → r (ok)", "(+2 more)"}, {"- npm p10@1"}},
        {R"("status":"SUCCEEDED")",
         Response::json(200, R"([{"ecosystem":"npm","packageName":"a","packageVersion":"1","registrySlug":"r"}])"),
         {"published 1 artifact:", "- npm a@1 → r (failed)"}, {}},
        {R"("status":"SUCCEEDED","triggeredBy":"ada")", Response::json(404, R"({"message":"no publishes"})"),
         {"published: could not be read (HTTP 404: no publishes)", "triggered by ada"}, {"published 0"}},
    };
    for (const Case& c : cases) {
        // A new forge for each case, so no reply or request is left over from the one before.
        BuildForge forge;
        forge.server.enqueue(Response::json(200, build_run(c.run)));
        forge.server.enqueue(c.publishes);
        const std::string answer = forge.said("kilnor.build", run_args());
        for (const std::string& line : c.lines) EXPECT_TRUE(has_line(answer, line)) << line << "\n" << answer;
        // The line break in front ties the search to the start of a line, so the same word further
        // along a line does no harm.
        for (const std::string& start : c.absent)
            EXPECT_EQ(answer.find("\n" + start), std::string::npos) << start << "\n" << answer;
        // The call that reads the log must close the answer in each case, also when the artifacts
        // could not be read.
        EXPECT_TRUE(answer.ends_with(R"(log: kilnor.build_log {"repo": "o/n", "id": ")" + std::string(kBuildRunId) +
                                     R"("})"))
            << answer;
    }
}

TEST(KilnorBuildDetail, TimingShowsWhatIsReadable) {
    struct Case {
        std::string times;
        std::string line;
    };
    // The run that is still going has had 95 seconds, `1m35s`, up to the clock's noon. Times in
    // the wrong order are shown as they came, with `took 0s`. A start of `soon` is shown too, but
    // without a duration.
    const std::vector<Case> cases{
        {R"("status":"RUNNING","createdAt":"2026-12-01T11:58:00Z","startedAt":"2026-12-01T11:58:25Z")",
         "queued 2m ago · started 1m ago · running for 1m35s"},
        {R"("status":"FAILED","startedAt":"2026-12-01T11:00:00Z","finishedAt":"2026-12-01T10:00:00Z")",
         "started 1h ago · finished 2h ago · took 0s"},
        {R"("status":"FAILED","createdAt":"2026-12-01T11:00:00Z","startedAt":"soon")", "queued 1h ago · started soon"},
    };
    for (const Case& c : cases) {
        BuildForge forge;
        forge.server.enqueue(Response::json(200, build_run(c.times)));
        forge.server.enqueue(Response::json(200, "[]"));
        const std::string answer = forge.said("kilnor.build", run_args());
        EXPECT_TRUE(has_line(answer, c.line)) << answer;
    }
}

TEST(KilnorBuildDetail, ARunOfAnotherRepositoryIsRefusedBeforeItsArtifactsAreAsked) {
    BuildForge forge;
    // Only the run's reply is enqueued, because the refusal has to come before a request for the
    // artifacts.
    forge.server.enqueue(Response::json(200, build_run(R"("repositorySlug":"o/x","status":"FAILED")")));
    EXPECT_EQ(forge.said("kilnor.build", run_args()),
              "build " + std::string(kBuildRunId) +
                  " is not a build of o/n — check `repo` (kilnor.builds lists o/n's runs; a build id only works with "
                  "the repository it came from)");
    // One request means that the artifacts of the other repository's run were not asked for.
    EXPECT_EQ(forge.server.requests().size(), 1u);

    BuildForge missing;
    // Here the run itself is not found. The answer names both build and repository, as either can
    // be the cause.
    missing.server.enqueue(Response::json(404, R"({"message":"gone"})"));
    EXPECT_EQ(missing.said("kilnor.build", run_args()),
              "build " + std::string(kBuildRunId) +
                  " in repository `o/n` was not found, or you have no access to it (HTTP 404: gone)");
    EXPECT_EQ(missing.said("kilnor.build", R"({"repo":"o/n"})"), "missing `id`");
    // Still the one request of the 404 above: a missing `id` is refused before anything is sent.
    EXPECT_EQ(missing.server.requests().size(), 1u);
}

// Each case gives the arguments besides `repo` and the exact body they must turn into.
TEST(KilnorBuildTrigger, RefsAreSentInFullAndTheQueuedBuildIsNamed) {
    struct Case {
        std::string args;
        std::string body;
    };
    const std::string sha(kBuildSha);
    std::string upper_sha = sha;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can have.
    for (char& ch : upper_sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A bare name such as `v1.0` goes out as a branch, so a tag has to be asked for as `tags/v1`.
    // A ref that is already full, even one of a pull request, stays as it is. A blank ref counts
    // as not given, and a sha or pipeline id in capitals is sent in lower case.
    const std::vector<Case> cases{
        {R"("ref":"main")", R"({"ref":"refs/heads/main"})"},
        {R"("ref":"tags/v1")", R"({"ref":"refs/tags/v1"})"},
        {R"("ref":"heads/dev")", R"({"ref":"refs/heads/dev"})"},
        {R"("ref":"refs/pull/7/head")", R"({"ref":"refs/pull/7/head"})"},
        {R"("ref":"v1.0")", R"({"ref":"refs/heads/v1.0"})"},
        {R"("ref":" ","sha":")" + upper_sha + "\"", R"({"commitSha":")" + sha + "\"}"},
        {R"("ref":"main","sha":")" + sha + R"(","pipeline":"0F8FAD5B-D9CB-469F-A165-70867728950E")",
         R"({"ref":"refs/heads/main","commitSha":")" + sha + R"(","pipelineId":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
        {"", "{}"},
    };
    for (const Case& c : cases) {
        BuildForge forge;
        // The same reply serves all cases, as only the request differs. Its blank `triggeredBy` is
        // why the answer says `triggered by you`.
        forge.server.enqueue(Response::json(
            200, R"({"id":")" + std::string(kBuildRunId) + R"(","status":"QUEUED","ref":"refs/heads/main","triggeredBy":" "})"));
        // The comma depends on the case, since the last one passes nothing but the repository.
        const std::string args = R"({"repo":"o/n")" + std::string(c.args.empty() ? "" : ",") + c.args + "}";
        EXPECT_EQ(forge.said("kilnor.build_trigger", args),
                  "queued build " + std::string(kBuildRunId) + " of o/n — QUEUED main (triggered by you)\n"
                  R"(follow it: kilnor.build_log {"repo": "o/n", "id": ")" + std::string(kBuildRunId) + "\"}\n"
                  "web: " + forge.base() + "/repositories/o/n/builds/" + std::string(kBuildRunId));
        // Insists on a single request: a trigger sends its post and reads nothing before it.
        const auto sent = forge.only_request();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/kilnor/api/repos/o/n/builds");
        // The whole body is compared, so a key sent for an argument that was not given fails the
        // test as well.
        EXPECT_EQ(sent.body, c.body) << args;
    }
}

TEST(KilnorBuildTrigger, AShaPassedAsARefOrAShortShaIsRefusedAndNothingIsSent) {
    const std::string sha(kBuildSha);
    std::string upper_sha = sha;
    for (char& ch : upper_sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string args;
        std::string refusal;
    };
    // A full sha under `ref` gets the corrected argument back in lower case. A short one is
    // refused under either name, with a different hint, and a branch that only looks like one can
    // still be passed as `refs/heads/1a2b3c`. The last two cases are a wrong type and a malformed
    // id.
    const std::vector<Case> cases{
        {R"("ref":")" + upper_sha + "\"",
         R"(`ref` is a commit sha — pass it as `sha` (`ref` is a branch or tag): {"sha": ")" + sha + "\"}"},
        {R"("sha":"1a2b3c4d5e6f")",
         "`sha` must be a full commit sha, all 40 hex digits — kilnor does not expand a short one like `1a2b3c4d5e6f` "
         "(kilnor.commits lists full shas; or pass the branch as `ref`)"},
        {R"("ref":"1a2b3c")",
         "`ref` looks like an abbreviated commit sha — kilnor needs all 40 hex digits (kilnor.commits lists them); a "
         "branch whose name is only hex digits goes as refs/heads/1a2b3c"},
        {R"("ref":7)", "`ref` must be a string, got a number"},
        {R"("pipeline":"p1")", "`pipeline` must be a UUID (8-4-4-4-12 hex), got `p1`"},
    };
    for (const Case& c : cases) {
        // No reply is enqueued, because a refused argument must not lead to a request.
        BuildForge forge;
        EXPECT_EQ(forge.said("kilnor.build_trigger", R"({"repo":"o/n",)" + c.args + "}"), c.refusal);
        EXPECT_TRUE(forge.server.requests().empty()) << c.args;
    }

    BuildForge forge;
    // With a pipeline in the call the 404 names it next to the repository, as the forge's reply
    // does not tell which of them is missing.
    forge.server.enqueue(Response::json(404, R"({"message":"no pipeline"})"));
    EXPECT_EQ(forge.said("kilnor.build_trigger", R"({"repo":"o/n","pipeline":"0f8fad5b-d9cb-469f-a165-70867728950e"})"),
              "repository `o/n` (or pipeline 0f8fad5b-d9cb-469f-a165-70867728950e) was not found, or you have no "
              "access to it (HTTP 404: no pipeline)");
    // A 403 is passed on with the forge's own message; the note about what may be missing goes
    // only with the 404.
    forge.server.enqueue(Response::json(403, R"({"message":"read only"})"));
    EXPECT_EQ(forge.said("kilnor.build_trigger", R"({"repo":"o/n"})"), "HTTP 403: read only");
}

TEST(KilnorBuildDiagnose, OnlyARunOfTheRepositoryIsDiagnosed) {
    BuildForge other;
    // The only reply is the run, and it belongs to another repository, so the call has to end
    // there.
    other.server.enqueue(Response::json(200, build_run(R"("repositorySlug":"o/x")")));
    EXPECT_TRUE(other.said("kilnor.build_diagnose", run_args()).starts_with(
        "build " + std::string(kBuildRunId) + " is not a build of o/n — check `repo` ("));
    // The one request is the read of the run. A POST here would mean that a diagnosis was started
    // for a run outside the repository.
    EXPECT_EQ(other.only_request().method, "GET");

    struct Case {
        std::string reply;
        std::string answer;
    };
    const std::string head = "diagnosis of build " + std::string(kBuildRunId) + " (o/n) — ";
    // 1,000 letters, a line break and 999 more make 2,000 characters, well over the 1,200 a
    // summary may have. The cut falls among the `t`s: 1,000 + 1 + 199, and then the ellipsis.
    const std::string long_summary = std::string(1'000, 's') + "\n" + std::string(999, 't');
    // The first has every part and keeps the line breaks of its patch. The second has a blank
    // model id, which counts as no model, and no fix, so that line is left out. The third has no
    // category, which leaves two spaces after the dash, and tests the cut of the summary.
    const std::vector<Case> cases{
        {R"({"category":"flaky test","summary":"a timing test","modelId":"m-2","suggestedFix":"retry it",
            "rerunRecommended":true,"patch":"--- a\n+++ b\n"})",
         head + "flaky test (by m-2)\nsummary: a timing test\nsuggested fix: retry it\nrerun recommended: yes\n"
                "patch:\n--- a\n+++ b"},
        {R"({"category":"compile","summary":" missing header ","modelId":" "})",
         head + "compile (a quick heuristic look — no model ran)\nsummary: missing header\nrerun recommended: no"},
        {R"({"summary":")" + std::string(1'000, 's') + R"(\n)" + std::string(999, 't') + R"("})",
         head + " (a quick heuristic look — no model ran)\nsummary: " + long_summary.substr(0, 1'200) +
             "…\nrerun recommended: no"},
    };
    for (const Case& c : cases) {
        BuildForge forge;
        // Written `O/N` here, while the answer and the path of the post keep the `o/n` of the
        // call.
        forge.server.enqueue(Response::json(200, build_run(R"("repositorySlug":"O/N")")));
        forge.server.enqueue(Response::json(200, c.reply));
        EXPECT_EQ(forge.said("kilnor.build_diagnose", run_args()), c.answer);
        const auto sent = forge.server.requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].method, "POST");
        EXPECT_EQ(sent[1].target, "/kilnor/api/repos/o/n/builds/" + std::string(kBuildRunId) + "/diagnose");
        // The post has no body: the build is named by the path alone.
        EXPECT_EQ(sent[1].body, "");
    }

    BuildForge empty;
    empty.server.enqueue(Response::json(200, build_run("")));
    // The run is fine, but the diagnosis has no content. That must be an error and not an answer
    // with empty fields.
    empty.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(empty.said("kilnor.build_diagnose", run_args()),
              "kilnor answered the diagnosis with an empty body");
    empty.server.enqueue(Response::json(200, build_run("")));
    // This 404 answers the post, not the read of the run, so the text adds that a diagnosis needs
    // push access.
    empty.server.enqueue(Response::json(404, R"({"message":"no push"})"));
    EXPECT_EQ(empty.said("kilnor.build_diagnose", run_args()),
              "build " + std::string(kBuildRunId) +
                  " in repository `o/n` (a diagnosis needs push access) was not found, or you have no access to it "
                  "(HTTP 404: no push)");
}

TEST(KilnorBuildList, StatusAndLimitShapeTheRequest) {
    struct Case {
        std::string args;
        std::string query; // "" : refused, nothing sent
        std::string said;  // the answer to an empty page, or the refusal
    };
    // Spelling is forgiving: capitals, a hyphen or a space still lead to `TIMED_OUT`, and two
    // other names are turned into the forge's own, which the answer then shows too. A blank status
    // is no filter. The limit is held between 1 and 30. Only the calls without a filter get the
    // hint about a pipeline.
    const std::vector<Case> cases{
        {R"("status":"Timed-Out")", "?page=0&size=10&status=TIMED_OUT", "no builds (TIMED_OUT) of o/n"},
        {R"("status":"timed out")", "?page=0&size=10&status=TIMED_OUT", "no builds (TIMED_OUT) of o/n"},
        {R"("status":"success")", "?page=0&size=10&status=SUCCEEDED", "no builds (SUCCEEDED) of o/n"},
        {R"("status":"Cancelled")", "?page=0&size=10&status=CANCELED", "no builds (CANCELED) of o/n"},
        {R"("status":" ","limit":0)", "?page=0&size=1",
         "no builds of o/n — it may have no build pipeline (kilnor.repo says)"},
        {R"("limit":100)", "?page=0&size=30", "no builds of o/n — it may have no build pipeline (kilnor.repo says)"},
        {R"("status":"done")", "",
         "`status` must be one of QUEUED, LEASED, RUNNING, SUCCEEDED, SUCCESS, FAILED, CANCELED, CANCELLED, "
         "CANCELING, TIMED_OUT, got `done`"},
    };
    for (const Case& c : cases) {
        BuildForge forge;
        // Enqueued for the refused case as well, where it stays unused.
        forge.server.enqueue(Response::json(200, R"({"items":[],"total":0})"));
        EXPECT_EQ(forge.said("kilnor.builds", R"({"repo":"o/n",)" + c.args + "}"), c.said);
        const auto sent = forge.server.requests();
        // An empty query marks the refusal. The loop goes on here, as there is no request to look
        // at.
        if (c.query.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, "/kilnor/api/repos/o/n/builds" + c.query);
    }
    // A page that did not come is no empty page: nothing there says "no build pipeline".
    for (const Response& none : {Response::json(200, "null"), Response::json(200, ""), Response::text(204, "")}) {
        // The three replies, `null`, an empty body and a 204, are all successes without a page,
        // and must give the same error.
        BuildForge forge;
        forge.server.enqueue(none);
        EXPECT_EQ(forge.said("kilnor.builds", R"({"repo":"o/n"})"), "kilnor answered the builds with an empty body");
    }
}

TEST(KilnorBuildList, APageOfRunsNewestFirstWithWhatIsLeft) {
    // Ten runs that differ only in their id. The blank `failedStepName` must not add a `failed at`
    // part, and 11:00:00 to 11:03:07 is 187 seconds, shown as `3m07s`.
    std::string items;
    for (int i = 0; i < 10; ++i)
        items += std::string(i ? "," : "") + R"({"id":"b)" + std::to_string(i) + R"(","status":"failed",
            "ref":"refs/heads/main","commitSha":")" + std::string(kBuildSha) + R"(","createdAt":"2026-12-01T11:00:00Z",
            "startedAt":"2026-12-01T11:00:00Z","finishedAt":"2026-12-01T11:03:07Z","failedStepName":" "})";
    BuildForge forge;
    forge.server.enqueue(Response::json(200, R"({"items":[)" + items + R"(],"total":12345})"));
    const std::string answer = forge.said("kilnor.builds", R"({"repo":"o/n"})");
    const auto lines = lines_of(answer);
    // The heading, ten runs and the line about the rest.
    ASSERT_EQ(lines.size(), 12u) << answer;
    EXPECT_EQ(lines[0], "builds of o/n — 10 of 12,345, newest first:");
    EXPECT_EQ(lines[1], "- b0 FAILED main@1a2b3c4 1h ago (3m07s)");
    // 12,345 - 10 = 12,335, written without a separator here, unlike the total in the heading.
    EXPECT_EQ(lines[11], "(+12335 more — raise `limit` or filter with `status`)");

    struct Case {
        std::string page;
        std::string said;
    };
    // In the first page the total of 1 is less than its two runs, so the heading counts 2 of 2 and
    // no rest is announced. Its second run has a blank step and falls back to the error message.
    // The second page is empty but has a total of 4, so the hint about a pipeline stays out.
    const std::vector<Case> cases{
        {R"({"items":[{"id":"b1","status":"FAILED","failedStepName":"lint","errorMessage":"exit 2"},
             {"id":"b2","status":"FAILED","failedStepName":" ","errorMessage":"exit 2"}],"total":1})",
         "builds of o/n — 2 of 2, newest first:\n- b1 FAILED — failed at `lint`\n- b2 FAILED — exit 2"},
        {R"({"items":[],"total":4})", "no builds of o/n"},
    };
    for (const Case& c : cases) {
        BuildForge one;
        one.server.enqueue(Response::json(200, c.page));
        EXPECT_EQ(one.said("kilnor.builds", R"({"repo":"o/n"})"), c.said);
    }
    BuildForge failed;
    // A status that is a number cannot be read as a run, and the whole call fails; the run is not
    // skipped.
    failed.server.enqueue(Response::json(200, R"({"items":[{"status":7}]})"));
    EXPECT_TRUE(failed.said("kilnor.builds", R"({"repo":"o/n","status":"FAILED"})").find("does not understand for this call") != std::string::npos);
    failed.server.enqueue(Response::json(404, R"({"message":"no repo"})"));
    EXPECT_EQ(failed.said("kilnor.builds", R"({"repo":"o/n","status":"FAILED"})"),
              "repository `o/n` was not found, or you have no access to it (HTTP 404: no repo)");
    // The same filtered call with a page that did come: only now may the answer say that there are
    // no builds, and the filter keeps the hint out.
    failed.server.enqueue(Response::json(200, R"({"items":[],"total":0})"));
    EXPECT_EQ(failed.said("kilnor.builds", R"({"repo":"o/n","status":"FAILED"})"), "no builds (FAILED) of o/n");
}
