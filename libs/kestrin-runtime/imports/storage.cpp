/*
 * Answers the key/value imports from a map in memory, the KvView's entries, so a read doesn't go
 * to the host. A change is applied to the view first and then sent over the bridge, which lets the
 * guest see its own write at once. `used` is the running byte total of the entries, and code that
 * changes the entries must change it too. KvView::open fills the view from the bridge's snapshot,
 * and the four bodies work on it from then on.
 */
#include "kestrin-runtime/imports/storage.hpp"

#include <array>
#include <cstring>

namespace kestrin_runtime {

namespace {

using Answer = std::expected<double, std::string>;
using Args = std::span<const double>;

// `bytes` into the guest's buffer at `pointer`: their length, minus it when
// they do not fit `capacity` (nothing written), nothing on a bad pointer.
std::optional<double> write_out(HostState& s, double pointer, double capacity, std::string_view bytes) {
    const auto at = guest_index(pointer);
    const auto room = guest_index(capacity);
    if (!at || !room) return std::nullopt;
    // The length is negated so the guest learns how large a buffer it needs: 25 bytes into a
    // capacity of 10 answer -25. This is tested before the memory bounds, so a capacity of 0 can
    // be used to ask for a length.
    if (bytes.size() > *room) return -double(bytes.size());
    const std::span<std::uint8_t> mem = s.memory_bytes();
    if (*at + bytes.size() > mem.size()) return std::nullopt;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(mem.data() + *at, bytes.data(), bytes.size());
    return double(bytes.size());
}

// Without a bridge the change stays in the view alone.
void send(HostState& s, BridgeMessage message) {
    if (s.kv && s.kv->bridge) s.kv->bridge->send(std::move(message), s.channel);
}

Answer kv_get(HostState& s, Args a) {
    if (!s.has(Capability::StorageKv) || !s.kv) return -1.0;
    auto key = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    if (!key) {
        s.note_bad_pointer("kv_get");
        return -1.0;
    }
    const auto found = s.kv->entries.find(*key);
    // A missing key, a missing capability and a bad pointer answer the same -1; of these, the bad
    // pointer is noted.
    if (found == s.kv->entries.end()) return -1.0;
    if (auto written = write_out(s, import_arg(a, 2), import_arg(a, 3), found->second)) return *written;
    s.note_bad_pointer("kv_get");
    return -1.0;
}

Answer kv_set(HostState& s, Args a) {
    if (!s.has(Capability::StorageKv) || !s.kv) return 0.0;
    auto key = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    // The value is read once the key has been; if either fails, the store stays as it was.
    auto value = key ? s.read_str(import_arg(a, 2), import_arg(a, 3), kKvValueCap) : std::nullopt;
    if (!key || !value) {
        s.note_bad_pointer("kv_set");
        return 0.0;
    }
    KvView& view = *s.kv;
    // The bytes were read raw; decoding may have grown them past the value limit.
    if (auto refused = kv_refusal(view.entries, view.used, *key, *value)) {
        s.note_refused_write(*refused);
        return 0.0;
    }
    // Worked out before the insert, while the entries still hold what was stored under this key.
    // The insert copies both strings because the message below takes them.
    view.used = kv_total_after(view.entries, view.used, *key, *value);
    view.entries.insert_or_assign(*key, *value);
    send(s, bridge_message::KvSet{std::move(*key), std::move(*value), view.scope});
    return 0.0;
}

Answer kv_del(HostState& s, Args a) {
    if (!s.has(Capability::StorageKv) || !s.kv) return 0.0;
    auto key = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    if (!key) {
        s.note_bad_pointer("kv_del");
        return 0.0;
    }
    KvView& view = *s.kv;
    if (auto found = view.entries.find(*key); found != view.entries.end()) {
        // Capped at what is left in `used`, as an unsigned subtraction below zero would wrap to a
        // huge total. It reads the entry, so it comes before the erase.
        view.used -= std::min(view.used, found->first.size() + found->second.size());
        view.entries.erase(found);
    }
    // Sent also for a key the view lacks: another copy may have written it since.
    send(s, bridge_message::KvDelete{std::move(*key), view.scope});
    return 0.0;
}

Answer kv_keys(HostState& s, Args a) {
    if (!s.has(Capability::StorageKv) || !s.kv) return 0.0;
    auto prefix = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    if (!prefix) {
        s.note_bad_pointer("kv_keys");
        return 0.0;
    }
    std::string list;
    // The map is ordered, so keys sharing a prefix stand together from lower_bound on. For the
    // prefix "a/" and the keys "a", "a/x", "a/y" and "b", the walk starts at "a/x" and stops at
    // "b".
    for (auto it = s.kv->entries.lower_bound(*prefix); it != s.kv->entries.end() && it->first.starts_with(*prefix);
         ++it) {
        if (!list.empty()) list += '\n';
        list += it->first;
    }
    if (list.empty()) return 0.0;
    if (auto written = write_out(s, import_arg(a, 2), import_arg(a, 3), list)) return *written;
    s.note_bad_pointer("kv_keys");
    return 0.0;
}

constexpr std::array kStorage{
    NamedBody{"kv_get", &kv_get},
    NamedBody{"kv_set", &kv_set},
    NamedBody{"kv_del", &kv_del},
    NamedBody{"kv_keys", &kv_keys},
};

} // namespace

// A null bridge gives an empty view whose writes live in memory alone. The bridge is moved in last
// because the snapshot is taken through it.
KvView KvView::open(std::shared_ptr<HostBridge> bridge, StorageScope scope) {
    KvView view;
    view.scope = scope;
    if (bridge) view.entries = bridge->kv_snapshot(scope);
    view.used = kv_bytes(view.entries);
    view.bridge = std::move(bridge);
    return view;
}

void add_storage_bodies(HostBodies& bodies) { add_bodies(bodies, kStorage); }

} // namespace kestrin_runtime
