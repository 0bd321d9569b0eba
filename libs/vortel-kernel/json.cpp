/*
 * Parses JSON by recursive descent over a shared cursor. parse skips leading space and calls
 * parse_value, which picks a reader by the first character; arrays and objects call back into
 * parse_value with a greater depth. Each reader starts on its value's first character and, on
 * success, leaves the cursor just past the last one, so the caller deals with the space and
 * punctuation that follow. The first error ends the parse and is handed up unchanged, with its
 * byte position already in the text.
 */
#include "vortel-kernel/json.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace vortel_kernel::json {
namespace {

using Failed = std::unexpected<std::string>;

Failed fail(std::string_view phrase, std::size_t at) { return Failed(fmt::format("{} at byte {}", phrase, at)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_space(JsonCursor& c) {
    while (c.at < c.text.size() && is_space(c.text[c.at])) ++c.at;
}

bool at_end(const JsonCursor& c) { return c.at >= c.text.size(); }
char peek(const JsonCursor& c) { return c.text[c.at]; }

std::size_t skip_digits(JsonCursor& c) {
    const auto from = c.at;
    while (!at_end(c) && is_digit(peek(c))) ++c.at;
    return c.at - from;
}

// from_chars answers out of range both ways; JSON wants an infinity when the
// magnitude is too large and zero when it is too small.
double out_of_range(std::string_view number) {
    const bool negative = number.starts_with('-');
    const auto mark = number.find_first_of("eE");
    const auto mantissa = number.substr(negative ? 1 : 0, mark == std::string_view::npos ? std::string_view::npos
                                                                                        : mark - (negative ? 1 : 0));
    const auto point = mantissa.find('.');
    const auto whole = point == std::string_view::npos ? mantissa.size() : point;
    long long exponent = 0;
    if (mark != std::string_view::npos) {
        auto digits = number.substr(mark + 1);
        const bool down = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
        // Capping at a billion keeps a very long run of exponent digits from overflowing while
        // leaving the sign of the result clear.
        for (const char d : digits) exponent = std::min<long long>(exponent * 10 + (d - '0'), 1'000'000'000);
        if (down) exponent = -exponent;
    }
    const auto first = mantissa.find_first_of("123456789");
    // `lead` is the power of ten that puts the first nonzero digit right after the point: 3 for
    // 123.4, and -2 for 0.001, where whole is 1 and first is 4.
    const long long lead = first == std::string_view::npos ? 0
                           : first < whole                 ? static_cast<long long>(whole - first)
                                                           : -static_cast<long long>(first - whole - 1);
    // Only numbers from_chars found out of range arrive here, so the sign of the total decides.
    // 1e400 gives 1 + 400 and becomes infinity; 0.001e-400 gives -2 - 400 and becomes zero.
    const double magnitude = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// Walks the JSON grammar first and converts afterwards, because from_chars alone would also accept
// forms that JSON forbids, such as "inf" or "1.".
std::expected<Value, std::string> parse_number(JsonCursor& c) {
    const auto start = c.at;
    if (peek(c) == '-') ++c.at;
    if (at_end(c) || !is_digit(peek(c))) return fail("a number needs digits", c.at);
    // A leading zero stands alone. In "01" the number ends after the 0, and the caller then
    // refuses the 1 as unexpected text.
    if (peek(c) == '0')
        ++c.at;
    else
        skip_digits(c);
    if (!at_end(c) && peek(c) == '.') {
        ++c.at;
        if (skip_digits(c) == 0) return fail("a fraction needs digits", c.at);
    }
    if (!at_end(c) && (peek(c) == 'e' || peek(c) == 'E')) {
        ++c.at;
        if (!at_end(c) && (peek(c) == '+' || peek(c) == '-')) ++c.at;
        if (skip_digits(c) == 0) return fail("an exponent needs digits", c.at);
    }
    const auto number = c.text.substr(start, c.at - start);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) return Value{out_of_range(number)};
    if (error != std::errc{} || end != number.data() + number.size()) return fail("not a number", start);
    return Value{value};
}

std::expected<Value, std::string> parse_literal(JsonCursor& c, std::string_view word, Value value) {
    // Only the word itself is compared. In "truex" the literal is read and the x is left for the
    // caller to refuse.
    if (c.text.substr(c.at, word.size()) != word) return fail("not a JSON value", c.at);
    c.at += word.size();
    return value;
}

std::expected<Value, std::string> parse_array(JsonCursor& c, std::uint64_t depth) {
    ++c.at;
    skip_space(c);
    Array items;
    if (!at_end(c) && peek(c) == ']') {
        ++c.at;
        return Value{std::move(items)};
    }
    while (true) {
        // No check for `]` follows a comma, so the trailing comma in "[1,]" fails here as "not a
        // JSON value".
        auto item = parse_value(c, depth + 1);
        if (!item) return Failed(std::move(item.error()));
        items.push_back(std::move(*item));
        skip_space(c);
        if (at_end(c)) return fail("expected , or ]", c.at);
        if (peek(c) == ']') {
            ++c.at;
            return Value{std::move(items)};
        }
        if (peek(c) != ',') return fail("expected , or ]", c.at);
        ++c.at;
        skip_space(c);
    }
}

std::expected<Value, std::string> parse_object(JsonCursor& c, std::uint64_t depth) {
    ++c.at;
    skip_space(c);
    Object members;
    if (!at_end(c) && peek(c) == '}') {
        ++c.at;
        return Value{std::move(members)};
    }
    while (true) {
        skip_space(c);
        // Also what refuses a trailing comma: after "{"a":1," the loop comes back here and finds
        // `}` instead of a quote.
        if (at_end(c) || peek(c) != '"') return fail("expected a quoted key", c.at);
        auto key = parse_string(c);
        if (!key) return Failed(std::move(key.error()));
        skip_space(c);
        if (at_end(c) || peek(c) != ':') return fail("expected :", c.at);
        ++c.at;
        skip_space(c);
        auto value = parse_value(c, depth + 1);
        if (!value) return Failed(std::move(value.error()));
        members.emplace_back(std::move(*key), std::move(*value));
        skip_space(c);
        if (at_end(c)) return fail("expected , or }", c.at);
        if (peek(c) == '}') {
            ++c.at;
            return Value{std::move(members)};
        }
        if (peek(c) != ',') return fail("expected , or }", c.at);
        ++c.at;
    }
}

bool starts_escape_u(const JsonCursor& c) { return c.text.substr(c.at, 2) == "\\u"; }

} // namespace

Value::Value() = default;
Value::Value(Data d) : data(std::move(d)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const Value* Value::get(std::string_view key) const {
    const auto* members = as_object();
    if (members == nullptr) return nullptr;
    // A linear search in written order, so the first of several equal keys wins. The returned
    // pointer refers into this tree and holds only while the tree lives and is not changed.
    const auto found = std::ranges::find_if(*members, [&](const auto& m) { return m.first == key; });
    return found == members->end() ? nullptr : &found->second;
}

// The cursor must not be past the end, or the unsigned subtraction would wrap. It moves only on
// success, so an error points at the first of the four places. "00e9" adds up as 0, 0, 14, 233.
std::expected<std::uint32_t, std::string> read_hex4(JsonCursor& c) {
    if (c.text.size() - c.at < 4) return fail("a \\u escape needs four digits", c.at);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char d = c.text[c.at + i];
        const int digit = is_digit(d) ? d - '0' : (d >= 'a' && d <= 'f') ? d - 'a' + 10 : (d >= 'A' && d <= 'F') ? d - 'A' + 10 : -1;
        if (digit < 0) return fail("a \\u escape needs four digits", c.at);
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    c.at += 4;
    return value;
}

std::expected<std::string, std::string> parse_string(JsonCursor& c) {
    ++c.at;
    std::string out;
    while (true) {
        const auto run_start = c.at;
        while (!at_end(c)) {
            // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed
            // and would look like control characters. As it is, they pass through unchanged, and
            // their UTF-8 is not checked here.
            const auto b = static_cast<unsigned char>(peek(c));
            if (b < 0x20 || b == '"' || b == '\\') break;
            ++c.at;
        }
        out.append(c.text.substr(run_start, c.at - run_start));
        if (at_end(c)) return fail("a string never ended", c.text.size());
        const char b = peek(c);
        if (b == '"') {
            ++c.at;
            return out;
        }
        if (b != '\\') return fail("a raw control character inside a string", c.at);
        if (c.at + 1 >= c.text.size()) return fail("a string never ended", c.text.size());
        const char letter = c.text[c.at + 1];
        c.at += 2;
        // `continue` goes on with the outer loop, so the simple escapes are finished here; only
        // `u` breaks out of the switch to the code below.
        switch (letter) {
        case '"': out += '"'; continue;
        case '\\': out += '\\'; continue;
        case '/': out += '/'; continue;
        case 'b': out += '\b'; continue;
        case 'f': out += '\f'; continue;
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 't': out += '\t'; continue;
        case 'u': break;
        default: return fail("an unknown escape", c.at);
        }
        const auto unit = read_hex4(c);
        if (!unit) return Failed(std::move(unit.error()));
        char32_t point = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            point = U'\uFFFD';
            if (starts_escape_u(c)) {
                const auto second_escape = c.at;
                c.at += 2;
                const auto low = read_hex4(c);
                if (!low) return Failed(std::move(low.error()));
                if (*low >= 0xDC00 && *low <= 0xDFFF)
                    point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                else
                    c.at = second_escape; // read again as an escape of its own
            }
        } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            point = U'\uFFFD';
        }
        base::append_utf8(out, point);
    }
}

// Does not skip space itself; the callers do so first.
std::expected<Value, std::string> parse_value(JsonCursor& c, std::uint64_t depth) {
    if (at_end(c)) return fail("the document ended early", c.text.size());
    switch (peek(c)) {
    case '"': {
        auto text = parse_string(c);
        if (!text) return Failed(std::move(text.error()));
        return Value{std::move(*text)};
    }
    case '[':
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 64
        // nested containers are accepted and the 65th is refused; plain values inside the 64th are
        // still fine.
        if (depth >= kMaxDepth) return fail("nested too deeply", c.at);
        return parse_array(c, depth);
    case '{':
        if (depth >= kMaxDepth) return fail("nested too deeply", c.at);
        return parse_object(c, depth);
    case 't': return parse_literal(c, "true", Value{true});
    case 'f': return parse_literal(c, "false", Value{false});
    case 'n': return parse_literal(c, "null", Value{Null{}});
    default:
        if (peek(c) == '-' || is_digit(peek(c))) return parse_number(c);
        return fail("not a JSON value", c.at);
    }
}

std::expected<Value, std::string> parse(std::string_view text) {
    JsonCursor cursor{text, 0};
    skip_space(cursor);
    auto value = parse_value(cursor, 0);
    if (!value) return value;
    skip_space(cursor);
    // What makes the input one document: "1 2" parses its first value and fails here at byte 2.
    if (!at_end(cursor)) return fail("text after the end of the document", cursor.at);
    return value;
}

} // namespace vortel_kernel::json
