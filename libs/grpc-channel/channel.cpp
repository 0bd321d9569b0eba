/*
 * Turns an address into a channel and checks strings meant for headers. make_channel runs its
 * checks from cheap to costly: the address is parsed, plain text is refused where it is not
 * allowed, and then the gRPC module is loaded and asked for the channel. A refused address
 * therefore never loads the module, and the error's kind tells which stage stopped it.
 */
#include "grpc-channel/channel.hpp"

#include "grpc-channel/module.hpp"
#include "halvane/url.hpp"

#include <algorithm>

namespace rpc_channel {

std::expected<Endpoint, std::string> parse_endpoint(std::string_view address) {
    Endpoint endpoint;
    if (address.starts_with("https://")) {
        endpoint.tls = true;
    } else if (!address.starts_with("http://")) {
        return std::unexpected("it has no http:// or https:// scheme");
    }
    auto parts = halvane::http::parse_http_url(address);
    if (!parts) return std::unexpected("it names no host, or its port is not a number up to 65535");
    const std::uint16_t port = parts->port.value_or(endpoint.tls ? 443 : 80);
    endpoint.target = parts->host + ":" + std::to_string(port);
    return endpoint;
}

bool header_value_ok(std::string_view value) {
    for (const char c : value) {
        // Where char is signed, a byte above 0x7F would be negative and fail the test against
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

bool grpc_header_value_ok(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::expected<std::shared_ptr<Channel>, ChannelError> make_channel(std::string_view address,
                                                                   const ChannelOptions& options) {
    auto endpoint = parse_endpoint(address);
    if (!endpoint) return std::unexpected(ChannelError{ChannelError::Kind::Address, std::move(endpoint.error())});
    if (auto refusal = halvane::http::cleartext_refusal(address))
        return std::unexpected(ChannelError{ChannelError::Kind::Cleartext, std::move(*refusal)});

    const auto module = load_module();
    if (!module) return std::unexpected(ChannelError{ChannelError::Kind::Module, module.error()});
    return (*module)->channel({.target = std::move(endpoint->target), .tls = endpoint->tls}, options);
}

} // namespace rpc_channel
