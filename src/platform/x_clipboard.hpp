#pragma once
// The X clipboard's text read on a connection of its own. SDL takes a
// clipboard only in one piece: text its owner hands over in increments
// (xclip and most programs do so past a megabyte) reads as nothing, and the
// owner may wait on SDL for the rest until it gives up. This reader follows
// the increments.

#include "base/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tallowin::platform {

struct XClipboardRead {
    void* x_display = nullptr; // the caller's Xlib Display*: whose windows are its own
    std::chrono::milliseconds patience{2000}; // the owner's longest pause
    std::size_t most_bytes = 0; // 0: no limit
};

// The CLIPBOARD selection as UTF-8 text, read on a connection of its own to
// the caller's display: empty when nobody holds it, none when a window of the
// caller's connection does (the caller knows its text, and would not answer
// while it waits here); a sentence when the owner does not answer in time,
// offers no text or hands over more than `most_bytes`.
[[nodiscard]] base::Result<std::optional<std::string>> read_x_clipboard(const XClipboardRead& how);

} // namespace tallowin::platform
