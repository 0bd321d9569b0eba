#pragma once
// The error of the document core's operations, and the result type that
// carries it.

#include "mosaikon/lint.hpp"

#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <variant>
#endif

namespace mosaikon {

struct ZelnError {
    enum class Kind : std::uint8_t { Issues, Io, Json, Text };
    Kind kind = Kind::Text;
    Issues issues;    // Kind::Issues
    std::string text; // the I/O or JSON error's text, or the text itself

    static ZelnError of_issues(Issues i) { return {Kind::Issues, std::move(i), {}}; }
    static ZelnError io(std::string t) { return {Kind::Io, {}, std::move(t)}; }
    static ZelnError json(std::string t) { return {Kind::Json, {}, std::move(t)}; }
    static ZelnError plain(std::string t) { return {Kind::Text, {}, std::move(t)}; }

    [[nodiscard]] std::string to_string() const {
        switch (kind) {
        case Kind::Issues: return std::to_string(error_count(issues)) + " error(s) in mosaikon document";
        case Kind::Io: return "io: " + text;
        case Kind::Json: return "json: " + text;
        case Kind::Text: return text;
        }
        return text;
    }
};

#if defined(__cpp_lib_expected)
template <class T, class E = ZelnError>
using Expected = std::expected<T, E>;
template <class E>
[[nodiscard]] auto unexpected(E e) {
    return std::unexpected<E>(std::move(e));
}
#else
// The fuzzing toolchain (clang 14 with GCC 12's library) lacks std::expected;
// this covers the part of its interface the library uses.
template <class E>
struct Unexpected {
    E error;
};
template <class E>
[[nodiscard]] Unexpected<E> unexpected(E e) {
    return {std::move(e)};
}
template <class T, class E = ZelnError>
class Expected {
public:
    Expected(T v) : m_v(std::in_place_index<0>, std::move(v)) {}
    Expected(Unexpected<E> u) : m_v(std::in_place_index<1>, std::move(u.error)) {}
    [[nodiscard]] bool has_value() const { return m_v.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return std::get<0>(m_v); }
    const T& operator*() const { return std::get<0>(m_v); }
    T* operator->() { return &std::get<0>(m_v); }
    const T* operator->() const { return &std::get<0>(m_v); }
    T& value() { return std::get<0>(m_v); }
    const E& error() const { return std::get<1>(m_v); }
    E& error() { return std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};
#endif

} // namespace mosaikon
