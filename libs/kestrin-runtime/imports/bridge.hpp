#pragma once
// What a kestrin's imports ask of the application: the key/value store behind
// its view, the room its realtime messages go to, and the download and
// decoders for its pictures. The application gives
// every instance one HostBridge; the instance hands its ServiceChannel along
// with each message so the host can answer a refused write or deliver the
// room's messages back to it.

#include "kestrin-runtime/manifest.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrin_runtime {

class ImageDecoder;

// Keys in byte order, so a prefix lists its keys in one ordered walk.
using KvEntries = std::map<std::string, std::string, std::less<>>;

inline constexpr std::uint64_t kKvKeyUnits = 256;               // UTF-16 code units
inline constexpr std::uint64_t kKvValueBytes = 256 * 1024;      // after decoding
inline constexpr std::uint64_t kKvStoreBytes = 4 * 1024 * 1024; // keys and values together
inline constexpr std::uint64_t kRealtimeInboxMessages = 4096;
inline constexpr std::uint64_t kRealtimeInboxBytes = 8 * 1024 * 1024;

// Bytes a store spends on its entries: every key's and value's UTF-8 length.
[[nodiscard]] std::uint64_t kv_bytes(const KvEntries& entries);

// Why a write of `key` = `value` into entries that use `used` bytes is
// refused, or nothing when it is taken. The view and the shared store both
// ask this, so they refuse alike.
[[nodiscard]] std::optional<std::string_view> kv_refusal(const KvEntries& entries, std::uint64_t used,
                                                         std::string_view key, std::string_view value);
// `used` after that write.
[[nodiscard]] std::uint64_t kv_total_after(const KvEntries& entries, std::uint64_t used, std::string_view key,
                                           std::string_view value);

// One realtime message; every receiver shares the one copy.
struct RealtimeMessage {
    std::shared_ptr<const std::string> topic;
    std::shared_ptr<const std::string> payload;
    [[nodiscard]] std::uint64_t bytes() const { return topic->size() + payload->size(); }
};

// The receiving side of an instance: its refusal queue and its realtime inbox.
class ServiceInbox {
  public:
    virtual ~ServiceInbox() = default;
    virtual void refuse(std::string reason) = 0;
    // False when the inbox already holds its 4,096 messages.
    virtual bool push_realtime(RealtimeMessage message) = 0;

    std::atomic<std::uint64_t> realtime_waiting_bytes{0};
    std::atomic<std::uint64_t> realtime_dropped{0}; // found the inbox full or over budget
};

// The sending end the host keeps; the instance behind it may be gone.
class ServiceChannel {
  public:
    ServiceChannel() = default;
    explicit ServiceChannel(std::weak_ptr<ServiceInbox> inbox) : m_inbox(std::move(inbox)) {}

    // Tells the instance a write was refused; nothing when it has gone.
    void refuse(std::string_view key, std::string reason) const;
    // Into the inbox within its budget of 8 MiB waiting; false when dropped
    // (counted, unless the instance has gone).
    bool deliver(const RealtimeMessage& message) const;
    [[nodiscard]] bool same_as(const ServiceChannel& other) const {
        return !m_inbox.owner_before(other.m_inbox) && !other.m_inbox.owner_before(m_inbox);
    }

  private:
    std::weak_ptr<ServiceInbox> m_inbox;
};

namespace bridge_message {
struct KvSet {
    std::string key;
    std::string value;
    StorageScope scope = StorageScope::Install;
};
struct KvDelete {
    std::string key;
    StorageScope scope = StorageScope::Install;
};
// Every topic the instance listens to, replacing what it said before.
struct Subscriptions {
    std::vector<std::string> topics;
};
struct Publish {
    std::string topic;
    std::string payload;
};
} // namespace bridge_message

using BridgeMessage = std::variant<bridge_message::KvSet, bridge_message::KvDelete, bridge_message::Subscriptions,
                                   bridge_message::Publish>;

// Called from the kestrin's own thread; several kestrins call their own at once.
class HostBridge {
  public:
    virtual ~HostBridge() = default;
    // A copy of the shared store of that scope as it is now.
    [[nodiscard]] virtual KvEntries kv_snapshot(StorageScope scope) = 0;
    // Returns once the host has applied the message.
    virtual void send(BridgeMessage message, const ServiceChannel& channel) = 0;
    // The body of "https://" + host + path, at most `cap` bytes, by `deadline`,
    // or sooner once `stop` is asked; else a short sentence why not. Up to four
    // loader threads call it at once.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string>
    fetch_image(std::string_view host, std::string_view path, std::uint64_t cap,
                std::chrono::steady_clock::time_point deadline, std::stop_token stop);
    // The picture decoders the image loader uses; none: every load fails.
    [[nodiscard]] virtual std::shared_ptr<const ImageDecoder> image_decoder() const { return {}; }
};

} // namespace kestrin_runtime
