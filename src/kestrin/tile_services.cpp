/*
 * Carries out what a running kestrin asks of its host: saved keys and values, messages to its
 * room, and images over https. Bridge messages enter through send, which sorts them by type into a
 * key-value store, a subscription or a publish to the room. Stores are opened on first use and
 * kept, under a mutex of their own; the room membership has another. Image fetches touch neither,
 * and follow redirects by hand so that each hop can be checked.
 */
#include "kestrin/tile_services.hpp"

#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/kv_store.hpp"
#include "kestrin/store/rooms.hpp"
#include "kestrin/picture_decoder.hpp"
#include "halvane/http_once.hpp"
#include "kestrin-runtime/images/image_url.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::kestrin {

namespace message = kestrin_runtime::bridge_message;

namespace {

constexpr std::string_view kImageAccept = "image/png,image/jpeg,image/gif,image/webp,image/bmp";

// Other 3xx answers, such as 304, are not followed and end the fetch as "HTTP 304".
bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The answer's location, when it is one a client may act on: visible ASCII and tabs only.
std::optional<std::string> location_of(const halvane::http::OnceAnswer& answer) {
    // The first location header decides: if its value is unusable, a second one is not tried.
    for (const auto& [name, value] : answer.headers) {
        if (name.size() != 8 || !std::ranges::equal(name, std::string_view("location"), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
            }))
            continue;
        // A blank passes too. Bytes from 0x80 up fail whether char is signed (negative, so below
        // 0x20) or unsigned (above 0x7e).
        const bool usable = !value.empty() && std::ranges::all_of(value, [](char c) {
            return c == '\t' || (c >= 0x20 && c <= 0x7e);
        });
        return usable ? std::optional(value) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// The room key is computed from the members because the parameters have been moved from by then,
// so m_state_folder and m_room must stay declared before m_room_key.
TileServices::TileServices(std::filesystem::path state_folder, std::string room,
                           std::shared_ptr<store::KvStores> stores, std::shared_ptr<store::RoomRegistry> rooms)
    : m_state_folder(std::move(state_folder)), m_room(std::move(room)),
      m_room_key(store::RoomRegistry::key(m_state_folder, m_room)), m_stores(std::move(stores)),
      m_rooms(std::move(rooms)) {}

// The stores close (and save) as the table goes, before the registry they name.
TileServices::~TileServices() = default;

// Looks up by scope first, then by path. The lock is held across the open, so two threads asking
// at once get the same store.
std::shared_ptr<store::KvStore> TileServices::store_for(kestrin_runtime::StorageScope scope) {
    const auto slot = std::min<std::size_t>(std::size_t(scope), m_by_scope.size() - 1);
    std::lock_guard lock(m_stores_mutex);
    if (m_by_scope[slot]) return m_by_scope[slot];
    const std::filesystem::path path = store::store_path(m_state_folder, m_room, scope);
    // Keyed by normalised path, so scopes that lead to one file share one store instead of
    // overwriting each other's saves.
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
                // Three outcomes: an error is refused to the kestrin under its key, true asks for
                // a flush, and false changed nothing, so nothing is written.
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
                // Takes whatever message type is left. The texts are shared and constant, so
                // copies of the message need not copy them. Publishing needs no membership.
                const kestrin_runtime::RealtimeMessage shared{
                    std::make_shared<const std::string>(std::move(m.topic)),
                    std::make_shared<const std::string>(std::move(m.payload))};
                m_rooms->publish(m_room_key, shared);
            }
        },
        bridged);
}

std::shared_ptr<const kestrin_runtime::ImageDecoder> TileServices::image_decoder() const { return picture_decoder(); }

std::expected<std::vector<std::uint8_t>, std::string>
TileServices::fetch_image(std::string_view host, std::string_view path, std::uint64_t cap,
                          std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers all hops: the caller can shorten the allowed time but not extend it.
    deadline = std::min(deadline, Clock::now() + m_fetch.time);
    kestrin_runtime::ImageUrl current{std::string(host), std::string(path)};
    for (int request = 0;; ++request) {
        // Rounded up, so 0.3 ms left still gives a timeout of 1 ms, not 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("timed out"));
        halvane::http::Request get;
        get.url = current.text();
        get.get = true;
        get.headers = {{"host", current.host}, {"accept", std::string(kImageAccept)}};
        halvane::http::OnceLimits limits;
        limits.timeout = left;
        limits.max_body = std::size_t(cap);
        limits.user_agent = std::string(kUserAgent);
        limits.ca_file = m_fetch.ca_file;
        limits.connect_to = m_fetch.connect_to;
        limits.stop = stop;
        auto answer = halvane::http::perform_once(get, limits);
        if (!answer) return std::unexpected(std::move(answer.error().text));
        // Checked before the status, so an oversized body is reported as such even on a redirect
        // or an error answer.
        if (answer->body_failure) {
            if (answer->body_failure->kind == halvane::http::OnceFailure::Kind::TooLarge)
                return std::unexpected(fmt::format("larger than {} bytes", cap));
            return std::unexpected(std::move(answer->body_failure->text));
        }
        if (answer->status == 200) return std::vector<std::uint8_t>(answer->body.begin(), answer->body.end());
        if (!is_redirect(answer->status)) return std::unexpected(fmt::format("HTTP {}", answer->status));
        // Counting starts at 0: a limit of 3 would allow four requests, the fourth having to bring
        // the image.
        if (request == kMaxImageRedirects) return std::unexpected(std::string("too many redirects"));
        const auto location = location_of(*answer);
        if (!location) return std::unexpected(std::string("a redirect without a location"));
        auto next = kestrin_runtime::ImageUrl::join(current, *location);
        if (!next) return std::unexpected(fmt::format("a redirect to {}, which isn't https", *location));
        // Compared at each hop, so every request names the host first asked for.
        if (next->host != current.host)
            return std::unexpected(fmt::format("a redirect off {} to {}", current.host, next->host));
        current = std::move(*next);
    }
}

} // namespace tallowin::kestrin
