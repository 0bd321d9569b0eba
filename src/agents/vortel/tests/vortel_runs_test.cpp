/*
 * Checks how run events become activity, from single event lines up to the watcher's scan.
 * `RunsDisk` writes records and event lines through a kernel file system onto a temporary disk.
 * The event tests read that file system directly with a cursor of their own, while `RunsRig`
 * registers such disks so that the watch reaches them through the registry's views. The current
 * time is always passed in, so a look 2 or 4 seconds later is just another argument and no test
 * waits.
 */
#include "agents/claude/watcher.hpp"
#include "agents/vortel/disk_registry.hpp"
#include "agents/vortel/machine_runs.hpp"
#include "agents/vortel/run_events.hpp"

#include "platform/tests/support.hpp"
#include "vortel-kernel/agent/store.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::vortel {
namespace {

using activity::ActivityEvent;
using namespace std::chrono_literals;

// Fixed, so that entry times can be compared exactly; starts, ends and event times are given as
// offsets from it.
constexpr std::int64_t kRunsNowMs = 1'700'000'000'000;
const activity::Time kRunsNow{std::chrono::milliseconds(kRunsNowMs)};

// Twelve hex digits, padded with zeros: 100 gives "r000000000064".
std::string run_id(int n) { return fmt::format("r{:012x}", n); }

// A machine's disk in a temporary folder, written as the kernel inside would.
class RunsDisk {
public:
    RunsDisk() {
        disk = *zemlar_workload::FileDisk::open(folder.path() / "m.disk", zemlar_workload::kMachineDiskQuota);
        auto opened = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 1);
        EXPECT_TRUE(opened);
        vfs.emplace(std::move(opened->vfs));
    }
    // Must return void for the ASSERT macros, which leave only this function: after a failed write
    // the calling test still runs on.
    void put(const std::string& path, std::string_view text, bool append = false) {
        ASSERT_TRUE(vfs->make_dirs("/", path.substr(0, path.rfind('/')), 2));
        const auto bytes = vortel_kernel::to_bytes(text);
        const auto done = append ? vfs->append_file("/", path, bytes, 3) : vfs->write_file("/", path, bytes, 3);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Replaces the whole record. Running runs are given 0 as `ended`. The name "helper" and the
    // goal "tidy the docs" are what the tests below look for in labels and start entries.
    void record(const std::string& run, std::string_view state, std::int64_t started, std::int64_t ended,
                std::uint64_t next_seq = 1) {
        put(fmt::format("{}/{}/run.json", vortel_kernel::kRunsFolder, run),
            fmt::format(R"({{"schema":1,"id":"{}","state":"{}","as":"owner","name":"helper","cwd":"/","home":"/root",)"
                        R"("order":"1","goal":"tidy the docs","model":"m1","started_at":{},"ended_at":{},"next_seq":{}}})",
                        run, state, started, ended, next_seq));
    }
    // Appends, so a second call grows the file as a live run would. Callers end each line with its
    // own line feed.
    void events(const std::string& run, std::string_view lines) {
        put(fmt::format("{}/{}/events.jsonl", vortel_kernel::kRunsFolder, run), lines, true);
    }

    // Declared first and so destroyed last: the file system and the disk are let go before the
    // folder that holds the disk's file.
    platform::testing::TempDir folder;
    std::shared_ptr<zemlar_workload::FileDisk> disk;
    std::optional<vortel_kernel::Vfs> vfs;
};

// `text` goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string text_event(std::uint64_t seq, std::string_view text, std::int64_t at) {
    return fmt::format(R"({{"seq":{},"at":{},"type":"text","text":"{}"}})", seq, at, text) + "\n";
}

// Throws if the event is a result, which fails the test at that point.
const ActivityEvent::New& new_of(const ActivityEvent& e) { return std::get<ActivityEvent::New>(e.value); }

// Results have no title, so their key stands in after "result "; a mixed list can then be compared
// as plain strings.
std::vector<std::string> titles(const std::vector<ActivityEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(std::holds_alternative<ActivityEvent::New>(e.value)
                          ? new_of(e).text
                          : "result " + std::get<ActivityEvent::Result>(e.value).key);
    return out;
}

// Covers narration held in the cursor between two looks: three pieces in the first, the turn that
// ends them in the second.
TEST(VortelRunEvents, NarrationSpansLooksAndIsDatedByItsFirstText) {
    RunsDisk d;
    const std::string run = run_id(1);
    d.events(run, text_event(1, "Reading ", kRunsNowMs - 5000) + text_event(2, "the ", kRunsNowMs - 4000) +
                      text_event(3, "docs.", kRunsNowMs - 3000));
    RunCursor cursor;
    std::vector<ActivityEvent> out;
    read_run_events("M", run, *d.vfs, cursor, kRunsNow, out);
    EXPECT_TRUE(out.empty()) << "narration waits for what ends it";
    EXPECT_EQ(cursor.last_seq, 3u);
    // The turn's own time and number must not show up in the entry: the checks below want 5
    // seconds before now and "said/1", both from the first piece, not now and 4.
    d.events(run, R"({"seq":4,"at":1700000000000,"type":"turn"})" "\n");
    read_run_events("M", run, *d.vfs, cursor, kRunsNow, out);
    ASSERT_EQ(out.size(), 1u);
    const auto& said = new_of(out[0]);
    EXPECT_EQ(said.dedup_key, "vt/M/" + run + "/said/1");
    EXPECT_EQ(said.at, kRunsNow - 5s);
    EXPECT_EQ(said.kind, activity::ActivityKind::Said);
    ASSERT_EQ(said.steps.size(), 1u);
    EXPECT_EQ(std::get<activity::Plain>(said.steps[0].body).text, "Reading the docs.");

    out.clear();
    read_run_events("M", run, *d.vfs, cursor, kRunsNow, out);
    EXPECT_TRUE(out.empty()) << "lines at or below the cursor are not read again";
}

// First a table of single lines checked by title only, then three lines in one file whose entries
// are checked field by field.
TEST(VortelRunEvents, EachKindOfEvent) {
    struct Case {
        const char* what;
        std::string line;
        std::vector<std::string> titles;
    };
    const std::string run = run_id(2);
    const Case cases[] = {
        {"a failed end without counts", R"({"seq":1,"type":"finished","state":"failed","reason":"out of budget"})",
         {"failed: out of budget"}},
        {"a stopped end without reason", R"({"seq":1,"type":"finished","state":"stopped"})", {"stopped:"}},
        {"an end with nothing to say", R"({"seq":1,"type":"finished"})", {"finished"}},
        {"a message without content", R"({"seq":1,"type":"message"})", {"you added:"}},
        {"a blank notice", R"({"seq":1,"type":"notice","text":"  "})", {}},
        {"a result without id", R"({"seq":1,"type":"tool_result","output":"x"})", {}},
        {"seq as text", R"({"seq":"1","type":"notice","text":"n"})", {}},
        {"seq negative", R"({"seq":-1,"type":"notice","text":"n"})", {}},
        {"seq with a fraction", R"({"seq":1.5,"type":"notice","text":"n"})", {}},
        {"an unknown type", R"({"seq":1,"type":"step"})", {}},
        {"a failed tool result", R"({"seq":1,"type":"tool_result","id":"c1","ok":false,"status":-1,"ms":12})",
         {"result vt/M/" + run + "/call/c1"}},
    };
    for (const auto& c : cases) {
        // Every case needs a fresh disk and cursor: they all use the same run and mostly sequence
        // number 1, which a shared cursor would already have passed.
        RunsDisk d;
        d.events(run, c.line + "\n");
        RunCursor cursor;
        std::vector<ActivityEvent> out;
        read_run_events("M", run, *d.vfs, cursor, kRunsNow, out);
        EXPECT_EQ(titles(out), c.titles) << c.what;
        // Skipped lines still move the cursor, so a blank notice with `seq` 1 must leave it at 1.
        // For the cases with an odd `seq` the cursor is compared with itself, leaving its value
        // open.
        EXPECT_EQ(cursor.last_seq, c.line.find("\"seq\":1,") != std::string::npos ? 1u : cursor.last_seq) << c.what;
    }

    RunsDisk d;
    // The events vary what is left out: the end has no time, answer or counts, and the call has a
    // zero time and arguments given as an object instead of a string.
    d.events(run, R"({"seq":1,"type":"finished","state":"failed","reason":"out of budget"})" "\n"
                  R"({"seq":2,"at":0,"type":"tool_call","id":"c1","name":"shell","arguments":{"command":"ls"}})" "\n"
                  R"({"seq":3,"type":"tool_result","id":"c1","ok":false,"status":-1,"ms":12,"output":"no"})" "\n");
    RunCursor cursor;
    std::vector<ActivityEvent> out;
    read_run_events("M", run, *d.vfs, cursor, kRunsNow, out);
    ASSERT_EQ(out.size(), 3u);
    const auto& failed = new_of(out[0]);
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.kind, activity::ActivityKind::Failed);
    EXPECT_EQ(failed.dedup_key, "vt/M/" + run + "/finished/1");
    // Only the reason makes a step, because the answer is missing.
    ASSERT_EQ(failed.steps.size(), 1u);
    EXPECT_EQ(failed.steps[0].name, "why it ended");
    EXPECT_EQ(failed.params, (std::vector<std::pair<std::string, std::string>>{{"steps", "0"}, {"tokens", "0 in, 0 out"}}));
    const auto& call = new_of(out[1]);
    EXPECT_EQ(call.text, "ran a command") << "arguments that are not a string count as none";
    EXPECT_TRUE(call.steps.empty());
    // The same key that the result event carries, which is how the two find each other.
    EXPECT_EQ(call.result_key, "vt/M/" + run + "/call/c1");
    EXPECT_EQ(call.at, kRunsNow) << "no time: now";
    const auto& result = std::get<ActivityEvent::Result>(out[2].value);
    // The status line follows the output, while the failure below comes from `ok` being false.
    EXPECT_EQ(result.result.text, "no\n(exited with status -1)");
    EXPECT_TRUE(result.result.failed);
    EXPECT_EQ(result.result.took, std::chrono::milliseconds(12));
}

// Each line takes about 1,040 bytes, so 1,300 of them come to some 1.36 million, more than the
// 1,048,576 bytes of one look but less than two. The first look therefore stops at around 1,000
// lines and the second finishes.
TEST(VortelRunEvents, ALongBacklogIsReadOneMebibytePerLook) {
    RunsDisk d;
    const std::string run = run_id(3);
    std::string lines;
    const std::string pad(1000, 'x');
    for (int seq = 1; seq <= 1300; ++seq)
        lines += fmt::format(R"({{"seq":{},"type":"notice","text":"n{} {}"}})", seq, seq, pad) + "\n";
    d.events(run, lines);
    RunCursor cursor;
    // Set by hand because `read_run_events` only ever clears the flag; setting it is up to the
    // caller.
    cursor.events_present = true;
    std::vector<ActivityEvent> out;
    read_run_events("M", run, *d.vfs, cursor, kRunsNow, out);
    EXPECT_FALSE(cursor.events_present) << "four full pages with lines left";
    const std::uint64_t after_first = cursor.last_seq;
    EXPECT_GT(after_first, 900u);
    EXPECT_LT(after_first, 1300u);
    // A notice becomes an entry at once, so entries and sequence numbers must stay level; a lost
    // or repeated line would show here.
    EXPECT_EQ(out.size(), after_first);
    // Set again to show that a look which reaches the end leaves the flag alone.
    cursor.events_present = true;
    read_run_events("M", run, *d.vfs, cursor, kRunsNow, out);
    EXPECT_EQ(cursor.last_seq, 1300u);
    EXPECT_TRUE(cursor.events_present);
    EXPECT_EQ(out.size(), 1300u) << "each line once";
}

// Views are listed while both machines are registered and used after one has gone, to show what a
// view held too long answers.
TEST(VortelDiskRegistry, ReadOnlyViewsOfRunningMachines) {
    MachineDiskRegistry registry;
    auto kept = *zemlar_workload::FileDisk::open(std::nullopt, 1000);
    ASSERT_TRUE(kept->set("k", vortel_kernel::to_bytes("v")));
    auto gone = *zemlar_workload::FileDisk::open(std::nullopt, 1000);
    auto first = registry.add("first", kept);
    std::vector<MachineDiskView> views;
    {
        // The registration lives only in this block; its end takes the entry out of the registry
        // while `views` keeps its copy.
        auto second = registry.add("second", gone);
        views = registry.list();
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0].name, "first");
        EXPECT_EQ(views[1].name, "second");
    }
    EXPECT_EQ(registry.list().size(), 1u) << "a machine that stopped took its entry away";
    // The disk itself took a write above, so the refusal comes from the view.
    EXPECT_EQ(views[0].disk->set("k", vortel_kernel::to_bytes("w")).error(), "read_only: this disk is only being looked at");
    EXPECT_EQ(views[0].disk->remove("k").error(), "read_only: this disk is only being looked at");
    ASSERT_TRUE(views[0].disk->get("k"));
    // Drops the test's own hold on the disk. The view must not have kept it alive, and reports the
    // stopped machine instead.
    gone.reset();
    EXPECT_EQ(views[1].disk->get("k").error(), "machine_stopped: the machine is no longer running");
    auto unregistered = registry.add("third", std::weak_ptr<zemlar_workload::FileDisk>());
    EXPECT_EQ(registry.list().size(), 1u) << "a disk already let go is not listed";
}

// The runs of machines as the watcher sees them, through the registry's views.
struct RunsRig {
    // Held by pointer so that the references `machine` returns stay valid when the vector grows.
    std::vector<std::unique_ptr<RunsDisk>> disks;
    MachineDiskRegistry registry;
    // Keeps the machines listed, since dropping a registration removes its entry. Declared after
    // the registry, so the registrations are destroyed before it.
    std::vector<MachineDiskRegistry::Registration> registered;
    int listings = 0;
    // The lambda holds `this`, so a rig must stay where it was built and not be copied or moved.
    MachineRunWatch watch{[this] {
        ++listings;
        return registry.list();
    }};
    RunsDisk& machine(const std::string& name) {
        disks.push_back(std::make_unique<RunsDisk>());
        registered.push_back(registry.add(name, disks.back()->disk));
        return *disks.back();
    }
};

// Three things in turn: a long run cut to its last entries, a short one shown whole, and later
// looks that show only what is new.
TEST(VortelMachineRuns, ARunningRunFirstSeenShowsItsStartAndItsLastEntries) {
    RunsRig rig;
    RunsDisk& m = rig.machine("M");
    const std::string run = run_id(4);
    m.record(run, "running", kRunsNowMs - 60'000, 0, 501);
    std::string lines;
    for (int seq = 1; seq <= 500; ++seq)
        lines += fmt::format(R"({{"seq":{},"at":{},"type":"notice","text":"note {}"}})", seq, kRunsNowMs - 1000, seq) +
                 "\n";
    m.events(run, lines);
    auto out = rig.watch.collect(kRunsNow);
    // 500 notices cut to `kFirstLookEntries`: the first one kept is 500 - 30 + 1 = 471.
    ASSERT_EQ(out.size(), 30u);
    EXPECT_EQ(new_of(out.front()).text, "note 471");
    EXPECT_EQ(new_of(out.back()).text, "note 500");
    // The start entry is the oldest of them, so it was among those cut; a short run keeps it.
    const std::string short_run = run_id(5);
    // Ended one second ago, well within the 1,800 seconds of `kRecentlyEnded`, so it is shown
    // although it is completed.
    m.record(short_run, "completed", kRunsNowMs - 60'000, kRunsNowMs - 1000, 3);
    m.events(short_run, R"({"seq":1,"type":"notice","text":"only note"})" "\n");
    out = rig.watch.collect(kRunsNow);
    // Two entries are far below the limit of 30, so the start survives. The first run, already
    // followed and unchanged, adds nothing.
    EXPECT_EQ(titles(out), (std::vector<std::string>{"started: tidy the docs", "only note"}));
    EXPECT_EQ(std::get<activity::MachineSource>(new_of(out[0]).source.value).label, "helper");

    out = rig.watch.collect(kRunsNow + 2s);
    EXPECT_TRUE(out.empty()) << "nothing changed";
    // Growing the events file is enough to have it read again, and only the line above the cursor
    // comes out.
    m.events(short_run, R"({"seq":2,"type":"notice","text":"later"})" "\n");
    EXPECT_EQ(titles(rig.watch.collect(kRunsNow + 4s)), (std::vector<std::string>{"later"}));
}

TEST(VortelMachineRuns, RunsThatEndedLongAgoStayQuiet) {
    RunsRig rig;
    RunsDisk& m = rig.machine("M");
    for (int i = 0; i < 40; ++i) {
        const std::string run = run_id(100 + i);
        // Ended 86,400,000 ms ago, which is 24 hours against a limit of 30 minutes.
        m.record(run, "completed", kRunsNowMs - 90'000'000, kRunsNowMs - 86'400'000, 3);
        m.events(run, R"({"seq":1,"type":"notice","text":"old"})" "\n" R"({"seq":2,"type":"turn"})" "\n");
    }
    EXPECT_TRUE(rig.watch.collect(kRunsNow).empty());
    EXPECT_TRUE(rig.watch.collect(kRunsNow + 2s).empty());
    // Quiet runs are followed all the same, which is what lets a later write be noticed. 40 is
    // also more than 32: that limit counts machines, not runs.
    EXPECT_EQ(rig.watch.machines().at("M").runs.size(), 40u);
    // `run_id(100)` is the first run of the loop. Its two old lines must stay hidden even now that
    // the file is read.
    m.events(run_id(100), R"({"seq":3,"type":"notice","text":"written again"})" "\n");
    EXPECT_EQ(titles(rig.watch.collect(kRunsNow + 4s)), (std::vector<std::string>{"written again"}));
}

TEST(VortelMachineRuns, AnUnreadableRecordIsLoggedOnceAndItsEventsShownUnderAgent) {
    // Debug lines of this one log target must pass the filter to be captured; the plain "info" is
    // put back below for the tests that follow.
    base::log::set_filter("info,tallowin::agents::vortel=debug");
    platform::testing::LogCapture log{std::string(kVortelLog)};
    RunsRig rig;
    RunsDisk& m = rig.machine("M");
    const std::string run = run_id(6);
    // With no readable record there is no goal or name to show, so the look yields no start entry
    // and the label falls back to "agent".
    m.put(fmt::format("{}/{}/run.json", vortel_kernel::kRunsFolder, run), "not json");
    m.events(run, R"({"seq":1,"type":"notice","text":"hello"})" "\n");
    auto out = rig.watch.collect(kRunsNow);
    ASSERT_EQ(titles(out), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(std::get<activity::MachineSource>(new_of(out[0]).source.value).label, "agent");
    // The new line makes the second look come back to this run, which gives the log message a
    // chance to appear twice; the count below must still be 1.
    m.events(run, R"({"seq":2,"type":"notice","text":"again"})" "\n");
    (void)rig.watch.collect(kRunsNow + 2s);
    base::log::set_filter("info");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("DEBUG activity :: run " + run + " on M has no readable record (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); reading its events")) << lines[0];
}

TEST(VortelMachineRuns, AtMost32MachinesAndNoneWhileForgotten) {
    RunsRig rig;
    for (int i = 0; i < 33; ++i) {
        RunsDisk& m = rig.machine("m" + std::to_string(i));
        const std::string run = run_id(i + 1);
        m.record(run, "running", kRunsNowMs, 0, 2);
        m.events(run, R"({"seq":1,"type":"notice","text":"here"})" "\n");
    }
    const auto out = rig.watch.collect(kRunsNow);
    // Each machine has one running run that gives its start and its one notice, so 32 machines
    // make 64 entries.
    EXPECT_EQ(out.size(), 32u * 2);
    EXPECT_EQ(rig.watch.machines().size(), 32u);
    // Names count from 0, so "m32" is the last one registered.
    EXPECT_FALSE(rig.watch.machines().contains("m32")) << "the 33rd machine is not looked at";
    rig.watch.forget();
    EXPECT_TRUE(rig.watch.machines().empty());
}

TEST(VortelMachineRuns, TheWatcherLooksOnlyWhileTheStreamIsShown) {
    RunsRig rig;
    RunsDisk& m = rig.machine("M");
    m.record(run_id(7), "running", kRunsNowMs, 0, 2);
    m.events(run_id(7), R"({"seq":1,"type":"notice","text":"here"})" "\n");
    // The watcher gets its own listing function, which counts in `rig.listings`; the rig's own
    // watch is never used here, so the count is the watcher's alone.
    claude::ClaudeWatcher watcher(std::nullopt, {}, [&rig] {
        ++rig.listings;
        return rig.registry.list();
    });
    EXPECT_EQ(titles(watcher.scan(true, kRunsNow).events), (std::vector<std::string>{"started: tidy the docs", "here"}))
        << "without a Claude folder the machines' runs still show";
    EXPECT_EQ(watcher.machine_runs().machines().size(), 1u);
    // A hidden scan does more than stay silent: it also lets go of the runs followed, as the empty
    // map below shows.
    EXPECT_TRUE(watcher.scan(false, kRunsNow + 2s).events.empty());
    EXPECT_EQ(rig.listings, 1) << "no machine is looked at while the stream is hidden";
    EXPECT_TRUE(watcher.machine_runs().machines().empty());
    EXPECT_EQ(titles(watcher.scan(true, kRunsNow + 4s).events), (std::vector<std::string>{"started: tidy the docs", "here"}))
        << "shown again, a run counts as new";
}

} // namespace
} // namespace tallowin::vortel
