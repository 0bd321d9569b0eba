/*
 * Passes live messages between the members of a room. Joining gives the caller the strong
 * reference to its member while the room map keeps a weak one, and publishing delivers to those
 * still alive that listen to the topic. The registry's lock covers the map, and each member's own
 * lock its topics.
 */
#include "kestrin/store/rooms.hpp"

namespace tallowin::kestrin::store {

std::string RoomRegistry::key(const std::filesystem::path& state_folder, const std::string& room) {
    std::string key = state_folder.lexically_normal().string();
    // No path holds a zero byte, so folder `/s/a` with room `b` can't give the key of folder
    // `/s/ab` with another room.
    key += '\0';
    key += room;
    return key;
}

void RoomMember::listen_to(std::vector<std::string> topics) {
    std::unordered_set<std::string> next(std::make_move_iterator(topics.begin()),
                                         std::make_move_iterator(topics.end()));
    std::lock_guard lock(m_mutex);
    m_topics = std::move(next);
}

bool RoomMember::listens(const std::string& topic) const {
    std::lock_guard lock(m_mutex);
    return m_topics.contains(topic);
}

std::shared_ptr<RoomMember> RoomRegistry::join(const std::string& room_key, kestrin_runtime::ServiceChannel handle) {
    auto member = std::make_shared<RoomMember>(std::move(handle));
    std::lock_guard lock(m_mutex);
    auto& members = m_rooms[room_key];
    std::erase_if(members, [](const std::weak_ptr<RoomMember>& m) { return m.expired(); });
    members.push_back(member);
    return member;
}

void RoomRegistry::publish(const std::string& room_key, const kestrin_runtime::RealtimeMessage& message) {
    // Strong references are gathered under the lock and used after its release, so a delivery
    // can't hold up a join.
    std::vector<std::shared_ptr<RoomMember>> members;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_rooms.find(room_key);
        if (found == m_rooms.end()) return;
        for (const auto& weak : found->second)
            if (auto m = weak.lock()) members.push_back(std::move(m));
    }
    for (const auto& m : members)
        if (m->listens(*message.topic)) (void)m->handle().deliver(message);
}

} // namespace tallowin::kestrin::store
