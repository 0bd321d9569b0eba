/*
 * Formats byte counts, decodes percent escapes, quotes and encodes text, and checks or derives
 * names, all in free functions without shared state. Both percent decoders read escapes through
 * escape_at, but one refuses the whole path on a bad escape while the other keeps its characters.
 * Case changes touch ASCII letters only, so UTF-8 passes through them unaltered.
 */
#include "vortel-kernel/text.hpp"

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "vortel-kernel/vfs/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vortel_kernel {
namespace {

std::optional<std::uint8_t> hex_digit(char c, bool first) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    // A plus sign may stand for the first digit, as the kernel's decoder reads it.
    if (c == '+' && first) return 0;
    return std::nullopt;
}

// Reads the two digits after the percent sign at `at`. Only the first may be a plus sign, so `%+a`
// gives 0x0A while `%4+` is no escape.
std::optional<std::uint8_t> escape_at(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size()) return std::nullopt;
    const auto high = hex_digit(text[at + 1], true);
    const auto low = hex_digit(text[at + 2], false);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high << 4 | *low);
}


} // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    static constexpr std::array<std::string_view, 5> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Moving up at 1023.95 rather than 1024 keeps rounding from printing 1024 KiB: 1048525 bytes
    // are about 1023.9502 KiB, so they read 1 MiB. PiB is the last unit and takes whatever is
    // left.
    while (value >= 1023.95 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    std::string number = fmt::format("{:.1f}", std::nearbyint(value * 10.0) / 10.0);
    if (number.ends_with(".0")) number.resize(number.size() - 2);
    return fmt::format("{} {}", number, kUnits[unit]);
}

std::string group_thousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts from the right: 1234567 gets commas before indexes 1 and 4, giving 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string size_text_against(std::uint64_t bytes, std::uint64_t limit) {
    std::string text = size_text(bytes);
    // With a limit of 1048576, a count of 1048577 would also read 1 MiB, so it is shown as
    // 1,048,577 bytes.
    if (limit < bytes && size_text(limit) == text) return group_thousands(bytes) + " bytes";
    return text;
}

std::optional<std::string> percent_decode_path(std::string_view path) {
    // The query is cut before decoding, so an escaped `%3F` stays in the path as a question mark.
    path = path.substr(0, path.find('?'));
    std::string out;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] == '%' && at + 2 < path.size()) {
            const auto byte = escape_at(path, at);
            if (!byte) return std::nullopt;
            out.push_back(static_cast<char>(*byte));
            at += 2;
        } else {
            out.push_back(path[at]);
        }
    }
    // Checked after decoding because one character may span several escapes, as in `%C3%A9`, and
    // `%00` becomes a zero byte only then.
    if (!base::valid_utf8(out) || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::string percent_decode_lax(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size()) {
            // A failed escape keeps just the percent sign, and scanning resumes at the next
            // character: `%%41` becomes `%A`.
            if (const auto byte = escape_at(text, at)) {
                out.push_back(static_cast<char>(*byte));
                at += 2;
                continue;
            }
        }
        out.push_back(text[at]);
    }
    return lossy_text(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
}

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 would be escaped byte by byte.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out + "\"";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) group |= bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // A short last group is padded: the single byte 0x4D gives `TQ==`.
        out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::array<std::uint8_t, 16> name_address(std::string_view name) {
    std::array<std::uint8_t, 16> address{0xFD, 'o', 'b', 'r', 'i', 'x', 0, 0};
    // The last eight bytes depend on the name alone, so a name keeps its address. The leading 0xFD
    // marks a unique local IPv6 address.
    const auto digest = base::sha256(name);
    std::copy_n(digest.begin(), 8, address.begin() + 8);
    return address;
}

std::expected<std::string, std::string> agent_name(std::string_view text) {
    std::string name(vfs::trim_white(text));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto ok_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; };
    // The empty test must come before front(). The size counts bytes, which equal characters here
    // because ok_char admits only ASCII.
    const bool valid = !name.empty() && name.size() <= 32 && name.front() != '-' && name.front() != '_' &&
                       std::ranges::all_of(name, ok_char);
    if (valid) return name;
    std::string shown;
    std::size_t chars = 0;
    // The refusal quotes the text as given, minus control characters, which do not count towards
    // the 40.
    for (std::size_t at = 0; at < text.size() && chars < 40;) {
        const auto c = base::decode_utf8(text, at);
        if (!(c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F))) {
            shown.append(text.substr(at, c.length));
            ++chars;
        }
        at += c.length;
    }
    return std::unexpected(fmt::format("`{}` cannot be an agent's name: use up to {} letters, digits, - and _, "
                                       "starting with a letter or a digit",
                                       shown, 32));
}

std::optional<std::uint64_t> first_number_line(std::string_view text) {
    for (const auto line : vfs::lines_of(text)) {
        const auto trimmed = vfs::trim_white(line);
        if (trimmed.empty() || trimmed == "+" || trimmed == "-") continue;
        // A line that does not parse is passed over too, so the first line holding a number wins.
        if (const auto number = base::parse_decimal(trimmed)) return number;
    }
    return std::nullopt;
}

std::string_view strip_newline(std::string_view text) { return vfs::strip_line_end(text); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace vortel_kernel
