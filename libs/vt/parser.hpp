#pragma once
// The DEC/ANSI escape-sequence state machine (the published VT500 parser), fed with UTF-8.
//
// The parser knows nothing of grids: it calls a handler with what it recognised. The driver
// copies the state into a local, walks the whole buffer and writes the state back once;
// printable ASCII in the ground state is handed over as whole runs.
//
// Handler interface (compile-time):
//   void print_ascii(const char* text, std::size_t n);   // bytes 0x20..0x7E
//   void print(char32_t cp);                              // any other printable character
//   void print_text(const char32_t* text, std::size_t n); // a run of printable characters
//   void execute(char32_t control);                       // C0 controls
//   void esc_dispatch(const Intermediates&, char32_t final);
//   void csi_dispatch(const Params&, const Intermediates&, char32_t final);
//   void osc_dispatch(std::string_view data);             // the string without its ending
//   void dcs_hook(const Params&, const Intermediates&, char32_t final);
//   void dcs_put(char32_t cp);
//   void dcs_unhook();
// and optionally, for `CSI n;n;...m` with numbers of at most three digits, read whole:
//   bool sgr_values(const std::uint16_t* values, std::size_t count); // false: not taken
// and, for `CSI row;col H` of such numbers (0 where one is left out or given as 0):
//   void cursor_position(std::uint16_t row, std::uint16_t col);
// and, for a run of whole printable characters with a multi-byte one at its start or
// after a few ASCII ones, printed from the bytes; returns where it stopped, p to leave it:
//   const std::uint8_t* print_utf8(const std::uint8_t* p, const std::uint8_t* end);

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vt/limits.hpp"
#include "vt/utf8.hpp"

namespace vt {

struct Params {
    std::array<std::uint16_t, limits::kMaxParams> values{};
    // Bit i set: values[i] follows values[i-1] after a colon (a sub-parameter).
    std::uint32_t sub = 0;
    std::uint8_t count = 0;

    // The i-th parameter, with 0 or absence meaning `fallback`.
    [[nodiscard]] std::uint16_t at(std::size_t i, std::uint16_t fallback) const {
        return i < count && values[i] != 0 ? values[i] : fallback;
    }
    [[nodiscard]] std::uint16_t raw(std::size_t i) const { return i < count ? values[i] : 0; }
    [[nodiscard]] bool is_sub(std::size_t i) const { return i < count && ((sub >> i) & 1u) != 0; }
};
static_assert(limits::kMaxParams <= 32, "sub-parameter mask is 32 bits");

struct Intermediates {
    std::array<char, 4> chars{};
    std::uint8_t count = 0;
    [[nodiscard]] std::string_view view() const { return {chars.data(), count}; }
};

class Parser {
public:
    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        SosPmApcString,
        Count,
    };

    // Feeds bytes; returns how many were consumed, which is all of them unless the handler
    // called `pause()` during a dispatch (the rest is for the caller to hand back later).
    template <class Handler>
    std::size_t advance(Handler& handler, const std::uint8_t* data, std::size_t size);

    // Stops `advance` right after the current dispatch.
    void pause() { paused_ = true; }
    [[nodiscard]] State state() const { return state_; }
    // True when no escape sequence or UTF-8 character is half-way through.
    [[nodiscard]] bool idle() const { return state_ == State::Ground && utf8_need_ == 0; }
    void reset() { *this = Parser{}; }

private:
    enum class Action : std::uint8_t {
        None, Print, Execute, Collect, Param, EscDispatch, CsiDispatch, Put, OscPut, Ignore,
    };
    friend struct ParserTable;

    template <class Handler>
    void step(Handler& handler, State& state, char32_t cp);
    void clear() {
        params_.count = 0;
        params_.sub = 0;
        params_.values[0] = 0;
        param_overflow_ = false;
        intermediates_.count = 0;
        intermediate_overflow_ = false;
    }
    void collect(char32_t c) {
        if (intermediates_.count < intermediates_.chars.size())
            intermediates_.chars[intermediates_.count++] = static_cast<char>(c);
        else
            intermediate_overflow_ = true;
    }
    void param(char32_t c);
    // End of the run of printable ASCII (0x20..0x7E) starting at p.
    static const std::uint8_t* scan_printable(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
        const __m128i below = _mm_set1_epi8(0x1F);
        const __m128i del = _mm_set1_epi8(0x7F);
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed compares: bytes from 0x80 up are negative and fail the first test.
            const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, del));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
            if (mask != 0xFFFF) return p + __builtin_ctz(~mask);
            p += 16;
        }
#endif
        while (p < end && static_cast<std::uint8_t>(*p - 0x20) < 0x5F) ++p;
        return p;
    }
    void osc_put(char32_t cp);
    // Parses the CSI sequence at p (ESC [ ...) and dispatches it when it ends in the buffer
    // with nothing the table would treat differently (controls, DEL, UTF-8 inside it);
    // returns the byte after it, or null to leave the sequence to the general path.
    template <class Handler>
    const std::uint8_t* whole_csi(Handler& handler, const std::uint8_t* p, const std::uint8_t* end);
    // Reads `n;n;...` (numbers of at most three digits) and the final byte at p (after the
    // CSI) and dispatches the sequence, an SGR through the handler's `sgr_values` when it
    // takes it; returns the byte after it, or null when the sequence holds anything else
    // (a marker, an intermediate, a sub-parameter, a longer number) or does not end in the
    // buffer, for `whole_csi`. The numbers are read once, for cursor moves as for colours.
    template <class Handler>
    [[gnu::always_inline]] const std::uint8_t* plain_csi(Handler& h, const std::uint8_t* p, const std::uint8_t* end) {
        auto& values = params_.values;
        std::size_t count = 0;
        if (p < end && static_cast<unsigned>(*p - '0') <= 9) {
            for (;;) {
                unsigned v = static_cast<unsigned>(*p++ - '0');
                for (int k = 0; k < 2 && p < end && static_cast<unsigned>(*p - '0') <= 9; ++k)
                    v = v * 10 + static_cast<unsigned>(*p++ - '0');
                if (p == end || count == values.size()) return nullptr;
                values[count++] = static_cast<std::uint16_t>(v);
                if (*p != ';') break;
                if (++p == end || static_cast<unsigned>(*p - '0') > 9) return nullptr;
            }
        }
        if (p == end || *p < 0x40 || *p > 0x7E) return nullptr;
        const char32_t final_char = *p;
        if constexpr (requires(const std::uint16_t* v) { h.sgr_values(v, std::size_t{}); }) {
            if (final_char == 'm' && h.sgr_values(values.data(), count)) return p + 1;
        }
        if constexpr (requires { h.cursor_position(std::uint16_t{}, std::uint16_t{}); }) {
            if (final_char == 'H') {
                h.cursor_position(count > 0 ? values[0] : std::uint16_t{0}, count > 1 ? values[1] : std::uint16_t{0});
                return p + 1;
            }
        }
        params_.count = static_cast<std::uint8_t>(count);
        params_.sub = 0;
        param_overflow_ = false;
        intermediates_.count = 0;
        intermediate_overflow_ = false;
        h.csi_dispatch(params_, intermediates_, final_char);
        return p + 1;
    }
    // Reads `row;col H` at p (after the CSI), each number of one to three digits, from
    // eight bytes at once and moves the cursor; returns the byte after it, or null for
    // anything else, for `plain_csi`. The numbers' lengths come from a mask rather than
    // from branches, which a repaint's random places would have guessed wrong.
    template <class Handler>
    [[gnu::always_inline]] static const std::uint8_t* cursor_csi(Handler& h, const std::uint8_t* p,
                                                                  const std::uint8_t* end) {
        if constexpr (std::endian::native != std::endian::little) return nullptr;
        if (end - p < 8) return nullptr;
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        constexpr std::uint64_t kHigh = 0x8080808080808080u;
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        // No 'H' among them (a colour, say): nothing more to read. This may let a few other
        // bytes through, never an 'H'.
        const std::uint64_t h_bytes = w ^ (kOnes * 'H');
        if (((h_bytes - kOnes) & ~h_bytes & kHigh) == 0) return nullptr;
        const std::uint64_t x = w ^ (kOnes * '0'); // a digit's byte becomes its value
        // High bit of each byte that is not a digit: its x is 10 or more, or has its own
        // high bit; (x | high) - 10 cannot borrow across bytes.
        const std::uint64_t other = (((x | kHigh) - kOnes * 10) | x) & kHigh;
        const auto len1 = static_cast<unsigned>(__builtin_ctzll(other | (std::uint64_t{1} << 63)) >> 3);
        const unsigned start2 = len1 + 1;
        if (len1 == 0 || len1 > 3 || static_cast<std::uint8_t>(w >> (8 * len1)) != ';') return nullptr;
        const std::uint64_t rest = (other >> (8 * start2)) | (std::uint64_t{1} << (63 - 8 * start2));
        const auto len2 = static_cast<unsigned>(__builtin_ctzll(rest) >> 3);
        const unsigned final_at = start2 + len2;
        if (len2 == 0 || len2 > 3 || static_cast<std::uint8_t>(w >> (8 * final_at)) != 'H') return nullptr;
        // The number's digits moved to end in the third byte, shifts again in place of
        // a choice by its length.
        const auto number = [x](unsigned at, unsigned len) {
            const std::uint64_t digits = ((x >> (8 * at)) & ((std::uint64_t{1} << (8 * len)) - 1)) << (8 * (3 - len));
            return static_cast<std::uint16_t>((digits & 0xFF) * 100 + ((digits >> 8) & 0xFF) * 10 + ((digits >> 16) & 0xFF));
        };
        h.cursor_position(number(0, len1), number(start2, len2));
        return p + final_at + 1;
    }
    // Decodes the run of whole printable characters at p (multi-byte ones and short ASCII
    // stretches between them) and prints it; returns where the run ends.
    template <class Handler>
    const std::uint8_t* text_run(Handler& handler, const std::uint8_t* p, const std::uint8_t* end);

    State state_ = State::Ground;
    bool paused_ = false;
    // UTF-8 decoder: continuation bytes still needed, the code point so far, and the
    // range the next byte must lie in (rules out overlong forms and surrogates).
    std::uint8_t utf8_need_ = 0;
    std::uint8_t utf8_lo_ = 0x80;
    std::uint8_t utf8_hi_ = 0xBF;
    char32_t utf8_cp_ = 0;
    Params params_;
    bool param_overflow_ = false;
    Intermediates intermediates_;
    bool intermediate_overflow_ = false;
    std::string osc_;
    bool osc_overflow_ = false;
};

// The transition table: for each state and each input class (code points 0..0x9F, then one
// class for everything from U+00A0 up) an action and the next state.
struct ParserTable {
    using State = Parser::State;
    using Action = Parser::Action;
    static constexpr std::size_t kClasses = 0xA1;
    static constexpr std::uint16_t kChange = 0x100; // the state changes: run exit/entry actions

    std::array<std::array<std::uint16_t, kClasses>, static_cast<std::size_t>(State::Count)> rows{};

    constexpr void set(State s, unsigned from, unsigned to, Action a, State next) {
        for (unsigned c = from; c <= to; ++c)
            rows[static_cast<std::size_t>(s)][c] = static_cast<std::uint16_t>(
                (static_cast<unsigned>(a) << 4) | static_cast<unsigned>(next) | (next != s ? kChange : 0));
    }
    constexpr void stay(State s, unsigned from, unsigned to, Action a) { set(s, from, to, a, s); }
    constexpr void c0(State s, Action a) {
        stay(s, 0x00, 0x17, a);
        stay(s, 0x19, 0x19, a);
        stay(s, 0x1C, 0x1F, a);
    }

    constexpr ParserTable() {
        using enum Parser::State;
        using A = Parser::Action;
        c0(Ground, A::Execute);
        stay(Ground, 0x20, 0x7E, A::Print);
        stay(Ground, 0x7F, 0x7F, A::Ignore);
        stay(Ground, 0xA0, 0xA0, A::Print);

        c0(Escape, A::Execute);
        stay(Escape, 0x7F, 0x7F, A::Ignore);
        set(Escape, 0x20, 0x2F, A::Collect, EscapeIntermediate);
        set(Escape, 0x30, 0x7E, A::EscDispatch, Ground);
        set(Escape, 0x5B, 0x5B, A::None, CsiEntry);
        set(Escape, 0x5D, 0x5D, A::None, OscString);
        set(Escape, 0x50, 0x50, A::None, DcsEntry);
        set(Escape, 0x58, 0x58, A::None, SosPmApcString);
        set(Escape, 0x5E, 0x5F, A::None, SosPmApcString);
        set(Escape, 0xA0, 0xA0, A::Ignore, Ground);

        c0(EscapeIntermediate, A::Execute);
        stay(EscapeIntermediate, 0x20, 0x2F, A::Collect);
        stay(EscapeIntermediate, 0x7F, 0x7F, A::Ignore);
        set(EscapeIntermediate, 0x30, 0x7E, A::EscDispatch, Ground);
        set(EscapeIntermediate, 0xA0, 0xA0, A::Ignore, Ground);

        c0(CsiEntry, A::Execute);
        stay(CsiEntry, 0x7F, 0x7F, A::Ignore);
        set(CsiEntry, 0x20, 0x2F, A::Collect, CsiIntermediate);
        set(CsiEntry, 0x30, 0x3B, A::Param, CsiParam);
        set(CsiEntry, 0x3C, 0x3F, A::Collect, CsiParam);
        set(CsiEntry, 0x40, 0x7E, A::CsiDispatch, Ground);
        set(CsiEntry, 0xA0, 0xA0, A::Ignore, CsiIgnore);

        c0(CsiParam, A::Execute);
        stay(CsiParam, 0x30, 0x3B, A::Param);
        stay(CsiParam, 0x7F, 0x7F, A::Ignore);
        set(CsiParam, 0x3C, 0x3F, A::Ignore, CsiIgnore);
        set(CsiParam, 0x20, 0x2F, A::Collect, CsiIntermediate);
        set(CsiParam, 0x40, 0x7E, A::CsiDispatch, Ground);
        set(CsiParam, 0xA0, 0xA0, A::Ignore, CsiIgnore);

        c0(CsiIntermediate, A::Execute);
        stay(CsiIntermediate, 0x20, 0x2F, A::Collect);
        stay(CsiIntermediate, 0x7F, 0x7F, A::Ignore);
        set(CsiIntermediate, 0x30, 0x3F, A::Ignore, CsiIgnore);
        set(CsiIntermediate, 0x40, 0x7E, A::CsiDispatch, Ground);
        set(CsiIntermediate, 0xA0, 0xA0, A::Ignore, CsiIgnore);

        c0(CsiIgnore, A::Execute);
        stay(CsiIgnore, 0x20, 0x3F, A::Ignore);
        stay(CsiIgnore, 0x7F, 0x7F, A::Ignore);
        set(CsiIgnore, 0x40, 0x7E, A::None, Ground);
        stay(CsiIgnore, 0xA0, 0xA0, A::Ignore);

        c0(DcsEntry, A::Ignore);
        stay(DcsEntry, 0x7F, 0x7F, A::Ignore);
        set(DcsEntry, 0x20, 0x2F, A::Collect, DcsIntermediate);
        set(DcsEntry, 0x30, 0x3B, A::Param, DcsParam);
        set(DcsEntry, 0x3C, 0x3F, A::Collect, DcsParam);
        set(DcsEntry, 0x40, 0x7E, A::None, DcsPassthrough);
        set(DcsEntry, 0xA0, 0xA0, A::Ignore, DcsIgnore);

        c0(DcsParam, A::Ignore);
        stay(DcsParam, 0x30, 0x3B, A::Param);
        stay(DcsParam, 0x7F, 0x7F, A::Ignore);
        set(DcsParam, 0x3C, 0x3F, A::Ignore, DcsIgnore);
        set(DcsParam, 0x20, 0x2F, A::Collect, DcsIntermediate);
        set(DcsParam, 0x40, 0x7E, A::None, DcsPassthrough);
        set(DcsParam, 0xA0, 0xA0, A::Ignore, DcsIgnore);

        c0(DcsIntermediate, A::Ignore);
        stay(DcsIntermediate, 0x20, 0x2F, A::Collect);
        stay(DcsIntermediate, 0x7F, 0x7F, A::Ignore);
        set(DcsIntermediate, 0x30, 0x3F, A::Ignore, DcsIgnore);
        set(DcsIntermediate, 0x40, 0x7E, A::None, DcsPassthrough);
        set(DcsIntermediate, 0xA0, 0xA0, A::Ignore, DcsIgnore);

        c0(DcsPassthrough, A::Put);
        stay(DcsPassthrough, 0x20, 0x7E, A::Put);
        stay(DcsPassthrough, 0x7F, 0x7F, A::Ignore);
        stay(DcsPassthrough, 0xA0, 0xA0, A::Put);

        stay(DcsIgnore, 0x00, 0x7F, A::Ignore);
        stay(DcsIgnore, 0xA0, 0xA0, A::Ignore);

        c0(OscString, A::Ignore);
        set(OscString, 0x07, 0x07, A::None, Ground); // xterm's BEL ending; exit dispatches
        stay(OscString, 0x20, 0x7F, A::OscPut);
        stay(OscString, 0xA0, 0xA0, A::OscPut);

        stay(SosPmApcString, 0x00, 0x7F, A::Ignore);
        stay(SosPmApcString, 0xA0, 0xA0, A::Ignore);

        // Transitions from anywhere; these win over everything above.
        for (unsigned s = 0; s < static_cast<unsigned>(State::Count); ++s) {
            const auto st = static_cast<State>(s);
            anywhere(st, 0x18, 0x18, A::Execute, Ground);
            anywhere(st, 0x1A, 0x1A, A::Execute, Ground);
            anywhere(st, 0x1B, 0x1B, A::None, Escape);
            // C1 controls arrive only UTF-8 encoded, and then they are text that slipped
            // past a filter of ESC bytes (a file name, a log line): they print nothing and
            // run nothing, as in xterm's UTF-8 mode.
            stay(st, 0x80, 0x9F, A::Ignore);
        }
    }

    // Always runs exit and entry actions, even when the state stays the same (ESC inside
    // an escape restarts it).
    constexpr void anywhere(State s, unsigned from, unsigned to, Action a, State next) {
        for (unsigned c = from; c <= to; ++c)
            rows[static_cast<std::size_t>(s)][c] = static_cast<std::uint16_t>(
                (static_cast<unsigned>(a) << 4) | static_cast<unsigned>(next) | kChange);
    }
};

inline constexpr ParserTable kParserTable{};

inline void Parser::param(char32_t c) {
    if (c == ';' || c == ':') {
        if (params_.count == 0) {
            params_.count = 1;
            params_.values[0] = 0;
        }
        if (params_.count < limits::kMaxParams) {
            params_.values[params_.count] = 0;
            if (c == ':') params_.sub |= 1u << params_.count;
            ++params_.count;
        } else {
            param_overflow_ = true;
        }
        return;
    }
    if (param_overflow_) return;
    if (params_.count == 0) {
        params_.count = 1;
        params_.values[0] = 0;
    }
    auto& v = params_.values[params_.count - 1];
    const std::uint32_t next = std::uint32_t{v} * 10 + (c - '0');
    v = static_cast<std::uint16_t>(next > limits::kMaxParamValue ? limits::kMaxParamValue : next);
}

inline void Parser::osc_put(char32_t cp) {
    if (osc_overflow_) return;
    if (osc_.size() + 4 > limits::kMaxOscBytes) {
        osc_overflow_ = true;
        return;
    }
    append_utf8(osc_, cp);
}

template <class Handler>
inline void Parser::step(Handler& h, State& state, char32_t cp) {
    const std::uint16_t t =
        kParserTable.rows[static_cast<std::size_t>(state)][cp < 0xA0 ? cp : 0xA0];
    const auto action = static_cast<Action>((t >> 4) & 0xF);
    const auto next = static_cast<State>(t & 0xF);
    if (t & ParserTable::kChange) {
        if (state == State::OscString) {
            // CAN and SUB abort the string; every other way out ends it.
            if (!osc_overflow_ && cp != 0x18 && cp != 0x1A) h.osc_dispatch(std::string_view(osc_));
            osc_.clear();
            osc_overflow_ = false;
            if (osc_.capacity() > 4096) osc_.shrink_to_fit();
        } else if (state == State::DcsPassthrough) {
            h.dcs_unhook();
        }
    }
    switch (action) {
    case Action::None:
    case Action::Ignore: break;
    case Action::Print: h.print(cp); break;
    case Action::Execute: h.execute(cp); break;
    case Action::Collect: collect(cp); break;
    case Action::Param: param(cp); break;
    case Action::EscDispatch:
        if (!intermediate_overflow_) h.esc_dispatch(intermediates_, cp);
        break;
    case Action::CsiDispatch:
        if (!intermediate_overflow_) h.csi_dispatch(params_, intermediates_, cp);
        break;
    case Action::Put: h.dcs_put(cp); break;
    case Action::OscPut: osc_put(cp); break;
    }
    if (t & ParserTable::kChange) {
        state = next;
        switch (next) {
        case State::Escape:
        case State::CsiEntry:
        case State::DcsEntry: clear(); break;
        case State::DcsPassthrough:
            if (!intermediate_overflow_) h.dcs_hook(params_, intermediates_, cp);
            break;
        default: break;
        }
    }
}

template <class Handler>
const std::uint8_t* Parser::whole_csi(Handler& h, const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* q = p + 2;
    clear();
    if (*q >= 0x3C && *q <= 0x3F) collect(*q++); // private marker
    if (q < end && static_cast<std::uint8_t>(*q - '0') <= static_cast<std::uint8_t>(';' - '0')) {
        // As `param` does byte by byte, with the current value kept in a register.
        std::uint32_t value = 0;
        std::uint8_t count = 1;
        std::uint32_t sub = 0;
        bool overflow = false;
        for (; q < end; ++q) {
            const unsigned digit = static_cast<unsigned>(*q) - '0';
            if (digit <= 9) {
                if (!overflow) value = std::min<std::uint32_t>(value * 10 + digit, limits::kMaxParamValue);
            } else if (*q == ';' || *q == ':') {
                if (count < limits::kMaxParams) {
                    params_.values[count - 1] = static_cast<std::uint16_t>(value);
                    value = 0;
                    if (*q == ':') sub |= 1u << count;
                    ++count;
                } else {
                    overflow = true;
                }
            } else {
                break;
            }
        }
        params_.values[count - 1] = static_cast<std::uint16_t>(value);
        params_.count = count;
        params_.sub = sub;
        param_overflow_ = overflow;
    }
    while (q < end && *q >= 0x20 && *q <= 0x2F) collect(*q++);
    if (q == end || *q < 0x40 || *q > 0x7E) return nullptr; // the table redoes it from ESC
    if (!intermediate_overflow_) h.csi_dispatch(params_, intermediates_, *q);
    return q + 1;
}

template <class Handler>
const std::uint8_t* Parser::text_run(Handler& h, const std::uint8_t* p, const std::uint8_t* end) {
    // A longer ASCII stretch ends the run: `print_ascii` takes the rest of it faster.
    constexpr std::size_t kAsciiStretch = 16;
    std::array<char32_t, 256> run;
    std::size_t n = 0;
    std::size_t ascii = 0; // printable ASCII characters at the end of the run
    while (p < end && n < run.size()) {
        const std::uint8_t b = *p;
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F || ascii == kAsciiStretch) break;
            run[n++] = b;
            ++p;
            ++ascii;
            continue;
        }
        const char32_t cp = decode_utf8_whole(p, end);
        if (cp == 0) break;
        run[n++] = cp;
        ascii = 0;
    }
    if (n > 0) h.print_text(run.data(), n);
    return p;
}

template <class Handler>
std::size_t Parser::advance(Handler& h, const std::uint8_t* data, std::size_t size) {
    State state = state_;
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + size;
    paused_ = false;
    while (p < end) {
        if (state == State::Ground && utf8_need_ == 0) {
            // An escape sequence or a control is not scanned for text first.
            const std::uint8_t* q = static_cast<std::uint8_t>(*p - 0x20) < 0x5F ? scan_printable(p + 1, end) : p;
            if (q != p) {
                if constexpr (requires(const std::uint8_t* b) { h.print_utf8(b, b); }) {
                    // A short ASCII stretch before a multi-byte character goes with it, so
                    // a mark on its last letter is not left for a second pass.
                    if (q - p < 16 && q < end && *q >= 0xC2) {
                        if (const std::uint8_t* after = h.print_utf8(p, end); after != p) {
                            p = after;
                            continue;
                        }
                    }
                }
                h.print_ascii(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
                p = q;
                continue;
            }
            // Controls other than ESC run as the table would run them, and stay in ground.
            if (*p < 0x20 && *p != 0x1B) {
                h.execute(*p++);
                if (paused_) break;
                continue;
            }
            // A whole escape sequence in the buffer: parsed in one go, without the table.
            if (*p == 0x1B && end - p > 2 && p[1] == '[') {
                const std::uint8_t* after = nullptr;
                if constexpr (requires { h.cursor_position(std::uint16_t{}, std::uint16_t{}); })
                    after = cursor_csi(h, p + 2, end);
                if (after == nullptr) after = plain_csi(h, p + 2, end);
                if (after == nullptr) after = whole_csi(h, p, end);
                if (after != nullptr) {
                    p = after;
                    if (paused_) break;
                    continue;
                }
            }
            // Whole, well-formed characters in the buffer: printed as a run, straight from
            // the bytes when the handler can.
            if (*p >= 0xC2) {
                if constexpr (requires(const std::uint8_t* b) { h.print_utf8(b, b); }) {
                    if (const std::uint8_t* after = h.print_utf8(p, end); after != p) {
                        p = after;
                        continue;
                    }
                }
                if (const std::uint8_t* after = text_run(h, p, end); after != p) {
                    p = after;
                    continue;
                }
            }
        } else if ((state == State::CsiParam || state == State::CsiEntry) && utf8_need_ == 0) {
            // Parameter digits and separators without a table walk per byte.
            const std::uint8_t* q = p;
            while (q < end && static_cast<std::uint8_t>(*q - '0') <= static_cast<std::uint8_t>(';' - '0')) param(*q++);
            if (q != p) {
                state = State::CsiParam;
                p = q;
                continue;
            }
        }
        const std::uint8_t b = *p++;
        char32_t cp;
        if (utf8_need_ == 0) {
            if (b < 0x80) {
                cp = b;
            } else if (b >= 0xC2 && b <= 0xDF) {
                utf8_need_ = 1, utf8_cp_ = b & 0x1F, utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
                continue;
            } else if (b >= 0xE0 && b <= 0xEF) {
                utf8_need_ = 2, utf8_cp_ = b & 0x0F;
                utf8_lo_ = b == 0xE0 ? 0xA0 : 0x80;
                utf8_hi_ = b == 0xED ? 0x9F : 0xBF;
                continue;
            } else if (b >= 0xF0 && b <= 0xF4) {
                utf8_need_ = 3, utf8_cp_ = b & 0x07;
                utf8_lo_ = b == 0xF0 ? 0x90 : 0x80;
                utf8_hi_ = b == 0xF4 ? 0x8F : 0xBF;
                continue;
            } else {
                cp = 0xFFFD; // a byte that can never start a character
            }
        } else if (b >= utf8_lo_ && b <= utf8_hi_) {
            utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
            utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
            if (--utf8_need_ != 0) continue;
            cp = utf8_cp_;
        } else {
            // A broken sequence: replace it and read this byte afresh, so nothing stalls.
            utf8_need_ = 0;
            --p;
            cp = 0xFFFD;
        }
        step(h, state, cp);
        if (paused_) break;
    }
    state_ = state;
    return static_cast<std::size_t>(p - data);
}

} // namespace vt
