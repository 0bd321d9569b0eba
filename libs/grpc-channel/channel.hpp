#pragma once
// The one way the program makes a gRPC channel: an http:// or https://
// address, plain text only to this computer, TLS against the system's roots,
// a 10 s limit on each connection attempt, no compression and no keep-alive
// pings. grpc++ stays out of this header.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace grpc {
class ByteBuffer;
class Channel;
} // namespace grpc

namespace rpc_channel {

struct Endpoint {
    std::string target; // "host:port" as grpc++ dials it
    bool tls = false;
};

// Only "http://" and "https://" addresses with a host; a path is ignored.
// On failure, the reason in a few words ("it has no http:// or https:// scheme").
[[nodiscard]] std::expected<Endpoint, std::string> parse_endpoint(std::string_view address);

// Whether every byte may stand in an HTTP/2 header value: a tab, or 0x20 and
// above except 0x7F.
[[nodiscard]] bool header_value_ok(std::string_view value);
// Whether grpc++ takes the value in a call's metadata: printable ASCII, 0x20
// to 0x7E. A call holding a tab or a byte above 0x7E aborts the process.
[[nodiscard]] bool grpc_header_value_ok(std::string_view value);

struct ChannelOptions {
    // The trusted roots; unset reads OpenSSL's default bundle.
    std::optional<std::filesystem::path> roots_file;
    // Further roots in PEM, trusted beside the bundle.
    std::string extra_roots_pem;
    // The largest reply message taken; 0 keeps grpc++'s own limit.
    int max_reply_bytes = 0;
};

struct ChannelError {
    enum class Kind : std::uint8_t { Address, Cleartext, Tls };
    Kind kind;
    // The address's fault, the whole cleartext sentence, or the TLS fault.
    std::string reason;
};

// A message's bytes in one piece (empty when they cannot be read).
[[nodiscard]] std::string bytes_of(const grpc::ByteBuffer& buffer);

// Connects on first use, never here.
[[nodiscard]] std::expected<std::shared_ptr<grpc::Channel>, ChannelError>
make_channel(std::string_view address, const ChannelOptions& options = {});

} // namespace rpc_channel
