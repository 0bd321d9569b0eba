#pragma once
// JSON for every file and wire format of the program:
//  - `Value`, a document that keeps member order (and repeated members) and
//    the byte offsets of each value in the text it came from;
//  - `parse`, a strict reader: no comments, no trailing commas, only white
//    space after the value, at most 127 levels of nesting, valid UTF-8, and
//    error sentences that end " at line L column C";
//  - `Writer`, compact or indented by two blanks, numbers in their shortest
//    round-trip form (a whole float keeps ".0", a non-finite one is null);
//  - record mapping: a record declares its fields once in a `Record<T>`
//    table and gets `from_text`, `from_value` and `to_text` from it.
//
// Declaring a record:
//
//   struct Limits { std::uint32_t cpu = 1; std::optional<std::string> note; };
//   template <> struct base::json::Record<Limits> {
//       static constexpr std::string_view name = "Limits";
//       static constexpr auto fields = std::tuple{
//           json::field("cpu", &Limits::cpu, json::Default),  // absent: keeps 1
//           json::field("note", &Limits::note),               // absent or null: none
//       };
//   };
//
// Reading rules (strict): members in any order; unknown keys skipped; a known
// key given twice (or a key and its alias) is "duplicate field `k`"; a field without `Default` that is
// not optional must be present ("missing field `k`"); values take only their
// own JSON type ("invalid type: …, expected …"); integers must be whole and in
// range ("invalid value: …"); `null` only where the field is optional (or has
// `NullIsDefault`). A record may also come as an array of its values in field
// order; values may stop early after the last field that cannot be absent
// (with `optionals_in_arrays` in the table, after the last without `Default`).
// The lenient mode keeps the default of a field whose value does not read, lets
// a repeated key win, and fills missing required fields with their defaults.

#include "base/error.hpp"

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

// Nesting deeper than this is refused ("recursion limit exceeded"): the 128th
// level fails, as in the files other implementations write.
inline constexpr std::size_t kMaxDepth = 128;
// Offsets are 32-bit; larger documents are refused before reading.
inline constexpr std::size_t kMaxDocumentBytes = std::numeric_limits<std::uint32_t>::max() - 1;
inline constexpr std::uint32_t kNoOffset = std::numeric_limits<std::uint32_t>::max();

class Value {
public:
    // The constructors are defined below, once `Member` is complete: clang
    // needs every alternative of the variant complete to construct or assign
    // it, and resolves those calls where it first reads them.
    Value();
    Value(const Value&);
    Value& operator=(const Value&);
    // Declared noexcept so vectors of values move, not copy, when they grow.
    Value(Value&&) noexcept;
    Value& operator=(Value&&) noexcept;
    Value(std::nullptr_t);
    Value(bool b);
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I i);
    Value(double d);
    Value(float f);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    [[nodiscard]] static Value object();
    [[nodiscard]] static Value array();

    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool is_null() const { return data_.index() == 0; }
    [[nodiscard]] bool is_object() const { return data_.index() == 7; }
    [[nodiscard]] bool is_array() const { return data_.index() == 6; }
    [[nodiscard]] bool is_string() const { return data_.index() == 5; }
    [[nodiscard]] bool is_number() const { return data_.index() >= 2 && data_.index() <= 4; }

    [[nodiscard]] std::optional<bool> as_bool() const;
    // Whole numbers only (no fraction or exponent), within the type's range.
    [[nodiscard]] std::optional<std::int64_t> as_i64() const;
    [[nodiscard]] std::optional<std::uint64_t> as_u64() const;
    // Any number.
    [[nodiscard]] std::optional<double> as_f64() const;
    [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    [[nodiscard]] std::string* as_string() { return std::get_if<std::string>(&data_); }
    [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data_); }
    [[nodiscard]] Array* as_array() { return std::get_if<Array>(&data_); }
    [[nodiscard]] const Object* as_object() const;
    [[nodiscard]] Object* as_object();

    // The last member named `key` (a repeated key wins, as in maps), or null.
    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    // Sets `key` on an object (null becomes an empty object first), replacing its value.
    Value& set(std::string key, Value value);
    // Appends to an array (null becomes an empty array first).
    Value& push_back(Value value);

    // Offsets of the first and last byte of this value in the parsed text.
    [[nodiscard]] std::uint32_t begin_offset() const { return begin_; }
    [[nodiscard]] std::uint32_t end_offset() const { return end_; }
    void set_offsets(std::uint32_t begin, std::uint32_t end) {
        begin_ = begin;
        end_ = end;
    }

    // Compares content; offsets and the order of object members count, the
    // storage of a whole number (signed or not) does not.
    friend bool operator==(const Value& a, const Value& b);

private:
    friend class Parser;
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
    std::uint32_t begin_ = kNoOffset;
    std::uint32_t end_ = kNoOffset;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value& Value::operator=(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
template <std::integral I>
    requires(!std::same_as<I, bool>)
Value::Value(I i) {
    if constexpr (std::is_signed_v<I>) {
        if (i < 0) {
            data_ = static_cast<std::int64_t>(i);
            return;
        }
    }
    data_ = static_cast<std::uint64_t>(i);
}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(float f) : data_(static_cast<double>(f)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value Value::object() { return Value(Object{}); }
inline Value Value::array() { return Value(Array{}); }
inline const Object* Value::as_object() const { return std::get_if<Object>(&data_); }
inline Object* Value::as_object() { return std::get_if<Object>(&data_); }

struct Position {
    std::size_t line = 0;   // from 1
    std::size_t column = 0; // from 1; 0 on an empty line at the end of the text
};
// Line and column of byte `offset`; an offset at the end names the last byte.
[[nodiscard]] Position position_at(std::string_view text, std::size_t offset);

// Error sentences, made in one place so every reader words them alike.
namespace message {
[[nodiscard]] std::string missing_field(std::string_view name);
[[nodiscard]] std::string duplicate_field(std::string_view name);
// "integer `5`", "string \"x\"", "null", "sequence", "map", ...
[[nodiscard]] std::string unexpected(const Value& got);
[[nodiscard]] std::string invalid_type(const Value& got, std::string_view expected);
[[nodiscard]] std::string invalid_value(const Value& got, std::string_view expected);
[[nodiscard]] std::string invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] std::string unknown_variant(std::string_view got, const std::string_view* names, std::size_t count);
// " at line L column C" appended to `description`.
[[nodiscard]] std::string at_position(std::string_view description, std::string_view text, std::size_t offset);
} // namespace message

// The machine code on every error of this module.
inline constexpr std::string_view kErrorCode = "json";

// Reads exactly one JSON value; only white space may follow it.
[[nodiscard]] Result<Value> parse(std::string_view text);
// Reads one JSON value at the start of `text` (after white space) and says
// where it ended, for streams of values and values inside other text.
struct Prefix {
    Value value;
    std::size_t end = 0; // offset just past the value
};
[[nodiscard]] Result<Prefix> parse_prefix(std::string_view text);

// ---------------------------------------------------------------- writing

enum class Style { Compact, Pretty };

// Appends the shortest text that reads back as the same value; whole values
// keep ".0" ("1.0"), large and tiny ones use an exponent ("1e16", "1e-7"),
// non-finite ones become null.
void append_number(std::string& out, double value);
void append_number(std::string& out, float value);
// Appends a JSON string: quotation mark, backslash and control characters are
// escaped (\b \f \n \r \t, others as \u00xx); everything else is written as is.
void append_string(std::string& out, std::string_view text);

class Writer {
public:
    explicit Writer(Style style = Style::Compact) : style_(style) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    Writer& null();
    Writer& boolean(bool b);
    Writer& integer(std::int64_t i);
    Writer& unsigned_integer(std::uint64_t u);
    Writer& number(double d);
    Writer& number(float f);
    Writer& string(std::string_view s);
    Writer& value(const Value& v);
    // A complete JSON value already in text form, written as it stands.
    Writer& raw(std::string_view json);

    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take() { return std::move(out_); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline();

    struct Level {
        bool empty = true;
    };
    std::string out_;
    Style style_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

[[nodiscard]] std::string write(const Value& value, Style style = Style::Compact);

// ---------------------------------------------------------------- records

enum class Mode { Strict, Lenient };

// The state of one mapping from a Value to typed data: the mode, the text (for
// positions), the path of field names for messages, and the first error.
class Reader {
public:
    explicit Reader(Mode mode = Mode::Strict, std::string_view source = {}) : mode_(mode), source_(source) {}

    [[nodiscard]] Mode mode() const { return mode_; }
    [[nodiscard]] bool lenient() const { return mode_ == Mode::Lenient; }

    // Records an error found at `at` and returns false. `name_path` adds
    // " in `a.b[2]`" naming the field being read.
    bool fail(std::string description, const Value& at, bool name_path = true);
    // As fail, placed at the last byte of `at` (where an object closes).
    bool fail_at_end(std::string description, const Value& at);
    [[nodiscard]] bool has_error() const { return error_.has_value(); }
    void clear_error() { error_.reset(); }
    [[nodiscard]] Error take_error();

    class Scope {
    public:
        explicit Scope(Reader& r) : r_(r) {}
        ~Scope() { r_.path_.pop_back(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Reader& r_;
    };
    [[nodiscard]] Scope enter(std::string_view key) {
        path_.push_back({key, npos});
        return Scope(*this);
    }
    [[nodiscard]] Scope enter(std::size_t index) {
        path_.push_back({{}, index});
        return Scope(*this);
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    struct Segment {
        std::string_view key;
        std::size_t index;
    };
    [[nodiscard]] std::string path_text() const;
    bool record(std::string description, std::uint32_t offset, bool name_path);

    Mode mode_;
    std::string_view source_;
    std::vector<Segment> path_;
    std::optional<Error> error_;
};

// Codec<T> says how one C++ type reads from and writes to JSON:
//   static constexpr std::string_view expected;   // "u32", "a string", ...
//   static bool read(const Value&, T&, Reader&);
//   static void write(Writer&, const T&);
// Specialise it for a type with its own text form (a timestamp, a UUID).
template <class T>
struct Codec;

// Record<T>: the field table of a record (see the top of this file).
template <class T>
struct Record;

// Enum<E>: the JSON words of an enum, in declaration order:
//   template <> struct base::json::Enum<Side> {
//       static constexpr std::string_view name = "Side";
//       static constexpr std::array values{std::pair{Side::Left, std::string_view("left")}, ...};
//   };
template <class E>
struct Enum;

template <class T>
concept IsRecord = requires {
    Record<T>::name;
    Record<T>::fields;
};
template <class T>
concept IsEnum = std::is_enum_v<T> && requires { Enum<T>::values; };

// Field flags.
inline constexpr unsigned Default = 1;       // absent: keeps the value of a default-made record
inline constexpr unsigned NullIsDefault = 2; // null: the value of a default-made record
inline constexpr unsigned OmitAbsent = 4;    // an empty optional is not written (else it is null)
inline constexpr unsigned OmitEmpty = 8;     // an empty text or list is not written

template <class R, class M, class C = Codec<M>>
struct Field {
    using record_type = R;
    using member_type = M;
    using codec = C;
    std::string_view name;
    M R::*member;
    unsigned flags = 0;
    std::string_view alias{}; // a second key that fills the same field
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member, unsigned flags = 0) {
    return {name, member, flags};
}
// A field that a second key fills too; both in one object are a repeat of
// the first. Written under the first key.
template <class R, class M>
constexpr Field<R, M> field_alias(std::string_view name, std::string_view alias, M R::*member, unsigned flags = 0) {
    return {name, member, flags, alias};
}
// A field read and written by its own codec instead of Codec<M>.
template <class C, class R, class M>
constexpr Field<R, M, C> field_with(std::string_view name, M R::*member, unsigned flags = 0) {
    return {name, member, flags};
}

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
consteval std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
    }
}

template <class T>
std::string expected_of() {
    return std::string(Codec<T>::expected);
}
} // namespace detail

template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "a boolean";
    static bool read(const Value& v, bool& out, Reader& r) {
        if (auto b = v.as_bool()) {
            out = *b;
            return true;
        }
        return r.fail(message::invalid_type(v, expected), v);
    }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <std::integral I>
    requires(!std::same_as<I, bool>)
struct Codec<I> {
    static constexpr std::string_view expected = detail::integer_name<I>();
    static bool read(const Value& v, I& out, Reader& r) {
        if (v.kind() != Kind::Integer) return r.fail(message::invalid_type(v, expected), v);
        if constexpr (std::is_signed_v<I>) {
            auto i = v.as_i64();
            if (!i || *i < std::numeric_limits<I>::min() || *i > std::numeric_limits<I>::max())
                return r.fail(message::invalid_value(v, expected), v);
            out = static_cast<I>(*i);
        } else {
            auto u = v.as_u64();
            if (!u || *u > std::numeric_limits<I>::max()) return r.fail(message::invalid_value(v, expected), v);
            out = static_cast<I>(*u);
        }
        return true;
    }
    static void write(Writer& w, I i) {
        if constexpr (std::is_signed_v<I>) w.integer(i);
        else w.unsigned_integer(i);
    }
};

template <std::floating_point F>
struct Codec<F> {
    static constexpr std::string_view expected = sizeof(F) == 4 ? "f32" : "f64";
    static bool read(const Value& v, F& out, Reader& r) {
        auto d = v.as_f64();
        if (!d) return r.fail(message::invalid_type(v, expected), v);
        out = static_cast<F>(*d);
        return true;
    }
    static void write(Writer& w, F f) {
        if constexpr (sizeof(F) == 4) w.number(f);
        else w.number(static_cast<double>(f));
    }
};

template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    static bool read(const Value& v, std::string& out, Reader& r) {
        if (auto* s = v.as_string()) {
            out = *s;
            return true;
        }
        return r.fail(message::invalid_type(v, expected), v);
    }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<Value> {
    static constexpr std::string_view expected = "any value";
    static bool read(const Value& v, Value& out, Reader&) {
        out = v;
        return true;
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static constexpr std::string_view expected = Codec<T>::expected;
    static bool read(const Value& v, std::optional<T>& out, Reader& r) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        return Codec<T>::read(v, out.emplace(), r);
    }
    static void write(Writer& w, const std::optional<T>& o) {
        if (o) Codec<T>::write(w, *o);
        else w.null();
    }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
    static constexpr std::string_view expected = "a sequence";
    static bool read(const Value& v, std::vector<T, A>& out, Reader& r) {
        const Array* items = v.as_array();
        if (!items) return r.fail(message::invalid_type(v, expected), v);
        out.clear();
        out.reserve(items->size());
        for (std::size_t i = 0; i < items->size(); ++i) {
            auto scope = r.enter(i);
            if (!Codec<T>::read((*items)[i], out.emplace_back(), r)) return false;
        }
        return true;
    }
    static void write(Writer& w, const std::vector<T, A>& items) {
        w.begin_array();
        for (const auto& item : items) Codec<T>::write(w, item);
        w.end_array();
    }
};

// A map by key text: a key given twice keeps its later value; written sorted.
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
    static constexpr std::string_view expected = "a map";
    static bool read(const Value& v, std::map<std::string, T, C, A>& out, Reader& r) {
        const Object* members = v.as_object();
        if (!members) return r.fail(message::invalid_type(v, expected), v);
        out.clear();
        for (const Member& m : *members) {
            auto scope = r.enter(m.key);
            T item{};
            if (!Codec<T>::read(m.value, item, r)) return false;
            out.insert_or_assign(m.key, std::move(item));
        }
        return true;
    }
    static void write(Writer& w, const std::map<std::string, T, C, A>& items) {
        w.begin_object();
        for (const auto& [k, item] : items) {
            w.key(k);
            Codec<T>::write(w, item);
        }
        w.end_object();
    }
};

template <class E>
    requires IsEnum<E>
struct Codec<E> {
    static constexpr std::string_view expected = "a string";
    static bool read(const Value& v, E& out, Reader& r) {
        const std::string* s = v.as_string();
        if (!s) return r.fail(message::invalid_type(v, "enum " + std::string(Enum<E>::name)), v);
        for (const auto& [value, word] : Enum<E>::values) {
            if (word == *s) {
                out = value;
                return true;
            }
        }
        std::array<std::string_view, std::tuple_size_v<decltype(Enum<E>::values)>> names{};
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = Enum<E>::values[i].second;
        return r.fail(message::unknown_variant(*s, names.data(), names.size()), v);
    }
    static void write(Writer& w, E e) { w.string(word(e)); }
    static std::string_view word(E e) {
        for (const auto& [value, w] : Enum<E>::values)
            if (value == e) return w;
        return {};
    }
};

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class F>
constexpr bool may_be_absent(const F& f) {
    return (f.flags & Default) != 0 || is_optional<typename F::member_type>::value;
}

template <class T, class F>
void reset_member(const F& f, T& out) {
    out.*(f.member) = T{}.*(f.member);
}

// Reads one field's value into the record, honouring its flags and the mode.
template <class T, class F>
bool read_field(const F& f, const Value& v, T& out, Reader& r) {
    using M = typename F::member_type;
    auto scope = r.enter(f.name);
    if (v.is_null() && (f.flags & NullIsDefault)) {
        reset_member(f, out);
        return true;
    }
    if (r.lenient()) {
        M tmp{};
        if (F::codec::read(v, tmp, r)) out.*(f.member) = std::move(tmp);
        else r.clear_error();
        return true;
    }
    return F::codec::read(v, out.*(f.member), r);
}

template <class T, class F>
bool missing_field(const F& f, const Value& object, T& out, Reader& r) {
    if (may_be_absent(f)) {
        // An optional without Default stays empty, as an absent value should.
        if (!(f.flags & Default)) out.*(f.member) = typename F::member_type{};
        return true;
    }
    if (r.lenient()) return true;
    return r.fail_at_end(message::missing_field(f.name), object);
}

template <class T>
std::string struct_expected() {
    return "struct " + std::string(Record<T>::name);
}

// Calls fn(index, field) for every field of T's table, in order.
template <class T, class Fn>
void for_each_field(Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(Record<T>::fields)), ...);
    }(std::make_index_sequence<field_count<T>>{});
}

template <class T>
bool read_object(const Object& members, const Value& object, T& out, Reader& r) {
    std::bitset<field_count<T>> seen;
    for (const Member& m : members) {
        bool ok = true;
        bool matched = false;
        for_each_field<T>([&](auto index, const auto& f) {
            if (matched || (f.name != m.key && (f.alias.empty() || f.alias != m.key))) return;
            matched = true; // unknown names are skipped with their value
            if (seen[index] && !r.lenient()) {
                ok = r.fail(message::duplicate_field(f.name), m.value, false);
                return;
            }
            seen[index] = true;
            ok = read_field(f, m.value, out, r);
        });
        if (!ok) return false;
    }
    bool ok = true;
    for_each_field<T>([&](auto index, const auto& f) {
        if (ok && !seen[index]) ok = missing_field(f, object, out, r);
    });
    return ok;
}

// Whether a field may be left off the end of a record's array form. A record
// whose table sets `optionals_in_arrays` must be given its optional fields
// there (null if need be) unless they carry `Default`.
template <class T, class F>
constexpr bool may_be_left_off(const F& f) {
    if constexpr (requires { Record<T>::optionals_in_arrays; }) {
        if constexpr (Record<T>::optionals_in_arrays) return (f.flags & Default) != 0;
    }
    return may_be_absent(f);
}

template <class T>
bool read_positional(const Array& items, const Value& array, T& out, Reader& r) {
    constexpr std::size_t n = field_count<T>;
    if (items.size() > n) return r.fail(message::invalid_length(items.size(), "fewer elements in array"), array);
    bool ok = true;
    for_each_field<T>([&](auto index, const auto& f) {
        if (!ok) return;
        if (index < items.size()) ok = read_field(f, items[index], out, r);
        else if (may_be_left_off<T>(f) || r.lenient()) ok = missing_field(f, array, out, r);
        else // named by the position of the first value that may not be left off
            ok = r.fail(message::invalid_length(index, struct_expected<T>() + " with " + std::to_string(n) +
                                                           " elements"),
                        array);
    });
    return ok;
}

template <class F, class T>
bool omitted(const F& f, const T& in) {
    const auto& m = in.*(f.member);
    using M = typename F::member_type;
    if constexpr (is_optional<M>::value) {
        if ((f.flags & OmitAbsent) && !m.has_value()) return true;
    }
    if constexpr (requires { m.empty(); }) {
        if ((f.flags & OmitEmpty) && m.empty()) return true;
    }
    return false;
}

} // namespace detail

// Reads the members of `object` into `out` (the fields a record declares).
// Useful for tagged unions, whose tag member the payload's table ignores.
template <class T>
    requires IsRecord<T>
bool read_members(const Value& object, T& out, Reader& r) {
    if (const Object* members = object.as_object()) return detail::read_object(*members, object, out, r);
    if (const Array* items = object.as_array()) return detail::read_positional(*items, object, out, r);
    return r.fail(message::invalid_type(object, detail::struct_expected<T>()), object);
}

// Writes the members of a record, without the braces around them.
template <class T>
    requires IsRecord<T>
void write_members(Writer& w, const T& in) {
    std::apply(
        [&](const auto&... f) {
            ((detail::omitted(f, in) ? void() : (w.key(f.name), std::remove_cvref_t<decltype(f)>::codec::write(
                                                                     w, in.*(f.member)))),
             ...);
        },
        Record<T>::fields);
}

template <class T>
    requires IsRecord<T>
struct Codec<T> {
    static constexpr std::string_view expected = Record<T>::name;
    static bool read(const Value& v, T& out, Reader& r) { return read_members(v, out, r); }
    static void write(Writer& w, const T& in) {
        w.begin_object();
        write_members(w, in);
        w.end_object();
    }
};

// Lenient text: any JSON value as text, for identifiers and times a service
// sends as a string one day and a number the next. A string stays as sent; a
// number keeps its written digits (a fraction or exponent: the shortest
// round-trip form, "1000.0" for 1e3); true and false are their words; an
// array or object is its compact text with keys in byte order, a repeated
// key keeping its last value; null is the empty text.
[[nodiscard]] std::string lenient_text(const Value& value);

struct LenientText {
    static constexpr std::string_view expected = "any value";
    static bool read(const Value& v, std::string& out, Reader&) {
        out = lenient_text(v);
        return true;
    }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

// The same, where null and the empty string are absent.
struct OptionalLenientText {
    static constexpr std::string_view expected = "any value";
    static bool read(const Value& v, std::optional<std::string>& out, Reader&) {
        if (const std::string* s = v.as_string(); v.is_null() || (s && s->empty())) out.reset();
        else out = lenient_text(v);
        return true;
    }
    static void write(Writer& w, const std::optional<std::string>& s) {
        if (s) w.string(*s);
        else w.null();
    }
};

// ------------------------------------------------------------ entry points

template <class T>
[[nodiscard]] Result<void> read_into(const Value& value, T& out, Reader& r) {
    if (Codec<T>::read(value, out, r)) return {};
    return std::unexpected(r.take_error());
}

// Maps a parsed value. Errors carry no position: the text is not known here.
template <class T>
[[nodiscard]] Result<T> from_value(const Value& value, Mode mode = Mode::Strict) {
    Reader r(mode);
    T out{};
    if (!Codec<T>::read(value, out, r)) return std::unexpected(r.take_error());
    return out;
}

// Parses `text` and maps it; errors end with " at line L column C".
template <class T>
[[nodiscard]] Result<T> from_text(std::string_view text, Mode mode = Mode::Strict) {
    auto value = parse(text);
    if (!value) return std::unexpected(std::move(value).error());
    Reader r(mode, text);
    T out{};
    if (!Codec<T>::read(*value, out, r)) return std::unexpected(r.take_error());
    return out;
}

template <class T>
void write_to(Writer& w, const T& value) {
    Codec<T>::write(w, value);
}

template <class T>
[[nodiscard]] std::string to_text(const T& value, Style style = Style::Compact) {
    Writer w(style);
    Codec<T>::write(w, value);
    return w.take();
}

} // namespace base::json
