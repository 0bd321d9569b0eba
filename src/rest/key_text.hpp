#pragma once
// A record's key as a service's reply gives it: the field a verb names the
// record by must hold text that is not blank, else the reply is not that
// record ("it has no `slug`"). Use with base::json::field_with.

#include "base/json.hpp"
#include "plugins/util/reader_words.hpp"

#include <string>
#include <string_view>

namespace tallowin::plugins::util {

// Text, not blank.
struct KeyText {
    static constexpr std::string_view expected = "a string";
    static bool read(const base::json::Value& v, std::string& out, base::json::Reader& r);
    static void write(base::json::Writer& w, const std::string& s) { w.string(s); }
};

// Any scalar as text (an id the service sends as a number), not blank.
struct LenientKeyText {
    static constexpr std::string_view expected = "any value";
    static bool read(const base::json::Value& v, std::string& out, base::json::Reader& r);
    static void write(base::json::Writer& w, const std::string& s) { w.string(s); }
};

} // namespace tallowin::plugins::util
