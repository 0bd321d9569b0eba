// Escape and control sequences: ESC, CSI, modes, SGR and the replies to queries.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "vt/terminal.hpp"

namespace vt {
namespace {

// Sent for both ESC Z and CSI c, so the two queries cannot give different answers.
constexpr std::string_view kPrimaryAttributes = "\x1b[?62;22c"; // VT220 with ANSI colour
constexpr std::string_view kSecondaryAttributes = "\x1b[>1;1500;0c";

// Reads an extended colour (38/48) starting at params[i]; advances i past what it used.
std::optional<Color> extended_color(const Params& p, std::size_t& i) {
    // Kept because i moves on below while the offsets are still counted from the 38, 48 or 58
    // itself.
    const std::size_t start = i;
    if (p.is_sub(start + 1)) {
        // Colon form: 38:5:n, 38:2:r:g:b or 38:2:colourspace:r:g:b.
        std::size_t end = start + 1;
        while (p.is_sub(end + 1)) ++end;
        // Moved before anything is checked, so a colour that is refused still uses up all its
        // sub-parameters and the caller goes on with the next code.
        i = end;
        const std::size_t n = end - start; // sub-parameters after 38
        const std::uint16_t kind = p.raw(start + 1);
        if (kind == 5 && n >= 2) {
            const std::uint16_t idx = p.raw(start + 2);
            return idx <= 255 ? std::optional(Color::indexed(static_cast<std::uint8_t>(idx))) : std::nullopt;
        }
        if (kind == 2 && n >= 4) {
            // With five or more sub-parameters the second is the colour space and is skipped.
            // 38:2:0:10:20:30 has n = 5 and red at start + 3; 38:2:10:20:30 has n = 4 and red at
            // start + 2.
            const std::size_t first = n >= 5 ? start + 3 : start + 2;
            const std::uint16_t r = p.raw(first), g = p.raw(first + 1), b = p.raw(first + 2);
            if (r > 255 || g > 255 || b > 255) return std::nullopt;
            return Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
        }
        return std::nullopt;
    }
    // Semicolon form: 38;5;n or 38;2;r;g;b.
    const std::uint16_t kind = p.raw(start + 1);
    if (kind == 5 && start + 2 < p.count) {
        // The index is used up even when it is out of range: 38;5;300;1 leaves the colour as it
        // was and still sets bold.
        i = start + 2;
        const std::uint16_t idx = p.raw(start + 2);
        return idx <= 255 ? std::optional(Color::indexed(static_cast<std::uint8_t>(idx))) : std::nullopt;
    }
    if (kind == 2 && start + 4 < p.count) {
        i = start + 4;
        const std::uint16_t r = p.raw(start + 2), g = p.raw(start + 3), b = p.raw(start + 4);
        if (r > 255 || g > 255 || b > 255) return std::nullopt;
        return Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
    }
    i = p.count; // malformed: the rest of the sequence cannot be trusted
    // With i at p.count the caller's loop ends, so in 38;7;1 the final 1 does not turn on bold.
    // Codes applied before the 38 stay in force.
    return std::nullopt;
}

} // namespace

void Terminal::esc_dispatch(const Intermediates& inter, char32_t final_char) {
    const std::string_view in = inter.view();
    if (in.empty()) {
        switch (final_char) {
        case '7': save_cursor(); break;
        case '8': restore_cursor(); break;
        // These three are the 7-bit spellings of C1 controls, whose code is the final character
        // plus 0x40: D is 0x44 and gives 0x84. Passing them to execute keeps both spellings on one
        // path.
        case 'D': execute(0x84); break; // IND
        case 'E': execute(0x85); break; // NEL
        case 'H': execute(0x88); break; // HTS
        case 'M': reverse_index(); break;
        case 'c': full_reset(); break;
        case '=': modes_.app_keypad = true; break;
        case '>': modes_.app_keypad = false; break;
        case 'Z': reply(std::string(kPrimaryAttributes)); break; // DECID
        default: break;
        }
        return;
    }
    if (in.size() == 1 && (in[0] == '(' || in[0] == ')' || in[0] == '*' || in[0] == '+')) {
        // The intermediate picks which of the four sets, G0 to G3, is designated.
        const auto slot = static_cast<std::size_t>(in[0] == '(' ? 0 : in[0] == ')' ? 1 : in[0] == '*' ? 2 : 3);
        // Any final character but 0 selects ASCII, so the national sets are read as ASCII.
        cursor_.charsets[slot] = final_char == '0' ? Charset::DecGraphics : Charset::Ascii;
        // Changes to the charsets, insert mode and autowrap are each followed by this call, and
        // code that adds another writer of that state needs it too.
        update_fast_path();
        return;
    }
    if (in == "#" && final_char == '8') { // DECALN: fill the screen with E
        Grid& g = grid();
        for (int l = 0; l < rows_; ++l) {
            // Cleared with a default cell and not with the pen, so the pattern shows no colours or
            // attributes.
            g.clear_line(l, Cell{});
            Cell* cells = g.cells(l);
            for (std::uint16_t c = 0; c < cols_; ++c) cells[c].ch = U'E';
            g.wrote(l, cols_);
        }
        // The scroll region is inclusive at both ends: 24 rows give 0 to 23.
        scroll_top_ = 0;
        scroll_bottom_ = rows_ - 1;
        move_to(0, 0);
        damage_all();
    }
}

// Picks the action from the intermediates and private marker first and the final character second,
// because the same letter means different things under each: plain h sets an ANSI mode and ? h a
// private one. A combination that is not listed does nothing.
void Terminal::csi_dispatch(const Params& p, const Intermediates& inter, char32_t final_char) {
    const std::string_view in = inter.view();
    // The count or position that most of the plain sequences share, with 1 for a parameter left
    // out. Sequences in which 0 has a meaning of its own, such as J, K and g, read raw(0) instead.
    const std::uint16_t n1 = p.at(0, 1);
    if (in.empty()) {
        switch (final_char) {
        case '@': insert_chars(n1); break;
        case 'A': move_up(n1); break;
        case 'B':
        case 'e': move_down(n1); break;
        case 'C':
        case 'a': move_to(cursor_.row, cursor_.col + n1); break;
        case 'D': move_to(cursor_.row, static_cast<int>(cursor_.col) - n1); break;
        case 'E':
            move_down(n1);
            cursor_.col = 0;
            break;
        case 'F':
            move_up(n1);
            cursor_.col = 0;
            break;
        case 'G':
        case '`': move_to(cursor_.row, n1 - 1); break;
        case 'H':
        // Parameters count from 1 and the grid from 0: CSI 5;10 H goes to row 4, column 9.
        case 'f': goto_pos(p.at(0, 1) - 1, p.at(1, 1) - 1); break;
        case 'I': tab_forward(n1); break;
        case 'J': erase_display(p.raw(0)); break;
        case 'K': erase_line(p.raw(0)); break;
        case 'L': insert_lines(n1); break;
        case 'M': delete_lines(n1); break;
        case 'P': delete_chars(n1); break;
        // Scrolling by the full height already empties the region, so larger counts are cut to
        // rows_.
        case 'S': scroll_up(scroll_top_, scroll_bottom_, std::min(n1, rows_)); break;
        case 'T':
            // With several parameters, CSI T is xterm's request for highlight mouse tracking and
            // must not scroll the screen.
            if (p.count <= 1) scroll_down(scroll_top_, scroll_bottom_, std::min(n1, rows_));
            break;
        case 'X': erase_chars(n1); break;
        case 'Z': tab_backward(n1); break;
        case 'b': { // REP: the last printed character again
            // Zero means there is no character to repeat.
            if (last_printed_ == 0) break;
            // One screenful is the limit, so that a huge count cannot stall the terminal: at 80 by
            // 24, CSI 65535 b prints 1920 characters.
            const int count = std::min<int>(n1, cols_ * rows_);
            for (int i = 0; i < count; ++i) print(last_printed_);
            break;
        }
        case 'c':
            if (p.raw(0) == 0) reply(std::string(kPrimaryAttributes));
            break;
        case 'd': goto_pos(n1 - 1, cursor_.col); break;
        case 'g':
            // 0 removes the stop in the cursor's column and 3 removes them all; other values
            // change nothing.
            if (p.raw(0) == 0) tabs_[cursor_.col] = false;
            else if (p.raw(0) == 3) std::fill(tabs_.begin(), tabs_.end(), false);
            break;
        case 'h': set_mode(p, false, true); break;
        case 'l': set_mode(p, false, false); break;
        case 'm': sgr(p); break;
        case 'n': device_status(p, inter); break;
        case 'r': set_scroll_region(p.raw(0), p.raw(1)); break;
        case 's': save_cursor(); break;
        case 'u': restore_cursor(); break;
        default: break;
        }
        return;
    }
    if (in == "?") {
        switch (final_char) {
        case 'h': set_mode(p, true, true); break;
        case 'l': set_mode(p, true, false); break;
        case 'J': erase_display(p.raw(0)); break; // selective erase: no protected cells here
        case 'K': erase_line(p.raw(0)); break;
        case 'n': device_status(p, inter); break;
        default: break;
        }
        return;
    }
    if (in == ">" && final_char == 'c' && p.raw(0) == 0) {
        reply(std::string(kSecondaryAttributes));
        return;
    }
    if (in == "!" && final_char == 'p') {
        soft_reset();
        return;
    }
    if ((in == "$" || in == "?$") && final_char == 'p') {
        // The two-character form is the one with the question mark, so its size alone tells a
        // private mode from an ANSI one.
        report_mode(p.raw(0), in.size() == 2);
        return;
    }
}

// One sequence may carry several modes, applied from left to right: CSI ? 1;25 h sets both. Modes
// that are not known are passed over without stopping the rest.
void Terminal::set_mode(const Params& p, bool private_mode, bool on) {
    for (std::size_t i = 0; i < p.count; ++i) {
        // A sub-parameter belongs to the number before it and must not be taken for a mode of its
        // own.
        if (p.is_sub(i)) continue;
        const std::uint16_t mode = p.values[i];
        if (private_mode) {
            set_private_mode(mode, on);
        } else if (mode == 4) {
            modes_.insert = on;
            update_fast_path();
        } else if (mode == 20) {
            modes_.newline = on;
        }
    }
}

void Terminal::set_private_mode(std::uint16_t mode, bool on) {
    switch (mode) {
    case 1: modes_.app_cursor = on; break;
    case 6:
        // Both copies have to change together: device_status reads the cursor's and report_mode
        // reads the one in modes_.
        cursor_.origin = modes_.origin = on;
        // Comes after the flag is set, so that the home position is worked out under the new
        // origin mode. Turning the mode off homes the cursor as well.
        goto_pos(0, 0);
        break;
    case 7:
        modes_.autowrap = on;
        // A wrap left waiting at the right margin would otherwise outlive the mode that asked for
        // it.
        if (!on) cursor_.pending_wrap = false;
        update_fast_path();
        break;
    case 25: modes_.show_cursor = on; break;
    // The three screen modes differ in the two arguments. 47 passes neither, 1047 passes the first
    // on leaving, and 1049 passes both on entering but only the second on leaving.
    case 47:
        if (on) enter_alt_screen(false, false);
        else leave_alt_screen(false, false);
        break;
    case 1047:
        if (on) enter_alt_screen(false, false);
        else leave_alt_screen(true, false);
        break;
    case 1048:
        if (on) save_cursor();
        else restore_cursor();
        break;
    case 1049:
        if (on) enter_alt_screen(true, true);
        else leave_alt_screen(false, true);
        break;
    // The three tracking modes share one field, so the last one set replaces the others, and
    // resetting any of them turns tracking off whichever was on.
    case 1000: modes_.mouse = on ? MouseTracking::Click : MouseTracking::Off; break;
    case 1002: modes_.mouse = on ? MouseTracking::Drag : MouseTracking::Off; break;
    case 1003: modes_.mouse = on ? MouseTracking::Motion : MouseTracking::Off; break;
    case 1004: modes_.focus_events = on; break;
    case 1006: modes_.mouse_sgr = on; break;
    case 2004: modes_.bracketed_paste = on; break;
    case 2026:
        // A second set while the mode is on is ignored, so sync_since_ keeps the time of the first
        // and a program cannot extend the hold by repeating it.
        if (on && !modes_.synchronized) {
            modes_.synchronized = true;
            sync_since_ = std::chrono::steady_clock::now();
            parser_.pause(); // the rest of this chunk is held back
        } else if (!on) {
            modes_.synchronized = false;
        }
        break;
    default: break;
    }
}

// Answers with the mode number and its state: with the cursor shown, a query for private mode 25
// gets ESC [ ? 25 ; 1 $ y. The number is echoed even for an unknown mode, with state 0.
void Terminal::report_mode(std::uint16_t mode, bool private_mode) {
    int state = 0; // 0 unknown, 1 set, 2 reset
    auto flag = [](bool b) { return b ? 1 : 2; };
    if (private_mode) {
        switch (mode) {
        case 1: state = flag(modes_.app_cursor); break;
        case 6: state = flag(modes_.origin); break;
        case 7: state = flag(modes_.autowrap); break;
        case 25: state = flag(modes_.show_cursor); break;
        // One flag serves all three, so a screen entered through 1049 is reported as set for 47
        // and 1047 too.
        case 47:
        case 1047:
        case 1049: state = flag(modes_.alt_screen); break;
        // Only the tracking mode in force reports set: after 1000 and then 1003, mode 1000 reports
        // reset.
        case 1000: state = flag(modes_.mouse == MouseTracking::Click); break;
        case 1002: state = flag(modes_.mouse == MouseTracking::Drag); break;
        case 1003: state = flag(modes_.mouse == MouseTracking::Motion); break;
        case 1004: state = flag(modes_.focus_events); break;
        case 1006: state = flag(modes_.mouse_sgr); break;
        case 2004: state = flag(modes_.bracketed_paste); break;
        case 2026: state = flag(modes_.synchronized); break;
        default: break;
        }
        reply(fmt::format("\x1b[?{};{}$y", mode, state));
    } else {
        if (mode == 4) state = flag(modes_.insert);
        else if (mode == 20) state = flag(modes_.newline);
        reply(fmt::format("\x1b[{};{}$y", mode, state));
    }
}

void Terminal::device_status(const Params& p, const Intermediates& inter) {
    const bool dec = inter.view() == "?";
    switch (p.raw(0)) {
    case 5:
        if (!dec) reply("\x1b[0n");
        break;
    case 6: {
        // Under origin mode rows are counted from the top of the scroll region: cursor row 7 with
        // scroll_top_ 5 is reported as 3, and as 8 without the mode.
        const int row = cursor_.row - (cursor_.origin ? scroll_top_ : 0) + 1;
        const int col = cursor_.col + 1;
        reply(dec ? fmt::format("\x1b[?{};{}R", row, col) : fmt::format("\x1b[{};{}R", row, col));
        break;
    }
    default: break;
    }
}

namespace {

// What SGR changes in the pen, each colour as one word, so a run of codes is applied in
// registers: a pen built a byte at a time and then stored whole stalls on its own stores.
struct PenParts {
    std::uint32_t fg;
    std::uint32_t bg;
    std::uint16_t flags;

    // bit_cast compiles only while Color is exactly 4 bytes and trivially copyable.
    static constexpr std::uint32_t word(Color c) { return std::bit_cast<std::uint32_t>(c); }
    static PenParts of(const Cell& pen) { return {word(pen.fg), word(pen.bg), pen.flags}; }
    // Leaves ch and extra as they are, unlike store, which overwrites the whole cell.
    void put(Cell& pen) const {
        pen.fg = std::bit_cast<Color>(fg);
        pen.bg = std::bit_cast<Color>(bg);
        pen.flags = flags;
    }
    // Writes the whole pen in one store, which the print that reads it next takes
    // straight from the store buffer.
    void store(Cell& pen, char32_t ch, std::uint16_t extra) const {
        // The packed words below put each field at its place only on a little-endian machine;
        // elsewhere the fields are written one by one.
        if constexpr (std::endian::native != std::endian::little) {
            pen.ch = ch;
            pen.extra = extra;
            put(pen);
            return;
        }
        // Shifts follow the byte offsets within each 8-byte half: fg at byte 4 is bit 32 of lo,
        // flags at byte 12 is bit 32 of hi, and extra at byte 14 is bit 48.
        const std::uint64_t lo = std::uint64_t{ch} | std::uint64_t{fg} << 32;
        const std::uint64_t hi = std::uint64_t{bg} | std::uint64_t{flags} << 32 | std::uint64_t{extra} << 48;
#if defined(__SSE2__)
        // An unaligned store, since a Cell is not bound to a 16-byte boundary. The intrinsic takes
        // the high half first, hence hi before lo.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&pen),
                         _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
#else
        const std::uint64_t words[2] = {lo, hi};
        std::memcpy(&pen, words, sizeof words);
#endif
    }
};
static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8 && offsetof(Cell, flags) == 12 &&
                  offsetof(Cell, extra) == 14,
              "PenParts::store writes a cell's fields by their place");

// Applies an SGR code that takes no parameters of its own and leaves the underline colour
// alone; false for any other code.
[[gnu::always_inline]] inline bool apply_plain_sgr(PenParts& pen, std::uint16_t v) {
    auto set = [&](std::uint16_t f, bool on) {
        pen.flags = static_cast<std::uint16_t>(on ? pen.flags | f : pen.flags & ~f);
    };
    auto underline = [&](Underline u) {
        // The style is a number in a 3-bit field and not a set of flags, so the old one is cleared
        // first: Single (1) combined with Double (2) would read as Curly (3).
        pen.flags = static_cast<std::uint16_t>((pen.flags & ~flag::kUnderlineMask) | underline_bits(u));
    };
    // Relies on the order of NamedColor: the eight normal colours are 0 to 7 and the bright ones 8
    // to 15. Code 91 gives 91 - 90 + 8 = 9, BrightRed.
    auto named = [](unsigned n) { return PenParts::word(Color::named(static_cast<NamedColor>(n))); };
    switch (v) {
    case 1: set(flag::kBold, true); break;
    case 2: set(flag::kDim, true); break;
    case 3: set(flag::kItalic, true); break;
    case 4: underline(Underline::Single); break;
    case 5:
    case 6: set(flag::kBlink, true); break;
    case 7: set(flag::kInverse, true); break;
    case 8: set(flag::kHidden, true); break;
    case 9: set(flag::kStrike, true); break;
    case 21: underline(Underline::Double); break;
    // SGR has one code for normal intensity, so it takes away bold and dim together.
    case 22: set(flag::kBold | flag::kDim, false); break;
    case 23: set(flag::kItalic, false); break;
    case 24: underline(Underline::None); break;
    case 25: set(flag::kBlink, false); break;
    case 27: set(flag::kInverse, false); break;
    case 28: set(flag::kHidden, false); break;
    case 29: set(flag::kStrike, false); break;
    case 39: pen.fg = PenParts::word(kDefaultFg); break;
    case 49: pen.bg = PenParts::word(kDefaultBg); break;
    case 53: set(flag::kOverline, true); break;
    case 55: set(flag::kOverline, false); break;
    default:
        if (v >= 30 && v <= 37) pen.fg = named(v - 30);
        else if (v >= 40 && v <= 47) pen.bg = named(v - 40);
        else if (v >= 90 && v <= 97) pen.fg = named(v - 90 + 8);
        else if (v >= 100 && v <= 107) pen.bg = named(v - 100 + 8);
        else return false;
        break;
    }
    return true;
}

} // namespace

// The general path for SGR, which also handles sub-parameters and the underline colour. Codes take
// effect one at a time on the live pen, so those before a malformed colour remain applied.
void Terminal::sgr(const Params& p) {
    Cell& pen = cursor_.pen;
    // The result is ignored on purpose: an unknown code leaves the parts unchanged, and putting
    // them back changes nothing.
    const auto plain = [&pen](std::uint16_t v) {
        PenParts parts = PenParts::of(pen);
        apply_plain_sgr(parts, v);
        parts.put(pen);
    };
    // CSI m without parameters means the same as CSI 0 m.
    if (p.count == 0) {
        pen = Cell{};
        // The underline colour is held beside the pen and not in it, so replacing the pen does not
        // clear it.
        cursor_.underline_color.reset();
        return;
    }
    for (std::size_t i = 0; i < p.count; ++i) {
        const std::uint16_t v = p.values[i];
        switch (v) {
        case 0:
            pen = Cell{};
            cursor_.underline_color.reset();
            break;
        case 4:
            if (p.is_sub(i + 1)) {
                const std::uint16_t style = p.values[++i];
                // 4:3 gives Curly and 4:0 turns the underline off; a style above 5 falls back to
                // Single.
                const Underline u = style <= 5 ? static_cast<Underline>(style) : Underline::Single;
                pen.flags = static_cast<std::uint16_t>((pen.flags & ~flag::kUnderlineMask) | underline_bits(u));
                while (p.is_sub(i + 1)) ++i;
            } else {
                plain(v);
            }
            break;
        case 38:
            // extended_color moves i past what it read, and an empty result leaves the present
            // colour in place.
            if (auto c = extended_color(p, i)) pen.fg = *c;
            break;
        case 48:
            if (auto c = extended_color(p, i)) pen.bg = *c;
            break;
        case 58:
            if (auto c = extended_color(p, i)) cursor_.underline_color = *c;
            break;
        case 59: cursor_.underline_color.reset(); break;
        default: plain(v); break;
        }
        // Sub-parameters of anything else are not ours to read.
        while (p.is_sub(i + 1)) ++i;
    }
}

// The quick path for plain SGR lists. Work is done on a local copy and stored only at the end, so
// after a false result sgr can run the whole sequence from its first code. The array has no marks
// for sub-parameters: 4:3 passed here would read as 4;3, single underline plus italic, so only
// semicolon lists may come in.
bool Terminal::sgr_values(const std::uint16_t* values, std::size_t count) {
    // Only 0, the codes `apply_plain_sgr` knows, and 38/48 with 5;n or 2;r;g;b; for
    // anything else the pen stays as it was and the general path takes the sequence.
    const Cell& was = cursor_.pen;
    const PenParts blank = PenParts::of(Cell{});
    PenParts pen = count == 0 ? blank : PenParts::of(was);
    // Remembered apart from the pen, because codes after a 0 change the pen again: 1;0;31 ends
    // with a red foreground and no bold, and still counts as a reset.
    bool reset = count == 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t v = values[i];
        if (v == 0) {
            pen = blank;
            reset = true;
        } else if (v == 38 || v == 48) {
            std::uint32_t c = 0;
            // The bounds come before the reads. In 38;5;196;1 the index is taken at i + 2, i moves
            // on by two, and the loop's own step lands on the 1.
            if (i + 2 < count && values[i + 1] == 5 && values[i + 2] <= 255) {
                c = PenParts::word(Color::indexed(static_cast<std::uint8_t>(values[i + 2])));
                i += 2;
            } else if (i + 4 < count && values[i + 1] == 2 && values[i + 2] <= 255 && values[i + 3] <= 255 &&
                       values[i + 4] <= 255) {
                c = PenParts::word(Color::rgb(static_cast<std::uint8_t>(values[i + 2]),
                                              static_cast<std::uint8_t>(values[i + 3]),
                                              static_cast<std::uint8_t>(values[i + 4])));
                i += 4;
            } else {
                // A short or out-of-range colour is not judged here; sgr decides how much of the
                // sequence to skip.
                return false;
            }
            if (v == 38) pen.fg = c;
            else pen.bg = c;
        } else if (!apply_plain_sgr(pen, v)) {
            return false;
        }
    }
    // A reset pen is a blank cell: what else it held goes too.
    const Cell base = reset ? Cell{} : was;
    pen.store(cursor_.pen, base.ch, base.extra);
    // Clearing once at the end is enough, since no code accepted on this path sets an underline
    // colour.
    if (reset) cursor_.underline_color.reset();
    return true;
}

} // namespace vt
