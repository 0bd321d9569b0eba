/*
 * Measures writes to a key/value store against its limits, and carries refusals and realtime
 * messages to an instance through a weak reference, so the host may still call once the instance
 * has gone. kv_refusal rests on kv_total_after, so both count a replaced entry alike. deliver
 * keeps the inbox's count of waiting bytes in step with what it queued.
 */
#include "kestrin-runtime/imports/bridge.hpp"

namespace kestrin_runtime {

namespace {

// A character outside the Basic Multilingual Plane takes two.
std::uint64_t utf16_units(std::string_view utf8) {
    std::uint64_t units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Continuation bytes add nothing, so a character counts at its lead byte: C3 A9 gives 1,
        // F0 9F 98 80 gives 2.
        if ((b & 0xC0) == 0x80) continue;
        units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

std::uint64_t kv_bytes(const KvEntries& entries) {
    std::uint64_t sum = 0;
    for (const auto& [key, value] : entries)
        sum += key.size() + value.size();
    return sum;
}

std::uint64_t kv_total_after(const KvEntries& entries, std::uint64_t used, std::string_view key,
                             std::string_view value) {
    std::uint64_t total = used + key.size() + value.size();
    // The used count already includes the entry being replaced, so its bytes come off: with 10
    // used, a=xyz over a=12345 gives 10 + 4 - 6 = 8. The min keeps the result from wrapping below
    // zero.
    if (auto old = entries.find(key); old != entries.end())
        total -= std::min(total, old->first.size() + old->second.size());
    return total;
}

std::optional<std::string_view> kv_refusal(const KvEntries& entries, std::uint64_t used, std::string_view key,
                                           std::string_view value) {
    if (key.find('\n') != std::string_view::npos) return "a key with a line break in it";
    if (utf16_units(key) > kKvKeyUnits) return "a key longer than 256 characters";
    if (value.size() > kKvValueBytes) return "a value larger than 256 KiB";
    // A store that came from disk over the limit may still shrink or stay put.
    const std::uint64_t total = kv_total_after(entries, used, key, value);
    // With 5,000,000 bytes used, a write ending at 4,900,000 passes and one ending at 5,000,001 is
    // refused.
    if (total > kKvStoreBytes && total > used) return "more than its 4 MiB of storage";
    return std::nullopt;
}

void ServiceChannel::refuse(std::string_view, std::string reason) const {
    if (auto inbox = m_inbox.lock()) inbox->refuse(std::move(reason));
}

bool ServiceChannel::deliver(const RealtimeMessage& message) const {
    auto inbox = m_inbox.lock();
    if (!inbox) return false;
    const std::uint64_t n = message.bytes();
    // Counted before it is queued, so concurrent publishers cannot pass the budget together.
    const std::uint64_t before = inbox->realtime_waiting_bytes.fetch_add(n);
    // The second test catches a sum that wrapped past 64 bits.
    if (before + n > kRealtimeInboxBytes || before + n < before) {
        inbox->realtime_waiting_bytes.fetch_sub(n);
        inbox->realtime_dropped.fetch_add(1);
        return false;
    }
    // On success the bytes stay counted as waiting; both failure paths take them off again and
    // count a drop.
    if (inbox->push_realtime(message)) return true;
    inbox->realtime_waiting_bytes.fetch_sub(n);
    inbox->realtime_dropped.fetch_add(1);
    return false;
}

std::expected<std::vector<std::uint8_t>, std::string>
HostBridge::fetch_image(std::string_view, std::string_view, std::uint64_t, std::chrono::steady_clock::time_point,
                        std::stop_token) {
    return std::unexpected(std::string("this host fetches no pictures"));
}

} // namespace kestrin_runtime
