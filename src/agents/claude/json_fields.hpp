#pragma once
// Look-ups on transcript lines that tolerate any shape: a member of something
// that is not an object, or of another type than asked, is simply absent.

#include "base/json.hpp"

#include <string>
#include <string_view>

namespace tallowin::claude::fields {

inline const base::json::Value* member(const base::json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

inline const std::string* string_member(const base::json::Value& v, std::string_view key) {
    const base::json::Value* m = member(v, key);
    return m ? m->as_string() : nullptr;
}

inline bool true_member(const base::json::Value& v, std::string_view key) {
    const base::json::Value* m = member(v, key);
    return m && m->as_bool() == true;
}

} // namespace tallowin::claude::fields
