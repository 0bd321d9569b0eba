/*
 * Tests the path from raw activity to the turn loop: TriggerRules turns output, input lines and
 * ticks into triggers, run_trigger_scanner moves messages from an observer channel to a turn
 * channel, and tile_event_sink feeds tab events into the observer channel. The rules get the time
 * as an argument, so their tests neither sleep nor read a clock. The scanner tests run a real
 * thread and end it by closing the observer channel and joining before they look at the turn
 * channel.
 */
#include "daemon/tools/trigger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace tallowin::daemon;
using namespace std::chrono;

namespace {

// The rule tests write their times as offsets from this one, so the seconds in a test can be read
// as a timeline.
const Instant t0 = Instant{} + hours(1);

// Reduces triggers to kind and salience, so the size tables compare just these and leave out the
// note and the time.
std::vector<std::pair<TriggerKind, std::uint32_t>> kinds(const std::vector<Trigger>& triggers) {
    std::vector<std::pair<TriggerKind, std::uint32_t>> out;
    for (const auto& t : triggers) out.emplace_back(t.kind, t.salience);
    return out;
}

// The two limits differ at the edge: output counts from exactly 16,384 bytes, while an input line
// of 800 characters is still silent and 801 is not. Salience grows with size and stops at 90, so
// 9,000,000 bytes score no higher than 1,310,720.
TEST(TriggerRules, SizesOfOutputAndInput) {
    using K = std::vector<std::pair<TriggerKind, std::uint32_t>>;
    struct OutCase {
        std::uint64_t size;
        K want;
    };
    for (const auto& c : {OutCase{16'383, {}}, OutCase{16'384, {{TriggerKind::LargeOutput, 50}}},
                          OutCase{1'310'720, {{TriggerKind::LargeOutput, 90}}},
                          OutCase{9'000'000, {{TriggerKind::LargeOutput, 90}}}}) {
        // Fresh rules for each case: large outputs at the same time would belong to one burst, and
        // the later cases would come back empty.
        TriggerRules rules;
        EXPECT_EQ(kinds(rules.on_output("ok", c.size, t0)), c.want) << c.size;
    }
    struct InCase {
        std::size_t size;
        K want;
    };
    for (const auto& c : {InCase{800, {}}, InCase{801, {{TriggerKind::LargeInput, 55}}},
                          InCase{35'840, {{TriggerKind::LargeInput, 90}}}}) {
        TriggerRules rules;
        EXPECT_EQ(kinds(rules.on_input_line(std::string(c.size, 'x'), t0)), c.want) << c.size;
    }
    TriggerRules rules;
    // The size in the note is the one passed in, not the length of the preview, which is a single
    // character here.
    EXPECT_EQ(rules.on_output("x", 16'384, t0).at(0).note, "output chunk 16384 bytes");
}

// A large output read in several chunks is one burst and one trigger; after
// a pause the next large output is another.
TEST(TriggerRules, OneLargeOutputIsOneTriggerWhateverItsChunks) {
    // The six chunks arrive from 0 to 1.5 s and raise one trigger. The following gaps are 1.5 s
    // (to 3 s), 1 s (to 4 s) and 3 s (to 7 s), and only the last is long enough to end the burst.
    TriggerRules rules;
    std::size_t told = 0;
    for (int i = 0; i < 6; ++i) told += rules.on_output("x", 65'536, t0 + milliseconds(300 * i)).size();
    EXPECT_EQ(told, 1u);
    EXPECT_TRUE(rules.on_output("x", 100, t0 + seconds(3)).empty());
    EXPECT_TRUE(rules.on_output("x", 65'536, t0 + seconds(4)).empty()) << "still the same run of output";
    EXPECT_EQ(rules.on_output("x", 65'536, t0 + seconds(7)).size(), 1u) << "a pause ends the burst";
}

// What follows the name decides: a letter straight after it, as in @daemonX, undoes the mention,
// while a character before it, as in x@daemon, does not. Upper and lower case are equal.
TEST(TriggerRules, Mentions) {
    struct Case {
        std::string line;
        bool mention;
    };
    const std::vector<Case> cases = {
        {"hey @daemon, look", true}, {"@DAEMON", true},         {"x@daemon please", true},
        {"@daemonX", false},         {"@daemon7 and @daemon", true}, {"@daemonic", false},
    };
    for (const auto& c : cases) {
        TriggerRules rules;
        auto raised = rules.on_input_line(c.line, t0);
        EXPECT_EQ(!raised.empty(), c.mention) << c.line;
    }
    TriggerRules rules;
    // The note quotes the first line only, with the carriage return cut off as well.
    auto only = rules.on_input_line("@daemon\r\nsecond", t0);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].note, "@daemon mention in command: @daemon");
    EXPECT_EQ(only[0].salience, 95u);
}

// Three error-shaped previews within 30 s make a burst, and the edge counts: 0, 10 and 30 s still
// fit. Raising it empties the window, so the error at 31 s is the first of a new count. The size
// of 10 bytes keeps the large-output rule out of the results.
TEST(TriggerRules, ErrorBursts) {
    TriggerRules rules;
    EXPECT_TRUE(rules.on_output("build FAILED", 10, t0).empty());
    EXPECT_TRUE(rules.on_output("permission denied", 10, t0 + seconds(10)).empty());
    auto burst = rules.on_output("Traceback (most recent call last)", 10, t0 + seconds(30));
    ASSERT_EQ(burst.size(), 1u);
    EXPECT_EQ(burst[0].kind, TriggerKind::ErrorBurst);
    EXPECT_EQ(burst[0].salience, 82u);
    EXPECT_EQ(burst[0].note, "3 error-shaped previews in 30s");
    EXPECT_TRUE(rules.on_output("error", 10, t0 + seconds(31)).empty()) << "the window was emptied";

    // At 31 s apart no two errors share a 30 s window, so the count stays at one however many
    // come.
    TriggerRules spaced;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(spaced.on_output("error", 10, t0 + seconds(31 * i)).empty());
    EXPECT_TRUE(spaced.on_output("all good", 10, t0).empty());
}

// The trigger needs an entered line, a later error and more than 90 s since that error. With the
// line at 300 s and the error at 310 s, the tick at 395 s is silent although the line is 95 s old,
// 400 s is exactly 90 s and still silent, and 401 s fires. It fires once per failure, so 421 s
// gives nothing.
TEST(TriggerRules, IdleAfterFailureOnce) {
    TriggerRules rules;
    (void)rules.on_output("error", 10, t0);
    EXPECT_FALSE(rules.on_tick(t0 + seconds(200))) << "no line was ever entered";

    (void)rules.on_input_line("make", t0 + seconds(300));
    (void)rules.on_output("error", 10, t0 + seconds(310));
    EXPECT_FALSE(rules.on_tick(t0 + seconds(395)));
    EXPECT_FALSE(rules.on_tick(t0 + seconds(400))) << "90 s since the error are not yet past";
    auto idle = rules.on_tick(t0 + seconds(401));
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->note, "stuck after a failure");
    EXPECT_FALSE(rules.on_tick(t0 + seconds(421)));

    (void)rules.on_output("error", 10, t0 + seconds(500));
    (void)rules.on_input_line("ls", t0 + seconds(510)); // a new line cancels it
    EXPECT_FALSE(rules.on_tick(t0 + seconds(700)));
}

TEST(TriggerRules, HeartbeatAndDelivery) {
    TriggerRules rules;
    EXPECT_FALSE(rules.heartbeat(t0, std::nullopt));
    (void)rules.on_input_line("ls", t0);
    // A heartbeat needs a line entered less than 600 s ago: 599 s passes, 600 s does not. The
    // second argument is an earlier time that holds the heartbeat back when it is too recent: 30 s
    // ago does, 60 s ago no longer does.
    EXPECT_TRUE(rules.heartbeat(t0 + seconds(599), std::nullopt));
    EXPECT_FALSE(rules.heartbeat(t0 + seconds(600), std::nullopt));
    EXPECT_FALSE(rules.heartbeat(t0 + seconds(100), t0 + seconds(70)));
    EXPECT_EQ(rules.heartbeat(t0 + seconds(100), t0 + seconds(40))->note, "heartbeat — checking in");

    // With the flag off, the mention passes and the error burst does not. With it on, the burst at
    // 82 passes while the trigger at 45 is still held back.
    const Trigger mention{TriggerKind::UserAddressed, "", t0, 95};
    const Trigger burst{TriggerKind::ErrorBurst, "", t0, 82};
    const Trigger low{TriggerKind::ClaudeDrift, "", t0, 45};
    EXPECT_TRUE(deliverable(mention, false));
    EXPECT_FALSE(deliverable(burst, false));
    EXPECT_TRUE(deliverable(burst, true));
    EXPECT_FALSE(deliverable(low, true));

    // One path is named in the note, several are counted from the list; the text is only quoted
    // and need not match the list.
    EXPECT_EQ(TriggerRules::file_change({"a"}, "a.txt", t0).note, "file changed: a.txt");
    EXPECT_EQ(TriggerRules::file_change(std::vector<std::string>(12, "x"), "…", t0).note, "12 files changed: …");
}

// The samples crowd both ends of 0 to 1, where a logarithm runs off to infinity or shrinks to
// zero, so the bounds have to catch them. In the middle no bound applies: for 20 minutes and u =
// 0.5 the delay is 1,200,000 ms times ln 2, about 831,776 ms.
TEST(TriggerRules, HeartbeatDelayStaysInItsBounds) {
    for (double u : {0.0, 0.001, 0.5, 0.9, 0.999999}) {
        const auto one = heartbeat_delay(minutes(1), u);
        EXPECT_GE(one, seconds(60)) << u;
        EXPECT_LE(one, seconds(150)) << u;
        const auto twenty = heartbeat_delay(minutes(20), u);
        EXPECT_GE(twenty, minutes(5)) << u;
        EXPECT_LE(twenty, minutes(50)) << u;
    }
    EXPECT_EQ(heartbeat_delay(minutes(20), 0.5), milliseconds(static_cast<long>(-1'200'000.0 * std::log(0.5))));
}

TEST(TriggerScanner, ForwardsAndNeverBlocks) {
    auto observer = std::make_shared<ObserverChannel>(kChannelCapacity);
    auto turns = std::make_shared<TurnChannel>(kChannelCapacity);
    ScannerConfig config;
    config.observer = observer;
    config.turns = turns;
    std::jthread scanner([config] { run_trigger_scanner(config); });

    // A full channel is accepted here and merely loses the line; only a closed one would mean that
    // the scanner had gone away early.
    for (int i = 0; i < 300; ++i) ASSERT_NE(observer->try_send({ObserverMsg::OperatorLine{std::to_string(i)}}), base::SendResult::Closed);
    (void)observer->try_send({ObserverMsg::Tile{tallowin::tab::TabEvent{tallowin::tab::TabEvent::Command{"@daemon hi", 0}}}});
    (void)observer->try_send({ObserverMsg::Tile{tallowin::tab::TabEvent{tallowin::tab::TabEvent::Output{"id", "error", 20'000}}}});
    (void)observer->try_send({ObserverMsg::Shutdown{}});
    observer->close(); // the shutdown message itself may have been dropped
    scanner.join();
    EXPECT_EQ(turns->size(), kChannelCapacity) << "the turn loop is not reading: the rest was dropped";
    auto first = turns->try_recv();
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<TurnMsg::OperatorLine>(first->msg));
    EXPECT_EQ(std::get<TurnMsg::OperatorLine>(first->msg).text, "0");
}

TEST(TriggerScanner, AmbientOffPassesOnlyMentions) {
    auto observer = std::make_shared<ObserverChannel>(kChannelCapacity);
    auto turns = std::make_shared<TurnChannel>(kChannelCapacity);
    ScannerConfig config;
    config.observer = observer;
    config.turns = turns;
    config.heartbeat = minutes(1);
    std::jthread scanner([config] { run_trigger_scanner(config); });
    using tallowin::tab::TabEvent;
    (void)observer->try_send({ObserverMsg::Tile{TabEvent{TabEvent::Output{"id", "fine", 2'000'000}}}});
    (void)observer->try_send({ObserverMsg::FileChange{{"a"}, "a"}});
    (void)observer->try_send({ObserverMsg::Tile{TabEvent{TabEvent::Command{std::string(900, 'x') + " @daemon", 0}}}});
    (void)observer->try_send({ToolResultMsg{"t", "out", true}});
    (void)observer->try_send({ObserverMsg::ReflectNow{}});
    // Messages still queued at the close must be read before the scanner ends. Of the five sent,
    // the 2,000,000 byte output and the file change are held back. The command has 908 characters,
    // enough for a large-input trigger too, yet only its mention comes through, followed by the
    // tool result and the reflection request in the order sent.
    observer->close();
    scanner.join();
    ASSERT_EQ(turns->size(), 3u);
    auto mention = turns->try_recv();
    ASSERT_TRUE(std::holds_alternative<Trigger>(mention->msg));
    EXPECT_EQ(std::get<Trigger>(mention->msg).kind, TriggerKind::UserAddressed);
    EXPECT_TRUE(std::holds_alternative<ToolResultMsg>(turns->try_recv()->msg));
    EXPECT_TRUE(std::holds_alternative<TurnMsg::ReflectNow>(turns->try_recv()->msg));
}

TEST(TileEventSink, DropsWhenFullClosedOrGone) {
    using tallowin::tab::TabEvent;
    const TabEvent event{TabEvent::Command{"ls", 0}};
    // With room for one message, the second event meets a full channel, so the later empty
    // try_recv shows that it was dropped and not kept back.
    auto observer = std::make_shared<ObserverChannel>(1);
    const auto sink = tile_event_sink(observer);
    tallowin::tab::emit_event(sink, event);
    tallowin::tab::emit_event(sink, TabEvent{TabEvent::FocusChanged{}}); // full: dropped, never waits
    auto got = observer->try_recv();
    ASSERT_TRUE(got);
    ASSERT_TRUE(std::holds_alternative<ObserverMsg::Tile>(got->msg));
    EXPECT_EQ(std::get<ObserverMsg::Tile>(got->msg).event, event);
    EXPECT_FALSE(observer->try_recv());
    observer->close();
    tallowin::tab::emit_event(sink, event); // the Daemon stopped
    EXPECT_FALSE(observer->try_recv());
    // The weak pointer adds no owner. If it expires once the test lets go of the channel, the sink
    // cannot hold a strong reference, and the last emit_event must cope with a channel that no
    // longer exists.
    const std::weak_ptr<ObserverChannel> held = observer;
    observer.reset();
    EXPECT_TRUE(held.expired()) << "a tab's sink keeps nothing of the Daemon alive";
    tallowin::tab::emit_event(sink, event);
}

} // namespace
