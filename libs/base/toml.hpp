#pragma once
// TOML documents: read with positioned error sentences, written back whole.
// Tables keep their keys sorted; comments and layout do not survive a write
// (base/toml_keep.hpp writes a change over the file's own lines instead).
// This header brings in toml++; include it only where documents are handled.

#include "base/error.hpp"
#include "base/json.hpp"

#include <toml++/toml.h>

#include <string>
#include <string_view>

namespace base::toml {

using Table = ::toml::table;

// The machine code of a TOML reading or writing error.
inline constexpr std::string_view kErrorCode = "invalid_data";

// Settings and theme files are small; a larger file is not one and is refused
// before it is read.
inline constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

// Parses a whole document. A syntax error reads
//   TOML parse error at line 2, column 5
//     |
//   2 | a = = 1
//     |     ^
//   <reason>
[[nodiscard]] Result<Table> parse(std::string_view text);

// Renders a document: plain keys of a table before its sub-tables, keys sorted,
// every name that is not a bare key quoted, floats in their shortest form.
[[nodiscard]] Result<std::string> render(const Table& table);
// One name as a key or header part spells it: bare when it can be, else quoted.
[[nodiscard]] std::string render_key(std::string_view key);
// One value on one line, as render() writes it; tables inside it are inline.
[[nodiscard]] std::string render_value(const ::toml::node& node);

// A table written under its own [header], and an array written as [[name]]
// blocks: only such tables, none of them inline.
[[nodiscard]] bool is_section(const ::toml::node& node);
[[nodiscard]] bool is_table_array(const ::toml::node& node);

// Whether two trees hold the same values; unlike ==, a NaN equals a NaN, so a
// file holding one reads back as itself.
[[nodiscard]] bool same_values(const ::toml::node& a, const ::toml::node& b);

// The same tree as a JSON value (dates and times become their TOML text), so a
// record's JSON field table reads TOML with the same rules and sentences.
[[nodiscard]] json::Value to_json(const ::toml::node& node);

} // namespace base::toml
