#pragma once
// Small readers of a terminal's state for tests.

#include <string>
#include <vector>

#include "vt/terminal.hpp"
#include "vt/utf8.hpp"

namespace vt::test {

// Text of line l with trailing blanks removed; spacers skipped, marks kept.
inline std::string line_text(const Terminal& t, int l) {
    const Line line = t.line(l);
    std::string out;
    std::size_t keep = 0;
    for (std::uint16_t c = 0; c < line.size(); ++c) {
        const Cell& cell = line[c];
        if (cell.has(flag::kSpacers)) continue;
        append_utf8(out, cell.ch == 0 ? U' ' : cell.ch);
        for (char32_t z : line.zerowidth(c)) append_utf8(out, z);
        if (cell.ch != U' ' && cell.ch != 0) keep = out.size();
    }
    out.resize(keep);
    return out;
}

// The screen as lines joined by '\n', trailing empty lines dropped.
inline std::string screen_text(const Terminal& t) {
    std::vector<std::string> lines;
    for (int l = 0; l < t.rows(); ++l) lines.push_back(line_text(t, l));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

inline std::vector<std::string> replies(std::vector<Event> events) {
    std::vector<std::string> out;
    for (auto& e : events)
        if (auto* r = std::get_if<Reply>(&e)) out.push_back(r->bytes);
    return out;
}

// `text` as an OSC 8 hyperlink to `uri`.
inline std::string link(const std::string& uri, const std::string& text) {
    return "\x1b]8;;" + uri + "\x1b\\" + text + "\x1b]8;;\x1b\\";
}

} // namespace vt::test
