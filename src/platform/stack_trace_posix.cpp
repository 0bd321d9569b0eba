/*
 * Formats up to 64 frames of the calling thread as indented lines, with no newline after the last.
 */
#include "platform/stack_trace.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace tallowin::platform {

std::string stack_trace() {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    // One allocation holds both the pointers and the texts, so one free releases all of it. If it
    // fails, every frame prints as "?".
    std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
    std::string out;
    for (int i = 1; i < n; ++i) {  // frame 0 is this function
        if (!out.empty()) out.push_back('\n');
        out += "  ";
        out += names ? names.get()[i] : "?";
    }
    return out;
}

} // namespace tallowin::platform
