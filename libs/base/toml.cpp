/*
 * Wraps toml++: parsing turns its exception into an error with a source excerpt, and rendering is
 * written out here, appending to one string. For each table the plain keys come first and the
 * sections after, since a key below a header belongs to that header. is_section and is_table_array
 * decide which nodes get headers; the others go through value, which recurses into arrays and
 * inline tables. Comparison and JSON conversion walk the same node tree.
 */
#include "base/toml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

namespace base::toml {
namespace {

// Lines count from 1, and one past the end gives an empty view. The carriage return of a CRLF
// ending is dropped, so it does not get into the message.
std::string_view line_of(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    auto end = text.find('\n', start);
    auto out = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return out;
}

std::string describe(const ::toml::parse_error& e, std::string_view text) {
    const auto& at = e.source().begin;
    if (at.line == 0) return std::string(e.description());
    std::string number = std::to_string(at.line);
    std::string gutter(number.size(), ' ');
    // At least 1, because column - 1 below is unsigned and would wrap. Column 5 puts four spaces
    // before the caret.
    std::size_t column = at.column == 0 ? 1 : at.column;
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", at.line, column, gutter,
                       number, line_of(text, at.line), gutter, std::string(column - 1, ' '), e.description());
}

bool bare_key(std::string_view key) {
    // An empty key is valid TOML only in quotes, so it is not bare.
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

void quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    out += '"';
}

// The shortest text that reads back as the same double, with ".0" when it
// would otherwise read as an integer.
void floating(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The longest shortest form of a double has 24 characters, so the conversion cannot run out of
    // room.
    char buf[32];
    auto written = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, static_cast<std::size_t>(written.ptr - buf));
    out += text;
    // 5.0 is converted to "5" and needs the suffix, or it would read back as an integer; "1e+20"
    // already reads as a float.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class T>
void streamed(std::string& out, const T& value) {
    std::ostringstream text;
    text << value;
    out += std::move(text).str();
}

// True for whatever can follow "key = " on one line, which includes inline tables, empty arrays
// and arrays that mix tables with other values.
bool plain(const ::toml::node& node) { return !is_section(node) && !is_table_array(node); }

void value(std::string& out, const ::toml::node& node);

// Also reached for a table not marked inline when it sits in a mixed array, where no header could
// name it.
void inline_table(std::string& out, const Table& table) {
    if (table.empty()) {
        out += "{}";
        return;
    }
    out += "{ ";
    bool first = true;
    for (auto&& [key, item] : table) {
        if (!first) out += ", ";
        first = false;
        out += render_key(key.str());
        out += " = ";
        value(out, item);
    }
    out += " }";
}

void value(std::string& out, const ::toml::node& node) {
    switch (node.type()) {
    case ::toml::node_type::string: quoted(out, node.as_string()->get()); return;
    case ::toml::node_type::integer: out += std::to_string(node.as_integer()->get()); return;
    case ::toml::node_type::floating_point: floating(out, node.as_floating_point()->get()); return;
    case ::toml::node_type::boolean: out += node.as_boolean()->get() ? "true" : "false"; return;
    case ::toml::node_type::date: streamed(out, node.as_date()->get()); return;
    case ::toml::node_type::time: streamed(out, node.as_time()->get()); return;
    case ::toml::node_type::date_time: streamed(out, node.as_date_time()->get()); return;
    case ::toml::node_type::table: inline_table(out, *node.as_table()); return;
    case ::toml::node_type::array: {
        const auto& array = *node.as_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[ ";
        bool first = true;
        for (const auto& item : array) {
            if (!first) out += ", ";
            first = false;
            value(out, item);
        }
        out += " ]";
        return;
    }
    case ::toml::node_type::none: return;
    }
}

std::string dotted(const std::vector<std::string_view>& path) {
    std::string out;
    for (auto key : path) {
        // An empty `out` marks the first key reliably, because even an empty key is rendered as
        // two quotes. Keys are quoted one by one: "a" and "b.c" give a."b.c".
        if (!out.empty()) out += '.';
        out += render_key(key);
    }
    return out;
}

void header(std::string& out, std::string_view open, const std::vector<std::string_view>& path, std::string_view close) {
    // A blank line separates sections, but none is put at the very start of the text.
    if (!out.empty()) out += '\n';
    out += open;
    out += dotted(path);
    out += close;
    out += '\n';
}

void plain_keys(std::string& out, const Table& table) {
    for (auto&& [key, node] : table) {
        if (!plain(node)) continue;
        out += render_key(key.str());
        out += " = ";
        value(out, node);
        out += '\n';
    }
}

// The sections under `table`: a table's header is left out when it holds
// nothing but deeper sections, which name it.
void sections(std::string& out, const Table& table, std::vector<std::string_view>& path) {
    for (auto&& [key, node] : table) {
        if (plain(node)) continue;
        // The views point into the table's own keys, so the table must stay unchanged while this
        // runs. The pop at the end of the loop restores the path for the next sibling.
        path.push_back(key.str());
        if (is_table_array(node)) {
            for (const auto& item : *node.as_array()) {
                // Written even for an empty element, which would otherwise vanish from the array.
                // Deeper sections follow directly, because TOML attaches them to the latest
                // element.
                header(out, "[[", path, "]]");
                plain_keys(out, *item.as_table());
                sections(out, *item.as_table(), path);
            }
        } else {
            const Table& sub = *node.as_table();
            // An empty table needs its header to survive. For a table "a" that holds only the
            // section "b", just [a.b] is written.
            if (sub.empty() || std::any_of(sub.begin(), sub.end(), [](const auto& entry) { return plain(entry.second); })) {
                header(out, "[", path, "]");
                plain_keys(out, sub);
            }
            sections(out, sub, path);
        }
        path.pop_back();
    }
}

} // namespace

bool is_section(const ::toml::node& node) { return node.is_table() && !node.as_table()->is_inline(); }

bool is_table_array(const ::toml::node& node) {
    const auto* array = node.as_array();
    // The empty check is needed because all_of is true for an empty array, which has no element to
    // carry a header and would be lost. A single scalar or inline table makes the whole array
    // plain.
    return array && !array->empty() &&
           std::all_of(array->begin(), array->end(), [](const ::toml::node& item) { return is_section(item); });
}

Result<Table> parse(std::string_view text) {
    try {
        return ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        // The excerpt is cut from `text` by the error's position, so this has to be the same text
        // that was parsed.
        return fail(describe(e, text), std::string(kErrorCode));
    }
}

std::string render_key(std::string_view key) {
    if (bare_key(key)) return std::string(key);
    std::string out;
    quoted(out, key);
    return out;
}

std::string render_value(const ::toml::node& node) {
    std::string out;
    value(out, node);
    return out;
}

Result<std::string> render(const Table& table) {
    std::string out;
    plain_keys(out, table);
    std::vector<std::string_view> path;
    sections(out, table, path);
    return out;
}

bool same_values(const ::toml::node& a, const ::toml::node& b) {
    // The integer 1 and the float 1.0 therefore differ. Whether a table is inline plays no part.
    if (a.type() != b.type()) return false;
    if (const auto* table = a.as_table()) {
        const auto& other = *b.as_table();
        // With equal sizes, finding each key of one table in the other proves that both have the
        // same keys.
        if (table->size() != other.size()) return false;
        for (auto&& [key, value] : *table) {
            const ::toml::node* there = other.get(key.str());
            if (!there || !same_values(value, *there)) return false;
        }
        return true;
    }
    if (const auto* array = a.as_array()) {
        const auto& other = *b.as_array();
        if (array->size() != other.size()) return false;
        for (std::size_t i = 0; i < array->size(); ++i)
            if (!same_values(*array->get(i), *other.get(i))) return false;
        return true;
    }
    if (const auto* f = a.as_floating_point()) {
        const double x = f->get(), y = b.as_floating_point()->get();
        // NaN counts as equal to NaN here, although == says otherwise; a table holding one thus
        // equals its own copy.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return ::toml::node_view<const ::toml::node>(a) == ::toml::node_view<const ::toml::node>(b);
}

json::Value to_json(const ::toml::node& node) {
    switch (node.type()) {
    case ::toml::node_type::table: {
        json::Value out = json::Value::object();
        for (const auto& [key, value] : *node.as_table()) out.set(std::string(key.str()), to_json(value));
        return out;
    }
    case ::toml::node_type::array: {
        json::Value out = json::Value::array();
        for (const auto& item : *node.as_array()) out.push_back(to_json(item));
        return out;
    }
    case ::toml::node_type::string: return json::Value(node.as_string()->get());
    case ::toml::node_type::integer: return json::Value(node.as_integer()->get());
    case ::toml::node_type::floating_point: return json::Value(node.as_floating_point()->get());
    case ::toml::node_type::boolean: return json::Value(node.as_boolean()->get());
    // Dates, times and date-times become strings in the form toml++ prints, such as "1979-05-27".
    default: {
        std::ostringstream out;
        node.visit([&](const auto& v) { out << v; });
        return json::Value(std::move(out).str());
    }
    }
}

} // namespace base::toml
