#include "vt/requests.hpp"

namespace vt {

bool ends_with_request(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\x1b" "Z") return true; // DECID
    if (bytes.empty()) return false;
    const char final_byte = bytes.back();
    if (final_byte != 'n' && final_byte != 'c' && final_byte != 'p') return false;
    // Back over the parameters and intermediates to the introducer; a longer
    // sequence than this is none of the requests.
    constexpr std::size_t kLongest = 24;
    bool dollar = false;
    for (std::size_t i = bytes.size() - 1, seen = 0; i-- > 0 && seen < kLongest; ++seen) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '[') return i > 0 && bytes[i - 1] == '\x1b' && (final_byte != 'p' || dollar);
        if (b == '$') dollar = true;
        else if (b < 0x20 || b > 0x3f) return false;
    }
    return false;
}

} // namespace vt
