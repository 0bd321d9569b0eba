#include "app/view_states.hpp"

#include <algorithm>
#include <tuple>

namespace tallowin::app {

void ActivityFeed::insert_sorted(std::vector<ActivityItem> batch) {
    const auto before = [](const ActivityItem& a, const ActivityItem& b) {
        return std::tie(a.at_ms, a.seq) < std::tie(b.at_ms, b.seq);
    };
    for (auto& item : batch) items.insert(std::upper_bound(items.begin(), items.end(), item, before), std::move(item));
    if (items.size() > kMaxItems) items.erase(items.begin(), items.begin() + static_cast<long>(items.size() - kMaxItems));
    dirty = true;
}

} // namespace tallowin::app
