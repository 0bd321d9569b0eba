/*
 * Checks the text a user gets when reading a build's log, at two levels. The first tests build a
 * run and a log tail in memory and compare what render_build_log makes of them under a fixed
 * clock, with no network and no waiting. The later ones send kilnor.build_log to a fake server
 * that hands out the run first and the log stream after it, and they also look at which requests
 * went out. Both levels share one run id, ref and sha, so the same expected header start fits
 * either.
 */
#include "plugins/kilnor_repos/build_log.hpp"

#include "plugins/kilnor/log_tail.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"
#include "plugins/util/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
namespace kilnor = tallowin::plugins::kilnor;
using kilnor::TailEnd;
using testing_support::Response;

namespace {

constexpr std::string_view kLogRunId = "3b241101-e2bb-4255-8caf-4136c566a962";

tallowin::hub::kilnor_repos::BuildRun log_run(std::string status) {
    tallowin::hub::kilnor_repos::BuildRun run;
    run.id = std::string(kLogRunId);
    run.status = std::move(status);
    run.ref = "refs/heads/main";
    run.commit_sha = "1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5";
    return run;
}

kilnor::LogLine log_line(std::int64_t sequence, std::optional<std::string> step = std::nullopt,
                         std::string text = "", std::string stream = "stdout") {
    return {sequence, std::move(step), text.empty() ? "line " + std::to_string(sequence) : std::move(text),
            std::move(stream), 0};
}

// Derives the totals from the lines: the highest sequence, and each step once in order of first
// appearance, so a, a, b, a gives a, b. Received and kept come out equal, and a test of the step
// filter has to overwrite them.
kilnor::LogTail tail_of(std::vector<kilnor::LogLine> lines, TailEnd::Kind end) {
    kilnor::LogTail tail;
    for (const auto& line : lines) {
        tail.last_sequence = std::max(tail.last_sequence, line.sequence);
        if (line.step && std::ranges::find(tail.steps, *line.step) == tail.steps.end()) tail.steps.push_back(*line.step);
    }
    tail.received = lines.size();
    tail.kept = lines.size();
    tail.lines = std::move(lines);
    tail.end = {end, {}};
    return tail;
}

kilnor::LogTailOptions asked_after(std::int64_t after) {
    kilnor::LogTailOptions asked;
    asked.after = after;
    asked.duration = std::chrono::seconds(6);
    return asked;
}

std::string render(const tallowin::hub::kilnor_repos::BuildRun& run, const kilnor::LogTail& tail,
                   const kilnor::LogTailOptions& asked) {
    return kr::render_build_log(run, tail, asked, "o/n", [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(kilnor_repos_test::kForgeNow));
    });
}

const std::string kHead = "build " + std::string(kLogRunId) + " (o/n) — ";

std::string run_json(std::string_view status, std::string_view slug = "o/n") {
    return R"({"id":")" + std::string(kLogRunId) + R"(","repositorySlug":")" + std::string(slug) + R"(","status":")" +
           std::string(status) + R"(","ref":"refs/heads/main","commitSha":"1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5"})";
}

// `more` lands right after the quoted id, so it must be empty or start with a comma.
std::string log_args(std::string_view more = "") {
    return R"({"repo":"o/n","id":")" + std::string(kLogRunId) + "\"" + std::string(more) + "}";
}

// The forge of one build: its run for the build path, `log` for the log stream.
struct LogForge : kilnor_repos_test::Forge {
    explicit LogForge(std::string run, std::function<Response()> log) {
        settings.log_wait = std::chrono::milliseconds(1'500);
        settings.log_slice = std::chrono::milliseconds(1'000);
        // The two kinds of request are told apart by `/logs?` in the target, so the log request
        // must carry a query even when reading from the start; without one it would get the run's
        // JSON.
        server.set_handler([run = std::move(run), log = std::move(log)](const testing_support::RecordedRequest& r) {
            if (r.target.find("/logs?") != std::string::npos) return log();
            return Response::json(200, run);
        });
    }
    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }
};

Response empty_lines(int count) {
    std::vector<std::string> events;
    for (int i = 1; i <= count; ++i)
        events.push_back(testing_support::sse_event(R"({"sequence":)" + std::to_string(i) + R"(,"line":""})", "log"));
    return Response::sse(std::move(events));
}

} // namespace

TEST(KilnorBuildLogText, EmptyLogsSayWhyAndHowToReadOn) {
    // NothingSent is worded by status: a queued run has no log yet, while for a finished one the
    // silence is just a likely sign of the end, so the note offers another read.
    const auto nothing = tail_of({}, TailEnd::Kind::NothingSent);
    EXPECT_EQ(render(log_run("QUEUED"), nothing, asked_after(0)),
              kHead + "QUEUED main@1a2b3c4\nqueued — it has no log yet\n"
                      "(still queued — call kilnor.build_log again with after=0 for new lines)");
    auto resumed = nothing;
    resumed.last_sequence = 50;
    EXPECT_EQ(render(log_run("SUCCEEDED"), resumed, asked_after(50)),
              kHead + "SUCCEEDED main@1a2b3c4\nno log lines after sequence 50\n"
                      "(kilnor sent nothing in 6s, which normally means the log ends at sequence 50; a very long log "
                      "can also be slow to load — call kilnor.build_log again with after=50 to be sure)");
    EXPECT_TRUE(render(log_run("SUCCEEDED"), nothing, asked_after(0)).ends_with("which normally means this run wrote no log; a very long log can also be slow to load — call kilnor.build_log again with after=0 to be sure)"));
    // The tail holds no line that could supply the 5, so it has to come from the request. The
    // lower-case status is treated as RUNNING, both in the header and in the choice of the note.
    EXPECT_EQ(render(log_run("running"), tail_of({}, TailEnd::Kind::Idle), asked_after(5)),
              kHead + "RUNNING main@1a2b3c4\nno log lines after sequence 5 yet\n"
                      "(still running — call kilnor.build_log again with after=5 for new lines)");
}

TEST(KilnorBuildLogText, LinesByStepWithTheSummaryAndTheHeader) {
    auto run = log_run("failed");
    run.failed_step_name = "unit";
    run.finished_at = "2026-12-01T11:59:00Z";
    const auto one = render(run, tail_of({log_line(7)}, TailEnd::Kind::Idle), asked_after(0));
    EXPECT_EQ(one, kHead + "FAILED main@1a2b3c4, failed at `unit`, finished 1m ago\n"
                           "log: 1 line read; the last 1 (sequence 7–7; ! = stderr)\n"
                           "  line 7\n"
                           "(end of the log)");

    const auto grouped = render(log_run("SUCCEEDED"),
                                tail_of({log_line(1, "a"), log_line(2, "a"), log_line(3, "b", "oops", "STDERR"),
                                         log_line(4, "a", "two\nrows"), log_line(5)},
                                        TailEnd::Kind::Closed),
                                asked_after(0));
    EXPECT_EQ(grouped, kHead + "SUCCEEDED main@1a2b3c4\n"
                               "log: 5 lines read; the last 5 (sequence 1–5; ! = stderr)\n"
                               "steps: a, b\n"
                               "── a\n  line 1\n  line 2\n"
                               "── b\n! oops\n"
                               "── a\n  two rows\n"
                               "  line 5\n"
                               "(end of the log)");
}

TEST(KilnorBuildLogText, AFilterThatMatchesNothingKeepsTheSteps) {
    auto tail = tail_of({}, TailEnd::Kind::Closed);
    // tail_of counted zero lines, so the numbers of a log that was read and then filtered down to
    // nothing are put in by hand. The steps stay listed, which shows the caller what names exist.
    tail.received = 1'234;
    tail.kept = 0;
    tail.last_sequence = 1'234;
    tail.steps = {"build", "lint"};
    auto asked = asked_after(0);
    asked.step = " unit ";
    EXPECT_EQ(render(log_run("SUCCEEDED"), tail, asked),
              kHead + "SUCCEEDED main@1a2b3c4\n"
                      "log: 1,234 lines read, 0 in steps matching `unit`\n"
                      "steps: build, lint\n"
                      "no lines from a step matching `unit`\n"
                      "(end of the log)");
}

TEST(KilnorBuildLogText, ManyLongLinesKeepTheNewestWithinTheBudget) {
    std::vector<kilnor::LogLine> lines;
    for (int i = 1; i <= 40; ++i) lines.push_back(log_line(i, "unit", std::string(350, 'x') + std::to_string(i)));
    const auto text = render(log_run("SUCCEEDED"), tail_of(std::move(lines), TailEnd::Kind::Closed), asked_after(0));
    EXPECT_LE(tallowin::plugins::util::char_count(text), 4'000U);
    // Each line is cut to 300 characters and "…", so nine fit in the 2,900.
    EXPECT_NE(text.find("log: 40 lines read; the last 9 (sequence 32–40; ! = stderr)\n"), std::string::npos) << text;
    // With two blanks in front and a line break, a cut line costs 304 characters: nine make 2,736
    // and a tenth would reach 3,040. The nine newest are 32 to 40, which leaves 31 kept back.
    EXPECT_NE(text.find("\n  " + std::string(300, 'x') + "…\n(31 earlier lines kept back to stay short — ask for a "
                                                           "smaller `tail` or one `step`)\n(end of the log)"),
              std::string::npos)
        << text;

    // Steps that fill the steps line: the rest is counted.
    auto tail = tail_of({log_line(1)}, TailEnd::Kind::Closed);
    // The names run from 30 a's to 30 x's. With `, ` between them the nine up to the i's take 286
    // characters and a tenth would make 318, so the list stops at i and 24 − 9 = 15 are counted.
    for (int i = 0; i < 24; ++i) tail.steps.push_back(std::string(30, static_cast<char>('a' + i)));
    const auto steps = render(log_run("SUCCEEDED"), tail, asked_after(0));
    EXPECT_NE(steps.find(std::string(30, 'i') + " (+15 more)\n"), std::string::npos) << steps;
}

TEST(KilnorBuildLogText, TheClosingNoteFollowsTheEndAndTheBuild) {
    struct Case {
        std::string status;
        TailEnd end;
        std::string note;
    };
    // The note depends on how the reading ended and on the state of the build. A deadline on a
    // running build just asks for a later call; on a finished one it casts doubt on the end. Where
    // a note says how to resume, it gives 9, the last line shown, and not the 3 that was asked
    // for.
    const std::vector<Case> cases = {
        {"RUNNING", {TailEnd::Kind::Deadline, {}},
         "(still running — call kilnor.build_log again with after=9 for new lines)"},
        {"RUNNING", {TailEnd::Kind::BudgetSpent, {}},
         "(stopped at the 8 MiB read cap at sequence 9 — call kilnor.build_log again with after=9 to read on)"},
        {"leased", {TailEnd::Kind::Failed, {"connection reset\nby peer"}},
         "(the log stream broke: connection reset by peer — showing what arrived; call kilnor.build_log again with "
         "after=9)"},
        {"SUCCEEDED", {TailEnd::Kind::Deadline, {}},
         "(the 6s read ended while lines were still arriving — this may not be the very end; call kilnor.build_log "
         "again with after=9)"},
        {"FAILED", {TailEnd::Kind::Idle, {}}, "(end of the log)"},
    };
    for (const Case& c : cases) {
        auto tail = tail_of({log_line(9)}, c.end.kind);
        // tail_of fills in just the kind, so the whole end is set again to bring along the error
        // text of the broken stream.
        tail.end = c.end;
        const auto text = render(log_run(c.status), tail, asked_after(3));
        EXPECT_TRUE(text.ends_with("  line 9\n" + c.note)) << text;
    }
}

TEST(KilnorBuildLog, TailAndStepArgumentsAreReadBeforeTheLog) {
    struct Case {
        std::string more;
        std::string expected; // a line of the answer, or the refusal
    };
    // Without `tail` 120 lines are shown, and values out of range move to the nearest limit
    // instead of being refused: 0 becomes 1 and 1,000 becomes 400. Of 450 lines the first one
    // shown is then 450 − 120 + 1 = 331, or 51 for 400.
    const std::vector<Case> cases = {
        {"", "log: 450 lines read; the last 120 (sequence 331–450; ! = stderr)"},
        {R"(,"tail":0)", "log: 450 lines read; the last 1 (sequence 450–450; ! = stderr)"},
        {R"(,"tail":1000)", "log: 450 lines read; the last 400 (sequence 51–450; ! = stderr)"},
    };
    for (const Case& c : cases) {
        LogForge forge(run_json("SUCCEEDED"), [] { return empty_lines(450); });
        const auto answer = forge.said("kilnor.build_log", log_args(c.more));
        EXPECT_NE(answer.find(c.expected + "\n"), std::string::npos) << c.more << "\n" << answer;
        EXPECT_TRUE(answer.ends_with("(end of the log)")) << answer;
    }
    // These calls fail on their arguments alone. The step name is one character too long, and the
    // empty list of targets at the end proves that not even the run was fetched.
    LogForge forge(run_json("SUCCEEDED"), [] { return empty_lines(1); });
    EXPECT_EQ(forge.said("kilnor.build_log", log_args(R"(,"step":")" + std::string(101, 's') + "\"")),
              "`step` is too long (101 characters; at most 100)");
    EXPECT_NE(forge.said("kilnor.build_log", R"({"repo":"o/n","id":"nope"})").find("`id`"), std::string::npos);
    EXPECT_TRUE(forge.targets().empty());
}

TEST(KilnorBuildLog, AQueuedBuildIsReadOnlyWhenAskedToResume) {
    LogForge queued(run_json("QUEUED"), [] { return empty_lines(1); });
    EXPECT_EQ(queued.said("kilnor.build_log", log_args()),
              kHead + "QUEUED main@1a2b3c4\nqueued — it has no log yet\n"
                      "(still queued — call kilnor.build_log again with after=0 for new lines)");
    EXPECT_EQ(queued.targets(), (std::vector<std::string>{"/kilnor/api/repos/o/n/builds/" + std::string(kLogRunId)}));

    // With `after` the log is read although the run is still QUEUED. The line that arrives has
    // sequence 6, so the next call is told to use after=6.
    LogForge resumed(run_json("QUEUED"), [] {
        return Response::sse({testing_support::sse_event(R"({"sequence":6,"line":"started"})", "log")});
    });
    const auto answer = resumed.said("kilnor.build_log", log_args(R"(,"after":5)"));
    EXPECT_NE(answer.find("log: 1 line read after sequence 5; the last 1 (sequence 6–6; ! = stderr)\n  started\n"
                          "(still queued — call kilnor.build_log again with after=6 for new lines)"),
              std::string::npos)
        << answer;
    const auto sent = resumed.server.requests();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].target, "/kilnor/api/repos/o/n/builds/" + std::string(kLogRunId) + "/logs?afterSequence=5");
    EXPECT_EQ(sent[1].header("authorization"), std::optional<std::string>("Bearer meridel-token"));
}

TEST(KilnorBuildLog, ALogThatDoesNotAnswerInTimeIsAnEmptyPageAndOtherFailuresAreSentences) {
    // The five-second delay outlasts both times set in LogForge, so the call gives up before the
    // line arrives.
    LogForge silent(run_json("SUCCEEDED"), [] {
        Response held = empty_lines(1);
        held.head_delay = std::chrono::seconds(5);
        return held;
    });
    EXPECT_EQ(silent.said("kilnor.build_log", log_args(R"(,"after":50)")),
              kHead + "SUCCEEDED main@1a2b3c4\nno log lines after sequence 50\n"
                      "(kilnor sent nothing in 1s, which normally means the log ends at sequence 50; a very long log "
                      "can also be slow to load — call kilnor.build_log again with after=50 to be sure)");

    struct Refusal {
        int status;
        std::string sentence;
    };
    // The run is found in both cases and just the log request fails. Comparing the position with 0
    // checks how the sentence begins and leaves open what follows.
    for (const Refusal& c : std::vector<Refusal>{
             {404, "the log of build " + std::string(kLogRunId) + " was not found, or you have no access to it (HTTP 404"},
             {500, "HTTP 500"}}) {
        // The handler holds `c` by reference, which works because the forge is destroyed at the
        // end of each pass while the list lives for the whole loop.
        LogForge broken(run_json("SUCCEEDED"), [&] { return Response::json(c.status, R"({"error":"log store down"})"); });
        const auto refusal = broken.ask("kilnor.build_log", log_args());
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error().find(c.sentence), 0U) << refusal.error();
    }

    // The run that comes back belongs to x/y. The mismatch is found after the first request, so
    // the log is not fetched and one target remains.
    LogForge other(run_json("SUCCEEDED", "x/y"), [] { return empty_lines(1); });
    const auto foreign = other.ask("kilnor.build_log", log_args());
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("is not a build of o/n"), std::string::npos) << foreign.error();
    EXPECT_EQ(other.targets().size(), 1U);
}
