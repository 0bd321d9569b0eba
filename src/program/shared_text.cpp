/*
 * Checks the written form of a SHA-256 digest and builds two sentences for the user around text
 * the caller supplies.
 */
#include "shared_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin {

bool is_sha256_digest(std::string_view text) {
    constexpr std::string_view prefix = "sha256:";
    // Seven bytes of prefix and 64 digits make 71, so the digit check below needs no count.
    if (text.size() != 71 || !text.starts_with(prefix)) return false;
    return std::ranges::all_of(text.substr(prefix.size()), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string module_mismatch_sentence(std::string_view expected, std::string_view got) {
    return fmt::format("the module isn't the one it should be (expected {}, got {})", expected, got);
}

std::string save_error_sentence(std::string_view io_error) {
    return fmt::format("it couldn't be saved on this computer: {}", io_error);
}

} // namespace tallowin
