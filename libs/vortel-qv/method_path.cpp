/*
 * Checks a method path in one pass over views, without copying: the size and leading slash first,
 * then the method after the next slash, then each dotted part before it.
 */
#include "vortel-qv/method_path.hpp"

#include <cstddef>

namespace qv {

namespace {

constexpr std::size_t kMethodPathMax = 200;

bool identifier_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identifier_rest(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }

bool is_identifier(std::string_view s) {
    if (s.empty() || !identifier_start(s.front())) return false;
    for (char c : s.substr(1))
        if (!identifier_rest(c)) return false;
    return true;
}

} // namespace

bool valid_method_path(std::string_view path) {
    if (path.size() > kMethodPathMax || !path.starts_with('/')) return false;
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    // A further slash needs no test of its own, as it can't be part of an identifier.
    if (slash == std::string_view::npos || !is_identifier(path.substr(slash + 1))) return false;
    std::string_view service = path.substr(0, slash);
    for (;;) {
        const std::size_t dot = service.find('.');
        // For "shop.v1.Cart" this checks shop, v1 and Cart in turn. With no dot left the whole
        // rest is taken, so a trailing dot leaves an empty part, which fails.
        if (!is_identifier(service.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        service.remove_prefix(dot + 1);
    }
}

} // namespace qv
