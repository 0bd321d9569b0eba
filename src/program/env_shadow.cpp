/*
 * Picks the variable name that stands for a setting's override and wraps it in a note.
 */
#include "env_shadow.hpp"

#include <cstdlib>

namespace tallowin::config {

std::string env_variable(std::string_view key) {
    std::string name = "TALLOWIN_" + std::string(key);
    if (std::getenv(name.c_str()) != nullptr) return name;
    std::string older = "TARNIXTTY_" + std::string(key);
    // A variable set to empty counts as set; with neither set, the newer name is returned.
    return std::getenv(older.c_str()) != nullptr ? older : name;
}

std::string set_for_this_run(std::string_view variable) {
    return "(set by " + std::string(variable) + " for this run)";
}

std::string override_note(std::string_view key) { return set_for_this_run(env_variable(key)); }

} // namespace tallowin::config
