/*
 * Turns one catalog operation into gRPC calls and each failure into a sentence for the user.
 * `connect` checks the header values and builds the channel, then the list or pull function sets
 * the stop token, encodes a request and hands the raw result to `answer`, which either decodes it
 * or maps the status code. The client is local to the operation, so no state outlives it.
 */
#include "kestrin/catalog/registry.hpp"

#include "grpc-channel/unary.hpp"
#include "keys.hpp"

namespace tallowin::kestrin::catalog {

namespace {

// A reply that does not decode is the server's fault, as grpc++ counts it.
template <class T>
std::expected<T, std::string> answer(std::expected<std::string, rpc_channel::CallStatus> reply,
                                     std::expected<T, std::string> (*decode)(std::string_view)) {
    if (!reply) return std::unexpected(status_sentence(reply.error().code));
    auto decoded = decode(*reply);
    // The decoder's own message, which names the broken field, is dropped here. INTERNAL is 13 in
    // gRPC and has no case in `status_sentence`, so the user reads the default sentence.
    if (!decoded) return std::unexpected(status_sentence(rpc_channel::status_internal));
    return decoded;
}

// Copies `client.stop` as it is now, so the token has to be set on the client before the request
// is built.
rpc_channel::UnaryRequest request_of(const RegistryClient& client, std::string_view method, std::string_view message,
                                     std::chrono::milliseconds deadline) {
    return {.method = method,
            .message = message,
            .deadline = deadline,
            .metadata = {{"authorization", client.authorization}, {"meridel-id", client.meridel_id}},
            .stop = client.stop};
}

} // namespace

std::expected<RegistryClient, std::string> connect(const RegistryTarget& target, rpc_channel::ChannelOptions options) {
    RegistryClient client;
    client.authorization = "Bearer " + target.token;
    if (!rpc_channel::grpc_header_value_ok(client.authorization))
        return std::unexpected("the sign-in token has characters a header cannot carry");
    if (!rpc_channel::grpc_header_value_ok(target.meridel_id))
        return std::unexpected("the Meridel's id has characters a header cannot carry");
    client.meridel_id = target.meridel_id;
    // `options` is a by-value copy, so this cap of 83,886,080 bytes replaces the caller's value
    // without changing the caller's object.
    options.max_reply_bytes = kMaxReplyBytes;
    auto channel = rpc_channel::make_channel(target.endpoint, options);
    if (!channel) {
        switch (channel.error().kind) {
        case rpc_channel::ChannelError::Kind::Address:
            return std::unexpected("the catalog's address isn't usable: " + channel.error().reason);
        case rpc_channel::ChannelError::Kind::Cleartext:
            return std::unexpected("the catalog's address must use https unless it is on this computer");
        case rpc_channel::ChannelError::Kind::Tls: return std::unexpected("TLS for the catalog: " + channel.error().reason);
        case rpc_channel::ChannelError::Kind::Module: return std::unexpected(std::move(channel.error().reason));
        }
    }
    client.channel = std::move(*channel);
    return client;
}

std::string status_sentence(int code) {
    // These are the standard gRPC codes. 7 (permission denied) and 16 (unauthenticated) share a
    // sentence because signing in again is the advice for both.
    switch (code) {
    case 4: return "the catalog took too long to answer; try again";
    case 5: return "that kestrin isn't in the catalog any more";
    case 7:
    case 16:
        return keys::display_shortcut("obrix didn't accept this computer's sign-in — sign in again in settings (⌘,)")
            .str();
    case 8: return "the catalog is busy, or that kestrin is too big to fetch";
    case 12: return "this obrix doesn't offer kestrins yet";
    default: return "tallowin couldn't reach the catalog; try again in a moment";
    }
}

std::array<ListResult, 2> list_kestrins(const RegistryTarget& target, const rpc_channel::ChannelOptions& options,
                                        std::stop_token stop) {
    auto client = connect(target, options);
    // One client serves both lists, so a failure here fills both slots. The error is copied since
    // it is used twice.
    if (!client) return {std::unexpected(client.error()), std::unexpected(client.error())};
    client->stop = std::move(stop);
    std::array<ListResult, 2> out;
    for (const auto scope : {CatalogScope::Workspace, CatalogScope::Public}) {
        const std::string message = encode_list_request(scope);
        // The scope's value is the array index: Workspace 0, Public 1. A failed first call does
        // not skip the second, and each has its own 20 seconds, so the pair can take about 40.
        out[static_cast<std::size_t>(scope)] =
            answer(rpc_channel::unary_call(client->channel, request_of(*client, kListMethod, message, kListDeadline)),
                   &decode_list);
    }
    return out;
}

std::expected<PulledKestrin, std::string> pull_kestrin(const RegistryTarget& target, CatalogScope scope,
                                                       std::string_view repository,
                                                       const rpc_channel::ChannelOptions& options,
                                                       std::stop_token stop) {
    auto client = connect(target, options);
    if (!client) return std::unexpected(std::move(client.error()));
    client->stop = std::move(stop);
    const std::string message = encode_pull_request(scope, repository);
    return answer(rpc_channel::unary_call(client->channel, request_of(*client, kPullMethod, message, kPullDeadline)),
                  &decode_pull);
}

} // namespace tallowin::kestrin::catalog
