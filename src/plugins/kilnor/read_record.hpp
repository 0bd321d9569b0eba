#pragma once
// One reader of a whole forge reply text into a typed record.

#include "base/error.hpp"

#include <optional>
#include <string_view>

namespace tallowin::plugins::kilnor {

// The text read as one T (a record, or a list of records) by the record
// tables; null gives none and only white space may follow the value. Made
// beside each table for the records and lists the forge calls answer with.
template <class T> [[nodiscard]] base::Result<std::optional<T>> read_record(std::string_view text);

} // namespace tallowin::plugins::kilnor
