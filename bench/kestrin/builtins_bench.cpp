// The built-in kestrins' frames on the engine at 720 x 420, each beside its
// yardstick in the same run: the same frame's drawing calls, recorded, then
// replayed straight onto a canvas. What is left is the guest's own cost
// (aim: a frame at most 2 ms; a whiteboard of 250 marks of 600 points at most
// 4 ms). Each module's size beside its 200 KiB aim.

#include "bench_helpers.hpp"
#include "kestrin/host/tests/guest_tile.hpp"

#include "kestrin-runtime/canvas/canvas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

using namespace kestrin_host_test;

using kestrin_bench::best_ms;

void replay(kestrin_runtime::Canvas& c, const std::vector<RecordedCall>& calls) {
    for (const RecordedCall& r : calls) {
        const auto& a = r.args;
        const auto at = [&](std::size_t i) { return i < a.size() ? a[i] : 0.0; };
        if (r.name == "clear") c.clear(at(0), at(1), at(2));
        else if (r.name == "set_fill") c.set_fill(at(0), at(1), at(2), at(3));
        else if (r.name == "set_stroke") c.set_stroke(at(0), at(1), at(2), at(3));
        else if (r.name == "set_line_width") c.set_line_width(at(0));
        else if (r.name == "set_font") c.set_font_size(at(0));
        else if (r.name == "fill_rect") c.fill_rect(at(0), at(1), at(2), at(3));
        else if (r.name == "stroke_rect") c.stroke_rect(at(0), at(1), at(2), at(3));
        else if (r.name == "fill_circle") c.fill_circle(at(0), at(1), at(2));
        else if (r.name == "stroke_circle") c.stroke_circle(at(0), at(1), at(2));
        else if (r.name == "begin_path") c.begin_path();
        else if (r.name == "move_to") c.move_to(at(0), at(1));
        else if (r.name == "line_to") c.line_to(at(0), at(1));
        else if (r.name == "close_path") c.close_path();
        else if (r.name == "fill") c.fill();
        else if (r.name == "stroke") c.stroke();
        else if (r.name == "fill_text") c.fill_text(r.text, at(2), at(3));
        // measure_text is asked of the canvas's fonts too; its answer is what costs.
    }
    (void)c.take_patch();
}

// Answers the guest's first requests so its frame shows what a person sees.
void settle(GuestTile& g) {
    for (int round = 0; round < 4; ++round) {
        if (g.frame()) std::exit(1);
        for (const SeenCall& c : std::vector<SeenCall>(g.tile().calls)) {
            std::string text = "{}";
            if (c.verb == "tallowin:agents.list")
                text = R"({"agents":[{"doing":"waiting for your answer","kind":"claude code","name":"fix the build",)"
                       R"("state":"asking you","tile":3,"where":"here"},{"doing":"on turn 2","kind":"torvane",)"
                       R"("name":"triage","state":"working","where":"torvane"}],"ready":true,"waiting":1,"working":1})";
            else if (c.verb == "tallowin:activity.recent") {
                text = R"({"entries":[)";
                for (int i = 0; i < 30; ++i)
                    text += fmt::format(R"({}{{"agent":"agent {}","at":"2023-11-14T22:0{}:00Z","what":"ran cargo test -p crate{}","where":"here"}})",
                                        i ? "," : "", i % 4, i % 10, i);
                text += R"(],"on":true})";
            } else if (c.verb == "tallowin:tiles.list") {
                text = R"({"tiles":[)";
                for (int i = 0; i < 12; ++i)
                    text += fmt::format(R"({}{{"cwd":"~/src/project-{}","hot":false,"id":{},"kind":"shell","minimized":false,"title":"zsh"}})",
                                        i ? "," : "", i, i + 1);
                text += "]}";
            }
            if (g.answer_call(c.id, true, text)) std::exit(1);
        }
        g.tile().calls.clear();
    }
    if (!g.tile().prompts.empty() && g.answer_prompt(g.tile().prompts.back().id, true, R"({"a":[1,2,{"b":"c"}],"d":true})"))
        std::exit(1);
}

// A full whiteboard: 250 pen marks of 600 points each, drawn oldest first,
// each a scribble about 60 across somewhere on the board.
FakeTile full_whiteboard() {
    FakeTile tile;
    for (int m = 0; m < 250; ++m) {
        std::string points;
        const double cx = 40 + (m * 37) % 640, cy = 40 + (m * 23) % 290;
        for (int i = 0; i < 600; ++i) {
            const double r = 2 + i * 0.05, a = i * 0.2;
            points += fmt::format("{}{} {}", i ? " " : "", int(cx + r * std::cos(a)), int(cy + r * std::sin(a)));
        }
        tile.kv[fmt::format("shape:{:08x}", m + 1)] = fmt::format(
            R"({{"k":"pen","c":{},"w":{},"t":{},"p":"{}","u":{},"o":"aaaaaaaa"}})", m % 6, m % 3, m + 1, points, m + 1);
    }
    return tile;
}

// A full board: 250 cards over the three columns.
FakeTile full_board() {
    FakeTile tile;
    for (int c = 0; c < 250; ++c)
        tile.kv[fmt::format("card:{:08x}", c + 1)] =
            fmt::format(R"({{"t":"Card {} of the release: write it, check it, ship it","s":{},"p":{},"c":{}}})", c + 1,
                        c % 3, c, c + 1);
    return tile;
}

struct Row {
    const char* slug;
    FakeTile room;
};

} // namespace

int main() {
    fmt::print("{:<10} {:>10} {:>10} {:>7} {:>10}\n", "kestrin", "frame ms", "replay ms", "ratio", "module");
    std::vector<Row> rows;
    for (const char* slug : {"activity", "agents", "devtools", "keys", "projects", "snippets", "regex"})
        rows.push_back({slug, {}});
    rows.push_back({"whiteboard", full_whiteboard()});
    rows.push_back({"board", full_board()});
    for (Row& row : rows) {
        const char* slug = row.slug;
        GuestTile g(slug, std::nullopt, 1'700'000'000'000.0, std::move(row.room));
        if (!g.started()) {
            fmt::print(stderr, "{}: {}\n", slug, g.start_error());
            return 1;
        }
        settle(g);
        // An unused key makes the guest draw its whole canvas again; the
        // whiteboard reads no keys, so a press above its toolbar does.
        const bool keys = std::string_view(slug) != "whiteboard";
        const auto redraw = [&] {
            if ((keys ? g.key(250) : g.press(400, 2)) || g.frame()) std::exit(1);
        };
        g.tile().record = true;
        redraw();
        g.tile().record = false;
        const std::vector<RecordedCall> calls = g.tile().recorded;
        const double frame_ms = best_ms(50, redraw);
        kestrin_runtime::Canvas canvas(720, 420);
        const double replay_ms = best_ms(50, [&] { replay(canvas, calls); });
        const auto* entry = builtin(slug);
        fmt::print("{:<10} {:>10.3f} {:>10.3f} {:>6.1f}x {:>7.1f} KiB   ({} calls; aims: {} ms, 200 KiB)\n", slug,
                   frame_ms, replay_ms, frame_ms / replay_ms, double(entry->module.size()) / 1024.0, calls.size(),
                   std::string_view(slug) == "whiteboard" ? 4 : 2);
    }
}
