/*
 * Turns the terminal's screen and history into text with escape sequences for colour and style.
 * render() picks the range of lines and passes one Pen through all of them, and render_line()
 * writes a new sequence only where a cell differs from that pen. The pen must therefore always
 * match the last sequence written to the output. It carries over from a wrapped line to its
 * continuation and returns to the default before each line break.
 */
#include "scrollback/render.hpp"

#include "vt/terminal.hpp"
#include "vt/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tallowin::scrollback {
namespace {

// Blink has no code of its own in the text, so it does not start a new run.
constexpr std::uint16_t kStyleFlags = vt::flag::kAttributes & ~vt::flag::kBlink;

// The style in force at the end of the output. The default value equals the state after a plain
// reset, which is why comparing with Pen{} tells whether a reset is still needed.
struct Pen {
    vt::Color fg = vt::kDefaultFg;
    vt::Color bg = vt::kDefaultBg;
    std::uint16_t flags = 0;
    bool operator==(const Pen&) const = default;
};

// The separator comes first, so this can only follow an earlier parameter; put_pen() supplies the
// leading 0.
void put_number(std::string& out, unsigned n) {
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.push_back(';');
    out.append(buf, end);
}

// Base, bright and extended select foreground or background codes. Named colour 9 with 30 and 90
// becomes 91, and indexed colour 200 with 38 becomes 38;5;200. A named colour of 16 or above adds
// nothing, which leaves the default set by the reset in put_pen().
void put_color(std::string& out, vt::Color c, unsigned base, unsigned bright, unsigned extended) {
    switch (c.kind) {
    case vt::Color::Kind::Named: {
        const auto n = static_cast<unsigned>(c.name());
        if (n < 8) put_number(out, base + n);
        else if (n < 16) put_number(out, bright + (n - 8));
        break;
    }
    case vt::Color::Kind::Indexed:
        put_number(out, extended);
        put_number(out, 5);
        put_number(out, c.index());
        break;
    case vt::Color::Kind::Rgb:
        put_number(out, extended);
        put_number(out, 2);
        put_number(out, c.r);
        put_number(out, c.g);
        put_number(out, c.b);
        break;
    }
}

// Each sequence starts with a reset and states the whole style, so attributes of the previous pen
// need not be switched off one by one. Bold with named foreground 1 and a background that adds
// nothing gives "\x1b[0;1;31m".
void put_pen(std::string& out, const Pen& pen) {
    out += "\x1b[0";
    const auto f = pen.flags;
    if (f & vt::flag::kBold) out += ";1";
    if (f & vt::flag::kDim) out += ";2";
    if (f & vt::flag::kItalic) out += ";3";
    switch (static_cast<vt::Underline>((f & vt::flag::kUnderlineMask) >> vt::flag::kUnderlineShift)) {
    case vt::Underline::None: break;
    case vt::Underline::Single: out += ";4"; break;
    case vt::Underline::Double: out += ";21"; break;
    case vt::Underline::Curly: out += ";4:3"; break;
    case vt::Underline::Dotted: out += ";4:4"; break;
    case vt::Underline::Dashed: out += ";4:5"; break;
    }
    if (f & vt::flag::kInverse) out += ";7";
    if (f & vt::flag::kHidden) out += ";8";
    if (f & vt::flag::kStrike) out += ";9";
    put_color(out, pen.fg, 30, 90, 38);
    put_color(out, pen.bg, 40, 100, 48);
    out.push_back('m');
}

// A blank cell that carries combining marks still counts as content; trimming it would lose the
// marks.
bool cell_blank(const vt::Line& line, std::uint16_t col) {
    const vt::Cell& c = line[col];
    return c.blank() && (c.extra == 0 || line.zerowidth(col).empty());
}

// Writes one to four bytes and returns the position after them, so the caller must have that room
// ready. U+20AC takes the three-byte branch and becomes E2 82 AC.
char* put_utf8_raw(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

void render_line(std::string& out, const vt::Line& line, Pen& pen) {
    std::uint16_t end = line.size();
    // Trailing blanks are dropped only where a line break follows. A wrapped line runs straight on
    // into the next one, so its blanks are part of the text.
    if (!line.wrapped())
        while (end > 0 && cell_blank(line, static_cast<std::uint16_t>(end - 1))) --end;
    const vt::Cell* cells = line.cells().data();
    // Characters go straight into room made ahead (4 bytes each at most);
    // the rare pen changes and combining marks leave the fast path.
    std::size_t used = out.size();
    // For 80 columns this makes 322 bytes of room. Any append to the string may move its buffer,
    // so p has to be taken again after each one.
    out.resize(used + std::size_t(end) * 4 + 2);
    char* p = out.data() + used;
    for (std::uint16_t col = 0; col < end; ++col) {
        const vt::Cell& c = cells[col];
        // Spacer cells hold no character of their own, and skipping them before the style check
        // keeps them from causing a pen change.
        if (c.flags & vt::flag::kSpacers) continue;
        const auto style = static_cast<std::uint16_t>(c.flags & kStyleFlags);
        if (!(c.fg == pen.fg) || !(c.bg == pen.bg) || style != pen.flags) [[unlikely]] {
            // The string is first cut back to what was really written; otherwise the sequence
            // would land after the unused room. The new room counts from col itself, whose
            // character is still to come.
            used = static_cast<std::size_t>(p - out.data());
            out.resize(used);
            pen = Pen{c.fg, c.bg, style};
            put_pen(out, pen);
            used = out.size();
            out.resize(used + std::size_t(end - col) * 4 + 2);
            p = out.data() + used;
        }
        p = put_utf8_raw(p, c.ch == 0 ? U' ' : c.ch);
        if (c.extra) [[unlikely]] {
            const auto marks = line.zerowidth(col);
            if (!marks.empty()) {
                used = static_cast<std::size_t>(p - out.data());
                out.resize(used);
                for (char32_t z : marks) vt::append_utf8(out, z);
                used = out.size();
                out.resize(used + std::size_t(end - col) * 4 + 2);
                p = out.data() + used;
            }
        }
    }
    // Removes the room that was not used, so the string ends at the last character written.
    out.resize(static_cast<std::size_t>(p - out.data()));
    if (!line.wrapped()) {
        // Resetting before the break means each new unwrapped line starts from the default pen.
        if (!(pen == Pen{})) {
            out += "\x1b[0m";
            pen = Pen{};
        }
        out += "\r\n";
    }
}

}  // namespace

std::string render(const vt::Terminal& term, std::size_t max_lines) {
    // History lines have negative numbers and the screen starts at 0. With 100 history lines and
    // 24 rows the range is -100 to 23; if the last line with content is 23 and max_lines is 10,
    // rendering starts at 14.
    const int oldest = -static_cast<int>(term.history_size());
    int last = static_cast<int>(term.rows()) - 1;
    while (last >= oldest && term.line(last).blank()) --last;
    if (last < oldest || max_lines == 0) return {};
    const long first = std::max<long>(static_cast<long>(last) - static_cast<long>(max_lines) + 1, oldest);

    std::string out;
    // The 48 bytes per line are only a starting size; the string grows when lines need more.
    out.reserve(static_cast<std::size_t>(last - first + 1) * 48);
    Pen pen;
    for (long l = first; l <= last; ++l) {
        render_line(out, term.line(static_cast<int>(l)), pen);
        if (out.size() > kMaxText) break;
    }
    // Needed when the last rendered line is wrapped, since render_line() then leaves its pen in
    // force.
    if (!(pen == Pen{})) out += "\x1b[0m";
    if (out.size() > kMaxText) {
        // Keep the newest 4 MiB, starting at a line boundary.
        const std::size_t from = out.size() - kMaxText;
        // The search reads out[i + 1], so i must stay below the last index.
        const std::size_t stop = std::min(from + (kMaxText - 1), out.size() - 1);
        // If no line break is found, cut stays at the end and substr() yields an empty string,
        // which leaves just the reset.
        std::size_t cut = out.size();
        for (std::size_t i = from; i < stop; ++i)
            if (out[i] == '\r' && out[i + 1] == '\n') {
                cut = i + 2;
                break;
            }
        out = "\x1b[0m" + out.substr(cut);
    }
    return out;
}

}  // namespace tallowin::scrollback
