#pragma once
// The body of read_record, for the .cpp files that make it for their tables.

#include "base/json.hpp"
#include "plugins/kilnor/read_record.hpp"

namespace tallowin::plugins::kilnor {

template <class T> base::Result<std::optional<T>> read_record(std::string_view text) {
    return base::json::from_text<std::optional<T>>(text);
}

} // namespace tallowin::plugins::kilnor
