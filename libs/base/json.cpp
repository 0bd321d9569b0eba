/*
 * Turns JSON text into Value trees, writes trees back as text, and words the errors met on the
 * way. parse and parse_prefix check the size of the text and hand it to a recursive-descent
 * Parser, which stamps the values it reads with their byte offsets. Reader later uses those
 * offsets and its source text to place an error in an already parsed tree at a line and column.
 * Writer appends to one string and decides on commas and line breaks from a stack of open
 * containers, so its begin and end calls must pair up. Parser and Reader both signal failure by
 * returning false and keep the Error until take_error moves it out.
 */
#include "base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace base::json {

// A growing std::vector moves its elements only if their move cannot throw. Without this property
// each regrowth would copy whole subtrees.
static_assert(std::is_nothrow_move_constructible_v<Value>);
static_assert(std::is_nothrow_move_constructible_v<Member>);

// ------------------------------------------------------------------ Value

Kind Value::kind() const {
    // The numbers are positions in the variant data_, so reordering its alternatives would change
    // the kinds without a compile error. Signed and unsigned integers sit at 2 and 3 and share one
    // Kind.
    switch (data_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3: return Kind::Integer;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    default: return Kind::Object;
    }
}

std::optional<bool> Value::as_bool() const {
    if (auto* b = std::get_if<bool>(&data_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
    if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(&data_)) {
        // Unsigned storage is accepted while the value fits: 9223372036854775807 is returned,
        // 9223372036854775808 gives nothing.
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
    if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
    return std::nullopt; // negative whole numbers are stored signed
}

// Integers widen to double, so a magnitude above 2^53 may be rounded: 9007199254740993 comes back
// as 9007199254740992.
std::optional<double> Value::as_f64() const {
    if (auto* d = std::get_if<double>(&data_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
    if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
    return std::nullopt;
}

// The parser keeps repeated keys, so the search runs from the back and the last one wins: in
// {"a":1,"a":2} the key a finds 2. The cost is linear in the number of members. A value that is
// not an object simply finds nothing.
const Value* Value::find(std::string_view key) const {
    const Object* members = as_object();
    if (!members) return nullptr;
    for (auto it = members->rbegin(); it != members->rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Casting const away is sound here because this overload is only called on a non-const Value.
Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

// Always leaves an object behind: null turns into one, and any other non-object is discarded with
// its content. The returned reference points into the member vector, so adding another key later
// may invalidate it.
Value& Value::set(std::string key, Value value) {
    if (is_null()) data_ = Object{};
    Object* members = as_object();
    if (!members) {
        data_ = Object{};
        members = as_object();
    }
    // With repeated keys this is the last of them, the same one a later find returns. Earlier
    // repeats stay where they are.
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    members->push_back(Member{std::move(key), std::move(value)});
    return members->back().value;
}

// Anything that is not an array, null or otherwise, is dropped and replaced by an empty array
// first. The returned reference lasts only until the array grows again.
Value& Value::push_back(Value value) {
    if (!is_array()) data_ = Array{};
    Array* items = as_array();
    items->push_back(std::move(value));
    return items->back();
}

bool operator==(const Value& a, const Value& b) {
    // Kinds must match first, so the integer 1 and the float 1.0 are unequal.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return *a.as_bool() == *b.as_bool();
    case Kind::Integer: {
        // Compares by number and not by storage: a signed 5 equals an unsigned 5. If only one side
        // fits a signed 64-bit integer the optionals differ. If neither fits, both are unsigned
        // and above its maximum, and are compared as such.
        auto ai = a.as_i64(), bi = b.as_i64();
        if (ai || bi) return ai == bi;
        return a.as_u64() == b.as_u64();
    }
    case Kind::Float: return *a.as_f64() == *b.as_f64();
    case Kind::String: return *a.as_string() == *b.as_string();
    case Kind::Array: return *a.as_array() == *b.as_array();
    // Members are compared in stored order, so the same keys in another order make unequal
    // objects.
    case Kind::Object: return *a.as_object() == *b.as_object();
    }
    return false;
}

// --------------------------------------------------------------- messages

Position position_at(std::string_view text, std::size_t offset) {
    // Column 0 stands for a place before the first byte of a line. Returning here also keeps
    // text.size() - 1 below from wrapping around.
    if (text.empty()) return {1, 0};
    bool at_end = offset >= text.size();
    if (at_end) offset = text.size() - 1;
    Position pos{1, 0};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    if (at_end && text[offset] == '\n') return {pos.line + 1, 0};
    pos.column = offset - line_start + 1;
    return pos;
}

namespace message {

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unexpected(const Value& got) {
    switch (got.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", *got.as_bool() ? "true" : "false");
    case Kind::Integer:
        // The signed form is tried first; it is empty only for unsigned values above the signed
        // maximum, so the unsigned one below is then certain to exist.
        if (auto i = got.as_i64()) return fmt::format("integer `{}`", *i);
        return fmt::format("integer `{}`", *got.as_u64());
    case Kind::Float: {
        std::string n;
        append_number(n, *got.as_f64());
        return fmt::format("floating point `{}`", n);
    }
    case Kind::String: {
        std::string s = "string ";
        append_string(s, *got.as_string());
        return s;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

std::string invalid_type(const Value& got, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected(got), expected);
}

std::string invalid_value(const Value& got, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected(got), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// Reads names[0] up to names[count - 1], so the array must hold at least count entries; with a
// count of 0 it is not touched.
std::string unknown_variant(std::string_view got, const std::string_view* names, std::size_t count) {
    std::string out = fmt::format("unknown variant `{}`, ", got);
    if (count == 0) return out + "there are no variants";
    if (count == 1) return out + fmt::format("expected `{}`", names[0]);
    if (count == 2) return out + fmt::format("expected `{}` or `{}`", names[0], names[1]);
    out += "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string at_position(std::string_view description, std::string_view text, std::size_t offset) {
    Position p = position_at(text, offset);
    return fmt::format("{} at line {} column {}", description, p.line, p.column);
}

} // namespace message

// ----------------------------------------------------------------- parser

class Parser {
public:
    // Keeps only a view and pointers into the text, which must therefore outlive the parser.
    explicit Parser(std::string_view text) : text_(text), p_(text.data()), end_(text.data() + text.size()) {}

    // Reads one value after optional whitespace and leaves p_ just past it; what follows is the
    // caller's concern. On failure error_ is set and out must not be used. Arrays and objects call
    // back into this method for their elements.
    bool value(Value& out) {
        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing a value");
        const char* start = p_;
        switch (*p_) {
        case 'n':
            if (!literal("null")) return false;
            out.data_ = std::monostate{};
            break;
        case 't':
            if (!literal("true")) return false;
            out.data_ = true;
            break;
        case 'f':
            if (!literal("false")) return false;
            out.data_ = false;
            break;
        case '"': {
            std::string s;
            if (!string(s)) return false;
            out.data_ = std::move(s);
            break;
        }
        case '[':
            if (!array(out)) return false;
            break;
        case '{':
            if (!object(out)) return false;
            break;
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                if (!number(out)) return false;
                break;
            }
            return fail("expected value", p_);
        }
        out.begin_ = offset(start);
        // The end offset is inclusive, naming the value's last byte: `[1]` at the start of the
        // text gets begin 0 and end 2.
        out.end_ = offset(p_) - 1;
        return true;
    }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    [[nodiscard]] bool at_end() const { return p_ == end_; }
    [[nodiscard]] std::size_t consumed() const { return static_cast<std::size_t>(p_ - text_.data()); }
    Error take_error() { return std::move(error_); }
    bool fail_trailing() { return fail("trailing characters", p_); }

private:
    // The narrowing loses nothing only while kMaxDocumentBytes fits in 32 bits. The size is
    // checked before a Parser is made.
    std::uint32_t offset(const char* at) const { return static_cast<std::uint32_t>(at - text_.data()); }

    // Always returns false so that callers can return its result directly. The line and column are
    // found by scanning the text from its start, a cost paid only on failure. A second call would
    // overwrite the first error, so callers must stop at once.
    bool fail(std::string_view what, const char* at) {
        error_ = Error(message::at_position(what, text_, static_cast<std::size_t>(at - text_.data())),
                       std::string(kErrorCode));
        return false;
    }
    bool fail_eof(std::string_view what) { return fail(what, end_); }

    // Compares byte by byte so that the error points at the first wrong one, the x in `nulx`.
    // Nothing after the word is looked at: `nullx` passes here and the x is left for the caller.
    bool literal(std::string_view word) {
        for (char c : word) {
            if (p_ == end_) return fail_eof("EOF while parsing a value");
            if (*p_ != c) return fail("expected ident", p_);
            ++p_;
        }
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits of either case, so `00e9` gives 0xE9. p_ ends just past the
    // fourth, which is why callers report at p_ - 1.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            int d = hex_digit(*p_);
            if (d < 0) return fail("invalid escape", p_);
            out = out * 16 + static_cast<std::uint32_t>(d);
            ++p_;
        }
        return true;
    }

    // Expects a code point that is not a surrogate; string() has ruled those out. U+20AC, for
    // example, takes the three-byte branch and becomes E2 82 AC.
    static void append_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Length of the valid UTF-8 sequence at p_ (lead byte >= 0x80), or 0.
    std::size_t utf8_sequence() const {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(p_[i]); };
        std::size_t left = static_cast<std::size_t>(end_ - p_);
        unsigned char c = b(0);
        // The bound is tested before the byte is read, so a sequence cut off by the end of the
        // text counts as invalid and is not read past.
        auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
        // Lead bytes start at C2 because C0 and C1 could only spell ASCII in two bytes. Stray
        // continuation bytes, 80 to BF, match no branch and end in 0.
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && b(1) < 0xA0) return 0; // overlong
            if (c == 0xED && b(1) > 0x9F) return 0; // surrogate
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            // A second byte below 90 would be an overlong form of a shorter sequence.
            if (c == 0xF0 && b(1) < 0x90) return 0;
            // A second byte above 8F would pass U+10FFFF, the last code point.
            if (c == 0xF4 && b(1) > 0x8F) return 0;
            return 4;
        }
        return 0;
    }

    // Expects p_ on the opening quote and leaves it past the closing one. Plain stretches are
    // checked first and then copied in one append; escapes are decoded one by one between them.
    bool string(std::string& out) {
        ++p_; // opening quote
        for (;;) {
            const char* run = p_;
            // Eight plain ASCII bytes at a time: no quote, backslash, control or high byte.
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                // The copy permits an unaligned read. Byte order does not matter, since the test
                // asks only whether some byte in the block is special.
                std::memcpy(&w, p_, 8);
                constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
                // The XOR turns a matching byte into zero, and (x - 1) & ~x sets the high bit of a
                // zero byte: 0 - 1 is FF. Subtracting 0x20 does the same for control bytes, and w
                // itself shows bytes from 80 up. A borrow can start only at a byte that is special
                // anyway, so a plain block is never stopped by mistake.
                const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
                const std::uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                              (w - kOnes * 0x20) | w;
                if ((special & kHigh) != 0) break;
                p_ += 8;
            }
            // Walks the block that stopped the fast loop, or the last few bytes, to the exact
            // stopping place. Bytes from 80 up are validated here as whole sequences.
            while (p_ != end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++p_;
                    continue;
                }
                std::size_t n = utf8_sequence();
                if (n == 0) return fail("invalid unicode code point", p_);
                p_ += n;
            }
            // The run is flushed before looking at what ended it, so text ahead of an escape lands
            // in out before the decoded character.
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            // The loop above stops only at the end, a quote, a backslash or a control byte, so
            // this is a control byte.
            if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
            ++p_;
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            // p_ moves past the escape letter here, hence the p_ - 1 in the error of the default
            // case.
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                // A trailing surrogate is only valid as the second half of a pair, which is
                // consumed further down.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point", p_ - 1);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                        return fail("lone leading surrogate in hex escape", p_ - 1);
                    p_ += 2;
                    std::uint32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", p_ - 1);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return fail("invalid escape", p_ - 1);
            }
        }
    }

    // Checks the grammar by hand while gathering the whole part, then stores an integer if there
    // is no fraction or exponent and the value fits 64 bits, and a double otherwise. So 1 is an
    // integer while 1.0 and 1e0 are floats.
    bool number(Value& out) {
        const char* start = p_;
        bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail_eof("EOF while parsing a value");
        if (*p_ < '0' || *p_ > '9') return fail("invalid number", p_);
        std::uint64_t whole = 0;
        bool overflow = false;
        if (*p_ == '0') {
            ++p_;
            // A leading zero must stand alone: `01` fails at the 1, while `0`, `0.5` and `0e1`
            // pass.
            if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return fail("invalid number", p_);
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                auto d = static_cast<std::uint64_t>(*p_ - '0');
                // Tests before multiplying, as the product itself could wrap. With whole at
                // 1844674407370955161 a next digit of 5 still fits and a 6 does not. After an
                // overflow whole is no longer used, but the scan goes on so that p_ reaches the
                // end of the number.
                if (whole > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
                else whole = whole * 10 + d;
                ++p_;
            }
        }
        bool is_float = false;
        // std::from_chars reports too large and too small with the same error code; the sign of
        // the exponent is kept to tell them apart below.
        bool negative_exponent = false;
        if (p_ != end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == end_) return fail_eof("EOF while parsing a value");
            if (*p_ < '0' || *p_ > '9') return fail("invalid number", p_);
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
            if (p_ == end_) return fail_eof("EOF while parsing a value");
            if (*p_ < '0' || *p_ > '9') return fail("invalid number", p_);
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (!is_float && !overflow) {
            if (!negative) {
                out.data_ = whole;
                return true;
            }
            // The negative side reaches one further than the positive: -9223372036854775808 is
            // still an integer.
            if (whole <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                // Negating in unsigned arithmetic avoids signed overflow at that lowest value. For
                // -5, 0 - 5 wraps to 2^64 - 5, which converts to -5. `-0` is stored as a signed 0.
                out.data_ = static_cast<std::int64_t>(0 - whole);
                return true;
            }
        }
        // Whole numbers beyond 64 bits are read as floats, like every other reader does.
        double d = 0;
        auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) {
            // `1e400` is an error, while `1e-400` is read as zero and `-1e-400` as negative zero.
            if (!negative_exponent) return fail("number out of range", start);
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc() || ptr != p_) {
            return fail("invalid number", start);
        }
        out.data_ = d;
        return true;
    }

    // Bounds the recursion through value(), and with it the call stack. The container that brings
    // depth_ to kMaxDepth is refused, so one fewer may be nested. The count goes down only when a
    // container closes, since a failure ends the whole parse.
    bool enter(const char* at) {
        if (++depth_ >= kMaxDepth) return fail("recursion limit exceeded", at);
        return true;
    }

    // Elements gather on one scratch stack and move into an exactly sized
    // vector when their container closes: no regrowth of every array.
    bool array(Value& out) {
        if (!enter(p_)) return false;
        ++p_;
        // Entries below the mark belong to arrays still open around this one. In [1,[2,3]] the
        // inner array starts at mark 1, pushes 2 and 3, moves them out and cuts the stack back to
        // 1, after which the outer loop pushes the finished inner array.
        const std::size_t mark = items_.size();
        skip_ws();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
        } else {
            for (;;) {
                // A local is filled and not a slot in items_, because nested arrays push onto the
                // same stack and may reallocate it.
                Value item;
                if (!value(item)) return false;
                items_.push_back(std::move(item));
                skip_ws();
                if (p_ == end_) return fail_eof("EOF while parsing a list");
                if (*p_ == ',') {
                    ++p_;
                    skip_ws();
                    // Caught here to give a clear message; otherwise value() would complain about
                    // the bracket.
                    if (p_ != end_ && *p_ == ']') return fail("trailing comma", p_);
                    continue;
                }
                if (*p_ == ']') {
                    ++p_;
                    break;
                }
                return fail("expected `,` or `]`", p_);
            }
        }
        --depth_;
        // The iterator is made from the index only now, as any push since the mark may have moved
        // the storage.
        auto first = items_.begin() + static_cast<std::ptrdiff_t>(mark);
        out.data_ = Array(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
        items_.erase(first, items_.end());
        return true;
    }

    // Works like array() but on a member stack of its own. Repeated keys are all kept, in the
    // order of the text.
    bool object(Value& out) {
        if (!enter(p_)) return false;
        ++p_;
        const std::size_t mark = members_.size();
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                if (p_ == end_) return fail_eof("EOF while parsing an object");
                if (*p_ != '"') return fail("key must be a string", p_);
                Member m;
                // Checked for a quote just above, as string() skips its first byte without looking
                // at it.
                if (!string(m.key)) return false;
                skip_ws();
                if (p_ == end_) return fail_eof("EOF while parsing an object");
                if (*p_ != ':') return fail("expected `:`", p_);
                ++p_;
                if (!value(m.value)) return false;
                members_.push_back(std::move(m));
                skip_ws();
                if (p_ == end_) return fail_eof("EOF while parsing an object");
                if (*p_ == ',') {
                    ++p_;
                    skip_ws();
                    if (p_ != end_ && *p_ == '}') return fail("trailing comma", p_);
                    continue;
                }
                if (*p_ == '}') {
                    ++p_;
                    break;
                }
                return fail("expected `,` or `}`", p_);
            }
        }
        --depth_;
        auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
        out.data_ = Object(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
        members_.erase(first, members_.end());
        return true;
    }

    // The start of this view is the zero point of all offsets and error positions.
    std::string_view text_;
    const char* p_;
    const char* end_;
    std::size_t depth_ = 0;
    Error error_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

namespace {
Result<void> check_size(std::string_view text) {
    if (text.size() > kMaxDocumentBytes)
        return fail(fmt::format("the JSON text is {} bytes, more than the {} this reader takes", text.size(),
                                kMaxDocumentBytes),
                    std::string(kErrorCode));
    return {};
}
} // namespace

// Takes exactly one value with optional whitespace around it: `1 2` fails with trailing characters
// at the 2.
Result<Value> parse(std::string_view text) {
    TALLOWIN_TRY(check_size(text));
    Parser parser(text);
    Value out;
    if (!parser.value(out)) return std::unexpected(parser.take_error());
    parser.skip_ws();
    if (!parser.at_end()) {
        parser.fail_trailing();
        return std::unexpected(parser.take_error());
    }
    return out;
}

// Reads the first value and ignores the rest. The end counts from the start of the text, leading
// whitespace included: ` {} x` gives 3, where the caller can go on.
Result<Prefix> parse_prefix(std::string_view text) {
    TALLOWIN_TRY(check_size(text));
    Parser parser(text);
    Prefix out;
    if (!parser.value(out.value)) return std::unexpected(parser.take_error());
    out.end = parser.consumed();
    return out;
}

// ----------------------------------------------------------------- writer

namespace {

// Lays out the shortest round-trip digits the way the files have them:
// plain decimals while the point sits within `max_int_digits`, else an exponent.
template <class F>
void append_float(std::string& out, F value, int max_int_digits, int min_exp) {
    // JSON has no notation for infinities and NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision this yields the fewest digits that read back as the same value: 123.45
    // becomes 1.2345e+02. The digits and exponent are then taken apart and laid out anew.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exp = 0;
    // std::from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    // The sign is already out, so negative zero is written as -0.0.
    if (digits == "0") {
        out += "0.0";
        return;
    }
    const int length = static_cast<int>(digits.size());
    // 1.2345e+02 has the digits 12345 and kk = 3, giving 123.45. For 1e+03 kk is 4 and k is 3, so
    // three zeros are added: 1000.0. For 1.2e-04 kk is -3, so three zeros go after the point:
    // 0.00012. The ending .0 keeps a whole float from being read back as an integer.
    const int kk = exp + 1; // the decimal point sits after kk digits
    const int k = kk - length;
    if (k >= 0 && kk <= max_int_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_int_digits) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > min_exp && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

} // namespace

// So 1e15 is written as 1000000000000000.0 and 1e16 as 1e16; at the small end 0.00001 keeps its
// decimals and 0.000001 becomes 1e-6.
void append_number(std::string& out, double value) { append_float(out, value, 16, -5); }
// Kept apart from the double version because widening first would show digits the float never had:
// 0.1f would come out as 0.10000000149011612.
void append_number(std::string& out, float value) { append_float(out, value, 13, -6); }

// Copies unescaped stretches in bulk. Bytes from 80 up go through unchanged and unchecked, so the
// result is valid UTF-8 only if the text is.
void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void Writer::newline() {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

// Runs ahead of keys and values alike to put what separates them from the previous entry. A value
// right after its key needs nothing, as the key already took the comma and the line break; a
// top-level value has no level to consult.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
    if (style_ == Style::Pretty) newline();
}

void Writer::open(char bracket) {
    // Must come before the push: the comma and the indent belong to the surrounding container.
    before_value();
    out_ += bracket;
    levels_.push_back({});
}

// Needs an open container, and does not check that the bracket matches the one that opened it. The
// level is popped before the line break so that the bracket lines up with the parent; an empty
// container stays on one line as {} or [].
void Writer::close(char bracket) {
    bool was_empty = levels_.back().empty;
    levels_.pop_back();
    if (style_ == Style::Pretty && !was_empty) newline();
    out_ += bracket;
}

Writer& Writer::begin_object() {
    open('{');
    return *this;
}
Writer& Writer::end_object() {
    close('}');
    return *this;
}
Writer& Writer::begin_array() {
    open('[');
    return *this;
}
Writer& Writer::end_array() {
    close(']');
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    // Makes the next before_value() skip the separator. A key must therefore be followed by a
    // value before the next key or the end of the object.
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}
Writer& Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}
Writer& Writer::integer(std::int64_t i) {
    before_value();
    // Room enough: the longest, -9223372036854775808, takes 20 characters.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, end);
    return *this;
}
Writer& Writer::unsigned_integer(std::uint64_t u) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, end);
    return *this;
}
Writer& Writer::number(double d) {
    before_value();
    append_number(out_, d);
    return *this;
}
Writer& Writer::number(float f) {
    before_value();
    append_number(out_, f);
    return *this;
}
Writer& Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s);
    return *this;
}
// The text is inserted as it stands, neither parsed nor indented, so the caller must pass one
// complete JSON value.
Writer& Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

// Recurses through arrays and objects, keeping the order of members and any repeated keys.
Writer& Writer::value(const Value& v) {
    switch (v.kind()) {
    case Kind::Null: return null();
    case Kind::Bool: return boolean(*v.as_bool());
    case Kind::Integer:
        // Unsigned storage is asked first because large values have no signed form; if it is empty
        // the integer is stored signed and as_i64 must succeed.
        if (auto u = v.as_u64()) return unsigned_integer(*u);
        return integer(*v.as_i64());
    case Kind::Float: return number(*v.as_f64());
    case Kind::String: return string(*v.as_string());
    case Kind::Array:
        begin_array();
        for (const Value& item : *v.as_array()) value(item);
        return end_array();
    case Kind::Object:
        begin_object();
        for (const Member& m : *v.as_object()) {
            key(m.key);
            value(m.value);
        }
        return end_object();
    }
    return *this;
}

namespace {

// Writes objects with keys in byte order at all depths, so trees that differ only in member order
// give the same text: {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
void write_sorted(Writer& w, const Value& v) {
    if (const Array* items = v.as_array()) {
        w.begin_array();
        for (const Value& item : *items) write_sorted(w, item);
        w.end_array();
        return;
    }
    const Object* members = v.as_object();
    if (!members) {
        w.value(v);
        return;
    }
    // Holds views and pointers into v, which stays unchanged while they are in use.
    std::map<std::string_view, const Value*> by_key; // a later repeat replaces the earlier
    for (const Member& m : *members) by_key[m.key] = &m.value;
    w.begin_object();
    for (const auto& [key, value] : by_key) {
        w.key(key);
        write_sorted(w, *value);
    }
    w.end_object();
}

} // namespace

// Strings come back bare, without quotes or escapes, and null as empty text, so the result is not
// always JSON and null cannot be told from an empty string.
std::string lenient_text(const Value& value) {
    switch (value.kind()) {
    case Kind::Null: return {};
    case Kind::String: return *value.as_string();
    case Kind::Bool: return *value.as_bool() ? "true" : "false";
    default: {
        Writer w;
        write_sorted(w, value);
        return w.take();
    }
    }
}

std::string write(const Value& value, Style style) {
    Writer w(style);
    w.value(value);
    return w.take();
}

// ----------------------------------------------------------------- reader

std::string Reader::path_text() const {
    std::string out;
    // A segment is an array index unless that is npos, and then it is a key. Keys are joined by
    // dots and indexes are not: a, 2, b gives a[2].b.
    for (const Segment& s : path_) {
        if (s.index != npos) {
            out += fmt::format("[{}]", s.index);
        } else {
            if (!out.empty()) out += '.';
            out += s.key;
        }
    }
    return out;
}

// The path is read at the moment of failure, so this must be called while path_ still leads to the
// value at fault. The position is added last and left out if there is no source text or the value
// has no offset.
bool Reader::record(std::string description, std::uint32_t offset, bool name_path) {
    if (error_) return false; // the first error is the one reported
    if (name_path && !path_.empty()) description += fmt::format(" in `{}`", path_text());
    if (!source_.empty() && offset != kNoOffset) description = message::at_position(description, source_, offset);
    error_ = Error(std::move(description), std::string(kErrorCode));
    return false;
}

bool Reader::fail(std::string description, const Value& at, bool name_path) {
    return record(std::move(description), at.begin_offset(), name_path);
}

// Points at the value's last byte, such as the closing bracket of an object, and does not name the
// path.
bool Reader::fail_at_end(std::string description, const Value& at) {
    return record(std::move(description), at.end_offset(), false);
}

// Hands out a general message if nothing was recorded, so the caller always gets an Error.
// Clearing error_ lets the next failure be recorded, as record() ignores new ones while it is set.
Error Reader::take_error() {
    Error e = error_ ? std::move(*error_) : Error("the JSON value could not be read", std::string(kErrorCode));
    error_.reset();
    return e;
}

} // namespace base::json
