// The regex kestrin's pattern engine in the guest beside the same engine
// built natively, in the same run: twenty everyday patterns over the lines
// the kestrin offers as its example (twenty copies of them, 60 lines), each
// compiled and matched again. The guest's frame also draws; a redraw alone
// is timed too and taken off. Then a catastrophic pattern over 60 long lines:
// every frame stays within its step budget (aim: no frame over 8 ms).

#include "bench_helpers.hpp"
#include "kestrin/host/tests/guest_tile.hpp"

#include "regex/engine.h"

#include "base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

using namespace kestrin_host_test;
using kestrin_bench::best_ms;

const char* const kPatterns[] = {
    R"(\d+)",          R"(\w+@\w+\.\w+)",       R"((?<year>\d{4})-(?<month>\d{2})-(?<day>\d{2}))",
    R"(^\s*$)",        R"(\b[A-Z][a-z]+\b)",     R"(https?://[^\s]+)",
    R"(\d{1,3}(?:\.\d{1,3}){3})", R"([aeiou])", R"((\w+)\s\1)",
    R"(^.*$)",         R"(\s+)",                R"([A-Z]{2,})",
    R"((?:on|at) \d)", R"(\bpatch\w*)",         R"(\d+(?=-))",
    R"([^,]+)",        R"(\.$)",                R"((\d{2})-(\d{2}))",
    R"(no\s+date)",    R"(.+?,)",
};

std::string json_text(std::string_view s) {
    std::string out;
    base::json::append_string(out, s);
    return out;
}

void check(const std::optional<std::string>& failed) {
    if (failed) {
        fmt::print(stderr, "the guest failed: {}\n", *failed);
        std::exit(1);
    }
}

// The lines the kestrin writes into an empty room.
std::vector<std::string> seeded_lines() {
    GuestTile g("regex");
    if (!g.started()) {
        fmt::print(stderr, "regex: {}\n", g.start_error());
        std::exit(1);
    }
    check(g.frame());
    std::vector<std::pair<double, std::string>> lines;
    for (const auto& [k, v] : g.tile().kv)
        if (k.starts_with("s:")) {
            auto parsed = base::json::parse(v);
            if (!parsed) std::exit(1);
            lines.emplace_back(*parsed->find("c")->as_f64(), *parsed->find("t")->as_string());
        }
    std::ranges::sort(lines);
    std::vector<std::string> out;
    for (auto& l : lines) out.push_back(std::move(l.second));
    return out;
}

FakeTile room_of(std::string_view pattern, const std::vector<std::string>& lines) {
    FakeTile tile;
    tile.kv["seeded"] = R"({"at":1})";
    tile.kv["pattern"] = fmt::format(R"({{"p":{},"i":0,"m":0,"s":0,"u":1}})", json_text(pattern));
    for (std::size_t i = 0; i < lines.size(); ++i)
        tile.kv[fmt::format("s:l{:02}", i)] = fmt::format(R"({{"t":{},"c":{}}})", json_text(lines[i]), i);
    return tile;
}

// Frames until no line is still being tried; answers the longest frame in ms.
double settle(GuestTile& g) {
    double longest = 0;
    for (int i = 0; i < 200; ++i) {
        const auto start = std::chrono::steady_clock::now();
        check(g.frame());
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (i > 0 && !g.drew("Trying")) return longest;
    }
    fmt::print(stderr, "the guest never finished\n");
    std::exit(1);
}

struct Native {
    std::vector<unsigned char> arena = std::vector<unsigned char>(256 * 1024), work = std::vector<unsigned char>(1 << 20);
    std::vector<std::u16string> lines;
    std::size_t matches = 0;
    explicit Native(const std::vector<std::string>& text) {
        for (const auto& t : text) {
            std::u16string u(t.size() + 1, u'\0');
            u.resize(rx_utf16(t.data(), unsigned(t.size()), reinterpret_cast<unsigned short*>(u.data()), unsigned(u.size()),
                              nullptr));
            lines.push_back(std::move(u));
        }
    }
    // Compiles and matches every line, as the guest does when its pattern changes.
    void run(std::string_view pattern) {
        std::u16string p(pattern.size() + 1, u'\0');
        p.resize(rx_utf16(pattern.data(), unsigned(pattern.size()), reinterpret_cast<unsigned short*>(p.data()),
                          unsigned(p.size()), nullptr));
        const char* why = nullptr;
        const rx_prog* prog = rx_compile(reinterpret_cast<const unsigned short*>(p.data()), unsigned(p.size()), 0,
                                         arena.data(), unsigned(arena.size()), &why);
        if (!prog) std::exit(1);
        std::vector<int> caps(2 * rx_groups(prog));
        matches = 0;
        for (const auto& l : lines) {
            rx_budget b{100'000, work.data(), unsigned(work.size())};
            rx_match_all(prog, reinterpret_cast<const unsigned short*>(l.data()), unsigned(l.size()), caps.data(), &b,
                         [](void* ctx, const int*, unsigned) { return ++*static_cast<std::size_t*>(ctx), 1; }, &matches);
        }
    }
};

} // namespace

int main() {
    const std::vector<std::string> seeded = seeded_lines();
    std::vector<std::string> lines;
    for (int copy = 0; copy < 20; ++copy) lines.insert(lines.end(), seeded.begin(), seeded.end());
    Native native(lines);

    fmt::print("{} lines; guest = one frame that compiles, matches and draws, less a redraw alone\n", lines.size());
    fmt::print("{:<48} {:>9} {:>9} {:>9} {:>9} {:>7}\n", "pattern", "matches", "guest ms", "redraw", "native", "ratio");
    double guest_total = 0, native_total = 0;
    for (const char* pattern : kPatterns) {
        GuestTile g("regex", std::nullopt, 1'700'000'000'000.0, room_of(pattern, lines));
        if (!g.started()) return 1;
        settle(g);
        // The pattern and a spelling of it that means the same, by turns, from the room.
        int stamp = 2;
        const auto change = [&] {
            const std::string p = stamp % 2 ? std::string(pattern) : fmt::format("(?:{})", pattern);
            check(g.realtime(1, fmt::format(R"({{"op":"put","id":"pattern","v":{{"p":{},"i":0,"m":0,"s":0,"u":{}}}}})",
                                            json_text(p), stamp++)));
            check(g.frame());
        };
        const double guest = best_ms(20, change);
        const double redraw = best_ms(20, [&] { check(g.key(250)), check(g.frame()); });
        const double host = best_ms(20, [&] { native.run(pattern); });
        const double own = std::max(guest - redraw, 0.0);
        guest_total += own;
        native_total += host;
        fmt::print("{:<48} {:>9} {:>9.3f} {:>9.3f} {:>9.3f} {:>6.1f}x\n", pattern, native.matches, guest, redraw, host,
                   own / host);
    }
    fmt::print("{:<48} {:>9} {:>9.3f} {:>9} {:>9.3f} {:>6.1f}x\n", "all twenty", "", guest_total, "", native_total,
               guest_total / native_total);

    // (a+)+b over 60 lines of 200 a's: each line stops at its budget, two a frame at most.
    std::vector<std::string> long_lines(60, std::string(200, 'a'));
    GuestTile g("regex", std::nullopt, 1'700'000'000'000.0, room_of("(a+)+b", long_lines));
    if (!g.started()) return 1;
    const auto start = std::chrono::steady_clock::now();
    const double longest = settle(g);
    const double all = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const bool stopped = g.drew("Stopped: this pattern takes too long on this line");
    fmt::print("(a+)+b over 60 lines of 200 a's: longest frame {:.2f} ms (aim: at most 8 ms), all {:.1f} ms, {}\n",
               longest, all, stopped ? "lines stopped" : "NOT STOPPED");
    return stopped ? 0 : 1;
}
