#include "zemlar-workload/readers.hpp"

#include <charconv>

namespace zemlar_workload {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The byte length of the first `chars` UTF-8 characters of `text`.
size_t utf8_prefix(std::string_view text, size_t chars) {
    size_t at = 0;
    for (size_t n = 0; n < chars && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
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
        out[i] = uint8_t(hi * 16 + lo);
    }
    return out;
}
} // namespace digest

namespace run {
std::string short_name(std::span<const std::string> args) {
    if (args.empty()) return "?";
    std::string_view first = args.front();
    if (const size_t slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
    if (first.empty()) return "?";
    return std::string(first.substr(0, utf8_prefix(first, kShortNameChars)));
}
} // namespace run

namespace console {
std::optional<uint64_t> header_u64(std::span<const std::pair<std::string, std::string>> headers,
                                   std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (!same_name(key, name)) continue;
        std::string_view v = value;
        while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
        while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
        if (v.starts_with('+')) v.remove_prefix(1);
        if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}
} // namespace console

} // namespace zemlar_workload
