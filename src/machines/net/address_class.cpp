/*
 * Sorts an address into a special-purpose class, or none when it is public, by matching its
 * leading bits against ordered tables. An IPv6 address that carries an IPv4 one is judged by the
 * inner address. The machine variant adds this computer's own addresses and networks, which it
 * checks only when the tables found nothing.
 */
#include "machines/net/address_class.hpp"

#include <array>
#include <fmt/format.h>

namespace tallowin::machines {

namespace {

// `prefix` holds the leading bytes in network order and the rest are zero; IPv4 uses the first
// four. `bits` says how many of them count.
struct Range {
    std::array<std::uint8_t, 16> prefix;
    int bits;
    AddressClass c;
};

// Compares whole bytes, then the rest under a mask. For 100.64/10 the second byte is masked with
// 0xc0: 100 gives 0x40 like 64 and matches, while 128 gives 0x80 and does not. Zero bits match
// everything; more than 128 would read past the arrays.
bool within(const std::array<std::uint8_t, 16>& bytes, const std::array<std::uint8_t, 16>& prefix, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const int take = bits >= 8 ? 8 : bits;
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
        if ((bytes[static_cast<std::size_t>(i)] & mask) != (prefix[static_cast<std::size_t>(i)] & mask)) return false;
    }
    return true;
}

using C = AddressClass;

// The first match wins, so the single broadcast address must stand before the 240/4 block that
// contains it.
constexpr std::array kV4Ranges = {
    Range{{0}, 8, C::ThisNetwork},
    Range{{10}, 8, C::Private},
    Range{{100, 64}, 10, C::Shared},
    Range{{127}, 8, C::Loopback},
    Range{{169, 254}, 16, C::LinkLocal},
    Range{{172, 16}, 12, C::Private},
    Range{{192, 0, 0}, 24, C::Protocol},
    Range{{192, 0, 2}, 24, C::Documentation},
    Range{{192, 88, 99}, 24, C::Relay},
    Range{{192, 168}, 16, C::Private},
    Range{{198, 18}, 15, C::Benchmarking},
    Range{{198, 51, 100}, 24, C::Documentation},
    Range{{203, 0, 113}, 24, C::Documentation},
    Range{{224}, 4, C::Multicast},
    Range{{255, 255, 255, 255}, 32, C::Broadcast},
    Range{{240}, 4, C::Reserved},
};

// Order matters here too: the 2001:0::/32 tunnel range lies inside 2001::/23 and has to come
// first.
constexpr std::array kV6Ranges = {
    Range{{}, 128, C::Unspecified},
    Range{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, C::Loopback},
    Range{{0, 0x64, 0xff, 0x9b, 0, 1}, 48, C::Translation},
    Range{{1, 0}, 64, C::Reserved},
    Range{{1, 0, 0, 0, 0, 0, 0, 1}, 64, C::Reserved},
    Range{{0x20, 0x01, 0x0d, 0xb8}, 32, C::Documentation},
    Range{{0x20, 0x01, 0, 0}, 32, C::Tunnel},
    Range{{0x20, 0x01}, 23, C::Protocol},
    Range{{0x20, 0x02}, 16, C::Tunnel},
    Range{{0x3f, 0xff}, 20, C::Documentation},
    Range{{0x5f, 0x00}, 16, C::Reserved},
    Range{{0xfc}, 7, C::Private},
    Range{{0xfe, 0x80}, 10, C::LinkLocal},
    Range{{0xfe, 0xc0}, 10, C::Private},
    Range{{0xff}, 8, C::Multicast},
};

constexpr std::array<std::uint8_t, 16> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr std::array<std::uint8_t, 16> kWellKnownTranslation = {0, 0x64, 0xff, 0x9b};

// The IPv4 address inside an IPv4-mapped or well-known translation address.
std::optional<IpAddress> embedded_v4(const IpAddress& address) {
    // Both forms keep the IPv4 address in the last four bytes, after a 96-bit prefix.
    if (!address.v6) return std::nullopt;
    if (!within(address.bytes, kMapped, 96) && !within(address.bytes, kWellKnownTranslation, 96)) return std::nullopt;
    IpAddress v4;
    for (std::size_t i = 0; i < 4; ++i) v4.bytes[i] = address.bytes[12 + i];
    return v4;
}

std::optional<AddressClass> first_range(const IpAddress& address, const auto& ranges) {
    for (const Range& range : ranges)
        if (within(address.bytes, range.prefix, range.bits)) return range.c;
    return std::nullopt;
}

} // namespace

std::string_view class_word(AddressClass c) {
    // Indexed by the enum's value, so the words must keep the order of `AddressClass` and grow
    // along with it.
    static constexpr std::array<std::string_view, 17> kWords = {
        "this_network", "private",   "shared",   "loopback",    "link_local",    "protocol",
        "documentation", "relay",    "benchmarking", "multicast", "broadcast",    "reserved",
        "unspecified",  "translation", "tunnel", "this_computer", "same_network"};
    return kWords[static_cast<std::size_t>(c)];
}

std::optional<AddressClass> address_class(const IpAddress& address) {
    // Without this step, a private IPv4 address in mapped form would not be recognised as private.
    if (auto v4 = embedded_v4(address)) return address_class(*v4);
    if (!address.v6) return first_range(address, kV4Ranges);
    if (auto c = first_range(address, kV6Ranges)) return c;
    // Outside global unicast (2000::/3) nothing is public.
    if (within(address.bytes, {0x20}, 3)) return std::nullopt;
    // For example, a first byte of 0x26 masks to 0x20 and is public, while 0x40 does not and ends
    // up here.
    return C::Reserved;
}

std::optional<AddressClass> address_class_for_machine(const IpAddress& address,
                                                      const std::vector<LocalNetwork>& networks) {
    if (auto c = address_class(address)) return c;
    // Unwrapped again so that a mapped address is compared with the computer's IPv4 networks.
    const IpAddress plain = embedded_v4(address).value_or(address);
    // Wide prefixes say little about who is next door; they count only for equality.
    const int widest = plain.v6 ? 48 : 16;
    for (const LocalNetwork& network : networks) {
        if (network.address.v6 != plain.v6) continue;
        if (network.address == plain) return C::ThisComputer;
        // An IPv4 network of /24 counts here, one of /8 does not; for IPv6 the prefix must be at
        // least 48.
        if (network.prefix >= widest && within(plain.bytes, network.address.bytes, network.prefix))
            return C::SameNetwork;
    }
    return std::nullopt;
}

std::string refusal_sentence(std::string_view site, AddressClass c) {
    switch (c) {
    case C::Loopback:
    case C::Unspecified:
    case C::ThisComputer: return fmt::format("{} points at this computer, and a machine is not connected to it", site);
    case C::SameNetwork:
        return fmt::format("{} is on the same network as this computer, and a machine is not connected to those", site);
    // Covers the remaining classes as well, such as multicast or documentation, not just the
    // private ranges.
    default: return fmt::format("{} points only at private addresses, and a machine is not connected to those", site);
    }
}

} // namespace tallowin::machines
