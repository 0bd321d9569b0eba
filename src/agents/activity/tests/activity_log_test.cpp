/*
 * Checks the path of an activity event from a producer to the window: events are pushed into an
 * ActivityLog, which orders, deduplicates and bounds them, and an ActivityFeed then copies over
 * what it has not seen. Both hold the same entry objects, so a result set through the log shows up
 * in the feed without another copy. The `newest` counter links the two: push raises it and
 * copy_new is given it to tell whether anything is new. Most tests pass a fixed time, so the
 * limits on age and future times can be hit exactly. The last tests cover source labels, the count
 * of waiting sessions and when a publish repaints.
 */
#include "agents/activity/feed.hpp"
#include "agents/activity/log.hpp"
#include "agents/agents_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace tallowin::activity {
namespace {

using namespace std::chrono_literals;

// A fixed noon makes the expected times independent of when the tests run.
const Time kNow = Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 19)) + 12h;

// Builds a minimal event. The default empty key opts out of deduplication, and `ahead` moves its
// time from kNow, which push also receives as the present.
ActivityEvent::New entry(std::string text, std::string key = {}, Duration ahead = 0s) {
    ActivityEvent::New e;
    e.text = std::move(text);
    e.dedup_key = std::move(key);
    e.at = kNow + ahead;
    e.source.value = ClaudeSource{.session_id = "s1", .label = "fixing", .cwd = "/w", .helper = {}, .pid = 7};
    return e;
}

// The result key is what a later result event must carry to find this entry.
ActivityEvent::New awaiting(std::string text, std::string result_key) {
    auto e = entry(std::move(text));
    e.result_key = std::move(result_key);
    return e;
}

// Leaves the duration and the end time unset, so a test sees just the text arrive.
ActivityEvent::Result result(std::string key, std::string text) {
    return {.key = std::move(key), .result = {.text = std::move(text), .took = {}, .ended_at = {}, .failed = false}};
}

// Joins text and result into one string, so a single comparison covers order, content and which
// entries were answered.
std::vector<std::string> texts(const ActivityLog& log) {
    std::vector<std::string> out;
    for (const auto& e : log.entries()) {
        std::string t = e->text;
        if (const auto* r = e->result.get()) t += " = " + r->text;
        out.push_back(t);
    }
    return out;
}

TEST(ActivityLog, Invariants) {
    struct Case {
        const char* what;
        std::vector<std::vector<ActivityEvent>> batches;
        std::vector<std::string> expected; // entry texts in order, " = {result}" once set
        std::uint64_t newest_seq;
        bool last_changed;
    };
    // The sequence number moves only for entries that are kept: the dropped duplicate in the first
    // case leaves it at 1, and a result takes no number. The clipped line comes to 160 characters:
    // 11 for "many words " with its spaces collapsed, 148 of the x's and the ellipsis.
    const Case cases[] = {
        {"one key twice in one batch", {{entry("a", "k"), entry("b", "k")}}, {"a"}, 1, true},
        {"one key in two batches", {{entry("a", "k")}, {entry("b", "k")}}, {"a"}, 1, false},
        {"empty keys are never duplicates", {{entry("a"), entry("b")}}, {"a", "b"}, 2, true},
        {"a result before its entry is ignored", {{result("r", "early"), awaiting("run", "r")}}, {"run"}, 1, true},
        {"a result fills its entry once", {{awaiting("run", "r"), result("r", "ok")}, {result("r", "again")}},
         {"run = ok"}, 1, false},
        {"a result for no entry", {{result("nobody", "x")}}, {}, 0, false},
        {"an entry's own result is not replaced", {{[] {
                                                        // The entry carries a result key and a result from
                                                        // the start, which the helpers can't build in one
                                                        // expression. The late result must then bounce off,
                                                        // while the push still reports a change because the
                                                        // entry itself is new.
                                                        auto e = awaiting("run", "r");
                                                        e.result = ActivityResult{.text = "given"};
                                                        return e;
                                                    }(),
                                                    result("r", "late")}},
         {"run = given"}, 1, true},
        {"same time keeps the sequence", {{entry("first"), entry("second"), entry("third")}},
         {"first", "second", "third"}, 3, true},
        {"sorted by time", {{entry("later", {}, 5s), entry("sooner", {}, 1s)}}, {"sooner", "later"}, 2, true},
        {"an empty batch", {{}}, {}, 0, false},
        {"a batch of duplicates only", {{entry("a", "k")}, {entry("b", "k"), entry("c", "k")}}, {"a"}, 1, false},
        {"a long line is clipped", {{entry("  many   words " + std::string(200, 'x'))}},
         {"many words " + std::string(148, 'x') + "…"}, 1, true},
    };
    for (const auto& c : cases) {
        ActivityLog log;
        std::atomic<std::uint64_t> newest{0};
        bool changed = false;
        // Batches go in one after another and `changed` is overwritten each time, so the
        // expectation concerns the last push alone. A case with two batches can therefore expect
        // false although the first one added an entry.
        for (auto batch : c.batches) changed = log.push(std::move(batch), kNow, newest);
        EXPECT_EQ(texts(log), c.expected) << c.what;
        EXPECT_EQ(newest.load(), c.newest_seq) << c.what;
        EXPECT_EQ(changed, c.last_changed) << c.what;
    }
}

TEST(ActivityLog, EntriesFromTheFutureAreStoredAtNow) {
    ActivityLog log;
    std::atomic<std::uint64_t> newest{0};
    // The two times sit on either side of the limit: 60 seconds ahead is kept as given, 61 is
    // replaced by kNow. That also puts "ahead 61" first, since the log orders by the stored time.
    log.push({entry("ahead 61", {}, 61s), entry("ahead 60", {}, 60s)}, kNow, newest);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0]->text, "ahead 61");
    EXPECT_EQ(log.entries()[0]->at, kNow);
    EXPECT_EQ(log.entries()[1]->at, kNow + 60s);
}

TEST(ActivityLog, ForgetsTheOldestKeyPastTheBound) {
    ActivityLog log;
    std::atomic<std::uint64_t> newest{0};
    std::vector<ActivityEvent> batch;
    // The loop includes its upper bound, so it pushes one key more than the log remembers and "key
    // 0" has to go.
    for (std::size_t i = 0; i <= ActivityLog::kSeenKeys; ++i) batch.push_back(entry("e", "key " + std::to_string(i)));
    log.push(std::move(batch), kNow, newest);
    EXPECT_EQ(log.seen_count(), ActivityLog::kSeenKeys);
    // This check has to come before the next one: a rejected duplicate adds no key, whereas
    // accepting "key 0" again would push out "key 1", by then the oldest.
    EXPECT_FALSE(log.push({entry("again", "key 1")}, kNow, newest)) << "still remembered";
    EXPECT_TRUE(log.push({entry("again", "key 0")}, kNow, newest)) << "the 16,385th key forgot the first";
}

TEST(ActivityLog, ExpectsAResultWhenGivenAKeyOrAResult) {
    ActivityLog log;
    std::atomic<std::uint64_t> newest{0};
    auto given = entry("given");
    // Has a result but no result key, to show that either one is enough to set the flag.
    given.result = ActivityResult{.text = "done"};
    log.push({entry("plain"), awaiting("waits", "r"), given}, kNow, newest);
    std::vector<bool> expects;
    for (const auto& e : log.entries()) expects.push_back(e->expects_result);
    EXPECT_EQ(expects, (std::vector<bool>{false, true, true}));
}

TEST(ActivityLog, BoundedInEntriesAndBytes) {
    ActivityLog log;
    std::atomic<std::uint64_t> newest{0};
    std::vector<ActivityEvent> batch;
    for (int i = 0; i <= 4'000; ++i) batch.push_back(entry("e" + std::to_string(i)));
    log.push(std::move(batch), kNow, newest);
    ASSERT_EQ(log.entries().size(), 4'000u);
    EXPECT_EQ(log.entries().front()->text, "e1") << "the 4,001st entry drops the oldest";
    // The entries left are e1 to e4000, and a bare entry counts as its text: 9 of two bytes, 90 of
    // three, 900 of four and 3001 of five.
    EXPECT_EQ(log.text_bytes(), 9u * 2 + 90 * 3 + 900 * 4 + 3001 * 5);

    // Params are not cut, so entries of a MiB each pass 24 MiB after 24 of them.
    ActivityLog big;
    // Each entry is a MiB plus a few bytes for its key and text, so 24 of them are just over the
    // limit and 23 fit. Of the 30 pushed, the first seven are dropped, which leaves "big7" at the
    // front.
    for (int i = 0; i < 30; ++i) {
        auto e = entry("big" + std::to_string(i));
        e.params.emplace_back("k", std::string(1 << 20, 'p'));
        big.push({e}, kNow, newest);
    }
    ASSERT_EQ(big.entries().size(), 23u);
    EXPECT_EQ(big.entries().front()->text, "big7");
    EXPECT_LE(big.text_bytes(), ActivityLog::kMaxBytes);
    // Adding up the sizes afresh catches a running total that drifts when entries are dropped.
    std::uint64_t sum = 0;
    for (const auto& e : big.entries()) sum += entry_size(*e);
    EXPECT_EQ(big.text_bytes(), sum);
}

TEST(ActivityLog, StepsAndResultsAreCut) {
    ActivityLog log;
    std::atomic<std::uint64_t> newest{0};
    auto e = awaiting("big", "r");
    // The steps share one allowance. The first uses up all 32,768 bytes, leaving 40,000 - 32,768 =
    // 7232 to report, and the second still keeps its first 64 bytes, so no step vanishes entirely.
    e.steps = {{"first", Plain{std::string(40'000, 'a')}}, {"second", Plain{std::string(100, 'b')}}};
    auto whole = awaiting("whole", "w");
    // The two results lie one byte apart around the limit: 32,769 is cut and reports one byte,
    // 32,768 stays untouched and gets no note.
    log.push({e, whole, result("r", std::string(32'769, 'r')), result("w", std::string(32'768, 'w'))}, kNow, newest);
    const auto& big = *log.entries()[0];
    EXPECT_EQ(std::get<Plain>(big.steps[0].body).text, std::string(32'768, 'a') + "\n…7232 more bytes");
    EXPECT_EQ(std::get<Plain>(big.steps[1].body).text, std::string(64, 'b') + "\n…36 more bytes");
    EXPECT_EQ(big.result.get()->text, std::string(32'768, 'r') + "\n…1 more bytes");
    EXPECT_EQ(log.entries()[1]->result.get()->text, std::string(32'768, 'w'));
    std::uint64_t sum = 0;
    for (const auto& x : log.entries()) sum += entry_size(*x);
    EXPECT_EQ(log.text_bytes(), sum) << "results count once set";
}

TEST(ActivityLog, ResultKeysStayBounded) {
    ActivityLog log;
    std::atomic<std::uint64_t> newest{0};
    // One key given and answered again and again sits once in the order.
    for (int i = 0; i < 5'000; ++i) log.push({awaiting("run", "same"), result("same", "ok")}, kNow, newest);
    // Answered keys may linger in the order list until it is compacted, so its size is checked
    // against that threshold, whereas the count of pending keys must be zero right away.
    EXPECT_LE(log.pending_order_size(), ActivityLog::kPendingOrderCompaction + 1);
    EXPECT_EQ(log.pending_count(), 0u);

    ActivityLog many;
    std::vector<ActivityEvent> batch;
    // None of these is answered, so the bound on pending keys has to drop the oldest ones. A
    // result for a dropped key then changes nothing, while the newest key still finds its entry.
    for (int i = 0; i < 3'000; ++i) batch.push_back(awaiting("w" + std::to_string(i), "r" + std::to_string(i)));
    many.push(std::move(batch), kNow, newest);
    EXPECT_EQ(many.pending_count(), ActivityLog::kPendingKeys);
    EXPECT_FALSE(many.push({result("r0", "late")}, kNow, newest)) << "the oldest key was forgotten";
    EXPECT_TRUE(many.push({result("r2999", "ok")}, kNow, newest));
}

TEST(ActivityLog, AResultForATrimmedEntryShowsInTheWindowAndIsNotCounted) {
    agents::AgentsWatch watch;
    std::atomic<std::uint64_t> newest{0};
    ActivityFeed feed;
    // Lowering the limit lets two more entries push the first one out.
    watch.activity.max_entries = 2;
    watch.activity.push({awaiting("old", "r")}, kNow, newest);
    // The copy must happen before the next push: that push trims "old" from the log, and
    // afterwards the feed holds the entry the test looks at.
    feed.copy_new(watch, newest);
    watch.activity.push({entry("b"), entry("c")}, kNow, newest);
    ASSERT_EQ(texts(watch.activity), (std::vector<std::string>{"b", "c"}));
    const std::uint64_t before = watch.activity.text_bytes();
    EXPECT_TRUE(watch.activity.push({result("r", "finally")}, kNow, newest));
    // The result reaches an entry the log no longer holds. Counting its bytes would raise the
    // total with nothing left to subtract them later.
    EXPECT_EQ(watch.activity.text_bytes(), before);
    EXPECT_EQ(feed.entries.front()->result.get()->text, "finally");
}

TEST(ActivityFeed, CopiesOnlyWhatIsNew) {
    agents::AgentsWatch watch;
    std::atomic<std::uint64_t> newest{0};
    ActivityFeed feed;
    // With nothing pushed yet, the counter and the feed's last sequence number agree, so there is
    // nothing to copy.
    EXPECT_FALSE(feed.copy_new(watch, newest));
    watch.activity.push({awaiting("run", "r"), entry("later", {}, 2s)}, kNow, newest);
    EXPECT_TRUE(feed.copy_new(watch, newest));
    EXPECT_EQ(feed.last_seq, 2u);
    EXPECT_TRUE(feed.dirty);
    EXPECT_FALSE(feed.copy_new(watch, newest)) << "nothing new";

    // The result arrives after the copy: the shared entry shows it.
    watch.activity.push({result("r", "ok")}, kNow, newest);
    // A result doesn't raise the newest sequence number, so the feed reports nothing new even
    // though the entry it shows has changed.
    EXPECT_FALSE(feed.copy_new(watch, newest));
    ASSERT_EQ(feed.entries.size(), 2u);
    EXPECT_EQ(feed.entries[0], watch.activity.entries()[0]);
    EXPECT_EQ(feed.entries[0]->result.get()->text, "ok");
}

TEST(ActivityFeed, KeepsTimeAndSequenceOrderWhateverTheBatchOrder) {
    // Makes entries directly, without a log, so a test can choose times and sequence numbers that
    // a log would not hand out in this order.
    auto make = [](std::string text, Duration at, std::uint64_t seq) {
        auto e = std::make_shared<ActivityEntry>();
        e->text = std::move(text);
        e->at = kNow + at;
        e->seq = seq;
        return EntryPtr(e);
    };
    ActivityFeed feed;
    // Time decides first and the sequence number breaks ties: "c" has number 3 but the latest
    // time, so it ends up last.
    feed.insert_sorted({make("c", 2s, 3), make("a", 1s, 1), make("b2", 1s, 5), make("b1", 1s, 4)});
    // "0" has the highest number and still goes first by its time. "b1.5" equals "b1" in both time
    // and number, so it shows that an equal newcomer is placed after the one already there.
    feed.insert_sorted({make("0", 0s, 9), make("b1.5", 1s, 4)});
    std::vector<std::string> order;
    for (const auto& e : feed.entries) order.push_back(e->text);
    EXPECT_EQ(order, (std::vector<std::string>{"0", "a", "b1", "b1.5", "b2", "c"}));
}

TEST(ActivityFeed, HoldsWhilePausedAndMergesByTimeOnResume) {
    agents::AgentsWatch watch;
    std::atomic<std::uint64_t> newest{0};
    ActivityFeed feed;
    watch.activity.push({entry("shown", {}, 5s)}, kNow, newest);
    feed.copy_new(watch, newest);
    feed.paused = true;
    watch.activity.push({entry("held later", {}, 9s), entry("held earlier", {}, 1s)}, kNow, newest);
    // While paused, a copy still takes new entries and returns true, but they go to `held` and
    // leave the visible list alone.
    EXPECT_TRUE(feed.copy_new(watch, newest));
    ASSERT_EQ(feed.entries.size(), 1u);
    ASSERT_EQ(feed.held.size(), 2u);
    EXPECT_EQ(feed.held[0]->text, "held later") << "in arrival order";
    // Resuming places the held entries by time, not at the end: 1 s goes before the shown 5 s and
    // 9 s after it.
    feed.resume();
    EXPECT_FALSE(feed.paused);
    EXPECT_TRUE(feed.held.empty());
    std::vector<std::string> order;
    for (const auto& e : feed.entries) order.push_back(e->text);
    EXPECT_EQ(order, (std::vector<std::string>{"held earlier", "shown", "held later"}));
}

TEST(ActivityFeed, TrimsToTheLogsBounds) {
    std::vector<EntryPtr> list;
    for (int i = 0; i < 4'005; ++i) {
        auto e = std::make_shared<ActivityEntry>();
        e->text = std::to_string(i);
        e->seq = static_cast<std::uint64_t>(i) + 1;
        list.push_back(e);
    }
    // The feed has to trim to the same bounds as the log, or the two lists would drift apart. Five
    // entries too many means the first five go, leaving "5" in front.
    activity_view::trim_entries(list);
    ASSERT_EQ(list.size(), 4'000u);
    EXPECT_EQ(list.front()->text, "5");

    std::vector<EntryPtr> big;
    for (int i = 0; i < 26; ++i) {
        auto e = std::make_shared<ActivityEntry>();
        // A MiB plus the one-byte key each: 24 of these exceed 24 MiB by 24 bytes, so 23 stay.
        e->params.emplace_back("k", std::string(1 << 20, 'p'));
        big.push_back(e);
    }
    activity_view::trim_entries(big);
    EXPECT_EQ(big.size(), 23u);
}

// Producers push on their own threads while the window copies every "frame":
// the window ends with exactly the log's entries, in order, each once, and
// every result whole.
TEST(ActivityFeed, ProducersOnThreadsAndTheWindowsCopy) {
    agents::AgentsWatch watch;
    std::atomic<std::uint64_t> newest{0};
    constexpr int kProducers = 4;
    constexpr int kBatches = 300;
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int b = 0; b < kBatches; ++b) {
                const std::string id = std::to_string(p) + "/" + std::to_string(b);
                auto step = awaiting("step " + id, "r" + id);
                step.dedup_key = "k" + id;
                // The times wrap at 500 ms, so they run backwards now and then: producer 0 is at
                // 497 ms in batch 71 and at 4 ms in batch 72. That forces insertions in the
                // middle, while the offsets stay far below the limit for future times.
                step.at = kNow + std::chrono::milliseconds((b * 7 + p * 13) % 500);
                // The second entry repeats the first one's key and must be dropped, so each batch
                // adds exactly one entry.
                std::vector<ActivityEvent> batch{step, entry("dup " + id, "k" + id)};
                if (b > 0) {
                    // The result belongs to the previous batch, so the window may already have
                    // copied the entry when it arrives. Each producer's last entry is never
                    // answered.
                    const std::string earlier = std::to_string(p) + "/" + std::to_string(b - 1);
                    batch.push_back(result("r" + earlier, std::string(1000, 'x') + earlier));
                }
                // Pushes from all producers go through this mutex, so one batch at a time changes
                // the log.
                std::lock_guard lock(watch.mutex);
                watch.activity.push(std::move(batch), kNow, newest);
            }
            // Runs after the producer's last push, so once the count reads zero, `newest` no
            // longer moves.
            running.fetch_sub(1);
        });
    }
    ActivityFeed feed;
    std::size_t checked_results = 0;
    // The count is read first: when it is zero, the sequence number read next is final, and the
    // loop ends once the feed has caught up with it.
    while (running.load() > 0 || feed.last_seq < newest.load()) {
        feed.copy_new(watch, newest);
        // Readers see a result empty or whole, never half-written.
        for (const auto& e : feed.entries)
            if (const auto* r = e->result.get()) {
                // The result is 1000 x's plus the id and the entry's text is "step " plus the same
                // id, hence the 5 taken off. A torn text or another entry's longer id would break
                // the equation.
                ASSERT_EQ(r->text.size(), 1000 + e->text.size() - 5);
                ++checked_results;
            }
    }
    for (auto& t : producers) t.join();
    feed.copy_new(watch, newest);

    std::lock_guard lock(watch.mutex);
    const auto& log = watch.activity.entries();
    // 4 × 300 = 1200 entries lie well within the log's bounds, so nothing may be missing through
    // trimming.
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kProducers * kBatches));
    ASSERT_EQ(feed.entries.size(), log.size());
    EXPECT_TRUE(std::equal(feed.entries.begin(), feed.entries.end(), log.begin()));
    EXPECT_TRUE(std::is_sorted(feed.entries.begin(), feed.entries.end(),
                               [](const EntryPtr& a, const EntryPtr& b) { return entry_before(*a, *b); }));
    // The set drops repeated numbers, so equal sizes prove that no entry was copied twice.
    std::set<std::uint64_t> seqs;
    for (const auto& e : feed.entries) seqs.insert(e->seq);
    EXPECT_EQ(seqs.size(), feed.entries.size());
    std::size_t with_result = 0;
    for (const auto& e : feed.entries) with_result += e->result.get() ? 1 : 0;
    // One unanswered entry per producer leaves 4 × 299 = 1196 results.
    EXPECT_EQ(with_result, static_cast<std::size_t>(kProducers * (kBatches - 1)));
    (void)checked_results;
}

TEST(ActivityFeed, SaidEntry) {
    const ActivitySource source{ClaudeSource{.session_id = "s1", .label = "fixing", .cwd = "/w", .helper = {}, .pid = 7}};
    // Text made of whitespace alone gives no entry at all.
    EXPECT_FALSE(said_entry("cc/s1", source, " \n\t", "line-1", kNow));
    const auto e = said_entry("cc/s1", source, "\nI looked at it.\nIt works now.\n", "line-1", kNow);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->dedup_key, "cc/s1/line-1");
    // The row takes the first line that isn't blank, and the ellipsis tells that more follows. The
    // step below keeps the whole text, including its outer line feeds.
    EXPECT_EQ(e->text, "I looked at it.…");
    ASSERT_EQ(e->steps.size(), 1u);
    EXPECT_EQ(e->steps[0].name, "it said");
    EXPECT_EQ(std::get<Plain>(e->steps[0].body).text, "\nI looked at it.\nIt works now.\n");
    EXPECT_EQ(e->kind, ActivityKind::Said);
    EXPECT_FALSE(e->result_key);
    EXPECT_EQ(e->source, source);
}

TEST(ActivitySource, KeysAndPlaces) {
    Uuid id{};
    // Multiplying by 17 gives the bytes 0x00, 0x11 up to 0xff, so each hex pair in the expected
    // key shows its position and a swapped byte would be noticed.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17);
    struct Case {
        ActivitySource source;
        std::string key;
        std::string place;
        std::string label;
    };
    // The keys use what identifies a source and the places what a reader recognises: the remote
    // key has the id "i9" where its place says "attic". A torvane key is the same with or without
    // a machine, and the machine key takes the label, not the run id.
    const Case cases[] = {
        {{ClaudeSource{.session_id = "s1", .label = "fixing", .cwd = "/w", .helper = "scout", .pid = 1}}, "cc/s1", "",
         "fixing"},
        {{RemoteSource{.computer = "attic", .computer_id = "i9", .session_id = "s2", .label = "docs"}},
         "remote/i9/s2", "on attic", "docs"},
        {{TorvaneSource{.label = "nightly", .machine = {}, .agent_id = id, .run_id = {}}},
         "torvane/00112233-4455-6677-8899-aabbccddeeff", "torvane", "nightly"},
        {{TorvaneSource{.label = "nightly", .machine = "box", .agent_id = id, .run_id = {}}},
         "torvane/00112233-4455-6677-8899-aabbccddeeff", "torvane, on the machine box", "nightly"},
        {{MachineSource{.machine = "box", .run_id = "run-1", .label = "tests"}}, "machine/box/tests",
         "on the machine box", "tests"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent_key(c.source), c.key);
        EXPECT_EQ(place_text(c.source), c.place);
        EXPECT_EQ(source_label(c.source), c.label);
    }
}

} // namespace
} // namespace tallowin::activity

namespace tallowin::agents {
namespace {

using namespace std::chrono_literals;

TEST(AgentsWatch, WaitingCount) {
    const activity::Time now = activity::Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 19));
    // The idle time is turned into a time stamp in milliseconds, so one millisecond is the
    // smallest step past the three-hour limit that can be tested. Passing no value leaves the
    // stamp unset, and a negative one puts it in the future; both must still count as waiting.
    const auto session = [&](claude::SessionStatus status, std::optional<activity::Duration> idle_for) {
        claude::ClaudeSession s;
        s.status = std::move(status);
        if (idle_for) s.status_updated_at = std::chrono::time_point_cast<std::chrono::milliseconds>(now - *idle_for);
        return s;
    };
    struct Case {
        const char* what;
        std::vector<claude::ClaudeSession> here;
        std::vector<fleet::FleetComputer> fleet;
        std::size_t expected;
    };
    const Case cases[] = {
        {"idle exactly three hours", {session(claude::Idle{}, 3h)}, {}, 1},
        {"idle three hours and a millisecond", {session(claude::Idle{}, 3h + 1ms)}, {}, 0},
        {"idle since an unknown time", {session(claude::Idle{}, std::nullopt)}, {}, 1},
        {"idle since the future", {session(claude::Idle{}, -5min)}, {}, 1},
        {"busy is not waiting", {session(claude::Busy{}, 1min)}, {}, 0},
        {"another computer counts", {},
         {{.instance_id = "i", .label = "attic", .sessions = {session(claude::Idle{}, 1min)}, .brief = false, .stale = false}},
         1},
        {"a stale computer does not", {},
         {{.instance_id = "i", .label = "attic", .sessions = {session(claude::Idle{}, 1min)}, .brief = false, .stale = true}},
         0},
    };
    for (const auto& c : cases) {
        AgentsWatch watch;
        watch.claude_sessions = c.here;
        watch.fleet_view.computers = c.fleet;
        // Local sessions and those of other computers go into the same count, and a stale
        // computer's sessions are left out even when they would qualify.
        EXPECT_EQ(waiting_count(watch, now), c.expected) << c.what;
    }
}

TEST(AgentsWatch, PublishTorvaneRepaintsOnlyOnAChange) {
    AgentsWatch watch;
    std::atomic<std::uint64_t> newest{0};
    int repaints = 0;
    const std::function<void()> repaint = [&] { ++repaints; };
    // The watch starts out with this same status, so publishing it again must not cause a repaint.
    watch.publish_torvane(repaint, TorvaneNotConfigured{}, {}, newest);
    EXPECT_EQ(repaints, 0) << "an unchanged status and no events";
    EXPECT_EQ(watch.generation, 0u);

    TorvaneRun run;
    run.agent_name = "nightly";
    run.status = RunStatus::Running;
    // A changed status raises the generation and repaints.
    watch.publish_torvane(repaint, TorvaneRuns{{run}}, {}, newest);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(watch.generation, 1u);

    activity::ActivityEvent::New e;
    e.text = "started: nightly";
    // Uses the real clock, since publish_torvane isn't given a time as push is.
    e.at = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
    // The same run is published again, so the new event alone causes the repaint. The generation
    // stays at 1 because it follows the status, while the log's own change shows in `newest`.
    watch.publish_torvane(repaint, TorvaneRuns{{run}}, {e}, newest);
    EXPECT_EQ(repaints, 2) << "the events changed the log";
    EXPECT_EQ(watch.generation, 1u);
    EXPECT_EQ(newest.load(), 1u);
}

} // namespace
} // namespace tallowin::agents
