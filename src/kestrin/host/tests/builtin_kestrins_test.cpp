// The built-in kestrins as shipped: each module against the contract and its
// own import list, each manifest byte for byte, and each program run on the
// runtime with a fake tile around it.
#include "kestrin/host/builtins.hpp"
#include "kestrin/host/tests/guest_tile.hpp"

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

// The built-ins whose programs are written; the table grows as the others land.
struct Expected {
    std::string_view slug;
    Names imports; // beyond the nine every built-in draws with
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

const std::vector<Expected>& built() {
    static const std::vector<Expected> table{
        {"activity", {"now_ms", "epoch_ms", "close_path", "fill", "fill_circle", "host_call"}},
        {"agents",
         {"now_ms", "close_path", "fill", "fill_circle", "set_stroke", "set_line_width", "stroke", "host_call"}},
        {"devtools",
         {"now_ms", "epoch_ms", "random", "text_prompt", "close_path", "fill", "set_stroke", "set_line_width", "stroke",
          "host_call"}},
        {"keys", {"now_ms", "text_prompt", "close_path", "fill", "set_stroke", "set_line_width", "stroke", "host_call"}},
        {"projects", with(kRoomSet, {"host_call"})},
        {"snippets", with(without(kRoomSet, {"stroke_circle"}), {"host_call"})},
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
        EXPECT_EQ(imports, with(kDrawing, e.imports));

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

// The manifest as the table of built-ins fixes it; icon and guide are ours
// and taken from the text itself.
struct ManifestFacts {
    std::string_view slug, version, title, description, pin;
    std::vector<std::string_view> capabilities;
    std::vector<std::string_view> verbs;
    bool room = false, nav = false;
};

const std::vector<ManifestFacts>& manifest_facts() {
    static const std::vector<ManifestFacts> facts{
        {"activity", "0.1.0", "Activity",
         "What your agents did lately, newest first: the commands they ran and the files they changed, each with who "
         "and how long ago.",
         "What your agents did lately",
         {"CANVAS", "INPUT_POINTER", "INPUT_KEYBOARD", "WALLCLOCK", "HOST_CALL"},
         {"activity.recent"},
         false,
         true},
        {"agents", "0.1.0", "Agents",
         "Every agent you have running, on one board: the ones waiting on you, the ones working, the ones done. Press "
         "one to go to its tile.",
         "Your agents: waiting on you, working, done",
         {"CANVAS", "INPUT_POINTER", "INPUT_KEYBOARD", "WALLCLOCK", "HOST_CALL"},
         {"agents.list", "tiles.list", "tile.focus"},
         false,
         true},
        {"devtools", "0.1.0", "Dev tools",
         "Paste something in, copy the answer out: JSON laid out and checked, Base64 and URL encoding both ways, a JWT "
         "read (never checked), Unix times and dates, new UUIDs. Nothing you paste is kept.",
         "JSON, Base64, URLs, tokens, times and UUIDs",
         {"CANVAS", "INPUT_POINTER", "INPUT_KEYBOARD", "RANDOMNESS", "WALLCLOCK", "HOST_CALL"},
         {"clipboard.write"},
         false,
         true},
        {"keys", "0.1.0", "Keys",
         "A cheat sheet for the terminal: tallowin's own keys on a Mac and on Windows and Linux, the shell's, and the "
         "git commands people look up most. Press a command to type it into your shell.",
         "Keys and commands, one press from your shell",
         {"CANVAS", "INPUT_POINTER", "INPUT_KEYBOARD", "WALLCLOCK", "HOST_CALL"},
         {"shell.type", "clipboard.write"},
         false,
         true},
        {"projects", "0.1.0", "Projects",
         "The folders you work in, learned from your shells as you use them, the busiest and most recent first. Press "
         "one to open a shell there or go back to the one already there. Pin the ones you want at the top.",
         "The folders you work in, one press from a shell",
         {"CANVAS", "INPUT_POINTER", "INPUT_KEYBOARD", "STORAGE_KV", "REALTIME", "RANDOMNESS", "WALLCLOCK", "HOST_CALL"},
         {"tiles.list", "shell.open", "tile.focus", "clipboard.write"},
         true,
         true},
        {"snippets", "0.1.0", "Snippets",
         "Commands you type often, saved with a name. Press one and it is typed into your shell, ready for you to press "
         "Enter, or open it in a new shell. Starts with a few everyday git ones.",
         "Commands you use often, one press away",
         {"CANVAS", "INPUT_POINTER", "INPUT_KEYBOARD", "STORAGE_KV", "REALTIME", "RANDOMNESS", "WALLCLOCK", "HOST_CALL"},
         {"shell.type", "shell.open", "clipboard.write"},
         true,
         true},
    };
    return facts;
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
    line("  \"capabilities\": [");
    for (std::size_t i = 0; i < f.capabilities.size(); ++i)
        line(fmt::format("    \"{}\"{}", f.capabilities[i], i + 1 < f.capabilities.size() ? "," : ""));
    line("  ],");
    if (!f.verbs.empty()) {
        line("  \"hostCalls\": [");
        for (std::size_t i = 0; i < f.verbs.size(); ++i)
            line(fmt::format("    \"tallowin:{}\"{}", f.verbs[i], i + 1 < f.verbs.size() ? "," : ""));
        line("  ],");
    }
    if (f.room) {
        line("  \"storage\": {");
        line("    \"kv\": \"room\"");
        line("  },");
    }
    for (std::string_view l : {"  \"canvas\": {", "    \"width\": 720,", "    \"height\": 420,", "    \"aspect\": \"12:7\"",
                               "  },", "  \"brand\": {"})
        line(l);
    line("    " + raw_line(actual, "icon"));
    for (std::string_view l : {"  },", "  \"limits\": {", "    \"maxMemoryMb\": 16,", "    \"maxFuel\": 2000000", "  },",
                               "  \"mounts\": [", "    {", "      \"kind\": \"pin\","})
        line(l);
    line(fmt::format("      \"label\": \"{}\",", f.title));
    line(fmt::format("      \"desc\": \"{}\"", f.pin));
    if (f.nav) {
        line("    },");
        line("    {");
        line("      \"kind\": \"nav\",");
        line(fmt::format("      \"label\": \"{}\"", f.title));
    }
    for (std::string_view l : {"    }", "  ],", "  \"agent\": {", "    \"live\": true,"}) line(l);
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
            case 1: ASSERT_EQ(g.key(keys[rng() % std::size(keys)]), std::nullopt); break;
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
    GuestTile g{"devtools"};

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

    struct Copy {
        bool ok;
        std::string_view shown;
    };
    for (const Copy& c : {Copy{true, "Copied."}, Copy{false, "Not copied."}}) {
        const std::string id = d.answer();
        d.press("Copy");
        const SeenCall* copied = d.g.last_call("tallowin:clipboard.write");
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->details, R"({"text":")" + id + R"("})");
        ASSERT_EQ(d.g.answer_call(copied->id, c.ok, ""), std::nullopt);
        ASSERT_EQ(d.g.frame(), std::nullopt);
        EXPECT_TRUE(d.g.drew(c.shown));
    }
}

} // namespace
} // namespace kestrin_host_test
