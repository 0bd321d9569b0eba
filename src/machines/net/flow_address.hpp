#pragma once
// The grant's addresses as asio endpoints, and an endpoint as the log
// writes it. Includes asio: for the flows' .cpp files only.

#include "machines/net/address_class.hpp"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <string>

namespace tallowin::machines {

inline asio::ip::address flow_address(const IpAddress& address) {
    if (address.v6) {
        asio::ip::address_v6::bytes_type bytes{};
        std::copy(address.bytes.begin(), address.bytes.end(), bytes.begin());
        return asio::ip::address_v6(bytes);
    }
    return asio::ip::address_v4(
        asio::ip::address_v4::bytes_type{address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
}

// "127.0.0.1:80" or "[::1]:80".
inline std::string endpoint_text(const asio::ip::address& address, std::uint16_t port) {
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), port)
                           : fmt::format("{}:{}", address.to_string(), port);
}

} // namespace tallowin::machines
