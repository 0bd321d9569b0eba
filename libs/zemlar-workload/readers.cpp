/*
 * Three independent text readers that keep no state: a digest from hex, a short name from an
 * argument list and a number from request headers. Malformed input gives an empty optional or "?".
 */
#include "zemlar-workload/readers.hpp"

#include "zemlar-workload/machine_http/wire.hpp"

#include "base/text.hpp"

namespace zemlar_workload {

namespace {

// Gives 0 to 15, or -1 for any other character, which the caller must test before combining
// digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

namespace digest {
std::optional<std::array<uint8_t, 32>> from_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The high digit comes first: "a7" gives 10 * 16 + 7 = 167.
        out[i] = uint8_t(hi * 16 + lo);
    }
    return out;
}
} // namespace digest

namespace run {
std::string short_name(std::span<const std::string> args) {
    if (args.empty()) return "?";
    std::string_view first = args.front();
    // "/bin/tool" becomes "tool"; "/bin/" leaves nothing and so becomes "?".
    if (const size_t slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
    if (first.empty()) return "?";
    return std::string(base::first_chars(first, kShortNameChars));
}
} // namespace run

namespace console {
std::optional<uint64_t> header_u64(std::span<const std::pair<std::string, std::string>> headers,
                                   std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (!machine_http::http::same_name(key, name)) continue;
        // Returns even when the value does not parse, so a bad first header is not rescued by a
        // good second one.
        return base::parse_decimal(base::trim(value));
    }
    return std::nullopt;
}
} // namespace console

} // namespace zemlar_workload
