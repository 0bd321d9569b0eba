/*
 * Writes and reads Protocol Buffers fields over plain byte strings. The writer appends to a string
 * its caller owns, and nested messages are bracketed by open and close. The reader consumes its
 * view from the front: next() takes a key and value through read_field and drops whole groups
 * through skip_group. Faults come back as text, which fail() and read_text prefix with the message
 * and field.
 */
#include "grpc-channel/wire.hpp"

#include "base/text.hpp"

namespace grpc_wire {

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
// 0x02, and 0 still takes one byte.
void Writer::varint(std::uint64_t value) {
    while (value >= 0x80U) {
        out_.push_back(static_cast<char>((value & 0x7FU) | 0x80U));
        value >>= 7U;
    }
    out_.push_back(static_cast<char>(value));
}

void Writer::uint64_field(std::uint32_t field, std::uint64_t value) {
    if (value == 0) return;
    key(field, WireType::Varint);
    varint(value);
}

void Writer::string_field(std::uint32_t field, std::string_view value) {
    if (value.empty()) return;
    key(field, WireType::Len);
    varint(value.size());
    out_.append(value);
}

// Reserves one length byte and returns the position just after it. On an empty output, open(1)
// writes 0x0A 0x00 and returns 2. An untouched message stays as a key with length 0, unlike an
// empty string field, which is left out.
std::size_t Writer::open(std::uint32_t field) {
    key(field, WireType::Len);
    out_.push_back('\0');
    return out_.size();
}

// The length runs from the mark to the end of the output, so inner messages must be closed before
// outer ones. Widening an inner prefix leaves outer marks valid, since they lie before it.
void Writer::close(std::size_t mark) {
    const std::size_t length = out_.size() - mark;
    if (length < 0x80U) {
        out_[mark - 1] = static_cast<char>(length);
        return;
    }
    // Most nested messages are short; a long one moves its bytes once.
    std::string prefix;
    // A length of 300 needs two bytes, so the one reserved byte is replaced and the content moves
    // up by one.
    Writer(prefix).varint(length);
    out_.replace(mark - 1, 1, prefix);
}

std::expected<std::uint64_t, std::string> Reader::read_varint() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i >= rest_.size()) return std::unexpected("the message ends inside a varint");
        const auto byte = static_cast<std::uint8_t>(rest_[i]);
        // On the tenth byte the shift is 63, so only its lowest bit still fits in the value.
        value |= std::uint64_t{byte & 0x7FU} << (7U * i);
        if ((byte & 0x80U) == 0) {
            // Input is consumed only once the varint is complete; a failed read leaves rest_ as it
            // was.
            rest_.remove_prefix(i + 1);
            return value;
        }
    }
    return std::unexpected("a varint is longer than ten bytes");
}

std::expected<Field, std::string> Reader::read_field() {
    auto key = read_varint();
    if (!key) return std::unexpected(key.error());
    if (*key > 0xFFFF'FFFFU) return std::unexpected("a field key does not fit in 32 bits");
    Field field;
    // The low three bits are the wire type and the rest is the number: key 0x12 is field 2 of type
    // Len.
    field.number = static_cast<std::uint32_t>(*key >> 3U);
    const auto type = static_cast<std::uint8_t>(*key & 7U);
    if (field.number == 0) return std::unexpected("a field has number 0");
    if (type > 5) return std::unexpected("a field has wire type " + std::to_string(type));
    field.type = static_cast<WireType>(type);
    switch (field.type) {
    case WireType::Varint: {
        auto value = read_varint();
        if (!value) return std::unexpected(value.error());
        field.varint = *value;
        break;
    }
    case WireType::Fixed64:
    case WireType::Fixed32: {
        const std::size_t width = field.type == WireType::Fixed64 ? 8 : 4;
        if (rest_.size() < width) return std::unexpected("a fixed-width value runs past the end of the message");
        // Little-endian whatever the host's byte order: 01 02 00 00 reads as 513.
        for (std::size_t i = 0; i < width; ++i)
            field.varint |= std::uint64_t{static_cast<std::uint8_t>(rest_[i])} << (8U * i);
        rest_.remove_prefix(width);
        break;
    }
    case WireType::Len: {
        auto length = read_varint();
        if (!length) return std::unexpected(length.error());
        // Compared as 64 bits before the cast below, so a huge length cannot be cut down to one
        // that seems to fit.
        if (*length > rest_.size()) return std::unexpected("a length runs past the end of the message");
        // A view into the input, not a copy: the message's bytes must outlive the Field.
        field.bytes = rest_.substr(0, static_cast<std::size_t>(*length));
        rest_.remove_prefix(static_cast<std::size_t>(*length));
        break;
    }
    case WireType::StartGroup:
    case WireType::EndGroup:
        break;
    }
    return field;
}

// Reads on until the end key with the same number, entering inner groups by recursion. Plain
// values need no step of their own, as read_field has already consumed them. The depth limit also
// bounds the recursion on hostile input.
std::expected<void, std::string> Reader::skip_group(std::uint32_t number, int depth) {
    if (depth > max_depth) return std::unexpected("messages are nested more than 100 deep");
    for (;;) {
        if (rest_.empty()) return std::unexpected("a group is not closed");
        auto field = read_field();
        if (!field) return std::unexpected(field.error());
        if (field->type == WireType::EndGroup) {
            if (field->number != number) return std::unexpected("a group is closed with another number");
            return {};
        }
        if (field->type == WireType::StartGroup) {
            if (auto skipped = skip_group(field->number, depth + 1); !skipped) return skipped;
        }
    }
}

std::expected<std::optional<Field>, std::string> Reader::next() {
    for (;;) {
        if (rest_.empty()) return std::optional<Field>{};
        auto field = read_field();
        if (!field) return std::unexpected(field.error());
        // skip_group consumes the end key of each group it enters, so one seen here has no start.
        if (field->type == WireType::EndGroup) return std::unexpected("a group ends that was never opened");
        if (field->type != WireType::StartGroup) return std::optional<Field>{*field};
        // Groups belong to no field any of our messages defines: skip them.
        if (auto skipped = skip_group(field->number, depth_ + 1); !skipped) return std::unexpected(skipped.error());
    }
}

std::optional<std::string> expect_type(const Field& field, WireType wanted) {
    if (field.type == wanted) return std::nullopt;
    return "wrong wire type " + std::to_string(static_cast<int>(field.type));
}

std::expected<std::string, std::string> utf8_string(const Field& field) {
    if (!base::valid_utf8(field.bytes)) return std::unexpected("invalid UTF-8");
    return std::string(field.bytes);
}

std::unexpected<std::string> fail(std::string_view message, std::string_view field, std::string_view why) {
    std::string text(message);
    // An empty name leaves out the dot, for faults of the message as a whole: "Message: why".
    if (!field.empty()) {
        text += '.';
        text += field;
    }
    text += ": ";
    text += why;
    return std::unexpected(std::move(text));
}

Step read_text(const Field& field, std::string_view message, std::string_view name, std::string& into) {
    // Other wire types leave `bytes` empty, so without this check a number would read as an empty
    // string.
    if (auto wrong = expect_type(field, WireType::Len)) return fail(message, name, *wrong);
    auto text = utf8_string(field);
    if (!text) return fail(message, name, text.error());
    // Reached only after both checks, so a refused field leaves the target unchanged.
    into = std::move(*text);
    return {};
}

} // namespace grpc_wire
