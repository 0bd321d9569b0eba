/*
 * Builds each prompt by filling named slots in text constants, after small helpers have turned
 * counts, options and lists into slot text. The system text and both vision prompts describe the
 * colours through one shared legend. The first-draw and edit prompts pass the earlier tries
 * through one shared note, which cleans each fix before quoting it. Slot names in the constants
 * and in the calls have to agree, because an unknown slot is left in the output as it stands.
 */
#include "mosaikon/llm/prompts.hpp"

#include "base/text.hpp"
#include "mosaikon/llm/texts.hpp"
#include "mosaikon/views.hpp"

#include <algorithm>
#include <array>

namespace mosaikon::prompt {

namespace {

// The effect enum in reply_schema lists the same seven names, so a tween added or dropped here has
// to change there too.
constexpr std::string_view kTweenNames = "bob  sway  shake  pulse  flash  spin  wiggle";

std::string key_text(char32_t key) {
    std::string out;
    base::append_utf8(out, key);
    return out;
}

// Counts decoded characters rather than bytes, so a two-byte letter adds one. The loop moves on by
// the decoded length and needs that to be at least 1.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += base::decode_utf8(s, i).length) ++n;
    return n;
}

// Fills up to 20 characters so that the second legend column lines up; "K  black" has 8 and gets
// 12 spaces. Longer entries come back unchanged.
std::string padded(std::string entry) {
    for (std::size_t n = char_count(entry); n < 20; ++n) entry += ' ';
    return entry;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// Only the presence of a count matters, so a count of 0 still takes the text with a number.
std::string frames_text(std::optional<std::uint32_t> frames) {
    if (frames) return fill(text::kFramesWith, {{"frames", std::to_string(*frames)}});
    return std::string(text::kFramesWithout);
}

// Without a motion the slot is filled with nothing, which removes it from the prompt.
std::string motion_text(const std::optional<std::string>& motion) {
    if (!motion) return {};
    return fill(text::kMotionWith, {{"motion", *motion}});
}

// Sixteen rows of sixteen keys, with '.' for transparent. The array size is fixed, so a row left
// out would still compile and leave an empty view at the end.
constexpr std::array<std::string_view, 16> kSlimeRows = {
    "................", "................", ".....kkkkkk.....", "...kkGGGGGGkk...", "..kGGGGGGGGGGk..",
    "..kGGWGGGGWGGk..", ".kGGGkGGGGkGGGk.", ".kGGGGGGGGGGGGk.", ".kGGGGGGGGGGGGk.", ".kGgGGGGGGGGgGk.",
    ".kggGGGGGGGGggk.", "kgggggGGGGgggggk", "kggggggggggggggk", ".kggggggggggggk.", "..kkkkkkkkkkkk..",
    "................",
};

} // namespace

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(text.size() + 256);
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('{', i);
        if (open == std::string_view::npos) break;
        auto close = text.find('}', open);
        // A brace that is never closed ends the scan, and the rest of the text is copied unchanged
        // after the loop.
        if (close == std::string_view::npos) break;
        auto name = text.substr(open + 1, close - open - 1);
        const std::string_view* value = nullptr;
        // The search runs to the end of the list, so when a name is given twice the later value
        // wins.
        for (const auto& [k, v] : values)
            if (k == name) value = &v;
        out.append(text.substr(i, open - i));
        if (value) {
            out.append(*value);
            i = close + 1;
        } else {
            // Only the brace itself is copied for an unknown name, and the scan resumes right
            // behind it. A real slot further in is therefore still found: in "{a {width}" the name
            // "a {width" matches nothing, then "{width}" is filled.
            out += '{';
            i = open + 1;
        }
    }
    out.append(text.substr(i));
    return out;
}

// Walks the palette in order and makes one entry for a lone colour or for a darker and brighter
// pair, then lays the entries out two to a line. The `written` list keeps a key from being
// described twice.
std::string palette_legend(const Palette& palette) {
    std::vector<char32_t> written;
    auto is_written = [&](char32_t k) { return std::ranges::find(written, k) != written.end(); };
    std::vector<std::string> entries;
    for (const auto& colour : palette.entries) {
        if (is_written(colour.key)) continue;
        auto idx = palette.index_of(colour.key);
        if (!idx) continue;
        const auto& e = palette.entries[*idx];
        // `brighter` and `darker` are read with the index of `entries`, so the three have to stay
        // parallel. Both keys of a pair are marked as written, so the twin is skipped when the
        // loop reaches it.
        if (auto twin = palette.brighter[*idx]) {
            const auto& bright = palette.entries[*twin];
            // Cuts the name at its first '-'; without one, the whole name is kept. "green-dark"
            // paired with "green" is labelled just "green", while "brown" paired with "tan"
            // becomes "brown / tan".
            std::string head = e.name.substr(0, e.name.find('-'));
            std::string label = head == bright.name ? head : e.name + " / " + bright.name;
            entries.push_back(key_text(e.key) + "/" + key_text(bright.key) + " " + label);
            written.push_back(e.key);
            written.push_back(bright.key);
        } else if (palette.darker[*idx]) {
            // A pair gets its entry at its darker colour, so the brighter one adds nothing, even
            // when it comes first in the palette.
            continue;
        } else {
            entries.push_back(key_text(e.key) + "  " + e.name);
            written.push_back(e.key);
        }
    }
    std::string out = "  .  transparent";
    // With an odd number of entries the last line holds just one.
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        out += "\n  " + padded(entries[i]);
        if (i + 1 < entries.size()) out += entries[i + 1];
    }
    return out;
}

// Joins the sections in the order the model reads them. The constants appended without fill go out
// verbatim, so a slot added to one of them would stay unfilled until its line calls fill.
std::string text_mode_system(const Palette& palette, std::uint16_t width, std::uint16_t height) {
    auto w = std::to_string(width);
    auto h = std::to_string(height);
    auto legend = palette_legend(palette);
    std::string out;
    out += text::kTask;
    out += fill(text::kFormat, {{"width", w}, {"height", h}, {"palette", palette.name}});
    out += fill(text::kColours, {{"palette", palette.name}, {"legend", legend}});
    out += text::kTransforms;
    out += fill(text::kTweens, {{"tweens", kTweenNames}});
    out += text::kOneSprite;
    out += text::kSilhouette;
    out += "HOW TO DRAW WELL\n";
    out += fill(text::kRule1, {{"width", w}});
    // The newline goes before each rule, so the text gets none added after the last one.
    for (auto rule : {text::kRule2, text::kRule3, text::kRule4, text::kRule5, text::kRule6, text::kRule7}) {
        out += '\n';
        out += rule;
    }
    return out;
}

std::optional<ExamplePair> example_pair(std::uint16_t width, std::uint16_t height) {
    if (width != 16 || height != 16) return std::nullopt;
    // The sizes written here have to match kSlimeRows, which supplies the grid under the sprite
    // line.
    std::string doc = "mosaikon 1\nsize 16x16\npalette aurora\n\nsprite slime 16x16\n";
    for (auto row : kSlimeRows) {
        doc += row;
        doc += '\n';
    }
    doc += "\nanim idle loop each 140ms\ntween slime bob frames=6 amount=1\n";
    return ExamplePair{"Draw a green slime that bounces.", std::move(doc)};
}

std::string first_draw(std::string_view subject, std::uint16_t width, std::uint16_t height,
                       std::optional<std::uint32_t> frames, const std::vector<forge::EarlierTry>& tries,
                       const std::optional<std::string>& motion) {
    // fill takes views, and the strings made inside this list live until the whole return
    // expression has been evaluated, so they outlast the copy. Moving the list into a variable of
    // its own would leave the views dangling.
    return fill(text::kFirstDraw, {{"subject", subject},
                                   {"width", std::to_string(width)},
                                   {"height", std::to_string(height)},
                                   {"frames_text", frames_text(frames)},
                                   {"motion_text", motion_text(motion)},
                                   {"note", fresh_start_note(subject, tries)}});
}

std::string edit(std::string_view subject, const ZelnDocument& reference, std::uint16_t width, std::uint16_t height,
                 std::optional<std::uint32_t> frames, const std::vector<forge::EarlierTry>& tries,
                 const std::optional<std::string>& motion) {
    std::string rough;
    // Shows just the first sprite, in the reference's own palette. A reference without sprites
    // leaves the slot empty.
    if (!reference.sprites.empty()) rough = numbered_text(reference.sprites.front().grid, reference.palette);
    return fill(text::kEdit, {{"subject", subject},
                              {"width", std::to_string(width)},
                              {"height", std::to_string(height)},
                              {"frames_text", frames_text(frames)},
                              {"motion_text", motion_text(motion)},
                              {"note", fresh_start_note(subject, tries)},
                              {"rough", rough}});
}

// Works in passes: drop bracketed groups that mention rows or columns, join double spaces, remove
// spaces before punctuation, then trim and shorten. "Darken the base (rows 13-15), softly" first
// becomes "Darken the base , softly" and then "Darken the base, softly".
std::string clean_fix(std::string_view fix) {
    std::string grouped;
    std::size_t i = 0;
    while (i < fix.size()) {
        auto open = fix.find('(', i);
        if (open == std::string_view::npos) break;
        auto close = fix.find(')', open);
        if (close == std::string_view::npos) break;
        grouped.append(fix.substr(i, open - i));
        std::string inside(fix.substr(open + 1, close - open - 1));
        // Lower case serves the comparison alone; a group that stays is copied from `fix` with its
        // capitals. Matching by substring lets "Rows" and "columns" both count.
        for (char& c : inside)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (inside.find("row") == std::string::npos && inside.find("col") == std::string::npos)
            grouped.append(fix.substr(open, close - open + 1));
        i = close + 1;
    }
    grouped.append(fix.substr(i));

    std::string single;
    // A group cut out from between two spaces leaves a pair of them, which becomes one here.
    for (std::size_t k = 0; k < grouped.size(); ++k) {
        single += grouped[k];
        if (grouped[k] == ' ' && k + 1 < grouped.size() && grouped[k + 1] == ' ') ++k;
    }
    std::string tight;
    for (std::size_t k = 0; k < single.size(); ++k) {
        if (single[k] == ' ' && k + 1 < single.size() && std::string_view(":,.;").find(single[k + 1]) != std::string_view::npos)
            continue;
        tight += single[k];
    }
    std::string out(base::trim(tight));
    // The limit counts characters, so accented text is not cut sooner than plain text. Space at
    // the cut is trimmed to let the ellipsis follow the last word directly.
    if (char_count(out) > 240) {
        out = std::string(base::trim_end(base::first_chars(out, 240)));
        out += "\u2026";
    }
    return out;
}

// Sorts the tries into misreadings and stuck drawings, each kept in order, and gives each kind one
// paragraph. Misreadings of "frog" and "leaf" are joined as "frog", then "leaf", each in its
// quotes.
std::string fresh_start_note(std::string_view subject, const std::vector<forge::EarlierTry>& tries) {
    std::vector<std::string> seen, readings;
    const forge::EarlierTry::Stuck* last_stuck = nullptr;
    for (const auto& t : tries) {
        if (const auto* m = std::get_if<forge::EarlierTry::Misread>(&t.value)) {
            seen.push_back("\"" + m->reads_as + "\"");
        } else {
            // Relies on the variant having just two alternatives; with a third, std::get would
            // throw here.
            const auto& s = std::get<forge::EarlierTry::Stuck>(t.value);
            readings.push_back("\"" + s.reads_as + "\" (" + std::to_string(s.score) + "/10)");
            // Points into `tries`, which outlives the call. Every stuck reading is listed, but the
            // fixes come from the latest stuck try alone, and at most its first four.
            last_stuck = &s;
        }
    }
    std::vector<std::string> paragraphs;
    if (!seen.empty()) paragraphs.push_back(fill(text::kParagraphA, {{"seen", join(seen, ", then ")}, {"subject", subject}}));
    if (last_stuck) {
        std::vector<std::string> fix_lines;
        for (std::size_t i = 0; i < last_stuck->fixes.size() && i < 4; ++i)
            fix_lines.push_back("- " + clean_fix(last_stuck->fixes[i]));
        paragraphs.push_back(fill(text::kParagraphB, {{"readings", join(readings, ", then ")},
                                                      {"fix_lines", join(fix_lines, "\n")},
                                                      {"subject", subject}}));
    }
    if (paragraphs.empty()) return {};
    // The leading blank line belongs to the note, so a prompt without one gets no stray gap.
    return "\n\nThis is a fresh start. " + join(paragraphs, "\n\n");
}

std::string look(std::string_view subject, std::uint16_t width, std::uint16_t height, const Palette& palette) {
    return fill(text::kLook, {{"width", std::to_string(width)},
                              {"height", std::to_string(height)},
                              {"subject", subject},
                              {"legend", palette_legend(palette)}});
}

std::string watch(std::string_view subject, std::string_view motion, const std::vector<forge::SheetRow>& rows,
                  std::uint16_t width, std::uint16_t height, const Palette& palette) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> durations;
        for (auto ms : rows[i].durations) durations.push_back(std::to_string(ms) + "ms");
        // Rows are numbered from 1, and the count is taken from the same durations that are
        // listed, so the two cannot disagree.
        lines.push_back(fill(text::kRowLine, {{"n", std::to_string(i + 1)},
                                              {"name", rows[i].name},
                                              {"count", std::to_string(rows[i].durations.size())},
                                              {"durations", join(durations, ", ")}}));
    }
    return fill(text::kWatch, {{"width", std::to_string(width)},
                               {"height", std::to_string(height)},
                               {"subject", subject},
                               {"rows", join(lines, "\n")},
                               {"motion", motion},
                               {"legend", palette_legend(palette)}});
}

} // namespace mosaikon::prompt
