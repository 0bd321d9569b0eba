// The built-in kestrins as shipped: each module against the contract and its
// own import list, each manifest byte for byte, and each program run on the
// runtime with a fake tile around it.
#include "kestrin/host/builtins.hpp"
#include "kestrin/host/tests/guest_tile.hpp"

#include "kestrin-runtime/canvas/font_set.hpp"
#include "kestrin-runtime/canvas/text.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/manifest.hpp"

#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace kestrin_host_test {
namespace {

using Names = std::set<std::string>;

// Every built-in's imports beyond the nine it draws with, as the table of
// built-ins lists them; where a program's own drawing leaves a listed import
// unused (it draws no circle, say) or needs one more, the row says so.
struct Expected {
    std::string_view slug;
    Names listed;
    Names unused = {}, more = {};
    bool wheel = true, key = true;
};

Names with(Names a, const Names& b) {
    a.insert(b.begin(), b.end());
    return a;
}
Names without(Names a, const Names& b) {
    for (const auto& n : b) a.erase(n);
    return a;
}

const Names kRoomSet{"now_ms",      "epoch_ms",         "random",          "kv_get",      "kv_set",
                     "kv_del",      "kv_keys",          "realtime_publish", "realtime_subscribe",
                     "text_prompt", "close_path",       "fill",            "fill_circle", "stroke_circle",
                     "set_stroke",  "set_line_width",   "stroke"};
const Names kNoCircles{"fill_circle", "stroke_circle"};

const std::vector<Expected>& built() {
    static const std::vector<Expected> table{
        {"activity", {"now_ms", "epoch_ms", "close_path", "fill", "fill_circle", "host_call"}},
        {"agents", {"now_ms", "close_path", "fill", "fill_circle", "set_stroke", "set_line_width", "stroke", "host_call"}},
        {"board", kRoomSet, kNoCircles},
        {"countdown", kRoomSet, kNoCircles},
        {"devtools",
         {"now_ms", "epoch_ms", "random", "text_prompt", "close_path", "fill", "set_stroke", "set_line_width", "stroke",
          "host_call"}},
        {"habits", without(kRoomSet, {"stroke_circle"}), {"fill_circle"}},
        {"keys", {"now_ms", "text_prompt", "close_path", "fill", "set_stroke", "set_line_width", "stroke", "host_call"}},
        {"links", with(kRoomSet, {"open_url"}), kNoCircles},
        {"notes", kRoomSet, {"stroke_circle"}},
        {"projects", with(kRoomSet, {"host_call"})},
        {"regex", kRoomSet},
        {"snippets", with(without(kRoomSet, {"stroke_circle"}), {"host_call"})},
        {"split", kRoomSet, kNoCircles},
        {"timer", with(kRoomSet, {"play_tone"}), kNoCircles, {}, false},
        // The toolkit's frame loop reads now_ms and fills its rounded boxes, in every program.
        {"todo",
         {"epoch_ms", "random", "log", "kv_get", "kv_set", "kv_del", "kv_keys", "realtime_publish", "realtime_subscribe",
          "text_prompt", "fill_circle", "stroke_circle", "stroke_rect", "set_stroke", "set_line_width", "stroke"},
         {"log", "fill_circle", "stroke_circle", "stroke_rect"},
         {"now_ms", "close_path", "fill"}},
        {"tracker", kRoomSet, {"stroke_circle"}},
        {"whiteboard",
         {"epoch_ms", "random", "kv_get", "kv_set", "kv_del", "kv_keys", "realtime_publish", "realtime_subscribe",
          "close_path", "fill_circle", "stroke_circle", "stroke_rect", "set_stroke", "set_line_width", "stroke"},
         {"fill_circle", "stroke_circle", "stroke_rect"},
         {"now_ms", "fill"},
         false,
         false},
    };
    return table;
}

const Names kDrawing{"clear",     "set_fill",     "set_font", "fill_rect", "fill_text",
                     "measure_text", "begin_path", "move_to",  "line_to"};

TEST(BuiltinModules, KeepTheContractAndImportExactlyTheirList) {
    kestrin_runtime::Runtime rt;
    auto engine = rt.engine(kestrin_runtime::EngineKind::Compiled);
    ASSERT_TRUE(engine) << engine.error().message;
    for (const Expected& e : built()) {
        SCOPED_TRACE(e.slug);
        const auto* entry = builtin(e.slug);
        ASSERT_NE(entry, nullptr);
        EXPECT_LE(entry->module.size(), 200U * 1024);
        auto module = wasm::Module::compile(*engine, entry->module);
        ASSERT_TRUE(module) << module.error().text();
        const wasm::ModuleInfo& info = module->info();

        Names imports;
        for (const auto& i : info.imports) {
            EXPECT_EQ(i.module, "host") << i.name;
            EXPECT_EQ(i.kind, wasm::ExternKind::Func) << i.name;
            imports.insert(i.name);
        }
        EXPECT_EQ(imports, with(kDrawing, with(without(e.listed, e.unused), e.more)));

        ASSERT_EQ(info.memories.size(), 1U);
        EXPECT_EQ(info.memories[0].limits.min, 17U);
        EXPECT_FALSE(info.memories[0].limits.max.has_value());
        Names exports;
        for (const auto& x : info.exports) exports.insert(x.name);
        Names wanted{"memory", "oa_alloc", "oa_init", "oa_frame", "oa_pointer", "oa_resize", "oa_event",
                     "__data_end", "__heap_base"};
        if (e.key) wanted.insert("oa_key");
        if (e.wheel) wanted.insert("oa_wheel");
        EXPECT_EQ(exports, wanted);

        auto checked = kestrin_runtime::abi::check_module(false, *engine, *module, "tallowin");
        EXPECT_TRUE(checked) << (checked ? "" : checked.error().message);
    }
}

// The built-ins' manifests, row by row as the table of built-ins gives them;
// icon and guide are ours and taken from the text itself.
struct ManifestFacts {
    std::string_view slug, version, title;
    std::vector<std::string_view> further; // capabilities besides CANVAS, INPUT_POINTER and WALLCLOCK
    std::vector<std::string_view> verbs;
    std::string_view pin, description;
};

const std::vector<std::string_view> kRoomAbilities{"INPUT_KEYBOARD", "STORAGE_KV", "REALTIME", "RANDOMNESS"};

const std::vector<ManifestFacts>& manifest_facts() {
    static const std::vector<ManifestFacts> facts{
        {"activity", "0.1.0", "Activity", {"INPUT_KEYBOARD", "HOST_CALL"}, {"activity.recent"},
         "What your agents did lately",
         "What your agents did lately, newest first: the commands they ran and the files they changed, each with who and how long ago."},
        {"agents", "0.1.0", "Agents", {"INPUT_KEYBOARD", "HOST_CALL"}, {"agents.list", "tiles.list", "tile.focus"},
         "Your agents: waiting on you, working, done",
         "Every agent you have running, on one board: the ones waiting on you, the ones working, the ones done. Press one to go to its tile."},
        {"board", "0.1.0", "Board", kRoomAbilities, {}, "Cards that move from To do to Doing to Done",
         "A small kanban board: cards move from To do to Doing to Done. Keep it on Home to see work move, on your own or with others."},
        {"countdown", "0.1.0", "Countdown", kRoomAbilities, {}, "How many days until each date that matters",
         "Counts the days to the dates that matter: a deadline, a trip, a birthday, a launch. The next one is shown large, the rest follow soonest first, and your agent can add the dates it learns about."},
        {"devtools", "0.1.0", "Dev tools", {"INPUT_KEYBOARD", "RANDOMNESS", "HOST_CALL"}, {"clipboard.write"},
         "JSON, Base64, URLs, tokens, times and UUIDs",
         "Paste something in, copy the answer out: JSON laid out and checked, Base64 and URL encoding both ways, a JWT read (never checked), Unix times and dates, new UUIDs. Nothing you paste is kept."},
        {"habits", "0.1.0", "Habits", kRoomAbilities, {}, "Things to do every day, ticked off, with streaks",
         "A few things to do every day, ticked off day by day, with streaks. Keep them for yourself, or with someone who keeps you honest."},
        {"keys", "0.1.0", "Keys", {"INPUT_KEYBOARD", "HOST_CALL"}, {"shell.type", "clipboard.write"},
         "Keys and commands, one press from your shell",
         "A cheat sheet for the terminal: tallowin's own keys on a Mac and on Windows and Linux, the shell's, and the git commands people look up most. Press a command to type it into your shell."},
        {"links", "0.1.0", "Links", {"INPUT_KEYBOARD", "STORAGE_KV", "REALTIME", "RANDOMNESS", "OPEN_URL"}, {},
         "Links worth keeping: to read, to open again",
         "Links worth keeping, in one place: things to read, the documents you keep opening, places to book. Tick what you have read, and open any of them with one press."},
        {"notes", "0.1.0", "Notes", kRoomAbilities, {}, "A wall of short notes to keep and share",
         "A wall of short notes to keep and share: things to remember, a door code, an idea. Pin what matters, give notes a colour, and let your agent add what it finds out."},
        {"projects", "0.1.0", "Projects", {"INPUT_KEYBOARD", "STORAGE_KV", "REALTIME", "RANDOMNESS", "HOST_CALL"},
         {"tiles.list", "shell.open", "tile.focus", "clipboard.write"}, "The folders you work in, one press from a shell",
         "The folders you work in, learned from your shells as you use them, the busiest and most recent first. Press one to open a shell there or go back to the one already there. Pin the ones you want at the top."},
        {"regex", "0.1.0", "Regex", kRoomAbilities, {}, "Try a pattern on your own text",
         "Try a regular expression on a few lines of text and see every match and every group light up as you change it. Works with the patterns you would write in JavaScript."},
        {"snippets", "0.1.0", "Snippets", {"INPUT_KEYBOARD", "STORAGE_KV", "REALTIME", "RANDOMNESS", "HOST_CALL"},
         {"shell.type", "shell.open", "clipboard.write"}, "Commands you use often, one press away",
         "Commands you type often, saved with a name. Press one and it is typed into your shell, ready for you to press Enter, or open it in a new shell. Starts with a few everyday git ones."},
        {"split", "0.1.0", "Split", kRoomAbilities, {}, "Who paid for what, and who owes whom",
         "Shared costs for a trip, a flat or a group: who paid for what, and who owes whom."},
        {"timer", "0.1.1", "Timer", {"INPUT_KEYBOARD", "STORAGE_KV", "REALTIME", "RANDOMNESS", "AUDIO"}, {},
         "A countdown everyone sees together",
         "One shared countdown for focus time, a meeting, a break or the oven. Everyone who has it sees the same clock, and it chimes when the time is up."},
        {"todo", "0.1.1", "To-do list", kRoomAbilities, {}, "A checklist everyone in the topic shares",
         "A checklist everyone in a topic shares. Tick things off together; changes show up for everyone right away."},
        {"tracker", "0.1.0", "Tracker", kRoomAbilities, {}, "A number followed over time, as a chart",
         "Follow a number over time as a chart: your weight, savings, kilometres run, a price. Add today's value in two taps, or let your agent log it for you and say how it is going."},
        {"whiteboard", "0.1.1", "Whiteboard", {"STORAGE_KV", "REALTIME", "RANDOMNESS"}, {},
         "A shared canvas for quick sketches",
         "A shared canvas for quick sketches. Draw with the pen or drop in shapes; everyone in the topic sees it live and it stays saved."},
    };
    return facts;
}

const std::set<std::string_view> kWithNav{"activity", "agents", "devtools", "keys", "projects", "regex", "snippets"};
const std::set<std::string_view> kNotLive{"todo", "whiteboard"};

// The capabilities in the manifests' order.
std::vector<std::string_view> capabilities_of(const ManifestFacts& f) {
    static const std::vector<std::string_view> order{"CANVAS",     "INPUT_POINTER", "INPUT_KEYBOARD", "STORAGE_KV",
                                                     "REALTIME",   "RANDOMNESS",    "WALLCLOCK",      "HOST_CALL",
                                                     "OPEN_URL",   "AUDIO"};
    std::vector<std::string_view> out;
    for (std::string_view c : order)
        if (c == "CANVAS" || c == "INPUT_POINTER" || c == "WALLCLOCK" || std::ranges::find(f.further, c) != f.further.end())
            out.push_back(c);
    return out;
}

std::string raw_line(std::string_view text, std::string_view key) {
    const auto at = text.find(fmt::format("\"{}\": ", key));
    if (at == std::string_view::npos) return {};
    const auto end = text.find("\r\n", at);
    return std::string(text.substr(at, end - at));
}

std::string expected_manifest(const ManifestFacts& f, std::string_view actual) {
    std::string m = "{\r\n";
    const auto line = [&](std::string_view text) { m += fmt::format("{}\r\n", text); };
    line(fmt::format("  \"slug\": \"{}\",", f.slug));
    line(fmt::format("  \"version\": \"{}\",", f.version));
    line(fmt::format("  \"title\": \"{}\",", f.title));
    line(fmt::format("  \"description\": \"{}\",", f.description));
    line("  \"author\": \"obrix\",");
    line("  \"abiVersion\": \"kestrin-abi/1\",");
    line("  \"runtimeKind\": \"core-wasm\",");
    const std::vector<std::string_view> capabilities = capabilities_of(f);
    line("  \"capabilities\": [");
    for (std::size_t i = 0; i < capabilities.size(); ++i)
        line(fmt::format("    \"{}\"{}", capabilities[i], i + 1 < capabilities.size() ? "," : ""));
    line("  ],");
    if (!f.verbs.empty()) {
        line("  \"hostCalls\": [");
        for (std::size_t i = 0; i < f.verbs.size(); ++i)
            line(fmt::format("    \"tallowin:{}\"{}", f.verbs[i], i + 1 < f.verbs.size() ? "," : ""));
        line("  ],");
    }
    if (std::ranges::find(f.further, "STORAGE_KV") != f.further.end()) {
        line("  \"storage\": {");
        line("    \"kv\": \"room\"");
        line("  },");
    }
    for (std::string_view l : {"  \"canvas\": {", "    \"width\": 720,", "    \"height\": 420,"}) line(l);
    // The whiteboard's marks are placed on a board of fixed size, shared by
    // every viewer of its room; habits, keys and regex lay out for 720 wide.
    if (f.slug == "whiteboard" || f.slug == "habits" || f.slug == "keys" || f.slug == "regex") {
        line("    \"aspect\": \"12:7\"");
    } else {
        line("    \"aspect\": \"12:7\",");
        line("    \"resizable\": true");
    }
    for (std::string_view l : {"  },", "  \"brand\": {"}) line(l);
    line("    " + raw_line(actual, "icon"));
    for (std::string_view l : {"  },", "  \"limits\": {", "    \"maxMemoryMb\": 16,", "    \"maxFuel\": 2000000", "  },",
                               "  \"mounts\": [", "    {", "      \"kind\": \"pin\","})
        line(l);
    line(fmt::format("      \"label\": \"{}\",", f.title));
    line(fmt::format("      \"desc\": \"{}\"", f.pin));
    if (kWithNav.contains(f.slug)) {
        line("    },");
        line("    {");
        line("      \"kind\": \"nav\",");
        line(fmt::format("      \"label\": \"{}\"", f.title));
    }
    for (std::string_view l : {"    }", "  ],", "  \"agent\": {"}) line(l);
    if (!kNotLive.contains(f.slug)) line("    \"live\": true,");
    line("    " + raw_line(actual, "guide"));
    line("  }");
    line("}");
    return m;
}

std::string base64_decode(std::string_view in) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const auto at = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
        if (at == std::string_view::npos) break;
        acc = acc << 6 | std::uint32_t(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

TEST(BuiltinManifests, AreByteExactAndValid) {
    for (const ManifestFacts& f : manifest_facts()) {
        SCOPED_TRACE(f.slug);
        const auto* entry = builtin(f.slug);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->manifest, expected_manifest(f, entry->manifest));
        auto parsed = kestrin_runtime::Manifest::from_json(entry->manifest);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->validate(), std::vector<std::string>{});

        ASSERT_TRUE(parsed->brand && parsed->brand->icon);
        const std::string_view prefix = "data:image/svg+xml;base64,";
        ASSERT_TRUE(parsed->brand->icon->starts_with(prefix));
        const std::string svg = base64_decode(std::string_view(*parsed->brand->icon).substr(prefix.size()));
        EXPECT_NE(svg.find("viewBox=\"0 0 64 64\""), std::string::npos) << svg;
        EXPECT_NE(svg.find("rx=\"14\" fill=\"#0b0d12\""), std::string::npos) << svg;
        EXPECT_FALSE(raw_line(entry->manifest, "guide").empty());
    }
}

// Answers every host call and prompt the guest left, as a tile whose user
// says yes or no at random would.
void answer_all(GuestTile& g, std::mt19937& rng, std::size_t& answered_calls, std::size_t& answered_prompts) {
    auto& tile = g.tile();
    for (; answered_calls < tile.calls.size(); ++answered_calls) {
        const SeenCall c = tile.calls[answered_calls];
        const bool ok = rng() % 4 != 0;
        std::string text;
        if (c.verb == "tallowin:tiles.list")
            text = R"({"tiles":[{"cwd":"~/src/tallowin","hot":false,"id":3,"kind":"shell","minimized":false,"title":"zsh"},)"
                   R"({"hot":true,"id":4,"kind":"kestrin","minimized":false,"title":"Agents"}]})";
        else if (c.verb == "tallowin:agents.list")
            text = R"({"agents":[{"doing":"waiting for your answer","kind":"claude code","name":"fix the build",)"
                   R"("state":"asking you","tile":3,"where":"here"},{"doing":"on turn 2","kind":"torvane","name":"triage",)"
                   R"("state":"working","where":"torvane"}],"ready":true,"waiting":1,"working":1})";
        else if (c.verb == "tallowin:activity.recent")
            text = R"({"entries":[{"agent":"fix the build","at":"2023-11-14T22:13:00Z","what":"ran cargo test","where":"here"}],"on":true})";
        if (auto f = g.answer_call(c.id, ok, ok ? text : "the user said no")) FAIL() << *f;
    }
    for (; answered_prompts < tile.prompts.size(); ++answered_prompts) {
        static const char* answers[] = {"git", "{\"a\": [1, 2, {\"b\": null}]}", "", "é/ a+b", "1700000000",
                                        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "\xff\xfe bad bytes"};
        const bool ok = rng() % 3 != 0;
        if (auto f = g.answer_prompt(tile.prompts[answered_prompts].id, ok, answers[rng() % std::size(answers)]))
            FAIL() << *f;
    }
}

TEST(BuiltinPrograms, RunAThousandFramesOfRandomInputWithoutATrap) {
    for (const Expected& e : built()) {
        SCOPED_TRACE(e.slug);
        GuestTile g(e.slug, "tz:60");
        ASSERT_TRUE(g.started()) << g.start_error();
        std::mt19937 rng(std::uint32_t(e.slug.size()) * 7919U);
        std::size_t calls = 0, prompts = 0;
        static const int keys[] = {8, 9, 13, 27, 33, 34, 37, 38, 39, 40, 16, 17, 65, 70};
        for (int i = 0; i < 1000; ++i) {
            switch (rng() % 6) {
            case 0: ASSERT_EQ(g.press(double(rng() % 720), double(rng() % 420)), std::nullopt); break;
            case 1:
                if (e.key) {
                    ASSERT_EQ(g.key(keys[rng() % std::size(keys)]), std::nullopt);
                }
                break;
            case 2: {
                if (e.wheel) {
                    ASSERT_EQ(g.wheel(double(int(rng() % 200) - 100)), std::nullopt);
                }
                break;
            }
            default: break;
            }
            answer_all(g, rng, calls, prompts);
            ASSERT_EQ(g.frame(rng() % 10 == 0 ? 4000 : 16), std::nullopt) << "frame " << i;
        }
    }
}

// A built-in whose canvas may resize lays out again at any size it is given:
// at the least canvas nothing it draws starts past its edges, and at a large
// one its layout reaches out to the new right edge.
TEST(BuiltinPrograms, ThoseThatResizeLayOutAgainAtTheSizeTheyAreGiven) {
    for (const tallowin::kestrin::BuiltinKestrin& b : tallowin::kestrin::builtin_table()) {
        auto manifest = kestrin_runtime::Manifest::from_json(b.manifest);
        ASSERT_TRUE(manifest) << b.slug;
        if (!manifest->canvas_resizable()) continue;
        SCOPED_TRACE(b.slug);
        GuestTile g(b.slug, "tz:60");
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        // What it asks for first is answered, so it shows its lists rather than a wait.
        std::mt19937 answers_ok(1);
        std::size_t calls = 0, prompts = 0;
        answer_all(g, answers_ok, calls, prompts);
        ASSERT_EQ(g.frame(), std::nullopt);
        struct Size {
            double width, height;
        };
        for (const Size size : {Size{360, 340}, Size{560, 340}, Size{1200, 700}}) {
            g.tile().record = true;
            g.tile().recorded.clear();
            ASSERT_EQ(g.resize(size.width, size.height), std::nullopt);
            ASSERT_EQ(g.frame(), std::nullopt);
            double reach = 0;
            for (const RecordedCall& c : g.tile().recorded) {
                double right = 0;
                if ((c.name == "fill_rect" || c.name == "stroke_rect") && c.args.size() >= 4)
                    right = c.args[0] + c.args[2];
                else if ((c.name == "move_to" || c.name == "line_to" || c.name == "fill_text") && c.args.size() >= 2)
                    right = c.args[c.name == "fill_text" ? 2 : 0];
                reach = std::max(reach, right);
            }
            EXPECT_LE(reach, size.width) << "drawn past the right edge at " << size.width;
            EXPECT_GT(reach, size.width - 40) << "laid out for " << size.width << " wide";
            for (const DrawnText& t : g.tile().drawn)
                EXPECT_TRUE(t.x >= 0 && t.x < size.width && t.y < size.height) << t.text << " at " << t.x << ", " << t.y;
        }
    }
}

// Every character a built-in draws comes from one of the canvas's faces: none
// is left to the box drawn for characters no face has. Each program is shown,
// then every text of its first screen is pressed (its tabs and buttons).
TEST(BuiltinPrograms, DrawNoCharacterWithoutAGlyph) {
    const kestrin_runtime::FontSet& fonts = kestrin_runtime::FontSet::get();
    ASSERT_FALSE(fonts.faces().empty());
    for (const Expected& e : built()) {
        SCOPED_TRACE(e.slug);
        GuestTile g(e.slug, "tz:60");
        ASSERT_TRUE(g.started()) << g.start_error();
        std::set<std::string> seen;
        const auto take = [&] {
            for (const DrawnText& d : g.tile().drawn) seen.insert(d.text);
        };
        ASSERT_EQ(g.frame(), std::nullopt);
        take();
        const std::vector<DrawnText> first = g.tile().drawn;
        for (const DrawnText& d : first) {
            ASSERT_EQ(g.press(d.x + 2, d.y - 4), std::nullopt);
            ASSERT_EQ(g.frame(), std::nullopt);
            take();
        }
        for (const std::string& text : seen)
            for (const char32_t c : kestrin_runtime::text_chars(text))
                EXPECT_NE(fonts.glyph_for(std::uint32_t(c)), kestrin_runtime::FaceGlyph{})
                    << fmt::format("U+{:04X} in \"{}\"", std::uint32_t(c), text);
        if (e.slug == "keys") {
            const auto shows = [&](std::string_view part) {
                return std::ranges::any_of(seen, [&](const std::string& t) { return t.find(part) != std::string::npos; });
            };
            EXPECT_TRUE(shows("\u2318")) << "the Mac column's ⌘";
            EXPECT_TRUE(shows("\u2325")) << "the Mac column's ⌥";
        }
    }
}

TEST(KeysProgram, TypesACommandWithoutEnterAndSaysWhatHappened) {
    GuestTile g("keys");
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    EXPECT_TRUE(g.drew("Close tab"));
    EXPECT_TRUE(g.drew("Ctrl+Shift+W"));
    ASSERT_TRUE(g.press_text("Commands"));
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_TRUE(g.press_text("git status"));
    ASSERT_EQ(g.frame(), std::nullopt);
    const SeenCall* typed = g.last_call("tallowin:shell.type");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->details, R"({"text":"git status"})");

    struct Case {
        bool ok;
        std::string_view shown;
    };
    for (const Case& c : {Case{true, "Typed into your shell. Press Enter to run it."}, Case{false, "Not typed."}}) {
        ASSERT_TRUE(g.press_text("git status"));
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_EQ(g.answer_call(g.last_call("tallowin:shell.type")->id, c.ok, ""), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        EXPECT_TRUE(g.drew(c.shown)) << c.shown;
    }
    // Copy beside the command puts it on the clipboard.
    const DrawnText* row = g.find_drawn("git status");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(g.press(720 - 20 - 40, row->y - 4), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    const SeenCall* copied = g.last_call("tallowin:clipboard.write");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->details, R"({"text":"git status"})");
    ASSERT_EQ(g.answer_call(copied->id, false, "no"), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    EXPECT_TRUE(g.drew("Not copied."));
}

// A click on a tab is drawn in the frame that used it: the tab's underline
// and the list it shows change together.
TEST(KeysProgram, ATabPressedIsHighlightedInTheFrameItsListShows) {
    GuestTile g("keys");
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    for (std::string_view tab : {"Commands", "Shell", "tallowin"}) {
        SCOPED_TRACE(tab);
        const DrawnText* label = g.find_drawn(tab);
        ASSERT_NE(label, nullptr);
        // The next frame draws anew: what it drew before goes.
        const double label_x = label->x;
        g.tile().recorded.clear();
        g.tile().record = true;
        ASSERT_TRUE(g.press_text(tab));
        ASSERT_EQ(g.frame(), std::nullopt);
        g.tile().record = false;
        const auto& calls = g.tile().recorded;
        const auto last_clear = std::ranges::find(calls.rbegin(), calls.rend(), std::string_view("clear"),
                                                  &RecordedCall::name);
        ASSERT_NE(last_clear, calls.rend());
        // The underline under the current tab: 2 high, 10 in from the tab's edge, 12 left of its label.
        const auto underline = std::find_if(calls.rbegin(), last_clear, [](const RecordedCall& c) {
            return c.name == "fill_rect" && c.args.size() == 4 && c.args[3] == 2 && c.args[1] < 60;
        });
        ASSERT_NE(underline, last_clear);
        EXPECT_NEAR(underline->args[0], label_x - 2, 0.5);
    }
    EXPECT_TRUE(g.drew("Close tab"));
}

TEST(ActivityProgram, ShowsTheStreamNewestFirstAndAsksAgain) {
    // 2023-11-14T22:13:20Z, so the entry below is 20 seconds old and the other 2 h.
    GuestTile g("activity", std::nullopt, 1'700'000'000'000.0);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    const SeenCall* asked = g.last_call("tallowin:activity.recent");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(g.tile().calls.size(), 1U);
    ASSERT_EQ(g.answer_call(asked->id, true,
                            R"({"entries":[{"agent":"fix the build","at":"2023-11-14T22:13:00Z","what":"ran cargo test",)"
                            R"("where":"here"},{"agent":"triage","at":"2023-11-14T20:13:20Z","what":"what it said",)"
                            R"("where":"on studio"}],"on":true})"),
              std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    const DrawnText* newest = g.find_drawn("fix the build: ran cargo test");
    const DrawnText* older = g.find_drawn("triage: a reply");
    ASSERT_TRUE(newest && older);
    EXPECT_LT(newest->y, older->y);
    EXPECT_TRUE(g.drew("just now"));
    EXPECT_TRUE(g.drew("2 h ago"));
    EXPECT_TRUE(g.drew("on studio"));

    // Asked again after a few seconds, not before; a stream that is off says so.
    ASSERT_EQ(g.frame(1000), std::nullopt);
    EXPECT_EQ(g.tile().calls.size(), 1U);
    ASSERT_EQ(g.frame(4000), std::nullopt);
    ASSERT_EQ(g.tile().calls.size(), 2U);
    ASSERT_EQ(g.answer_call(g.tile().calls[1].id, true, R"({"entries":[],"message":"the activity stream is off","on":false})"),
              std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    EXPECT_TRUE(g.drew("the activity stream is off"));
}

TEST(AgentsProgram, SortsIntoThreeColumnsAndGoesToThePressedAgentsTile) {
    const std::string list =
        R"({"agents":[{"doing":"waiting for your answer","kind":"claude code","name":"fix the build","state":"asking you",)"
        R"("tile":3,"where":"here"},{"doing":"on turn 2","kind":"torvane","name":"triage","state":"working","where":"torvane"},)"
        R"({"doing":"","kind":"torvane","name":"old run","state":"failed","where":"torvane"}],"ready":true,"waiting":1,"working":1})";
    struct Case {
        std::string_view press;
        std::string tiles; // the tile list's answer; empty: no list asked for
        bool focus_ok;
        std::string_view focus_details; // empty: no focus asked for
        std::string_view shown;
    };
    const std::vector<Case> cases{
        {"fix the build", R"({"tiles":[{"hot":false,"id":3,"kind":"shell","minimized":false,"title":"zsh"}]})", true,
         R"({"id":3})", ""},
        {"fix the build", R"({"tiles":[{"hot":false,"id":3,"kind":"shell","minimized":false,"title":"zsh"}]})", false,
         R"({"id":3})", "Couldn't switch to that agent from here."},
        {"fix the build", R"({"tiles":[{"hot":false,"id":9,"kind":"shell","minimized":false,"title":"zsh"}]})", true, "",
         "Couldn't switch to that agent from here."},
        {"triage", "", true, "", "Couldn't switch to that agent from here."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.press) + " " + c.tiles);
        GuestTile g("agents");
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_EQ(g.answer_call(g.last_call("tallowin:agents.list")->id, true, list), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        const DrawnText* waiting = g.find_drawn("Waiting on you");
        const DrawnText* working = g.find_drawn("Working");
        const DrawnText* done = g.find_drawn("Done");
        ASSERT_TRUE(waiting && working && done);
        EXPECT_LT(g.find_drawn("fix the build")->x, working->x);
        EXPECT_GE(g.find_drawn("triage")->x, working->x);
        EXPECT_GE(g.find_drawn("old run")->x, done->x);

        ASSERT_TRUE(g.press_text(c.press));
        ASSERT_EQ(g.frame(), std::nullopt);
        const SeenCall* tiles = g.last_call("tallowin:tiles.list");
        ASSERT_EQ(tiles != nullptr, !c.tiles.empty());
        if (tiles) {
            ASSERT_EQ(g.answer_call(tiles->id, true, c.tiles), std::nullopt);
        }
        const SeenCall* focus = g.last_call("tallowin:tile.focus");
        ASSERT_EQ(focus != nullptr, !c.focus_details.empty());
        if (focus) {
            EXPECT_EQ(focus->details, c.focus_details);
            ASSERT_EQ(g.answer_call(focus->id, c.focus_ok, c.focus_ok ? "" : "the user said no"), std::nullopt);
        }
        ASSERT_EQ(g.frame(), std::nullopt);
        if (!c.shown.empty()) {
            EXPECT_TRUE(g.drew(c.shown));
        } else {
            EXPECT_FALSE(g.drew("Couldn't switch"));
        }
    }
}

// Dev tools' input comes from the tile's text prompt; its answer is drawn
// line by line in the answer panel.
struct Devtools {
    explicit Devtools(std::optional<std::string> scope = std::nullopt) : g("devtools", std::move(scope)) {}
    GuestTile g;

    void paste(std::string_view text) {
        ASSERT_EQ(g.press(200, 70), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_FALSE(g.tile().prompts.empty());
        ASSERT_EQ(g.answer_prompt(g.tile().prompts.back().id, true, text), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
    }
    void press(std::string_view label) {
        ASSERT_TRUE(g.press_text(label)) << label;
        ASSERT_EQ(g.frame(), std::nullopt);
    }
    // The whole answer as Copy hands it to the clipboard, or the problem shown instead.
    std::string answer() {
        const std::size_t before = g.tile().calls.size();
        if (!g.press_text("Copy")) {
            for (const auto& d : g.tile().drawn)
                if (d.x == 34 && d.y > 130) return d.text; // inside the answer panel
            return "(nothing shown)";
        }
        EXPECT_EQ(g.frame(), std::nullopt);
        if (g.tile().calls.size() != before + 1) return "(not copied)";
        const SeenCall& copied = g.tile().calls.back();
        EXPECT_EQ(copied.verb, "tallowin:clipboard.write");
        EXPECT_EQ(g.answer_call(copied.id, true, ""), std::nullopt);
        auto details = base::json::parse(copied.details);
        if (!details || !details->is_object()) return "(bad details)";
        const auto* text = details->find("text");
        return text && text->as_string() ? *text->as_string() : std::string("(no text)");
    }
};

TEST(DevtoolsProgram, ChecksLaysOutAndSqueezesJson) {
    Devtools d;
    ASSERT_TRUE(d.g.started()) << d.g.start_error();
    ASSERT_EQ(d.g.frame(), std::nullopt);
    d.paste("{\n  \"a\": 1,\n  \"b\" 2\n}");
    EXPECT_EQ(d.answer(), "Line 3, column 7: expected a colon after the key");

    d.paste(R"({"a": [1, 2.5e3, {"b": null}], "é": "x\"y", "e": {}, "f": []})");
    const std::string laid_out = d.answer();
    EXPECT_EQ(laid_out, "{\n  \"a\": [\n    1,\n    2.5e3,\n    {\n      \"b\": null\n    }\n  ],\n  \"é\": \"x\\\"y\",\n"
                        "  \"e\": {},\n  \"f\": []\n}");
    d.press("Squeeze");
    const std::string squeezed = d.answer();
    EXPECT_EQ(squeezed, R"({"a":[1,2.5e3,{"b":null}],"é":"x\"y","e":{},"f":[]})");
    d.paste(laid_out);
    EXPECT_EQ(d.answer(), squeezed);
    d.press("Lay out");
    EXPECT_EQ(d.answer(), laid_out);

    struct Case {
        std::string_view text, error;
    };
    for (const Case& c : {Case{"", "Line 1, column 1: there is nothing to read"},
                          Case{"[1,]", "Line 1, column 4: a comma before a closing bracket"},
                          Case{"{\"a\":1} x", "Line 1, column 9: more after the end of the value"},
                          Case{"\n\n  [tru]", "Line 3, column 4: an unknown word"}}) {
        d.paste(c.text);
        EXPECT_EQ(d.answer(), c.error) << c.text;
    }
}

// The input takes every answer the tile's line takes, to its last byte: a
// wrong last word is found where it is, and a good text is laid out.
TEST(DevtoolsProgram, ReadsTheLongestAnswerTheTileTakesToItsLastByte) {
    Devtools d;
    ASSERT_TRUE(d.g.started()) << d.g.start_error();
    ASSERT_EQ(d.g.frame(), std::nullopt);
    // A list of texts `bytes` long, `last` its last item.
    const auto list = [](std::size_t bytes, std::string_view last) {
        const std::string item = "\"" + std::string(60, 'x') + "\",";
        std::string s = "[";
        while (s.size() + item.size() + last.size() + 1 <= bytes) s += item;
        s.append(bytes - s.size() - last.size() - 1, ' ');
        return s.append(last).append("]");
    };
    const auto first_line = [&] {
        for (const auto& t : d.g.tile().drawn)
            if (t.x == 34 && t.y > 130) return t.text;
        return std::string("(nothing shown)");
    };
    for (const std::size_t bytes : {std::size_t{69'972}, std::size_t{999'600}, std::size_t{kestrin_runtime::kMaxPayloadBytes}}) {
        SCOPED_TRACE(bytes);
        const std::string good = list(bytes, "0");
        ASSERT_EQ(good.size(), bytes);
        d.paste(good);
        EXPECT_EQ(first_line(), "[");
        d.paste(list(bytes, "tru"));
        EXPECT_EQ(first_line(), fmt::format("Line 1, column {}: an unknown word", bytes - 3));
    }
    // Past what the tile's line starts from, the next question starts empty.
    d.paste("[1]");
    EXPECT_EQ(d.g.tile().prompts.back().details, "");
    d.paste("[2]");
    EXPECT_EQ(d.g.tile().prompts.back().details, "[1]");

    // Laid out, a deep list grows past what the answer holds, and says so; squeezed, it fits.
    std::string deep = "[[[[[[[[[[";
    while (deep.size() < 1'000'000) deep += "0,";
    deep += "0]]]]]]]]]]";
    d.paste(deep);
    EXPECT_EQ(first_line(), "The answer would be longer than 4 MiB, the most shown here.");
    d.press("Squeeze");
    EXPECT_EQ(first_line().substr(0, 14), "[[[[[[[[[[0,0,");
}

TEST(DevtoolsProgram, ShowsATimeOnThePersonsClockFromTheScopesTimeZone) {
    struct Case {
        std::optional<std::string> scope;
        std::string_view local; // empty: no line of its own
    };
    for (const Case& c : {Case{"tz:-300", "Your time: 2024-01-01 22:00 (UTC-05:00)"},
                          Case{"room:abc tz:330", "Your time: 2024-01-02 08:30 (UTC+05:30)"},
                          Case{"tz:9999", ""}, Case{std::nullopt, ""}}) {
        SCOPED_TRACE(c.scope.value_or("(no scope)"));
        Devtools d(c.scope);
        ASSERT_TRUE(d.g.started()) << d.g.start_error();
        ASSERT_EQ(d.g.frame(), std::nullopt);
        d.press("Time");
        d.paste("1704164400"); // 2024-01-02T03:00:00Z
        const std::string utc = "2024-01-02T03:00:00Z\n(read as seconds)";
        EXPECT_EQ(d.answer(), c.local.empty() ? utc : utc + "\n" + std::string(c.local));
    }
}

TEST(DevtoolsProgram, EncodesReadsTokensTimesAndMakesUuids) {
    Devtools d;
    ASSERT_TRUE(d.g.started()) << d.g.start_error();
    ASSERT_EQ(d.g.frame(), std::nullopt);
    struct Case {
        std::string_view tool, encoded;
    };
    for (const Case& c : {Case{"Base64", "w6kvIGErYg=="}, Case{"URL", "%C3%A9%2F%20a%2Bb"}}) {
        SCOPED_TRACE(c.tool);
        d.press(c.tool);
        d.paste("é/ a+b");
        EXPECT_EQ(d.answer(), c.encoded);
        d.press("Decode");
        d.paste(c.encoded);
        EXPECT_EQ(d.answer(), "é/ a+b");
        d.paste("%zz==");
        EXPECT_TRUE(d.g.drew(c.tool == "URL" ? "isn't followed by two hexadecimal digits" : "That isn't Base64."));
    }

    d.press("JWT");
    d.paste("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0IiwibmFtZSI6IkFkYSJ9.bm90LWNoZWNrZWQ");
    EXPECT_EQ(d.answer(), "Header\n{\n  \"alg\": \"HS256\",\n  \"typ\": \"JWT\"\n}\n\nPayload\n{\n  \"sub\": \"1234\",\n"
                          "  \"name\": \"Ada\"\n}\n\nSignature not checked.");

    d.press("Time");
    for (const auto& [in, out] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"0", "1970-01-01T00:00:00Z\n(read as seconds)"},
             {"1970-01-01T00:00:00Z", "0"},
             {"1704164645", "2024-01-02T03:04:05Z\n(read as seconds)"},
             {"1704164645000", "2024-01-02T03:04:05Z\n(read as milliseconds)"},
             {"2024-02-30T00:00:00Z", "Give a Unix time in seconds, or a date like 1970-01-01T00:00:00Z."}}) {
        d.paste(in);
        EXPECT_EQ(d.answer(), out) << in;
    }

    d.press("UUID");
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        d.press("New UUID");
        const std::string id = d.answer();
        ASSERT_EQ(id.size(), 36U) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(id[k], '-') << id;
            } else {
                EXPECT_NE(std::string_view("0123456789abcdef").find(id[k]), std::string_view::npos) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 3U);

    // A refusal says why when the host did.
    struct Copy {
        bool ok;
        std::string_view answer, shown;
    };
    for (const Copy& c : {Copy{true, "", "Copied."}, Copy{false, "", "Not copied."},
                          Copy{false, R"({"error":"that's more than 16384 characters"})",
                               "Not copied: that's more than 16384 characters."}}) {
        const std::string id = d.answer();
        d.press("Copy");
        const SeenCall* copied = d.g.last_call("tallowin:clipboard.write");
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->details, R"({"text":")" + id + R"("})");
        ASSERT_EQ(d.g.answer_call(copied->id, c.ok, c.answer), std::nullopt);
        ASSERT_EQ(d.g.frame(), std::nullopt);
        EXPECT_TRUE(d.g.drew(c.shown));
    }
}

// A room entry's fields, read back from the fake tile's store.
base::json::Value entry(const GuestTile& g, const std::string& key) {
    const auto it = g.tile().kv.find(key);
    if (it == g.tile().kv.end()) return {};
    auto v = base::json::parse(it->second);
    EXPECT_TRUE(v && v->is_object()) << it->second;
    return v ? *v : base::json::Value{};
}
std::string text_field(const base::json::Value& v, std::string_view name) {
    const auto* f = v.find(name);
    return f && f->as_string() ? *f->as_string() : std::string("(none)");
}
std::vector<std::string> keys_with(const GuestTile& g, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& [k, v] : g.tile().kv)
        if (k.starts_with(prefix)) out.push_back(k);
    return out;
}
bool is_hex8(std::string_view s) {
    return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(SnippetsProgram, SeedsSixStartersOnlyInAnEmptyRoom) {
    GuestTile g("snippets");
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    const auto snips = keys_with(g, "snip:");
    ASSERT_EQ(snips.size(), 6U);
    std::vector<std::pair<std::string, std::string>> seeded;
    std::vector<double> times;
    for (const auto& k : snips) {
        EXPECT_TRUE(is_hex8(std::string_view(k).substr(5))) << k;
        const auto v = entry(g, k);
        seeded.emplace_back(text_field(v, "n"), text_field(v, "c"));
        times.push_back(*v.find("t")->as_f64());
    }
    std::ranges::sort(seeded);
    const std::vector<std::pair<std::string, std::string>> starters{
        {"Branches, newest first", "git branch --sort=-committerdate"},
        {"Everything here", "ls -la"},
        {"Recent commits", "git log --oneline -20"},
        {"Stashed work", "git stash list"},
        {"Status", "git status"},
        {"What changed", "git diff --stat"}};
    EXPECT_EQ(seeded, starters);
    ASSERT_TRUE(g.tile().kv.contains("seeded"));
    EXPECT_NE(entry(g, "seeded").find("at"), nullptr);
    // Shown oldest first, as they were offered.
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_TRUE(g.drew("Status") && g.drew("Stashed work"));
    EXPECT_LT(g.find_drawn("Status")->y, g.find_drawn("Stashed work")->y);

    // Once offered, never again: not after the person removed them all.
    FakeTile emptied;
    emptied.kv["seeded"] = R"({"at":1})";
    GuestTile again("snippets", std::nullopt, 1'700'000'000'000.0, emptied);
    ASSERT_TRUE(again.started()) << again.start_error();
    ASSERT_EQ(again.frame(), std::nullopt);
    EXPECT_TRUE(keys_with(again, "snip:").empty());
    EXPECT_TRUE(again.drew("No snippets yet"));
}

// On a canvas of any width: a narrow one puts each row's buttons under its
// words, from the left, and "Add" stands beside the title, where a tile
// narrower than the canvas shows them.
TEST(SnippetsProgram, TypesOrOpensASnippetButNeverRunsIt) {
    for (const double width : {720.0, 360.0}) {
        SCOPED_TRACE(width);
        GuestTile g("snippets");
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.resize(width, 420), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        const DrawnText* add = g.find_drawn("Add");
        ASSERT_NE(add, nullptr);
        EXPECT_LT(add->x, 200);
        if (width < 720) {
            const DrawnText* del = g.find_drawn("Delete");
            ASSERT_NE(del, nullptr);
            EXPECT_LT(del->x, 240) << "the row's last button in the part a narrow tile shows";
        }
        struct Case {
            std::string_view verb, details, ok_text, no_text;
            bool new_shell;
        };
        for (const Case& c : {Case{"tallowin:shell.type", R"({"text":"git status"})",
                                   "Typed into your shell. Press Enter to run it.", "Not typed.", false},
                              Case{"tallowin:shell.open", R"({"command":"git status"})", "Opened in a new shell.",
                                   "No shell opened.", true}}) {
            for (bool ok : {true, false}) {
                SCOPED_TRACE(std::string(c.verb) + (ok ? " yes" : " no"));
                const DrawnText* row = g.find_drawn("Status");
                ASSERT_NE(row, nullptr);
                // "New shell" stands on the row; the row's words type.
                if (c.new_shell) {
                    ASSERT_TRUE(g.press_text("New shell"));
                } else {
                    ASSERT_EQ(g.press(row->x + 4, row->y - 4), std::nullopt);
                }
                ASSERT_EQ(g.frame(), std::nullopt);
                const SeenCall* call = g.last_call(c.verb);
                ASSERT_NE(call, nullptr);
                EXPECT_EQ(call->details, c.details);
                ASSERT_EQ(g.answer_call(call->id, ok, ""), std::nullopt);
                ASSERT_EQ(g.frame(), std::nullopt);
                EXPECT_TRUE(g.drew(ok ? c.ok_text : c.no_text));
                g.advance(5000);
                ASSERT_EQ(g.frame(), std::nullopt);
            }
        }
    }
}

TEST(SnippetsProgram, AddsAnEntryTellsTheRoomAndRefusesWhatItCannotKeep) {
    struct Case {
        std::string command;
        bool writable, mangles;
        std::string_view refusal; // empty: kept
    };
    const std::vector<Case> cases{
        {"make test\nnow", true, false, ""},
        {std::string(1001, 'x'), true, false, "That's too much to keep in one entry."},
        {std::string(1024 * 1024, 'x'), true, false, "That's too much to keep in one entry."},
        {"make test", false, false, "You can look here, but not change things."},
        {"make test", true, true, "That couldn't be saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.substr(0, 20));
        FakeTile tile;
        tile.kv["seeded"] = R"({"at":1})";
        tile.kv_writable = c.writable;
        tile.kv_mangles = c.mangles;
        GuestTile g("snippets", std::nullopt, 1'700'000'000'000.0, tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_TRUE(g.press_text("Add"));
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_EQ(g.tile().prompts.size(), 1U);
        ASSERT_EQ(g.answer_prompt(g.tile().prompts[0].id, true, c.command), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        // A command too long to keep is refused at once, before its name is asked for.
        if (c.command.size() > 1000) {
            EXPECT_EQ(g.tile().prompts.size(), 1U);
            EXPECT_TRUE(g.drew(c.refusal));
            EXPECT_TRUE(keys_with(g, "snip:").empty());
            continue;
        }
        ASSERT_EQ(g.tile().prompts.size(), 2U);
        ASSERT_EQ(g.answer_prompt(g.tile().prompts[1].id, true, "Tests"), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        const auto snips = keys_with(g, "snip:");
        if (!c.refusal.empty()) {
            EXPECT_EQ(snips.empty(), !c.mangles);
            EXPECT_TRUE(g.drew(c.refusal));
            EXPECT_TRUE(g.tile().published.empty());
            continue;
        }
        ASSERT_EQ(snips.size(), 1U);
        const auto v = entry(g, snips[0]);
        EXPECT_EQ(text_field(v, "c"), "make test now");
        EXPECT_EQ(text_field(v, "n"), "Tests");
        EXPECT_TRUE(is_hex8(text_field(v, "o")));
        EXPECT_EQ(*v.find("u")->as_f64(), *v.find("t")->as_f64());
        ASSERT_EQ(g.tile().published.size(), 1U);
        EXPECT_EQ(g.tile().published[0].second,
                  fmt::format(R"({{"op":"put","id":"{}","v":{}}})", snips[0], g.tile().kv[snips[0]]));
        EXPECT_TRUE(g.drew("Tests"));
    }
}

TEST(SnippetsProgram, AppliesTheRoomsChangesTheLaterOneWinning) {
    FakeTile tile;
    tile.kv["seeded"] = R"({"at":1})";
    tile.kv["snip:old1"] = R"({"c":"ls","n":"Mine","t":5,"u":500,"o":"aaaaaaaa"})";
    GuestTile g("snippets", std::nullopt, 1'700'000'000'000.0, tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.tile().topics, std::vector<std::string>{"changes"});
    struct Step {
        std::string message;
        std::string_view shown, gone;
    };
    const std::vector<Step> steps{
        {R"({"op":"put","id":"snip:new1","v":{"c":"pwd","n":"Theirs","t":9,"u":900,"o":"bbbbbbbb"}})", "Theirs", ""},
        {R"({"op":"put","id":"snip:old1","v":{"c":"ls","n":"Stale","t":5,"u":100,"o":"bbbbbbbb"}})", "Mine", "Stale"},
        {R"({"op":"del","id":"snip:old1","u":400})", "Mine", ""},
        {R"({"op":"del","id":"snip:old1","u":600})", "Theirs", "Mine"},
        {R"({"op":"put","id":"snip:bad1","v":{"c":["a list"]}})", "Theirs", ""},
        {R"(not json)", "Theirs", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.message);
        ASSERT_EQ(g.realtime(1, s.message), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        EXPECT_TRUE(g.drew(s.shown));
        if (!s.gone.empty()) {
            EXPECT_FALSE(g.drew(s.gone));
        }
    }
    EXPECT_FALSE(g.tile().kv.contains("snip:bad1"));
}

// Projects' entries, by path, as a test writes them into the room.
std::string folder_entry(std::string_view path, double visits, double last, bool pin = false,
                         std::string_view extra = "") {
    return fmt::format(R"({{"p":"{}","n":{},"l":{},"c":{},"pin":{}{}}})", path, visits, std::int64_t(last),
                       std::int64_t(last), pin ? "true" : "false", extra);
}

constexpr double kNow = 1'700'000'000'000.0;
constexpr double kHour = 3'600'000.0;

TEST(ProjectsProgram, LearnsFoldersFromTheShellsButNeverHomeOrRoot) {
    FakeTile tile;
    tile.kv["dir:keepsx"] = folder_entry("~/src/a", 2, kNow - 48 * kHour, false, R"(,"x":"kept")");
    GuestTile g("projects", std::nullopt, kNow, tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    const SeenCall* asked = g.last_call("tallowin:tiles.list");
    ASSERT_NE(asked, nullptr);
    ASSERT_EQ(g.answer_call(asked->id, true,
                            R"({"tiles":[{"cwd":"~/src/a","hot":false,"id":1,"kind":"shell","minimized":false,"title":"a"},)"
                            R"({"cwd":"~","hot":false,"id":2,"kind":"shell","minimized":false,"title":"home"},)"
                            R"({"cwd":"/","hot":false,"id":3,"kind":"shell","minimized":false,"title":"root"},)"
                            R"({"cwd":"/srv/b/","hot":false,"id":4,"kind":"shell","minimized":false,"title":"b"},)"
                            R"({"cwd":"/etc","hot":false,"id":5,"kind":"kestrin","minimized":false,"title":"k"}]})"),
              std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    std::set<std::string> paths;
    for (const auto& k : keys_with(g, "dir:")) paths.insert(text_field(entry(g, k), "p"));
    EXPECT_EQ(paths, (std::set<std::string>{"~/src/a", "/srv/b"}));
    EXPECT_FALSE(g.drew("/etc"));
    // The known folder got a visit, and its unknown field stayed.
    bool found = false;
    for (const auto& k : keys_with(g, "dir:")) {
        const auto v = entry(g, k);
        if (text_field(v, "p") != "~/src/a") continue;
        found = true;
        EXPECT_EQ(*v.find("n")->as_f64(), 3);
        EXPECT_EQ(text_field(v, "x"), "kept");
        EXPECT_TRUE(is_hex8(text_field(v, "o")));
    }
    EXPECT_TRUE(found);

    // The same shells asked again: no new visit until a shell moves.
    g.advance(10'000);
    ASSERT_EQ(g.frame(), std::nullopt);
    const std::size_t published = g.tile().published.size();
    ASSERT_EQ(g.answer_call(g.last_call("tallowin:tiles.list")->id, true,
                            R"({"tiles":[{"cwd":"~/src/a","hot":false,"id":1,"kind":"shell","minimized":false,"title":"a"}]})"),
              std::nullopt);
    EXPECT_EQ(g.tile().published.size(), published);
}

TEST(ProjectsProgram, OrdersPinnedFirstThenVisitsWeightedByRecency) {
    FakeTile tile;
    tile.kv["dir:a"] = folder_entry("/p/hour", 1, kNow - 0.5 * kHour);     // 4
    tile.kv["dir:b"] = folder_entry("/p/day", 3, kNow - 2 * kHour);        // 6
    tile.kv["dir:c"] = folder_entry("/p/week", 10, kNow - 72 * kHour);     // 10
    tile.kv["dir:d"] = folder_entry("/p/older", 20, kNow - 30 * 24 * kHour); // 5
    tile.kv["dir:e"] = folder_entry("/p/pinned", 1, kNow - 90 * 24 * kHour, true);
    tile.kv["dir:f"] = folder_entry("~", 99, kNow);
    GuestTile g("projects", std::nullopt, kNow, tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    std::vector<std::string> order;
    for (const auto& d : g.tile().drawn)
        if (d.text.starts_with("/p/") || d.text == "~") order.push_back(d.text);
    EXPECT_EQ(order, (std::vector<std::string>{"/p/pinned", "/p/week", "/p/day", "/p/older", "/p/hour"}));
}

TEST(ProjectsProgram, KeepsAtMostAHundredAndFiftyDroppingTheLeastUsedUnpinned) {
    FakeTile tile;
    for (int i = 0; i < 150; ++i)
        tile.kv[fmt::format("dir:f{:03}", i)] =
            folder_entry(fmt::format("/f/{:03}", i), i == 7 ? 1 : 5 + i, kNow - 2 * kHour, false);
    // The least used of all is pinned, so it stays.
    tile.kv["dir:f149"] = folder_entry("/f/149", 1, kNow - 100 * 24 * kHour, true);
    GuestTile g("projects", std::nullopt, kNow, tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.answer_call(g.last_call("tallowin:tiles.list")->id, true,
                            R"({"tiles":[{"cwd":"/new","hot":false,"id":1,"kind":"shell","minimized":false,"title":"n"}]})"),
              std::nullopt);
    EXPECT_EQ(keys_with(g, "dir:").size(), 150U);
    EXPECT_FALSE(g.tile().kv.contains("dir:f007"));
    EXPECT_TRUE(g.tile().kv.contains("dir:f149"));
    bool learned = false;
    for (const auto& k : keys_with(g, "dir:")) learned |= text_field(entry(g, k), "p") == "/new";
    EXPECT_TRUE(learned);
    ASSERT_FALSE(g.tile().published.empty());
    EXPECT_TRUE(g.tile().published.front().second.starts_with(R"({"op":"del","id":"dir:f007","u":)"));
}

TEST(ProjectsProgram, GoesBackToTheShellAlreadyThereOrOpensOne) {
    struct Case {
        std::string tiles;
        std::string_view verb, details;
        bool ok;
        std::string_view shown;
    };
    const std::string there =
        R"({"tiles":[{"cwd":"/p/web","hot":false,"id":8,"kind":"shell","minimized":false,"title":"w"}]})";
    const std::string elsewhere =
        R"({"tiles":[{"cwd":"/p/other","hot":false,"id":8,"kind":"shell","minimized":false,"title":"w"}]})";
    const std::vector<Case> cases{
        {there, "tallowin:tile.focus", R"({"id":8})", true, ""},
        {there, "tallowin:tile.focus", R"({"id":8})", false, "Stayed where you were."},
        {elsewhere, "tallowin:shell.open", R"({"cwd":"/p/web"})", true, "Opened in a new shell."},
        {elsewhere, "tallowin:shell.open", R"({"cwd":"/p/web"})", false, "No shell opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.details) + (c.ok ? " yes" : " no"));
        FakeTile tile;
        tile.kv["dir:w"] = folder_entry("/p/web", 2, kNow - kHour);
        GuestTile g("projects", std::nullopt, kNow, tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_EQ(g.answer_call(g.last_call("tallowin:tiles.list")->id, true, R"({"tiles":[]})"), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_TRUE(g.press_text("/p/web"));
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_EQ(g.answer_call(g.last_call("tallowin:tiles.list")->id, true, c.tiles), std::nullopt);
        const SeenCall* call = g.last_call(c.verb);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->details, c.details);
        ASSERT_EQ(g.answer_call(call->id, c.ok, ""), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        if (!c.shown.empty()) {
            EXPECT_TRUE(g.drew(c.shown));
        }
    }
}

} // namespace
} // namespace kestrin_host_test
