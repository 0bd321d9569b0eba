#pragma once
// The kestrin registry client: made for one catalog operation from the
// target the store thread was handed, it lists both catalogs or pulls one
// kestrin. Every failure is one sentence for the user; replies come back as
// they arrived, unchecked.

#include "kestrin/catalog/messages.hpp"

#include "grpc-channel/channel.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace tallowin::kestrin::catalog {

inline constexpr std::chrono::seconds kListDeadline{20};
inline constexpr std::chrono::seconds kPullDeadline{120};
inline constexpr int kMaxReplyBytes = 80 * 1024 * 1024;

inline constexpr std::string_view kListMethod = "/sh.halvane.common.kestrin.v1.KestrinRegistry/ListKestrins";
inline constexpr std::string_view kPullMethod = "/sh.halvane.common.kestrin.v1.KestrinRegistry/PullKestrin";

// Lives for one operation; its channel connects on the first call.
struct RegistryClient {
    std::shared_ptr<rpc_channel::Channel> channel;
    std::string authorization; // "Bearer <token>"; a secret
    std::string meridel_id;
    std::stop_token stop; // cancels the call in progress
};

// No network work: fails on header values that cannot be sent, an address
// that is unusable or plain HTTP to another computer, and TLS roots that
// cannot be read. `options` names other roots (tests).
[[nodiscard]] std::expected<RegistryClient, std::string> connect(const RegistryTarget& target,
                                                                 rpc_channel::ChannelOptions options = {});

// The sentence for a failed call's gRPC status code.
[[nodiscard]] std::string status_sentence(int code);

using ListResult = std::expected<KestrinList, std::string>;

// The Meridel's catalog, then the public one, one call after the other.
// A `stop` asked cancels the call in progress.
[[nodiscard]] std::array<ListResult, 2> list_kestrins(const RegistryTarget& target,
                                                      const rpc_channel::ChannelOptions& options = {},
                                                      std::stop_token stop = {});
[[nodiscard]] std::expected<PulledKestrin, std::string> pull_kestrin(const RegistryTarget& target, CatalogScope scope,
                                                                     std::string_view repository,
                                                                     const rpc_channel::ChannelOptions& options = {},
                                                                     std::stop_token stop = {});

} // namespace tallowin::kestrin::catalog
