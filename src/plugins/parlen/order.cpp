/*
 * Orders records by working out one key for each, stable-sorting the pairs of key and record, and
 * moving the records back into the caller's vector. Time text is thus parsed before the sort and
 * not again in each comparison.
 */
#include "plugins/parlen/order.hpp"

#include "plugins/util/when.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tallowin::plugins::parlen {
namespace {

// The lowest possible value, so the descending sort puts conversations without a readable time
// last.
constexpr std::int64_t kMissingTime = std::numeric_limits<std::int64_t>::min();

std::optional<std::int64_t> first_time(const std::optional<std::string>& text) {
    return text ? sort_time(*text) : std::nullopt;
}

} // namespace

std::optional<std::int64_t> sort_time(std::string_view text) { return util::date_time_micros(text); }

std::optional<std::int64_t> activity_time(const Conversation& c) {
    if (auto t = first_time(c.last_message_at)) return t;
    if (auto t = first_time(c.updated_at)) return t;
    return first_time(c.created_at);
}

void sort_newest_first(std::vector<Conversation>& conversations) {
    std::vector<std::pair<std::int64_t, Conversation>> keyed;
    keyed.reserve(conversations.size());
    // activity_time has to read the record before it is moved; std::move is only a cast, and the
    // move itself happens inside emplace_back, after the key is computed.
    for (auto& c : conversations)
        keyed.emplace_back(activity_time(c).value_or(kMissingTime), std::move(c));
    std::ranges::stable_sort(keyed, std::ranges::greater{}, &std::pair<std::int64_t, Conversation>::first);
    for (std::size_t i = 0; i < keyed.size(); ++i)
        conversations[i] = std::move(keyed[i].second);
}

void sort_oldest_first(std::vector<Message>& messages) {
    std::vector<std::pair<util::MessageOrderKey, Message>> keyed;
    keyed.reserve(messages.size());
    for (auto& m : messages)
        keyed.emplace_back(util::message_order_key(m.created_at, m.id), std::move(m));
    std::ranges::stable_sort(keyed, std::ranges::less{}, &std::pair<util::MessageOrderKey, Message>::first);
    for (std::size_t i = 0; i < keyed.size(); ++i)
        messages[i] = std::move(keyed[i].second);
}

} // namespace tallowin::plugins::parlen
