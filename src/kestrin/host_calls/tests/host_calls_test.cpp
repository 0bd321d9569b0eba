// The host-call pass without a window: kestrin tiles with stand-in kestrins
// that keep every answer, a desktop that records what the requests did, and
// the gate's clock given by the test.

#include "kestrin/host_calls/host_calls.hpp"

#include "kestrin/verbs/source.hpp"
#include "theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

namespace hc = tallowin::kestrin::host_calls;
namespace kt = tallowin::kestrin::tile;
namespace kv = tallowin::kestrin_verbs;
namespace ti = kestrin_runtime::tile_input;
using kestrin_runtime::Capability;
using namespace std::chrono_literals;

// One answer as the kestrin got it, its bytes turned back into a string so that it can be compared
// with JSON text.
struct CallsTestAnswer {
    bool ok = false;
    std::uint32_t id = 0;
    std::string json;
};

class CallsTestRunner final : public kestrin_runtime::KestrinRunner {
public:
    // The list belongs to the test tile and not to the runner, so the answers can still be read
    // after the runner is reset.
    explicit CallsTestRunner(std::vector<CallsTestAnswer>& answers) : m_answers(answers) {}
    bool send(kestrin_runtime::TileInput input) override {
        if (auto* a = std::get_if<ti::HostCallAnswer>(&input))
            m_answers.push_back({a->ok, a->id, std::string(a->answer.begin(), a->answer.end())});
        return true;
    }
    std::vector<kestrin_runtime::HostEvent> drain() override { return {}; }

private:
    std::vector<CallsTestAnswer>& m_answers;
};

// agents.list, activity.recent and meters.read are left out, so a tile made with this default is
// refused those three.
const std::set<std::string> kCallsTestVerbs = {"tallowin:tiles.list", "tallowin:theme.read", "tallowin:shell.open",
                                               "tallowin:shell.type", "tallowin:clipboard.write",
                                               "tallowin:tile.focus"};

// A granted kestrin on screen and running.
struct CallsTestTile {
    // Declared before tile because the runner in tile.instance refers to it: members are destroyed
    // in reverse order, so the runner goes first. For the same reason a tile has to stay where it
    // was made.
    std::vector<CallsTestAnswer> answers;
    kt::KestrinTile tile{"/k/asker", std::nullopt, "asker", "tile-1"};
    explicit CallsTestTile(std::set<std::string> host_calls = kCallsTestVerbs) {
        kt::GrantedAsks asks{{Capability::Canvas, Capability::HostCall}, std::move(host_calls)};
        // The grants go in both places grants_in_force looks at, so a test can change the state
        // alone and leave tile.grants set.
        tile.state = kt::tile_state::Granted{asks};
        tile.grants = asks;
        tile.instance = std::make_unique<CallsTestRunner>(answers);
        // With the instance and the Running status this makes gate_view report the tile as on
        // screen; without it the gate would refuse each acting call.
        tile.sent_running = kt::Sent::True;
        tile.status = kestrin_runtime::instance_status::Running{};
    }
    // Only queues the call, with the verb exactly as given, spaces included. Nothing is answered
    // until answer_host_calls runs.
    void call(std::uint32_t id, std::string verb, std::string details = "{}") {
        tile.outbox.emplace_back(kt::outbox::HostCall{id, std::move(verb), std::move(details)});
    }
};

// Desktop and verb source in one object over the same map of open tiles, so a shell opened by a
// request would show up in the next tiles.list. What the requests do is recorded in the vectors
// for the tests to compare.
class CallsTestDesktop final : public hc::Desktop, public tallowin::verbs::VerbSource {
public:
    // Open tiles by id: name, whether a terminal, its folder, whether at its prompt.
    struct Tile {
        std::string name;
        bool terminal = false;
        std::optional<std::filesystem::path> folder;
        bool idle = true;
    };
    std::map<std::uint64_t, Tile> open;
    // The shell a request means. It may name a tile that has been erased from open; shell_tile
    // then gives none.
    std::optional<std::uint64_t> shell;
    // Mutable because tiles() is const. The count shows whether a pass reused its answer or read
    // the tiles again.
    mutable int tile_reads = 0;
    std::vector<std::pair<std::optional<std::filesystem::path>, std::optional<std::string>>> opened;
    std::vector<std::pair<std::uint64_t, std::string>> typed;
    std::vector<std::uint64_t> focused;
    std::vector<std::string> copied;
    // The id of the first shell opened, which is where the 40 in the expected answers comes from.
    std::uint64_t next_id = 40;
    // Keeps the theme alive for as long as the desktop, since theme() hands out a reference to it.
    std::shared_ptr<const tallowin::theme::Theme> colours = tallowin::theme::current();

    const tallowin::verbs::VerbSource& verb_source() const override { return *this; }
    std::optional<hc::ShellTile> shell_tile() const override {
        if (!shell || !open.contains(*shell)) return std::nullopt;
        const Tile& t = open.at(*shell);
        return hc::ShellTile{*shell, t.name, t.folder};
    }
    bool terminal_open(std::uint64_t id) const override { return open.contains(id) && open.at(id).terminal; }
    // terminal_open goes first, so at() isn't reached for an id that isn't open.
    bool shell_idle(std::uint64_t id) const override { return terminal_open(id) && open.at(id).idle; }
    std::optional<std::string> open_tile_name(std::uint64_t id) const override {
        if (!open.contains(id)) return std::nullopt;
        return open.at(id).name;
    }
    std::optional<std::uint64_t> open_shell(const std::optional<std::filesystem::path>& cwd,
                                            const std::optional<std::string>& command) override {
        opened.emplace_back(cwd, command);
        // The new shell is open and at its prompt at once, so a later item of the same pass could
        // already focus it.
        open[next_id] = Tile{"shell", true, cwd, true};
        // Gives back the id just used and moves on: 40 for the first shell, 41 for the second.
        return next_id++;
    }
    void type_into(std::uint64_t id, std::string_view bytes) override { typed.emplace_back(id, std::string(bytes)); }
    bool focus(std::uint64_t id) override {
        // Recorded before the check, so focused holds the attempts that failed too.
        focused.push_back(id);
        return open.contains(id);
    }
    void copy(const std::string& text) override { copied.push_back(text); }

    std::vector<tallowin::verbs::TileInfo> tiles() const override {
        ++tile_reads;
        std::vector<tallowin::verbs::TileInfo> out;
        // The map is sorted, so tiles are listed by rising id.
        for (const auto& [id, t] : open) out.push_back({id, t.terminal ? "shell" : "kestrin", t.name, false, false, {}});
        return out;
    }
    const tallowin::verbs::AgentsState& agents() const override { return m_agents; }
    // The tests read only tiles.list and theme.read, so from here to meters() there is just enough
    // to satisfy the interface.
    std::optional<std::uint64_t> tile_of_process(std::uint32_t) const override { return std::nullopt; }
    std::string session_place(std::uint32_t) const override { return "in another window"; }
    std::optional<std::vector<tallowin::verbs::ActivityEntry>> recent_activity() const override { return std::nullopt; }
    std::shared_ptr<const tallowin::metrics::MeterState> meters() const override { return nullptr; }
    const tallowin::theme::Theme& theme() const override { return *colours; }
    tallowin::verbs::Clock::time_point now() const override { return {}; }

private:
    tallowin::verbs::AgentsState m_agents;
};

// Far from the clock's zero, so that going back a minute still gives a time after it.
const kt::Clock::time_point kCallsNow = kt::Clock::time_point{} + 1000h;

// Expected refusals are built with the function the pass itself uses; its exact output is checked
// separately in the last test.
std::string calls_error(std::string_view sentence) { return kt::error_answer(sentence); }

TEST(KestrinHostCalls, NamesAreTrimmedThenMatchedExactly) {
    // verb_of refuses names that weren't granted before anything else, so the odd names have to be
    // granted here for the checks on the colon, the surface and the verb to be reached.
    const kt::GrantedAsks asks{{Capability::HostCall},
                               {"tallowin:tiles.list", "tallowin: tiles.list", "nocolon", "other:thing",
                                "tallowin:nope"}};
    struct Case {
        std::string sent;
        std::expected<std::string, std::string> verb;
    };
    // In the first case trimming takes off the outer space and tab. The second is granted as
    // written, but its verb keeps the space after the colon and is in neither list. theme.read is
    // a real verb that wasn't granted, and it gets the same refusal as the name in capitals,
    // because the lookup is by exact text.
    const Case cases[] = {
        {" tallowin:tiles.list\t", "tiles.list"},
        {"tallowin: tiles.list", std::unexpected("tallowin doesn't have tallowin: tiles.list")},
        {"tallowin:theme.read", std::unexpected("this kestrin didn't ask to use that, so tallowin won't answer it")},
        {"TALLOWIN:tiles.list", std::unexpected("this kestrin didn't ask to use that, so tallowin won't answer it")},
        {"nocolon", std::unexpected("that isn't a request tallowin knows")},
        {"other:thing", std::unexpected("asking other isn't available in tallowin yet")},
        {"tallowin:nope", std::unexpected("tallowin doesn't have tallowin:nope")},
    };
    // Two expected values are equal only if both hold the same verb or both the same error, so
    // this checks the wording of each refusal as well.
    for (const Case& c : cases) EXPECT_EQ(hc::verb_of(c.sent, asks), c.verb) << c.sent;
    // The name is listed but the HostCall capability is missing, and a listed name alone must not
    // be enough.
    const kt::GrantedAsks no_capability{{Capability::Canvas}, {"tallowin:tiles.list"}};
    EXPECT_FALSE(hc::verb_of("tallowin:tiles.list", no_capability));
}

TEST(KestrinHostCalls, TheGateStopsNaggingAndCountsOnlyWhatItPuts) {
    using Asks = std::deque<kt::Clock::time_point>;
    // Makes n equal stamps, each `ago` before now. A negative `ago` puts them in the future, as in
    // the last case.
    const auto many = [](int n, kt::Clock::duration ago) { return Asks(std::size_t(n), kCallsNow - ago); };
    struct Case {
        const char* name;
        hc::GateView view;
        Asks recent;
        std::optional<std::string> refusal;
        // The size of recent_asks after the gate: a refusal must add nothing, and a request let
        // through adds one after the old stamps are dropped.
        std::size_t counted_after;
    };
    const hc::GateView shown{true, false, std::nullopt};
    // The limits are tried from both sides. A no 4.9 s old is inside the 5 s gap, one 5.0 s old is
    // past it. Five stamps 59 s old leave room for one more, which makes 6; six of them are
    // refused and stay 6. At 60 s all six are dropped and the new one makes 1. Six stamps 1 s
    // ahead of now aren't dropped and fill the limit.
    const Case cases[] = {
        {"off screen", {false, false, std::nullopt}, {}, "this kestrin isn't on screen, so it can't ask for that now", 0},
        {"already waiting", {true, true, std::nullopt}, {}, "this kestrin is already waiting on an answer; ask again after it", 0},
        {"4.9 s after a no", {true, false, kCallsNow - 4900ms}, {}, "the person just said no; ask again in a moment", 0},
        {"5.0 s after a no", {true, false, kCallsNow - 5s}, {}, std::nullopt, 1},
        {"a no in the future", {true, false, kCallsNow + 1s}, {}, "the person just said no; ask again in a moment", 0},
        {"6 within the minute", shown, many(6, 59s),
         "this kestrin is asking to do things too often; ask again in a minute", 6},
        {"5 within the minute", shown, many(5, 59s), std::nullopt, 6},
        {"6 a minute old", shown, many(6, 60s), std::nullopt, 1},
        {"6 in the future", shown, many(6, -1s), "this kestrin is asking to do things too often; ask again in a minute", 6},
    };
    for (const Case& c : cases) {
        // gate changes the list it is given and the cases are const, so each run works on a copy.
        Asks recent = c.recent;
        EXPECT_EQ(hc::gate(c.view, recent, kCallsNow), c.refusal) << c.name;
        EXPECT_EQ(recent.size(), c.counted_after) << c.name;
    }
}

TEST(KestrinHostCalls, ReadOnlyAnswersAreComputedOncePerPass) {
    CallsTestDesktop desktop;
    desktop.open[1] = {"shell 1", true, "/tmp", true};
    CallsTestTile a, b;
    a.call(1, "tallowin:tiles.list");
    // The spaces are trimmed before the verb is looked up in the cache, so this shares the answer
    // computed for the first tile.
    b.call(7, " tallowin:tiles.list ");
    b.call(8, "tallowin:theme.read");
    // The ids 2 and 3 only tell the pass whose call it is. The desktop has no such tiles, so
    // tiles.list shows shell 1 alone.
    const hc::CallingTile tiles[] = {{2, &a.tile}, {3, &b.tile}};
    const auto counts = hc::answer_host_calls(tiles, desktop, kCallsNow);
    // Three calls but two different verbs: tiles.list is computed once for both tiles, theme.read
    // once.
    EXPECT_EQ(counts.read_only_computed, 2U);
    EXPECT_EQ(desktop.tile_reads, 1);
    ASSERT_EQ(a.answers.size(), 1U);
    ASSERT_EQ(b.answers.size(), 2U);
    EXPECT_TRUE(a.answers[0].ok && b.answers[0].ok);
    EXPECT_EQ(a.answers[0].json, b.answers[0].json);
    EXPECT_EQ(b.answers[0].id, 7U);
    EXPECT_NE(a.answers[0].json.find(R"("id":1,"kind":"shell")"), std::string::npos) << a.answers[0].json;
    EXPECT_NE(b.answers[1].json.find(R"("ansi":[)"), std::string::npos) << b.answers[1].json;
    // Taken items must be gone, or the next pass would answer them a second time.
    EXPECT_TRUE(a.tile.outbox.empty() && b.tile.outbox.empty());
    // The next pass reads the tiles again.
    a.call(2, "tallowin:tiles.list");
    (void)hc::answer_host_calls(tiles, desktop, kCallsNow);
    // The cache belongs to one pass and the next starts empty, so the count goes from 1 to 2.
    EXPECT_EQ(desktop.tile_reads, 2);
}

TEST(KestrinHostCalls, ActingRequestsWaitForTheYesOneAtATime) {
    CallsTestDesktop desktop;
    CallsTestTile t;
    // The relative folder is turned down by check_request, before the gate, so it is answered at
    // once and takes no place in recent_asks.
    t.call(1, "tallowin:shell.open", R"({"cwd":"relative/folder"})");
    // The first acting call to get through, and so the one put to the person. Its \r\n has become
    // \n in the ask below; ask_for copies the text as it is, so that is done in check_request.
    t.call(2, "tallowin:clipboard.write", R"({"text":"a\r\nb"})");
    // Nothing is wrong with this call itself, but call 2 is already waiting when its turn comes in
    // the same pass.
    t.call(3, "tallowin:clipboard.write", R"({"text":"again"})");
    t.call(4, "tallowin:tiles.list");
    t.tile.outbox.emplace_back(kt::outbox::Reopen{});
    const hc::CallingTile tiles[] = {{2, &t.tile}};
    (void)hc::answer_host_calls(tiles, desktop, kCallsNow);
    // Three answers to four calls: 1 and 3 are refused, 4 is answered, and 2 gets none until the
    // person has decided.
    ASSERT_EQ(t.answers.size(), 3U);
    EXPECT_FALSE(t.answers[0].ok) << "details refused at once";
    EXPECT_EQ(t.answers[1].id, 3U);
    EXPECT_EQ(t.answers[1].json, calls_error("this kestrin is already waiting on an answer; ask again after it"));
    EXPECT_TRUE(t.answers[2].ok) << "read-only ones are still answered";
    ASSERT_TRUE(t.tile.pending_request);
    EXPECT_EQ(t.tile.pending_request->id, 2U);
    EXPECT_EQ(t.tile.pending_request->title, "put this on your clipboard");
    EXPECT_EQ(t.tile.pending_request->text, "a\nb");
    EXPECT_EQ(t.tile.recent_asks.size(), 1U) << "refused requests are not counted";
    ASSERT_EQ(t.tile.outbox.size(), 1U) << "reloads are left for the tiles' own step";
    EXPECT_TRUE(desktop.copied.empty()) << "nothing done before the yes";

    // The yes.
    t.tile.outbox.clear();
    // Plays the person's yes: the ask goes from pending_request to the outbox. std::exchange
    // empties the field in the same step, so the tile no longer counts as waiting.
    t.tile.outbox.emplace_back(kt::outbox::Approved{*std::exchange(t.tile.pending_request, std::nullopt)});
    (void)hc::answer_host_calls(tiles, desktop, kCallsNow);
    EXPECT_EQ(desktop.copied, std::vector<std::string>{"a\nb"});
    ASSERT_EQ(t.answers.size(), 4U);
    EXPECT_TRUE(t.answers[3].ok);
    // The answer comes a pass later but still carries the id of the call it belongs to.
    EXPECT_EQ(t.answers[3].id, 2U);
    EXPECT_EQ(t.answers[3].json, R"({"ok":true})");
}

TEST(KestrinHostCalls, CallsOfTilesNotGrantedOrGoneAreDropped) {
    CallsTestDesktop desktop;
    CallsTestTile asking;
    // Only the state changes and tile.grants stays set, so this shows that leftover grants alone
    // don't get a call answered.
    asking.tile.state = kt::tile_state::Loading{};
    asking.call(1, "tallowin:tiles.list");
    CallsTestTile gone;
    // The request at the end has to be filled in, since carry_out works from it and refuses an ask
    // without one.
    gone.tile.outbox.emplace_back(kt::outbox::Approved{kt::HostCallAsk{5, "put this on your clipboard", "x",
                                                                       std::nullopt, std::nullopt,
                                                                       kv::ClipboardWrite{"x"}}});
    // Leaves no runner to take the answer. The list of answers is the tile's own, so it can still
    // be checked to be empty.
    gone.tile.instance.reset();
    const hc::CallingTile tiles[] = {{2, &asking.tile}, {3, &gone.tile}};
    const auto counts = hc::answer_host_calls(tiles, desktop, kCallsNow);
    EXPECT_TRUE(asking.answers.empty());
    EXPECT_TRUE(gone.answers.empty());
    // The one counted is the approval; the call of the loading tile was dropped before it could
    // count.
    EXPECT_EQ(counts.answered, 1U) << "the yes is carried out; its answer has nowhere to go";
}

// Each request as the person reads it, then carried out after the world moved on.
TEST(KestrinHostCalls, EveryTimelyCheckRunsAgainOnTheYes) {
    // Real folders on disk, because carry_out asks the file system whether the cwd is a directory.
    const std::filesystem::path proj = std::filesystem::temp_directory_path() / "tallowin-calls-proj";
    const std::filesystem::path gone = std::filesystem::temp_directory_path() / "tallowin-calls-gone";
    std::filesystem::create_directories(proj);
    std::filesystem::create_directories(gone);
    struct Case {
        const char* name;
        kv::HostRequest request;
        // Sets up the desktop for ask_for; before_yes then changes it between the ask and
        // carry_out.
        std::function<void(CallsTestDesktop&)> before_ask;
        std::string title;
        std::optional<std::string> text;
        bool has_note = false;
        std::function<void(CallsTestDesktop&)> before_yes;
        std::expected<std::string, std::string> outcome;
    };
    // Makes tile 5 the shell a request means, in proj, at its prompt or busy. idle is captured by
    // value because the returned function outlives this call.
    const auto with_shell = [&](bool idle) {
        return [&, idle](CallsTestDesktop& d) {
            d.open[5] = {"shell 5", true, proj, idle};
            d.shell = 5;
        };
    };
    const auto nothing = [](CallsTestDesktop&) {};
    // This holds while the temporary folder isn't under home, which would be shown as "~", and the
    // path fits in kShownFolderChars.
    const std::string proj_shown = "open a new shell in " + proj.string();
    // The first case forgets the shell before the yes and must still open in proj, since ask_for
    // has written that folder into the request. The deleted folder gets through ask_for and fails
    // only on the yes. The type and focus cases are tied to tile 5 by id, so what happens to that
    // tile decides their outcome.
    const Case cases[] = {
        {"open, no cwd, last shell's folder", kv::ShellOpen{}, with_shell(true), proj_shown, std::nullopt, false,
         [](CallsTestDesktop& d) { d.shell.reset(); }, R"({"ok":true,"tile":40})"},
        {"open, no terminal", kv::ShellOpen{}, nothing, "open a new shell in your home folder", std::nullopt, false,
         nothing, R"({"ok":true,"tile":40})"},
        {"open, folder deleted", kv::ShellOpen{gone, std::nullopt}, nothing, "open a new shell in " + gone.string(),
         std::nullopt, false, [&](CallsTestDesktop&) { std::filesystem::remove(gone); },
         std::unexpected("there's no such folder")},
        {"open with a command", kv::ShellOpen{proj, "make test"}, nothing, proj_shown, "make test", true, nothing,
         R"({"ok":true,"tile":40})"},
        {"type, idle", kv::ShellType{"ls"}, with_shell(true), "type into shell 5", "ls", true, nothing,
         R"({"ok":true,"tile":5})"},
        {"type, busy by the yes", kv::ShellType{"ls"}, with_shell(true), "type into shell 5", "ls", true,
         [](CallsTestDesktop& d) { d.open[5].idle = false; }, std::unexpected("that shell is running something now")},
        {"type, closed by the yes", kv::ShellType{"ls"}, with_shell(true), "type into shell 5", "ls", true,
         [](CallsTestDesktop& d) { d.open.erase(5); }, std::unexpected("that shell has closed")},
        {"focus", kv::TileFocus{5}, with_shell(true), "move the keyboard to shell 5", std::nullopt, false, nothing,
         R"({"ok":true,"tile":5})"},
        {"focus, closed by the yes", kv::TileFocus{5}, with_shell(true), "move the keyboard to shell 5", std::nullopt,
         false, [](CallsTestDesktop& d) { d.open.erase(5); }, std::unexpected("that tile has closed")},
        {"copy", kv::ClipboardWrite{"x"}, nothing, "put this on your clipboard", "x", false, nothing, R"({"ok":true})"},
    };
    for (const Case& c : cases) {
        // A new desktop for each case: ids start at 40 again and the records hold only what this
        // case did.
        CallsTestDesktop desktop;
        c.before_ask(desktop);
        // ask_for gets its own copy, so c.request stays as it was sent, without the folder filled
        // in.
        auto ask = hc::ask_for(c.request, 9, desktop);
        // The message is built only when ask has failed, so there is an error to read.
        ASSERT_TRUE(ask) << c.name << ": " << ask.error();
        EXPECT_EQ(ask->title, c.title) << c.name;
        EXPECT_EQ(ask->text, c.text) << c.name;
        EXPECT_EQ(ask->note.has_value(), c.has_note) << c.name;
        c.before_yes(desktop);
        EXPECT_EQ(hc::carry_out(*ask, desktop), c.outcome) << c.name;
        if (std::holds_alternative<kv::ShellOpen>(c.request) && c.outcome) {
            ASSERT_EQ(desktop.opened.size(), 1U) << c.name;
            EXPECT_EQ(desktop.opened[0].second, std::get<kv::ShellOpen>(c.request).command) << c.name;
            // The shell must open in the folder the person was shown: proj when the title names
            // it, none when the title says home. The case with the deleted folder doesn't get
            // here, as its outcome is an error.
            const auto expected = c.title == proj_shown ? std::optional(proj) : std::nullopt;
            EXPECT_EQ(desktop.opened[0].first, expected) << c.name << ": the folder shown";
        }
        if (std::holds_alternative<kv::ShellType>(c.request) && c.outcome) {
            // Exactly "ls" with no line end, as a line end would run it and the note says that it
            // isn't run.
            EXPECT_EQ(desktop.typed, (std::vector<std::pair<std::uint64_t, std::string>>{{5, "ls"}})) << c.name;
            EXPECT_EQ(desktop.focused, std::vector<std::uint64_t>{5}) << c.name;
        }
        // A yes that fails must leave nothing behind: no shell opened, nothing typed.
        if (!c.outcome) {
            EXPECT_TRUE(desktop.opened.empty() && desktop.typed.empty()) << c.name;
        }
    }
    // The other folder was removed by its own case, so only this one is left.
    std::filesystem::remove_all(proj);
}

TEST(KestrinHostCalls, RequestsWithNothingToActOnAreRefusedAtOnce) {
    CallsTestDesktop desktop;
    // Nothing is open yet, so shell_tile gives none.
    EXPECT_EQ(hc::ask_for(kv::ShellType{"ls"}, 1, desktop).error(), "there's no shell open to type into");
    // A shell that is there but busy gets a reason of its own, different from having no shell.
    desktop.open[5] = {"shell 5", true, std::nullopt, false};
    desktop.shell = 5;
    EXPECT_EQ(hc::ask_for(kv::ShellType{"ls"}, 1, desktop).error(),
              "that shell is running something; it can only be typed into at its prompt");
    // Only tile 5 is open, so 6 is refused without the person being asked.
    EXPECT_EQ(hc::ask_for(kv::TileFocus{6}, 1, desktop).error(), "there's no open tile with that id");
    EXPECT_EQ(hc::carry_out(kt::HostCallAsk{1, "open a new shell in ~", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                            desktop),
              std::unexpected("that request can't be carried out"))
        << "an ask made without a checked request opens nothing";
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_EQ(hc::done_answer(12), R"({"ok":true,"tile":12})");
    // The quotes and the line end come out escaped, so a reason containing them still fits in one
    // JSON string.
    EXPECT_EQ(calls_error("say \"no\"\n"), R"({"error":"say \"no\"\n"})");
}

} // namespace
