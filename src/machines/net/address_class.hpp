#pragma once
// Which addresses a machine on this computer may reach: only public ones,
// never this computer itself nor a network it sits on.

#include "platform/net_lookup.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

using IpAddress = platform::IpBytes;

enum class AddressClass : std::uint8_t {
    ThisNetwork,
    Private,
    Shared,
    Loopback,
    LinkLocal,
    Protocol,
    Documentation,
    Relay,
    Benchmarking,
    Multicast,
    Broadcast,
    Reserved,
    Unspecified,
    Translation,
    Tunnel,
    ThisComputer,
    SameNetwork,
};

// "this_network", "private", … "same_network".
[[nodiscard]] std::string_view class_word(AddressClass c);

struct LocalNetwork {
    IpAddress address;
    std::uint8_t prefix = 0;
};

// The special-purpose range the address lies in; none for a public address.
[[nodiscard]] std::optional<AddressClass> address_class(const IpAddress& address);
// `address_class`, then this computer's own addresses and networks.
[[nodiscard]] std::optional<AddressClass> address_class_for_machine(const IpAddress& address,
                                                                    const std::vector<LocalNetwork>& networks);
// Why a machine may not reach `site`, whose addresses are all of class `c`.
[[nodiscard]] std::string refusal_sentence(std::string_view site, AddressClass c);

} // namespace tallowin::machines
