#include "kestrin/tile_services.hpp"

#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/kv_store.hpp"
#include "kestrin/store/rooms.hpp"

#include <algorithm>

namespace tallowin::kestrin {

namespace message = kestrin_runtime::bridge_message;

TileServices::TileServices(std::filesystem::path state_folder, std::string room,
                           std::shared_ptr<store::KvStores> stores, std::shared_ptr<store::RoomRegistry> rooms)
    : m_state_folder(std::move(state_folder)), m_room(std::move(room)),
      m_room_key(store::RoomRegistry::key(m_state_folder, m_room)), m_stores(std::move(stores)),
      m_rooms(std::move(rooms)) {}

// The stores close (and save) as the table goes, before the registry they name.
TileServices::~TileServices() = default;

std::shared_ptr<store::KvStore> TileServices::store_for(kestrin_runtime::StorageScope scope) {
    const auto slot = std::min<std::size_t>(std::size_t(scope), m_by_scope.size() - 1);
    std::lock_guard lock(m_stores_mutex);
    if (m_by_scope[slot]) return m_by_scope[slot];
    const std::filesystem::path path = store::store_path(m_state_folder, m_room, scope);
    auto& held = m_open[path.lexically_normal().string()];
    if (!held) held = m_stores->open(path);
    m_by_scope[slot] = held;
    return held;
}

kestrin_runtime::KvEntries TileServices::kv_snapshot(kestrin_runtime::StorageScope scope) {
    return store_for(scope)->snapshot();
}

void TileServices::send(kestrin_runtime::BridgeMessage bridged, const kestrin_runtime::ServiceChannel& channel) {
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, message::KvSet>) {
                auto kv = store_for(m.scope);
                const auto changed = kv->set(m.key, m.value);
                if (!changed)
                    channel.refuse(m.key, std::string(changed.error()));
                else if (*changed)
                    m_stores->request_flush(kv);
            } else if constexpr (std::is_same_v<T, message::KvDelete>) {
                auto kv = store_for(m.scope);
                if (kv->remove(m.key)) m_stores->request_flush(kv);
            } else if constexpr (std::is_same_v<T, message::Subscriptions>) {
                std::lock_guard lock(m_member_mutex);
                // The first handle stays the member's for later builds in this tile.
                if (!m_member) m_member = m_rooms->join(m_room_key, channel);
                m_member->listen_to(std::move(m.topics));
            } else {
                const kestrin_runtime::RealtimeMessage shared{
                    std::make_shared<const std::string>(std::move(m.topic)),
                    std::make_shared<const std::string>(std::move(m.payload))};
                m_rooms->publish(m_room_key, shared);
            }
        },
        bridged);
}

} // namespace tallowin::kestrin
