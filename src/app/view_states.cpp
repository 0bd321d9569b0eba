#include "app/view_states.hpp"

#include "theme.hpp"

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

SettingsState SettingsState::load(AppConfig app) {
    SettingsState s;
    s.app = std::move(app);
    s.theme = theme::has_current() ? std::string(theme::current()->name) : std::string(theme::kDefaultTheme);
    s.theme_baseline = s.theme;
    return s;
}

} // namespace tallowin::app
