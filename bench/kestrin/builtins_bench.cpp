// The built-in kestrins' frames on the engine at 720 x 420, each beside its
// yardstick in the same run: the same frame's drawing calls, recorded, then
// replayed straight onto a canvas. What is left is the guest's own cost
// (aim: a frame at most 2 ms; a whiteboard of 250 marks of 600 points at most
// 4 ms). Each module's size beside its 200 KiB aim. The whiteboard keeps its
// board on the canvas, so it is also shown drawing the whole board again (as
// a change from the room makes it) and a frame of a pen's drag over it.

#include "bench_helpers.hpp"
#include "kestrin/host/tests/guest_tile.hpp"

#include "kestrin-runtime/canvas/canvas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

using namespace kestrin_host_test;

using kestrin_bench::best_ms;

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

struct Timed {
    double frame_ms = 0, replay_ms = 0;
    std::size_t calls = 0;
};

// One frame's best time beside the best replay of the calls it made.
Timed time_frame(GuestTile& g, const std::function<void()>& frame) {
    g.tile().recorded.clear();
    g.tile().record = true;
    frame();
    g.tile().record = false;
    const std::vector<RecordedCall> calls = g.tile().recorded;
    const double frame_ms = best_ms(50, frame);
    kestrin_runtime::Canvas canvas(720, 420);
    return {frame_ms, best_ms(50, [&] { replay(canvas, calls); }), calls.size()};
}

// One recorded frame beside its replay, as a row of the table.
void print_row(GuestTile& g, const char* name, const std::function<void()>& frame, double aim_ms) {
    const Timed t = time_frame(g, frame);
    fmt::print("{:<10} {:>10.3f} {:>10.3f} {:>6.1f}x              ({} calls; aim: {})\n", name, t.frame_ms, t.replay_ms,
               t.frame_ms / t.replay_ms, t.calls, aim_ms > 0 ? fmt::format("{} ms", aim_ms) : "the replay's");
}

void whiteboard_rows(GuestTile& g) {
    // Another viewer's change to an entry that is no mark: the board is read and drawn again whole.
    int stamp = 0;
    print_row(g, " whole", [&] {
        ++stamp;
        const std::string put = fmt::format(R"({{"op":"put","id":"other:{:08x}","v":{{"n":1,"u":{},"o":"bbbbbbbb"}}}})",
                                            stamp, stamp);
        if (g.realtime(1, put) || g.frame()) std::exit(1);
    }, 0);
    // A pen's drag over the full board, one point further each frame.
    if (g.pointer(0, 100, 200)) std::exit(1);
    double x = 100;
    print_row(g, " pen drag", [&] {
        x = x < 600 ? x + 1 : 100;
        if (g.pointer(2, x, 200 + int(x) % 7) || g.frame()) std::exit(1);
    }, 4);
    if (g.pointer(1, x, 200)) std::exit(1);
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
        const Timed t = time_frame(g, redraw);
        const auto* entry = builtin(slug);
        fmt::print("{:<10} {:>10.3f} {:>10.3f} {:>6.1f}x {:>7.1f} KiB   ({} calls; aims: {} ms, 200 KiB)\n", slug,
                   t.frame_ms, t.replay_ms, t.frame_ms / t.replay_ms, double(entry->module.size()) / 1024.0, t.calls,
                   std::string_view(slug) == "whiteboard" ? 4 : 2);
        if (std::string_view(slug) == "whiteboard") whiteboard_rows(g);
    }
}
