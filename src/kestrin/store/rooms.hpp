#pragma once
// Live rooms: the running copies of one kestrin, from one folder, given one
// room text. A copy's topics are recorded when it announces them; a message
// published on a topic reaches every copy in the room that listens to it,
// the publisher included. Nothing is stored: a copy that is not listening
// at that moment never sees the message.

#include "kestrin-runtime/imports/bridge.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tallowin::kestrin::store {

class RoomMember {
  public:
    explicit RoomMember(kestrin_runtime::ServiceChannel handle) : m_handle(std::move(handle)) {}
    void listen_to(std::vector<std::string> topics);
    [[nodiscard]] bool listens(const std::string& topic) const;
    [[nodiscard]] const kestrin_runtime::ServiceChannel& handle() const { return m_handle; }

  private:
    kestrin_runtime::ServiceChannel m_handle;
    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_topics;
};

// The kestrin host keeps one; rooms hold their members weakly, so a copy that
// ends leaves by itself.
class RoomRegistry {
  public:
    // Which room a tile is in: its state folder (by components) and its room text (byte for byte).
    [[nodiscard]] static std::string key(const std::filesystem::path& state_folder, const std::string& room);
    // A new member of the room, after the members that have gone are swept out.
    [[nodiscard]] std::shared_ptr<RoomMember> join(const std::string& room_key, kestrin_runtime::ServiceChannel handle);
    // Hands the one copy of the message to every listening member; never waits for one.
    void publish(const std::string& room_key, const kestrin_runtime::RealtimeMessage& message);

  private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::vector<std::weak_ptr<RoomMember>>> m_rooms;
};

} // namespace tallowin::kestrin::store
