#pragma once
// The one way the program makes a gRPC channel: an http:// or https://
// address, plain text only to this computer, TLS against the system's roots,
// a 10 s limit on each connection attempt, no compression and no keep-alive
// pings. grpc++ lives in a module of its own, opened by the first channel made,
// so a start that makes none never loads it.

#include "grpc-channel/call.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
    enum class Kind : std::uint8_t { Address, Cleartext, Tls, Module };
    Kind kind;
    // The address's fault, the whole cleartext sentence, the TLS fault, or
    // the whole sentence saying why the gRPC module could not be opened.
    std::string reason;
};

// A channel of the gRPC module: shared by the calls made on it.
class Channel {
  public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    virtual ~Channel() = default;

    // Starts a call; nothing goes out before its start().
    [[nodiscard]] virtual std::unique_ptr<Call> call(const CallOptions& options) = 0;
    // Tries to connect until the channel is up (none) or `within` has passed;
    // otherwise the reason in a few words.
    [[nodiscard]] virtual std::optional<std::string> connect(std::chrono::seconds within) = 0;
};

// Connects on first use, never here.
[[nodiscard]] std::expected<std::shared_ptr<Channel>, ChannelError> make_channel(std::string_view address,
                                                                                 const ChannelOptions& options = {});

} // namespace rpc_channel
