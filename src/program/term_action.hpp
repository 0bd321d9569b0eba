#pragma once
// One keyboard or clipboard action for a terminal: what a tile's keyboard
// produces and a tab's text sender applies. Plain data, free of any window
// library, so the tab model can take it.

#include <cstdint>
#include <string>

namespace tallowin::app {

struct TermAction {
    enum class Kind : std::uint8_t { Bytes, Paste, Copy, CopyOrInterrupt };
    Kind kind = Kind::Bytes;
    std::string data;  // bytes for Bytes, text for Paste
    friend bool operator==(const TermAction&, const TermAction&) = default;
};

} // namespace tallowin::app
