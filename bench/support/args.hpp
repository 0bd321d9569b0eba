#pragma once
// A benchmark's whole-number arguments.

#include <cstdlib>

namespace tallowin::bench {

// `text` as a whole number from 1 to `most`; `fallback` when there is none,
// -1 when it is not one.
inline int whole_number_arg(const char* text, int fallback, long most) {
    if (!text) return fallback;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end && *end == '\0' && n >= 1 && n <= most ? static_cast<int>(n) : -1;
}

} // namespace tallowin::bench
