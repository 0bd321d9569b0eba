#include "grpc-channel/channel.hpp"

#include "halvane/url.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace rpc_channel {

namespace {

constexpr int connect_attempt_ms = 10'000;

std::expected<std::string, std::string> read_roots(const ChannelOptions& options) {
    std::filesystem::path file;
    if (options.roots_file) {
        file = *options.roots_file;
    } else if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env != '\0') {
        file = env;
    } else {
        file = X509_get_default_cert_file();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("the certificate roots in " + file.string() + " cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::string pem = std::move(text).str();
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return std::unexpected(file.string() + " holds no certificate");
    if (!options.extra_roots_pem.empty()) {
        if (pem.back() != '\n') pem += '\n';
        pem += options.extra_roots_pem;
    }
    return pem;
}

} // namespace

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
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

bool grpc_header_value_ok(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::expected<std::shared_ptr<grpc::Channel>, ChannelError> make_channel(std::string_view address,
                                                                         const ChannelOptions& options) {
    auto endpoint = parse_endpoint(address);
    if (!endpoint) return std::unexpected(ChannelError{ChannelError::Kind::Address, std::move(endpoint.error())});
    if (auto refusal = halvane::http::cleartext_refusal(address))
        return std::unexpected(ChannelError{ChannelError::Kind::Cleartext, std::move(*refusal)});

    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (endpoint->tls) {
        auto roots = read_roots(options);
        if (!roots) return std::unexpected(ChannelError{ChannelError::Kind::Tls, std::move(roots.error())});
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = std::move(*roots);
        credentials = grpc::SslCredentials(ssl);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    if (!credentials) return std::unexpected(ChannelError{ChannelError::Kind::Tls, "grpc++ refused the TLS settings"});

    grpc::ChannelArguments args;
    // The shortest time grpc++ gives one connection attempt.
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, connect_attempt_ms);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    if (options.max_reply_bytes > 0) args.SetMaxReceiveMessageSize(options.max_reply_bytes);
    args.SetCompressionAlgorithm(GRPC_COMPRESS_NONE);
    // Only identity is offered, so the server cannot compress its answers either.
    args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1U << GRPC_COMPRESS_NONE);
    return grpc::CreateCustomChannel(endpoint->target, credentials, args);
}

std::string bytes_of(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    std::string out;
    if (!buffer.Dump(&slices).ok()) return out;
    out.reserve(buffer.Length());
    for (const grpc::Slice& slice : slices)
        out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return out;
}

} // namespace rpc_channel
