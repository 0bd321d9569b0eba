#pragma once
// Protocol Buffers wire primitives for codecs written by hand: a writer that
// skips default values, and a reader that refuses malformed input with a reason
// a codec can prefix with the message and field it was reading.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace grpc_wire {

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Len = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

// Messages nested deeper than this (groups included) are refused.
inline constexpr int max_depth = 100;

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void varint(std::uint64_t value);
    void key(std::uint32_t field, WireType type) { varint((std::uint64_t{field} << 3U) | static_cast<std::uint8_t>(type)); }

    // Each writes nothing for the default value.
    void uint64_field(std::uint32_t field, std::uint64_t value);
    void int64_field(std::uint32_t field, std::int64_t value) { uint64_field(field, static_cast<std::uint64_t>(value)); }
    void uint32_field(std::uint32_t field, std::uint32_t value) { uint64_field(field, value); }
    // Sign-extended: a negative value takes ten bytes.
    void int32_field(std::uint32_t field, std::int32_t value) {
        uint64_field(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    void bool_field(std::uint32_t field, bool value) { uint64_field(field, value ? 1U : 0U); }
    void string_field(std::uint32_t field, std::string_view value);

    // A nested message: open writes the key and room for the length, close
    // fills the length in once the message's own fields are written.
    [[nodiscard]] std::size_t open(std::uint32_t field);
    void close(std::size_t mark);

private:
    std::string& out_;
};

struct Field {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
    std::uint64_t varint = 0;    // Varint, Fixed64 and Fixed32 values
    std::string_view bytes;      // a Len value
};

class Reader {
public:
    // `depth` is how deep the message being read lies (the outermost is 1).
    Reader(std::string_view bytes, int depth) : rest_(bytes), depth_(depth) {}

    // The next field, nothing at the end, or why the bytes are not a message.
    // Unknown groups are skipped by skip_group through next().
    [[nodiscard]] std::expected<std::optional<Field>, std::string> next();

    [[nodiscard]] int depth() const { return depth_; }

private:
    [[nodiscard]] std::expected<std::uint64_t, std::string> read_varint();
    [[nodiscard]] std::expected<void, std::string> skip_group(std::uint32_t number, int depth);
    [[nodiscard]] std::expected<Field, std::string> read_field();

    std::string_view rest_;
    int depth_;
};

// Why a field's wire type does not fit its declared type, else nothing.
[[nodiscard]] std::optional<std::string> expect_type(const Field& field, WireType wanted);

// The value of a string field, or "invalid UTF-8".
[[nodiscard]] std::expected<std::string, std::string> utf8_string(const Field& field);

// ---- helpers of the hand-written codecs; a fault reads "Message.field: why".

using Step = std::expected<void, std::string>;

[[nodiscard]] std::unexpected<std::string> fail(std::string_view message, std::string_view field, std::string_view why);

// The fields of one message, handed one by one to `on_field`; the reader's own
// faults are named after the message.
template <class OnField>
Step each_field(std::string_view bytes, int depth, std::string_view message, OnField&& on_field) {
    if (depth > max_depth) return fail(message, {}, "messages are nested more than 100 deep");
    Reader reader(bytes, depth);
    for (;;) {
        auto field = reader.next();
        if (!field) return fail(message, {}, field.error());
        if (!*field) return {};
        if (auto step = on_field(**field); !step) return step;
    }
}

// An integer or boolean field; an integer keeps the low bits its type holds.
template <class T> Step read_varint(const Field& field, std::string_view message, std::string_view name, T& into) {
    if (auto wrong = expect_type(field, WireType::Varint)) return fail(message, name, *wrong);
    if constexpr (std::is_same_v<T, bool>)
        into = field.varint != 0;
    else
        into = static_cast<T>(field.varint);
    return {};
}

Step read_text(const Field& field, std::string_view message, std::string_view name, std::string& into);

} // namespace grpc_wire
