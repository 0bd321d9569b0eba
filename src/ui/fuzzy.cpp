#include "ui/fuzzy.hpp"

#include <vector>

namespace tallowin::text {
namespace {

// The text cut into characters: a lead byte with its continuation bytes.
// Equal slices are equal characters for UTF-8; stray bytes stand alone.
std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

long fuzzy_score(std::string_view text, std::string_view query) {
    if (query.empty()) return 0;
    const auto q = characters(query);
    long score = 0;
    long run = 0;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        if (next < q.size() && text.substr(i, n) == q[next]) {
            score += 5 + 3 * run;
            ++run;
            ++next;
        } else {
            run = 0;
        }
        i += n;
    }
    return next == q.size() ? score : -1;
}

} // namespace tallowin::text
