#include "kestrin/tile_services.hpp"

#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/kv_store.hpp"
#include "kestrin/store/rooms.hpp"

namespace tallowin::kestrin {

namespace message = kestrin_runtime::bridge_message;

TileServices::TileServices(std::filesystem::path state_folder, std::string room,
                           std::shared_ptr<store::KvStores> stores, std::shared_ptr<store::RoomRegistry> rooms)
    : m_state_folder(std::move(state_folder)), m_room(std::move(room)), m_stores(std::move(stores)),
      m_rooms(std::move(rooms)) {}

// The stores close (and save) as the table goes, before the registry they name.
TileServices::~TileServices() = default;

std::shared_ptr<store::KvStore> TileServices::store_for(kestrin_runtime::StorageScope scope) {
    const std::filesystem::path path = store::store_path(m_state_folder, m_room, scope);
    std::lock_guard lock(m_stores_mutex);
    auto& held = m_open[path.lexically_normal().string()];
    if (!held) held = m_stores->open(path);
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
                if (!m_member) m_member = m_rooms->join(m_state_folder, m_room, channel);
                m_member->listen_to(std::move(m.topics));
            } else {
                const kestrin_runtime::RealtimeMessage shared{std::make_shared<const std::string>(std::move(m.topic)),
                                                              std::make_shared<const std::string>(std::move(m.payload))};
                m_rooms->publish(m_state_folder, m_room, shared);
            }
        },
        bridged);
}

} // namespace tallowin::kestrin
