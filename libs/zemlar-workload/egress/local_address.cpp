/*
 * Decides whether an address text is local by parsing it to bytes and comparing prefixes. IPv4
 * goes through a range table, which IPv4-mapped IPv6 shares; other IPv6 is tested directly.
 */
#include "zemlar-workload/egress/local_address.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace zemlar_workload::egress {

namespace {

bool local_v4(const uint8_t* a) {
    const uint32_t v = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
    struct Range {
        uint32_t base;
        int bits;
    };
    constexpr std::array<Range, 10> kLocalV4 = {{{0x00000000, 8},
                                                 {0x0A000000, 8},
                                                 {0x64400000, 10},
                                                 {0x7F000000, 8},
                                                 {0xA9FE0000, 16},
                                                 {0xAC100000, 12},
                                                 {0xC0000000, 24},
                                                 {0xC0A80000, 16},
                                                 {0xE0000000, 4},
                                                 {0xFFFFFFFF, 32}}};
    for (const Range& r : kLocalV4)
        if ((v >> (32 - r.bits)) == (r.base >> (32 - r.bits))) return true;
    return false;
}

} // namespace

bool is_local_address(std::string_view address) {
    // inet_pton needs a terminated string, which a string_view doesn't promise.
    const std::string text(address);
    std::array<uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return local_v4(bytes.data());
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return true;
    constexpr std::array<uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) return local_v4(bytes.data() + 12);
    bool zero_until_last = true;
    for (size_t i = 0; i < 15; ++i)
        zero_until_last = zero_until_last && bytes[i] == 0;
    if (zero_until_last && bytes[15] <= 1) return true;             // :: and ::1
    // The mask ignores the lowest bit, so both 0xFC and 0xFD match.
    if ((bytes[0] & 0xFE) == 0xFC) return true;                     // fc00::/7
    // The top two bits of the second byte must be 10, which covers fe80 to febf.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true; // fe80::/10
    return bytes[0] == 0xFF;                                        // ff00::/8
}

} // namespace zemlar_workload::egress
