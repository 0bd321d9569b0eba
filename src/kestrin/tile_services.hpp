#pragma once
// What a kestrin tile gives the runtime for its kestrin: the key/value stores
// of its state folder, the live room it was given, and pictures fetched from
// the web with the decoders to read them. One per started instance; the
// runtime calls it from the kestrin's own thread and its image loaders.

#include "kestrin-runtime/imports/bridge.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace tallowin::kestrin {

namespace store {
class KvStore;
class KvStores;
class RoomMember;
class RoomRegistry;
} // namespace store

// How pictures are fetched. Tests point the hosts at a loopback server
// ("img.test:443:127.0.0.1:<port>") and trust its certificate.
struct ImageFetchSettings {
    std::chrono::milliseconds time{10'000}; // one picture, redirects included
    std::string ca_file;
    std::vector<std::string> connect_to;
};

inline constexpr int kMaxImageRedirects = 3;

class TileServices final : public kestrin_runtime::HostBridge {
  public:
    TileServices(std::filesystem::path state_folder, std::string room, std::shared_ptr<store::KvStores> stores,
                 std::shared_ptr<store::RoomRegistry> rooms);
    ~TileServices() override;
    TileServices(const TileServices&) = delete;
    TileServices& operator=(const TileServices&) = delete;

    [[nodiscard]] kestrin_runtime::KvEntries kv_snapshot(kestrin_runtime::StorageScope scope) override;
    void send(kestrin_runtime::BridgeMessage message, const kestrin_runtime::ServiceChannel& channel) override;
    // GET "https://" + host + path, following up to three redirects that stay on the host.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
    fetch_image(std::string_view host, std::string_view path, std::uint64_t cap,
                std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;
    [[nodiscard]] std::shared_ptr<const kestrin_runtime::ImageDecoder> image_decoder() const override;

    // Before the kestrin starts.
    void set_image_fetch(ImageFetchSettings settings) { m_fetch = std::move(settings); }

    [[nodiscard]] const std::filesystem::path& state_folder() const { return m_state_folder; }
    [[nodiscard]] const std::string& room() const { return m_room; }

  private:
    // Loaded on first use and kept while these services live.
    [[nodiscard]] std::shared_ptr<store::KvStore> store_for(kestrin_runtime::StorageScope scope);

    std::filesystem::path m_state_folder;
    std::string m_room;
    std::string m_room_key;
    std::shared_ptr<store::KvStores> m_stores;
    std::shared_ptr<store::RoomRegistry> m_rooms;
    std::mutex m_stores_mutex;
    // By file, so scopes that name one file share its store; by scope for the next look-up.
    std::unordered_map<std::string, std::shared_ptr<store::KvStore>> m_open;
    std::array<std::shared_ptr<store::KvStore>, 3> m_by_scope;
    std::mutex m_member_mutex;
    std::shared_ptr<store::RoomMember> m_member;
    ImageFetchSettings m_fetch;
};

} // namespace tallowin::kestrin
