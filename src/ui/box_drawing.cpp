#include "ui/box_drawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tallowin::app::box {
namespace {

// Arms of U+2500..U+257F as left, right, up, down: 0 none, 1 light, 2 heavy,
// 3 double. Dashed lines, arcs and diagonals carry their own marks:
// 'h'/'H' light/heavy dashed horizontal and 'v'/'V' vertical followed by the
// dash count, 'a' arcs, 'x' diagonals.
constexpr std::array<const char*, 0x80> kArms = {
    "1100", "2200", "0011", "0022", "h3", "H3", "v3", "V3",  // 2500
    "h4", "H4", "v4", "V4", "0101", "0201", "0102", "0202",  // 2508
    "1001", "2001", "1002", "2002", "0110", "0210", "0120", "0220",  // 2510
    "1010", "2010", "1020", "2020", "0111", "0211", "0121", "0112",  // 2518
    "0122", "0221", "0212", "0222", "1011", "2011", "1021", "1012",  // 2520
    "1022", "2021", "2012", "2022", "1101", "2101", "1201", "2201",  // 2528
    "1102", "2102", "1202", "2202", "1110", "2110", "1210", "2210",  // 2530
    "1120", "2120", "1220", "2220", "1111", "2111", "1211", "2211",  // 2538
    "1121", "1112", "1122", "2121", "1221", "2112", "1212", "2221",  // 2540
    "2212", "2122", "1222", "2222", "h2", "H2", "v2", "V2",  // 2548
    "3300", "0033", "0301", "0103", "0303", "3001", "1003", "3003",  // 2550
    "0310", "0130", "0330", "3010", "1030", "3030", "0311", "0133",  // 2558
    "0333", "3011", "1033", "3033", "3301", "1103", "3303", "3310",  // 2560
    "1130", "3330", "3311", "1133", "3333", "a", "a", "a",  // 2568
    "a", "x", "x", "x", "1000", "0010", "0100", "0001",  // 2570
    "2000", "0020", "0200", "0002", "1200", "0012", "2100", "0021",  // 2578
};

struct Metrics {
    float left, top, right, bottom;  // the cell's edges on whole pixels
    float cx, cy;                    // the lines' centre
    float light, heavy, gap;         // thicknesses; double lines sit at ±gap
};

Metrics metrics(float x, float y, float w, float h) {
    Metrics m;
    m.left = std::round(x);
    m.top = std::round(y);
    m.right = std::round(x + w);
    m.bottom = std::round(y + h);
    m.cx = m.left + std::floor((m.right - m.left) / 2);
    m.cy = m.top + std::floor((m.bottom - m.top) / 2);
    // Odd thicknesses centre every line on a pixel, so an arm and its mirror
    // image cover the same pixels of the line across them.
    m.light = 1 + 2 * std::floor(h / 48);
    m.heavy = 2 * m.light + 1;
    m.gap = m.light + 1;
    return m;
}

float thickness(const Metrics& m, int weight) {
    return weight == 2 ? m.heavy : weight == 0 ? 0 : m.light;
}

// One arm, laid out as if it pointed right from the centre: `along` runs from
// the centre to the edge at `reach`, `perp` across it; `a` and `b` are the
// weights of the arms across it on the negative and positive side.
enum class Dir { Left, Right, Up, Down };

void arm(Shape& out, const Metrics& m, Dir dir, int weight, int a, int b) {
    if (weight == 0) return;
    const float reach = dir == Dir::Right ? m.right - m.cx
                      : dir == Dir::Left  ? m.cx - m.left
                      : dir == Dir::Down  ? m.bottom - m.cy
                                          : m.cy - m.top;
    auto put = [&](float s0, float p0, float thick) {
        const float p1 = p0 + thick;
        switch (dir) {
        case Dir::Right: out.rects.push_back({m.cx + s0, m.cy + p0, m.cx + reach, m.cy + p1}); break;
        case Dir::Left: out.rects.push_back({m.cx - reach, m.cy + p0, m.cx - s0 + 1, m.cy + p1}); break;
        case Dir::Down: out.rects.push_back({m.cx + p0, m.cy + s0, m.cx + p1, m.cy + reach}); break;
        case Dir::Up: out.rects.push_back({m.cx + p0, m.cy - reach, m.cx + p1, m.cy - s0 + 1}); break;
        }
    };
    const float half = std::floor(m.light / 2);
    // Where the lines of a double arm across start: its positive-side line
    // (inner for an arm pointing right or down) and its negative-side one.
    const float inner = m.gap - half, outer = -m.gap - half;
    if (weight == 3) {
        // Each of the two lines stops at the inner line of a double arm across
        // it, runs through a single one, and starts at the outer corner otherwise.
        auto start = [&](int near, int far) {
            if (near == 3) return inner;
            if (near != 0) return -std::floor(thickness(m, near) / 2);
            if (far != 0 && far != 3) return -std::floor(thickness(m, far) / 2);
            return outer;
        };
        put(start(a, b), outer, m.light);
        put(start(b, a), inner, m.light);
        return;
    }
    const float thick = thickness(m, weight);
    const float across = std::max({thickness(m, a == 3 ? 0 : a), thickness(m, b == 3 ? 0 : b), thick});
    const float s0 = (a == 3 || b == 3) ? inner : -std::floor(across / 2);
    put(s0, -std::floor(thick / 2), thick);
}

void lines(Shape& out, const Metrics& m, const char* arms) {
    const int l = arms[0] - '0', r = arms[1] - '0', u = arms[2] - '0', dn = arms[3] - '0';
    arm(out, m, Dir::Left, l, u, dn);
    arm(out, m, Dir::Right, r, u, dn);
    arm(out, m, Dir::Up, u, l, r);
    arm(out, m, Dir::Down, dn, l, r);
}

void dashes(Shape& out, const Metrics& m, bool horizontal, bool heavy, int count) {
    const float thick = heavy ? m.heavy : m.light;
    const float p0 = (horizontal ? m.cy : m.cx) - std::floor(thick / 2);
    const float from = horizontal ? m.left : m.top;
    const float span = (horizontal ? m.right : m.bottom) - from;
    const float step = span / static_cast<float>(count);
    for (int i = 0; i < count; ++i) {
        const float s0 = std::round(from + step * static_cast<float>(i) + step * 0.2f);
        const float s1 = std::round(from + step * static_cast<float>(i) + step * 0.8f);
        if (horizontal) out.rects.push_back({s0, p0, s1, p0 + thick});
        else out.rects.push_back({p0, s0, p0 + thick, s1});
    }
}

// ╭╮╯╰: a quarter circle between the two arms, with straight lines on to the
// edges so that it joins the cells around it.
void arc(Shape& out, const Metrics& m, char32_t ch) {
    const bool right = ch == U'\u256D' || ch == U'\u2570';
    const bool down = ch == U'\u256D' || ch == U'\u256E';
    const float x = m.cx + 0.5f, y = m.cy + 0.5f;  // the line's centre
    const float r = std::max(1.0f, std::min((m.right - m.left) / 2, (m.bottom - m.top) / 2));
    const float sx = right ? 1.0f : -1.0f, sy = down ? 1.0f : -1.0f;
    std::vector<Point> path;
    path.push_back({x, down ? m.bottom : m.top});
    constexpr int kSteps = 8;
    for (int i = 0; i <= kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps * std::numbers::pi_v<float> / 2;
        path.push_back({x + sx * r * (1 - std::cos(t)), y + sy * r * (1 - std::sin(t))});
    }
    path.push_back({right ? m.right : m.left, y});
    out.stroke_width = m.light;
    out.strokes.push_back(std::move(path));
}

void diagonals(Shape& out, const Metrics& m, char32_t ch) {
    out.stroke_width = m.light;
    if (ch != U'\u2572') out.strokes.push_back({{m.right, m.top}, {m.left, m.bottom}});
    if (ch != U'\u2571') out.strokes.push_back({{m.left, m.top}, {m.right, m.bottom}});
}

void block(Shape& out, const Metrics& m, char32_t ch) {
    const float w = m.right - m.left, h = m.bottom - m.top;
    auto rect = [&](float fx0, float fy0, float fx1, float fy1, float alpha = 1) {
        out.rects.push_back({m.left + std::round(w * fx0), m.top + std::round(h * fy0), m.left + std::round(w * fx1),
                             m.top + std::round(h * fy1), alpha});
    };
    const auto n = static_cast<int>(ch - 0x2580);
    if (n == 0) return rect(0, 0, 1, 0.5f);
    if (n >= 1 && n <= 8) return rect(0, 1 - static_cast<float>(n) / 8, 1, 1);  // lower eighths, full
    if (n >= 9 && n <= 15) return rect(0, 0, static_cast<float>(16 - n) / 8, 1);  // left eighths
    if (n == 0x10) return rect(0.5f, 0, 1, 1);
    if (n >= 0x11 && n <= 0x13) return rect(0, 0, 1, 1, static_cast<float>(n - 0x10) / 4);  // shades
    if (n == 0x14) return rect(0, 0, 1, 0.125f);
    if (n == 0x15) return rect(0.875f, 0, 1, 1);
    // Quadrants ▖▗▘▙▚▛▜▝▞▟: upper left, upper right, lower left, lower right.
    static constexpr std::array<std::uint8_t, 10> kQuadrants = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001,
                                                                0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
    const std::uint8_t q = kQuadrants[static_cast<std::size_t>(n - 0x16)];
    if (q & 0b1000) rect(0, 0, 0.5f, 0.5f);
    if (q & 0b0100) rect(0.5f, 0, 1, 0.5f);
    if (q & 0b0010) rect(0, 0.5f, 0.5f, 1);
    if (q & 0b0001) rect(0.5f, 0.5f, 1, 1);
}

// Powerline separators: solid and outlined triangles pointing right or left.
void powerline(Shape& out, const Metrics& m, char32_t ch) {
    const bool solid = ch == U'\uE0B0' || ch == U'\uE0B2';
    const bool points_right = ch == U'\uE0B0' || ch == U'\uE0B1';
    const float mid = (m.top + m.bottom) / 2;
    const Point base_top{points_right ? m.left : m.right, m.top};
    const Point tip{points_right ? m.right : m.left, mid};
    const Point base_bottom{points_right ? m.left : m.right, m.bottom};
    if (solid) {
        out.fill = {base_top, tip, base_bottom};
    } else {
        out.stroke_width = m.light;
        out.strokes.push_back({base_top, tip, base_bottom});
    }
}

} // namespace

bool is_geometry(char32_t ch) { return (ch >= 0x2500 && ch <= 0x259F) || (ch >= 0xE0B0 && ch <= 0xE0B3); }

Shape shape(char32_t ch, float x, float y, float w, float h) {
    Shape out;
    shape(ch, x, y, w, h, out);
    return out;
}

void shape(char32_t ch, float x, float y, float w, float h, Shape& out) {
    out.rects.clear();
    out.fill.clear();
    out.strokes.clear();
    out.stroke_width = 1;
    if (!is_geometry(ch)) return;
    const Metrics m = metrics(x, y, w, h);
    if (ch >= 0xE0B0) {
        powerline(out, m, ch);
    } else if (ch >= 0x2580) {
        block(out, m, ch);
    } else {
        const char* arms = kArms[ch - 0x2500];
        switch (arms[0]) {
        case 'h': case 'H': case 'v': case 'V':
            dashes(out, m, arms[0] == 'h' || arms[0] == 'H', arms[0] == 'H' || arms[0] == 'V', arms[1] - '0');
            break;
        case 'a': arc(out, m, ch); break;
        case 'x': diagonals(out, m, ch); break;
        default: lines(out, m, arms); break;
        }
    }
}

} // namespace tallowin::app::box
