#pragma once
// Settings an environment variable replaced for this run. Each section that
// reads overrides keeps, beside the value in force, the pair (from the
// variable, from the file or the default), so that a save writes the file's
// own value back while the setting still holds the variable's: a one-run
// override never becomes permanent.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::config {

template <class T> using Shadow = std::optional<std::pair<T, T>>; // (from the variable, from the file)

// What a save writes: the file's own value while the setting still holds the
// variable's, the current one once the user changed it.
template <class T> [[nodiscard]] const T& persistent(const T& current, const Shadow<T>& shadow) {
    return shadow && shadow->first == current ? shadow->second : current;
}

// The value in force after the variable; records what it replaced.
template <class T> void shadow_with(T& field, Shadow<T>& shadow, T from_env) {
    shadow = std::pair<T, T>{from_env, field};
    field = std::move(from_env);
}

// The name of the variable that sets `key`: TALLOWIN_<key>, or the older
// TARNIXTTY_<key> when only that one is set.
[[nodiscard]] std::string env_variable(std::string_view key);
// "(set by <variable> for this run)".
[[nodiscard]] std::string set_for_this_run(std::string_view variable);
// The same for an overridable key: "(set by TALLOWIN_<key> for this run)".
[[nodiscard]] std::string override_note(std::string_view key);

} // namespace tallowin::config
