/*
 * Builds URL paths in three layers: a byte encoder, a segment encoder that adds the dot rules, and
 * a path splitter that feeds each piece between slashes to the segment encoder. Existing escapes
 * are not recognised, so encoding twice turns `%2F` into `%252F`.
 */
#include "rest/path_encode.hpp"

namespace tallowin::plugins::util {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

std::string percent_encode_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, since a negative `char` shifted right would index outside kHex; byte 0xC3
        // gives `%C3`.
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string encode_segment(std::string_view segment) {
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    return percent_encode_segment(segment);
}

std::string encode_path(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string out;
    if (path.empty()) return out;
    out.reserve(path.size());
    for (;;) {
        const auto slash = path.find('/');
        out += encode_segment(path.substr(0, slash));
        // `a//b` sends an empty segment through the loop and comes out as `a//b`.
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        path.remove_prefix(slash + 1);
    }
    return out;
}

} // namespace tallowin::plugins::util
