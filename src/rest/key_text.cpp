/*
 * Reads a record's key out of a JSON value for two field readers, strict and lenient, both of
 * which refuse blank text and write to `out` only on success.
 */
#include "rest/key_text.hpp"

#include "base/text.hpp"

namespace tallowin::plugins::util {

bool KeyText::read(const base::json::Value& v, std::string& out, base::json::Reader& r) {
    const std::string* text = v.as_string();
    if (!text) return r.fail(base::json::message::invalid_type(v, expected), v);
    if (base::trim(*text).empty()) return r.fail(base::json::message::invalid_value(v, kKeyExpected), v);
    // The trim only tests for blankness; the key keeps its outer spaces.
    out = *text;
    return true;
}

bool LenientKeyText::read(const base::json::Value& v, std::string& out, base::json::Reader& r) {
    std::string text = base::json::lenient_text(v);
    if (base::trim(text).empty()) return r.fail(base::json::message::invalid_value(v, kKeyExpected), v);
    out = std::move(text);
    return true;
}

} // namespace tallowin::plugins::util
