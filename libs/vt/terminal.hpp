#pragma once
// The terminal: parser, screens with history, cursor, modes, selection, damage and events.
// No GUI and no pseudo-terminal: bytes in, grid and events out. One thread owns it.
//
// A session uses it like this:
//   vt::Terminal term({.cols = 100, .rows = 30});      // 10,000 lines of history
//   term.feed(chunk);                                  // output of the program
//   for (auto& e : term.take_events())                 // replies go back to the program,
//       if (auto* r = std::get_if<vt::Reply>(&e)) write(r->bytes);  // titles to the tab, …
//   term.resize(cols, rows);                           // when the tile's grid size changes
// and a painter reads `visible_row(r)` for r < rows(), `cursor()`, `modes()`,
// `selection_range()` and `row_damaged(r)`, then calls `clear_damage()`.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vt/cell.hpp"
#include "vt/events.hpp"
#include "vt/grid.hpp"
#include "vt/limits.hpp"
#include "vt/modes.hpp"
#include "vt/parser.hpp"
#include "vt/selection.hpp"

namespace vt {

// Word-selection separators of a new terminal: comma, box-drawing vertical, backquote,
// vertical bar, colon, double quote, apostrophe, space, brackets and tab.
inline constexpr std::u32string_view kDefaultWordSeparators = U",\u2502`|:\"' ()[]{}<>\t";

struct Config {
    std::uint16_t cols = 100;
    std::uint16_t rows = 30;
    std::size_t history = limits::kDefaultHistory;
    std::u32string word_separators{kDefaultWordSeparators};
};

struct CursorPos {
    std::uint16_t row = 0; // screen line
    std::uint16_t col = 0;
    friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

class Terminal {
public:
    explicit Terminal(Config config = {});
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Output of the program. Held back while the program has a synchronized update open.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view bytes) {
        feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    // Resizes both screens; the main screen's wrapped lines are re-wrapped to the new width
    // and history is kept. Sizes are held within 1 and the limits.
    void resize(std::uint16_t cols, std::uint16_t rows);

    // Events since the last call, oldest first.
    [[nodiscard]] std::vector<Event> take_events();
    [[nodiscard]] bool has_events() const { return !events_.empty(); }

    [[nodiscard]] std::uint16_t cols() const { return cols_; }
    [[nodiscard]] std::uint16_t rows() const { return rows_; }
    // History lines above the screen (0 on the alternate screen).
    [[nodiscard]] std::size_t history_size() const { return grid().history(); }
    // A line of the shown screen: 0..rows-1 on screen, -history_size()..-1 in history.
    [[nodiscard]] Line line(int l) const { return grid().line(l); }
    // Row r (0..rows-1) of what the view shows, taking the display offset into account.
    [[nodiscard]] Line visible_row(std::uint16_t r) const {
        return grid().line(static_cast<int>(r) - static_cast<int>(display_offset_));
    }
    [[nodiscard]] CursorPos cursor() const { return {cursor_.row, cursor_.col}; }
    [[nodiscard]] const Modes& modes() const { return modes_; }
    [[nodiscard]] const std::u32string& word_separators() const { return config_.word_separators; }

    // How many lines the view is scrolled back; 0 is the live output. While output
    // scrolls, a view scrolled back keeps showing the same lines.
    [[nodiscard]] std::size_t display_offset() const { return display_offset_; }
    // Positive scrolls towards older lines; held within 0 and the history size.
    void scroll_display(int lines);
    void scroll_display_to_bottom() { set_display_offset(0); }

    // Damage: which view rows changed since `clear_damage`. A scroll into history or a
    // change of view damages every row; a scroll inside a region only the region's rows.
    [[nodiscard]] bool row_damaged(std::uint16_t r) const;
    [[nodiscard]] bool fully_damaged() const { return full_damage_; }
    void clear_damage();

    // Selection (at most one). Points are grid points; `update_selection` moves the end.
    void start_selection(SelectionKind kind, Point at);
    void update_selection(Point to);
    void clear_selection() { selection_.reset(); }
    [[nodiscard]] const std::optional<Selection>& selection() const { return selection_; }
    // The cells covered, with word and line selections expanded; none when no cell is.
    [[nodiscard]] std::optional<SelectionRange> selection_range() const;
    // UTF-8 text of the selection: wrapped lines joined, trailing blanks of other lines
    // dropped, lines separated by "\n". Empty when nothing is selected.
    [[nodiscard]] std::string selection_text() const;

    // While a synchronized update is open: when the held output will be applied anyway.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> sync_deadline() const;
    // Applies held output now (the update took too long).
    void flush_sync();

    // Memory held by both screens, for bounded-memory checks.
    [[nodiscard]] std::size_t memory_bytes() const;

private:
    friend class Parser;
    enum class Charset : std::uint8_t { Ascii, DecGraphics };
    struct CursorState {
        std::uint16_t row = 0;
        std::uint16_t col = 0;
        bool pending_wrap = false; // at the last column with a character written there
        Cell pen;                  // attributes and colours of new characters
        std::optional<Color> underline_color; // SGR 58; none follows the foreground
        std::array<Charset, 4> charsets{};
        std::uint8_t gl = 0; // charset invoked into GL (0 = G0, 1 = G1)
        bool origin = false;
    };

    // Parser handler.
    void print_ascii(const char* text, std::size_t n);
    template <bool Linked>
    void print_ascii_rows(const char* text, std::size_t n);
    // The common run of a repaint: it fits in the cursor's row, which holds no wide
    // character and no extras, without a link or an underline colour. False, with nothing
    // written, for anything else.
    bool print_ascii_in_row(const char* text, std::size_t n);
    void print(char32_t cp);
    void print_text(const char32_t* text, std::size_t n);
    const std::uint8_t* print_utf8(const std::uint8_t* p, const std::uint8_t* end);
    void execute(char32_t control);
    void esc_dispatch(const Intermediates& inter, char32_t final_char);
    void csi_dispatch(const Params& params, const Intermediates& inter, char32_t final_char);
    void osc_dispatch(std::string_view data);
    void dcs_hook(const Params&, const Intermediates&, char32_t) {}
    void dcs_put(char32_t) {}
    void dcs_unhook() {}

    // csi.cpp
    void set_mode(const Params& params, bool private_mode, bool on);
    void set_private_mode(std::uint16_t mode, bool on);
    void report_mode(std::uint16_t mode, bool private_mode);
    void sgr(const Params& params);
    // Applies a whole SGR sequence of plain numbers when its codes are the common ones;
    // false, with the pen untouched, to leave it to `sgr`.
    bool sgr_values(const std::uint16_t* values, std::size_t count);
    // CUP read whole by the parser, 1-based with 0 for the default.
    void cursor_position(std::uint16_t row, std::uint16_t col) {
        goto_pos(std::max<int>(row, 1) - 1, std::max<int>(col, 1) - 1);
    }
    void device_status(const Params& params, const Intermediates& inter);

    // terminal.cpp
    [[nodiscard]] Grid& grid() { return modes_.alt_screen ? *alt_ : *primary_; }
    [[nodiscard]] const Grid& grid() const { return modes_.alt_screen ? *alt_ : *primary_; }
    [[nodiscard]] Cell blank() const;
    // The colour new characters' underline is stored with: only while they are underlined.
    // By address: an optional copied out on the print path would be kept on
    // the stack in pieces and read back whole on every run.
    [[nodiscard]] const Color* underline_color() const {
        return cursor_.pen.underline() != Underline::None && cursor_.underline_color ? &*cursor_.underline_color
                                                                                     : nullptr;
    }
    // Queues an event unless the queue is full (a query flood cannot grow memory).
    template <class E>
    void emit(E&& event) {
        if (events_.size() < limits::kMaxPendingEvents)
            events_.emplace_back(std::in_place_type<std::decay_t<E>>, std::forward<E>(event));
    }
    void reply(std::string bytes) { emit(Reply{std::move(bytes)}); }
    void update_fast_path();
    void write_cell(char32_t ch, int width);
    void attach_zerowidth(char32_t cp);
    void clear_wide_pair(Cell* row, std::uint16_t col);
    void wrap_line();
    void linefeed();
    void reverse_index();
    void carriage_return() {
        cursor_.col = 0;
        cursor_.pending_wrap = false;
    }
    void scroll_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t n);
    void scroll_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t n);
    // Row relative to origin; inline, as a repaint moves the cursor before every few cells.
    void goto_pos(int row, int col) {
        if (cursor_.origin) row = std::clamp(row + scroll_top_, int{scroll_top_}, int{scroll_bottom_});
        move_to(row, col);
    }
    void move_to(int row, int col) { // absolute, clamped
        cursor_.row = static_cast<std::uint16_t>(std::clamp(row, 0, rows_ - 1));
        cursor_.col = static_cast<std::uint16_t>(std::clamp(col, 0, cols_ - 1));
        cursor_.pending_wrap = false;
    }
    void move_up(std::uint16_t n);
    void move_down(std::uint16_t n);
    void tab_forward(std::uint16_t n);
    void tab_backward(std::uint16_t n);
    void erase_display(std::uint16_t mode);
    void erase_line(std::uint16_t mode);
    void insert_chars(std::uint16_t n);
    void delete_chars(std::uint16_t n);
    void erase_chars(std::uint16_t n);
    void insert_lines(std::uint16_t n);
    void delete_lines(std::uint16_t n);
    void set_scroll_region(std::uint16_t top, std::uint16_t bottom);
    void save_cursor();
    void restore_cursor();
    void enter_alt_screen(bool clear, bool save);
    void leave_alt_screen(bool clear, bool restore);
    void soft_reset();
    void full_reset();
    void reset_tabs();
    void damage_row(std::uint16_t row) {
        if (row < damage_.size()) damage_[row] = 1;
    }
    void damage_all() { full_damage_ = true; }
    void set_display_offset(std::size_t offset);
    void lines_scrolled_into_history(std::size_t n);
    // Keeps the view and the selection on lines that still exist after history shrank.
    void history_trimmed();
    // A link to open, charged to `link_bytes_`; none when the link budget cannot hold it
    // even after dropping history.
    std::shared_ptr<const Hyperlink> make_hyperlink(std::string id, std::string uri);
    // The link text is written under from now on (none closes it).
    void set_hyperlink(std::shared_ptr<const Hyperlink> link);
    // The `Cell::extra` of text written into g now: the open link's number there, or 0.
    std::uint16_t link_tag(Grid& g);
    void region_changed(std::uint16_t top, std::uint16_t bottom);

    // resize.cpp
    void reflow_primary(std::uint16_t cols, std::uint16_t rows, CursorState& cursor);
    void reshape_primary(std::uint16_t rows, CursorState& cursor);
    [[nodiscard]] int last_kept_line(const CursorState& cursor) const;
    void resize_alt(std::uint16_t cols, std::uint16_t rows);
    // Puts the lines the last resize cut below the screen back under it.
    void give_back_below();

    // selection.cpp
    [[nodiscard]] Point word_start(Point p) const;
    [[nodiscard]] Point word_end(Point p) const;
    [[nodiscard]] bool is_separator(int line, std::uint16_t col) const;

    void process(std::span<const std::uint8_t> bytes);
    // Reads the held output not read yet; true once it holds the update's end.
    bool held_update_ends();

    Config config_;
    // Bytes held by the links alive in either screen; each link gives its share back when
    // the last cell holding it goes.
    std::shared_ptr<std::size_t> link_bytes_ = std::make_shared<std::size_t>(0);
    std::uint16_t cols_;
    std::uint16_t rows_;
    std::unique_ptr<Grid> primary_;
    std::unique_ptr<Grid> alt_;
    // Main-screen lines a resize had to cut below the screen (the cursor stays on it), kept
    // until output arrives, so a brief small size and back loses nothing.
    std::unique_ptr<Grid> below_;
    Parser parser_;
    Modes modes_;
    CursorState cursor_;
    CursorState saved_primary_;
    CursorState saved_alt_;
    std::uint16_t scroll_top_ = 0;
    std::uint16_t scroll_bottom_ = 0;
    std::vector<bool> tabs_;
    char32_t last_printed_ = 0; // for REP
    std::shared_ptr<const Hyperlink> hyperlink_;
    bool fast_path_ = true; // plain ASCII runs may take the tight loop
    std::vector<Event> events_;
    std::vector<std::uint8_t> damage_; // per screen line
    bool full_damage_ = true;
    std::size_t display_offset_ = 0;
    std::optional<Selection> selection_;
    // Synchronized output: bytes held back and when holding started.
    std::vector<std::uint8_t> sync_buffer_;
    std::chrono::steady_clock::time_point sync_since_{};
    Parser sync_watch_;             // reads held output for the update's end
    std::size_t sync_watched_ = 0;  // bytes of `sync_buffer_` it has read
};

} // namespace vt
