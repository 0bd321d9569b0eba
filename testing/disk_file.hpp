#pragma once
// Pieces of a machine disk file for tests that damage one: the magic line,
// one block (its length, its digest, its body) and a record of one key.
// Header only: its users link base for the digest.

#include "base/sha256.hpp"

#include <cstddef>
#include <string>

namespace testing_support::disk_file {

inline const std::string kMagic = "VORTELDISK2\n";
// Sets "k" to "v".
inline const std::string kRecord{"\x01\x01\0\0\0k\x01\0\0\0v", 11};

// A block holding `body`; `spoil` flips a bit of its digest.
inline std::string block(const std::string& body, bool spoil) {
    std::string b;
    for (std::size_t i = 0; i < 8; ++i) b.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFFU));
    const auto digest = base::sha256(body);
    b.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    if (spoil) b[8] = static_cast<char>(b[8] ^ 1);
    return b + body;
}

} // namespace testing_support::disk_file
