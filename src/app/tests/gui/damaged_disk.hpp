#pragma once
// A machine disk file with a bad block in its middle: an empty snapshot (52
// bytes with the magic line), a block whose digest fails, then a sound one.

#include "base/sha256.hpp"

#include <cstddef>
#include <string>

namespace tallowin::gui_test {

inline std::string disk_damaged_after_52_bytes() {
    const auto block = [](const std::string& body, bool spoil) {
        std::string b;
        for (std::size_t i = 0; i < 8; ++i) b.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFFU));
        const auto digest = base::sha256(body);
        b.append(reinterpret_cast<const char*>(digest.data()), digest.size());
        if (spoil) b[8] = static_cast<char>(b[8] ^ 1);
        return b + body;
    };
    const std::string record("\x01\x01\0\0\0k\x01\0\0\0v", 11);
    return "VORTELDISK2\n" + block("", false) + block(record, true) + block(record, false);
}

} // namespace tallowin::gui_test
