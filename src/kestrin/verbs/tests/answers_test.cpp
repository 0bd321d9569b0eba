/*
 * Compares the JSON that the read-only verbs answer with exact expected text, using a source whose
 * readings the tests set by hand. Each test fills a FakeSource, hands it to an answer function,
 * and either renders the result with text_of or looks single keys up in it. Time comes from the
 * fixed kNow, so ages and printed times come out the same on every run. Whole-text comparison
 * works because the answers keep their keys in byte order, which the last test checks through
 * keys_sorted for the five read-only verbs it names.
 */
#include "kestrin/verbs/answers.hpp"

#include "metrics/meter_state.hpp"
#include "platform/helpers.hpp"
#include "theme.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace tallowin::verbs {
namespace {

using namespace std::chrono;

// Noon UTC on a fixed day. Ages in the tests are subtracted from it, and an entry stamped with it
// prints a time ending in T12:00:00Z.
const Clock::time_point kNow = sys_days(year(2026) / 5 / 6) + hours(12);

// The fields are public and read afresh on each call, so a test can change one between two answers
// and see the change in the second. agents() and theme() return references to the fields
// themselves, so the fake must outlive their use.
class FakeSource final : public VerbSource {
public:
    std::vector<TileInfo> tile_list;
    AgentsState agents_state;
    // Answers two questions at once: a process listed here has a shell tile and its place is
    // "here", while any other has no tile and is "in another window". The two readings therefore
    // can't disagree in these tests.
    std::map<std::uint32_t, std::uint64_t> shell_of_pid;
    std::optional<std::vector<ActivityEntry>> activity;
    std::shared_ptr<const metrics::MeterState> meter_state;
    theme::Theme colours;

    std::vector<TileInfo> tiles() const override { return tile_list; }
    const AgentsState& agents() const override { return agents_state; }
    std::optional<std::uint64_t> tile_of_process(std::uint32_t pid) const override {
        const auto it = shell_of_pid.find(pid);
        // The explicit std::optional gives both branches a common type; std::nullopt and a bare
        // integer have none.
        return it == shell_of_pid.end() ? std::nullopt : std::optional(it->second);
    }
    std::string session_place(std::uint32_t pid) const override {
        return shell_of_pid.contains(pid) ? "here" : "in another window";
    }
    std::optional<std::vector<ActivityEntry>> recent_activity() const override { return activity; }
    std::shared_ptr<const metrics::MeterState> meters() const override { return meter_state; }
    const theme::Theme& theme() const override { return colours; }
    Clock::time_point now() const override { return kNow; }
};

std::string text_of(const base::json::Value& v) { return answer_text(v); }

// Every object's keys in ascending byte order, at every depth.
bool keys_sorted(const base::json::Value& v) {
    // An empty array passes, as all_of holds for no elements. Otherwise each element is checked by
    // recursion, so objects inside arrays are covered too.
    if (const auto* array = v.as_array()) return std::ranges::all_of(*array, keys_sorted);
    const auto* object = v.as_object();
    // Strings, numbers, booleans and null have no keys to put out of order.
    if (!object) return true;
    for (std::size_t i = 0; i < object->size(); ++i) {
        // Strictly less, so a repeated key fails just as a misplaced one does. The first key has
        // no neighbour to compare with.
        if (i > 0 && !((*object)[i - 1].key < (*object)[i].key)) return false;
        if (!keys_sorted((*object)[i].value)) return false;
    }
    return true;
}

// Builds n copies of a one-byte character, so here the byte count and the character count agree.
// The parentheses matter: braces would select the constructor that takes a list of characters.
std::string chars(std::size_t n, char c = 'a') { return std::string(n, c); }

TEST(HostVerbAnswers, TilesListNamesTilesNeverTheirContents) {
    FakeSource source;
    const auto home = platform::home_env();
    // The first tile's folder is built from the home folder, which is read from the environment.
    // Without one, the dereference below would be undefined, so the test stops here.
    ASSERT_TRUE(home);
    // In the title the tab becomes a space and the direction override vanishes. The control
    // character is dropped from the folder, whose home part is written as "~". A shell with no
    // known folder has no cwd key at all, and the viewer's "/docs" is left out as well because its
    // tile isn't a shell.
    source.tile_list = {
        {.id = 7, .kind = "shell", .title = "build\tlog\u202E", .hot = true, .minimized = false,
         .cwd = (*home / "src\x01" / "x").string()},
        {.id = 8, .kind = "shell", .title = "no folder", .hot = false, .minimized = true, .cwd = std::nullopt},
        {.id = 9, .kind = "viewer", .title = "notes.md", .hot = false, .minimized = false, .cwd = "/docs"},
    };
    EXPECT_EQ(text_of(answer_tiles_list(source)),
              R"({"tiles":[{"cwd":"~/src/x","hot":true,"id":7,"kind":"shell","minimized":false,"title":"build log"},)"
              R"({"hot":false,"id":8,"kind":"shell","minimized":true,"title":"no folder"},)"
              R"({"hot":false,"id":9,"kind":"viewer","minimized":false,"title":"notes.md"}]})");

    // Seventy tiles: the first 64 in tab order. Long folders keep their end.
    source.tile_list.clear();
    // Tile 0 gets a folder of exactly 300 characters, the slash and 299 x. The other tiles get
    // 302, ending in "yz" so that the kept end can be recognised.
    for (std::uint64_t i = 0; i < 70; ++i)
        source.tile_list.push_back({.id = i, .kind = "shell", .title = "t", .hot = false, .minimized = false,
                                    .cwd = i == 0 ? "/" + chars(299, 'x') : "/" + chars(299, 'x') + "yz"});
    const base::json::Value answer = answer_tiles_list(source);
    const auto& tiles = *answer.find("tiles")->as_array();
    ASSERT_EQ(tiles.size(), 64U);
    // Ids run from 0 to 69 in tab order, so the 64th tile has id 63 and the last six are dropped.
    EXPECT_EQ(tiles.back().find("id")->as_u64(), 63U);
    EXPECT_EQ(*tiles[0].find("cwd")->as_string(), "/" + chars(299, 'x'));
    // The ellipsis counts towards the limit of 300. From 302 characters the last 299 are kept,
    // which are 297 x and "yz", so the slash and the first two x are lost.
    EXPECT_EQ(*tiles[1].find("cwd")->as_string(), "…" + chars(297, 'x') + "yz");

    // Characters, not bytes, and the removed ones are not counted.
    std::string accents;
    // Each é takes two bytes in UTF-8, so these 299 characters are 598 bytes, and a limit counted
    // in bytes would cut them.
    for (int i = 0; i < 299; ++i) accents += "é";
    source.tile_list = {{.id = 1, .kind = "shell", .title = "t", .hot = false, .minimized = false,
                         .cwd = "/\u202E" + accents + "\t"},
                        {.id = 2, .kind = "shell", .title = "t", .hot = false, .minimized = false, .cwd = "//" + accents}};
    const base::json::Value accented = answer_tiles_list(source);
    // Once the override and the trailing tab are gone, a slash and 299 letters remain: exactly 300
    // characters, so nothing is cut.
    EXPECT_EQ(*(*accented.find("tiles")->as_array())[0].find("cwd")->as_string(), "/" + accents);
    // Two slashes and 299 letters are 301 characters, one too many. The ellipsis takes one place
    // and the last 299 characters fill the rest, so both slashes go.
    EXPECT_EQ(*(*accented.find("tiles")->as_array())[1].find("cwd")->as_string(), "…" + accents);
}

TEST(HostVerbAnswers, AgentLinesSayWhatEachAgentDoes) {
    // Every session carries "compacting" as its other status, whatever its real status is. The
    // word may come out only for SessionStatus::Other, so a line that used it in another case
    // would fail.
    const auto session = [](SessionStatus status, std::optional<std::string> tool, std::vector<bool> helpers,
                            bool asking = false, bool read = true) {
        return ClaudeSession{.name = "s", .status = status, .other_status = "compacting", .status_since = std::nullopt,
                             .asking = asking, .tool = std::move(tool), .helpers = std::move(helpers), .pid = 1,
                             .transcript_read = read};
    };
    // Only helpers whose flag is true are counted: {true, false, true} reads "with 2 helpers",
    // {false, true} reads "with a helper", and {false} adds nothing. A question waiting for an
    // answer takes precedence over the tool in use, and a session that finished its turn doesn't
    // mention its helpers even when one still runs.
    const struct {
        ClaudeSession session;
        std::string_view state;
        std::string_view doing;
    } cases[] = {
        {session(SessionStatus::Working, "Bash", {true, false, true}), "working", "using Bash, with 2 helpers"},
        {session(SessionStatus::Working, std::nullopt, {false, true}), "working", "thinking, with a helper"},
        // A transcript never read says nothing of what the session does.
        {session(SessionStatus::Working, std::nullopt, {}, false, false), "working", ""},
        {session(SessionStatus::Working, std::nullopt, {true}, false, false), "working", "with a helper"},
        {session(SessionStatus::Working, "Edit\n", {false}), "working", "using Edit"},
        {session(SessionStatus::Working, "Bash", {}, true), "asking you", "waiting for your answer"},
        {session(SessionStatus::WaitingOnUser, std::nullopt, {true}), "waiting on you", "finished its turn"},
        {session(SessionStatus::Other, std::nullopt, {true}), "compacting", ""},
    };
    for (const auto& c : cases) {
        // The place is worked out by the caller and comes back unchanged in the line.
        const AgentLine line = claude_agent_line(c.session, "here");
        EXPECT_EQ(line.state, c.state);
        EXPECT_EQ(line.doing, c.doing);
        EXPECT_EQ(line.kind, "claude code");
        EXPECT_EQ(line.where, "here");
    }
}

TEST(HostVerbAnswers, AgentsListCountsAndPlacesEveryAgent) {
    FakeSource source;
    // Builds a session that has waited for the given time. Its pid 0 isn't in shell_of_pid, so its
    // line gets no tile.
    const auto waiting_since = [](Clock::duration ago) {
        return ClaudeSession{.name = "w", .status = SessionStatus::WaitingOnUser, .other_status = {},
                             .status_since = kNow - ago, .asking = false, .tool = {}, .helpers = {}, .pid = 0};
    };
    // This session is working and asking at once. It is counted as working, though its line says
    // "asking you".
    ClaudeSession in_shell{.name = "api", .status = SessionStatus::Working, .other_status = {}, .status_since = {},
                           .asking = true, .tool = "Bash", .helpers = {}, .pid = 41};
    // A waiting session whose start isn't known. It still counts as waiting, so a missing time
    // isn't taken for a very old one.
    ClaudeSession unknown_since = waiting_since({});
    unknown_since.status_since.reset();
    // The laptop's copy of the session has pid 41 too. If another computer's sessions were looked
    // up here, that copy would wrongly get tile 12.
    source.shell_of_pid = {{41, 12}};
    // The sessions sit on both sides of the waiting limit: exactly 3 hours still counts, one
    // second more doesn't. The torvane status 9 is outside the known values and must read
    // "unknown". The computer "old" holds the same sessions as "laptop" but is left out, so any
    // trace of it would raise the counts and the number of lines.
    source.agents_state = {
        .sessions = {in_shell, waiting_since(hours(3)), waiting_since(hours(3) + seconds(1)), unknown_since},
        .torvane = std::vector<TorvaneAgent>{{"nightly", 1, 0}, {"report", 2, 4}, {"odd", 9, 1}},
        .computers = {{.name = "laptop", .sessions = {in_shell, waiting_since(minutes(1))}, .left_out = false},
                      {.name = "old", .sessions = {in_shell, waiting_since(minutes(1))}, .left_out = true}},
        .ready = true,
    };
    const base::json::Value answer = answer_agents_list(source);
    EXPECT_EQ(answer.find("working")->as_u64(), 3U); // here, one torvane agent, the laptop
    EXPECT_EQ(answer.find("waiting")->as_u64(), 3U); // 3 h exactly, unknown start, the laptop's
    EXPECT_EQ(answer.find("ready")->as_bool(), true);
    const auto& agents = *answer.find("agents")->as_array();
    // Four sessions of this computer, three torvane agents and two from the laptop. The session
    // that waited too long to be counted still has its line.
    ASSERT_EQ(agents.size(), 9U);
    EXPECT_EQ(text_of(agents[0]),
              R"({"doing":"waiting for your answer","kind":"claude code","name":"api","state":"asking you","tile":12,"where":"here"})");
    // Without an open shell tile the key is absent, not null.
    EXPECT_EQ(agents[1].find("tile"), nullptr);
    // Turns are stored from zero and shown from one, so turn 0 reads "on turn 1".
    EXPECT_EQ(text_of(agents[4]), R"({"doing":"on turn 1","kind":"torvane","name":"nightly","state":"working","where":"torvane"})");
    // An agent that is done names no turn, although its stored turn is 4.
    EXPECT_EQ(text_of(agents[5]), R"({"doing":"","kind":"torvane","name":"report","state":"done","where":"torvane"})");
    EXPECT_EQ(*agents[6].find("state")->as_string(), "unknown");
    // Another computer's sessions carry its name and never a tile.
    EXPECT_EQ(*agents[7].find("where")->as_string(), "on laptop");
    EXPECT_EQ(agents[7].find("tile"), nullptr);

    // The list is cut at 64 lines; this computer's come first.
    source.agents_state.sessions.assign(70, in_shell);
    const base::json::Value many = answer_agents_list(source);
    const auto& lines = *many.find("agents")->as_array();
    ASSERT_EQ(lines.size(), 64U);
    // Tile 12 on the last line shows that it is still one of this computer's sessions, so the 70
    // local sessions fill the list before torvane or the laptop gets a line.
    EXPECT_EQ(lines.back().find("tile")->as_u64(), 12U);
    // The counts cover every agent, not only the 64 listed: 70 sessions here, the torvane agent
    // "nightly" and the laptop's session make 72.
    EXPECT_EQ(many.find("working")->as_u64(), 70U + 1U + 1U);
}

TEST(HostVerbAnswers, ActivityKeepsPromptsAndRepliesPrivate) {
    FakeSource source;
    // A new FakeSource holds no activity value, which stands for a stream that is off. The answer
    // still has an entries array, so a reader of the answer needn't test for the key.
    EXPECT_EQ(text_of(answer_activity_recent(source)),
              R"({"entries":[],"message":"the activity stream is off","on":false})");
    using activity::ActivityKind;
    // Every entry has the same text whatever its kind, so a kind that should hide its text fails
    // visibly if it lets the text through.
    const auto entry = [](ActivityKind kind, std::string where = {}) {
        return ActivityEntry{.agent = "api\tbot", .where = std::move(where), .text = "ran make\ntest", .at = kNow,
                             .kind = kind};
    };
    source.activity = std::vector<ActivityEntry>{};
    // Only the tool, git tool, waiting and working kinds show their own text, with its line break
    // made a space. Prompts, replies, run events and notes give fixed words instead.
    const struct {
        ActivityKind kind;
        std::string_view what;
    } kinds[] = {{ActivityKind::You, "your prompt"},     {ActivityKind::Said, "what it said"},
                 {ActivityKind::Tool, "ran make test"},  {ActivityKind::ToolGit, "ran make test"},
                 {ActivityKind::Waiting, "ran make test"}, {ActivityKind::Working, "ran make test"},
                 {ActivityKind::Started, "a run started"}, {ActivityKind::Finished, "a run finished"},
                 {ActivityKind::Failed, "a run failed"}, {ActivityKind::Stopped, "a run stopped"},
                 {ActivityKind::Note, "a note"}};
    for (const auto& k : kinds) {
        source.activity = std::vector<ActivityEntry>{entry(k.kind)};
        const base::json::Value answer = answer_activity_recent(source);
        EXPECT_EQ(*(*answer.find("entries")->as_array())[0].find("what")->as_string(), k.what);
    }
    // The place is cleaned like the other text: the direction override after "laptop" must not
    // reach the answer.
    source.activity = std::vector<ActivityEntry>{entry(ActivityKind::Tool, "laptop\u202E")};
    EXPECT_EQ(text_of(answer_activity_recent(source)),
              R"({"entries":[{"agent":"api bot","at":"2026-05-06T12:00:00Z","what":"ran make test","where":"laptop"}],"on":true})");

    // Newest first, at most 30.
    source.activity->clear();
    // The entries go in oldest first, as the source promises, but 35 of them is more than it
    // promises. The answer must therefore make its own cut: it drops steps 0 to 4 and turns the
    // rest round, from step 34 down to step 5.
    for (int i = 0; i < 35; ++i) {
        source.activity->push_back(entry(ActivityKind::Tool));
        source.activity->back().text = fmt::format("step {}", i);
    }
    const base::json::Value answer = answer_activity_recent(source);
    const auto& entries = *answer.find("entries")->as_array();
    ASSERT_EQ(entries.size(), 30U);
    EXPECT_EQ(*entries.front().find("what")->as_string(), "step 34");
    EXPECT_EQ(*entries.back().find("what")->as_string(), "step 5");
    // An empty place means this computer and is written out as "here".
    EXPECT_EQ(*entries.front().find("where")->as_string(), "here");
}

TEST(HostVerbAnswers, MetersGiveTheLastReadingRounded) {
    FakeSource source;
    // A null meter state means the meters are off; one that exists but holds no sample yet is on,
    // with a message instead of numbers.
    EXPECT_EQ(text_of(answer_meters_read(source)), R"({"message":"the meters are off","on":false})");
    auto state = std::make_shared<metrics::MeterState>();
    // The source shares this object as const while the test keeps a pointer it can write through,
    // so later changes to state show in the next answer without setting meter_state again.
    source.meter_state = state;
    EXPECT_EQ(text_of(answer_meters_read(source)), R"({"message":"no reading yet","on":true})");

    state->samples = 3;
    // The newest sample is the last in the history, so 36.5 is used and 90 ignored. It gives 37.0
    // because halves round away from zero; rounding to the even neighbour would give 36.
    state->cpu = metrics::CpuView{.history = {{0, 90.0F}, {1, 36.5F}}, .cores = {}};
    // A view without samples keeps its key and gives null for both rates, unlike an optional that
    // was reset, which drops the key.
    state->disk = metrics::RateView{};
    state->gpu = metrics::GpuUnreadable{"can't\nbe read"};
    // Load keeps one decimal: 0.25 becomes 0.3 and 1.04 becomes 1.0. JSON has no NaN, so the third
    // figure becomes null and holds its place in the array.
    state->load_average = std::array<float, 3>{0.25F, 1.04F, std::numeric_limits<float>::quiet_NaN()};
    // The percent is the rounded last sample, 41.6 to 42.0, and isn't worked out from the byte
    // counts, which would give 37.5. The swap figures don't appear in the answer.
    state->memory = metrics::MemoryView{.history = {{1, 41.6F}}, .used = 3'000, .total = 8'000, .swap_used = 0,
                                        .swap_total = 0};
    state->network = metrics::RateView{.read = {{1, 1'000.5F}}, .write = {}};
    EXPECT_EQ(text_of(answer_meters_read(source)),
              R"({"cpu_percent":37.0,"disk_bytes_per_second":{"read":null,"write":null},"gpu":"can't be read",)"
              R"("load":[0.3,1.0,null],"memory":{"percent":42.0,"total_bytes":8000,"used_bytes":3000},)"
              R"("network_bytes_per_second":{"in":1001.0,"out":null},"on":true})");

    // No processor sample: no key. A graphics reading gives its percent; no graphics state gives neither.
    state->cpu = metrics::CpuView{.history = {{1, std::numeric_limits<float>::infinity()}}, .cores = {}};
    // The only processor sample is now infinite. Unlike an unreadable load figure, which becomes
    // null, it leaves out the whole cpu_percent key.
    state->disk.reset();
    state->memory.reset();
    state->network.reset();
    state->load_average.reset();
    metrics::GpuBusiest busiest;
    busiest.adapter.utilisation = 12.5F;
    // A graphics reading uses the key gpu_percent and a number, 12.5 rounded to 13.0. The key gpu
    // is kept for the sentence that says why there is no reading.
    state->gpu = busiest;
    EXPECT_EQ(text_of(answer_meters_read(source)), R"({"gpu_percent":13.0,"on":true})");
    state->cpu.reset();
    state->gpu = metrics::GpuNotYet{};
    EXPECT_EQ(text_of(answer_meters_read(source)), R"({"on":true})");
}

TEST(HostVerbAnswers, ThemeReadGivesItsColours) {
    FakeSource source;
    theme::Theme& t = source.colours;
    std::uint8_t next = 1;
    // A braced list is evaluated from left to right, so the first two components read next before
    // the last one raises it. The first colour is thus 1, 2, 0xab and prints as "#0102ab"; the
    // fourth component isn't printed. The cast is needed because the product is an int, which
    // braces won't narrow.
    const auto colour = [&] { return theme::Color{next, static_cast<std::uint8_t>(next * 2), 0xab, next++}; };
    t.name = "My\ttheme";
    // The numbers follow the order of these calls: surfaces take 1 to 4, text 5 to 7, accents 8 to
    // 13, the terminal's own three 14 to 16 and its palette 17 to 32. Moving a line changes the
    // expected text.
    t.surfaces = {colour(), colour(), colour(), colour()};
    t.text = {colour(), colour(), colour()};
    t.accents = {colour(), colour(), colour(), colour(), colour(), colour()};
    t.terminal.fg = colour();
    t.terminal.bg = colour();
    t.terminal.cursor = colour();
    for (auto& c : t.terminal.palette) c = colour();
    // No two colours are alike, so a swapped pair shows at once. The third and fourth surfaces and
    // the fourth accent are not part of the answer, which is why "#0306ab", "#0408ab" and
    // "#0b16ab" are missing.
    EXPECT_EQ(text_of(answer_theme_read(source)),
              R"({"accent":"#0810ab","accent2":"#0912ab","amber":"#0c18ab","background":"#0102ab","cyan":"#0a14ab",)"
              R"("danger":"#0d1aab","faint":"#070eab","muted":"#060cab","name":"My theme","panel":"#0204ab",)"
              R"("terminal":{"ansi":["#1122ab","#1224ab","#1326ab","#1428ab","#152aab","#162cab","#172eab","#1830ab",)"
              R"("#1932ab","#1a34ab","#1b36ab","#1c38ab","#1d3aab","#1e3cab","#1f3eab","#2040ab"],)"
              R"("background":"#0f1eab","cursor":"#1020ab","foreground":"#0e1cab"},"text":"#050aab"})");
}

TEST(HostVerbAnswers, EveryAnswerHasItsKeysSorted) {
    FakeSource source;
    source.tile_list = {{.id = 1, .kind = "shell", .title = "t", .hot = false, .minimized = false, .cwd = "/x"}};
    source.agents_state.sessions = {ClaudeSession{.name = "s", .status = SessionStatus::Working, .other_status = {},
                                                  .status_since = {}, .asking = false, .tool = {}, .helpers = {},
                                                  .pid = 3}};
    // Gives the session a tile, so that the optional tile key is present and its position is
    // checked too.
    source.shell_of_pid = {{3, 1}};
    source.activity = std::vector<ActivityEntry>{ActivityEntry{}};
    auto state = std::make_shared<metrics::MeterState>();
    state->samples = 1;
    // Fills the optional parts so that their nested objects are in the answer; an absent part
    // would leave its keys unchecked.
    state->disk = metrics::RateView{};
    state->memory = metrics::MemoryView{};
    state->network = metrics::RateView{};
    state->load_average = std::array<float, 3>{};
    state->cpu = metrics::CpuView{.history = {{0, 1.0F}}, .cores = {}};
    source.meter_state = state;
    for (const char* verb : {"tiles.list", "agents.list", "activity.recent", "meters.read", "theme.read"}) {
        // The result is named a because a variable called answer would hide the function in its
        // own initializer.
        const auto a = answer(verb, source);
        ASSERT_TRUE(a) << verb;
        EXPECT_TRUE(keys_sorted(*a)) << verb << " " << text_of(*a);
    }
    // An acting verb gets no answer from the read-only side, even though its name is a real one.
    EXPECT_FALSE(answer("shell.type", source));
}

} // namespace
} // namespace tallowin::verbs
