/*
 * Stores and looks up what is remembered between calls, each kind under its own mutex. Lookups
 * return copies, so a result stays valid after the lock is released and another thread replaces
 * the entry. The two maps share one rule for bounding their size, while the probe is a single slot
 * that each new check overwrites.
 */
#include "plugins/torvane/memory.hpp"

namespace tallowin::plugins::torvane {
namespace {

// No entry is evicted alone: a full map starts over.
template <class Map, class Key> void insert_bounded(Map& map, Key key, std::string value) {
    // The caller must hold the map's lock. The test comes before the insert, so a map can reach
    // 512 entries; the next call clears it and leaves 1, even if its key was already there.
    if (map.size() > TorvaneMemory::kMostEntries) map.clear();
    map.insert_or_assign(std::move(key), std::move(value));
}

} // namespace

std::optional<std::string> TorvaneMemory::session(const std::string& base_url, const torvane_sdk::Uuid& agent) const {
    const std::scoped_lock lock(sessions_mutex_);
    if (auto it = sessions_.find({base_url, agent.text()}); it != sessions_.end()) return it->second;
    return std::nullopt;
}

void TorvaneMemory::remember_session(const std::string& base_url, const torvane_sdk::Uuid& agent, std::string session) {
    const std::scoped_lock lock(sessions_mutex_);
    insert_bounded(sessions_, std::pair{base_url, agent.text()}, std::move(session));
}

std::optional<std::string> TorvaneMemory::identity(const std::string& base_url) const {
    const std::scoped_lock lock(identities_mutex_);
    if (auto it = identities_.find(base_url); it != identities_.end()) return it->second;
    return std::nullopt;
}

void TorvaneMemory::remember_identity(const std::string& base_url, std::string identity) {
    const std::scoped_lock lock(identities_mutex_);
    insert_bounded(identities_, base_url, std::move(identity));
}

std::optional<bool> TorvaneMemory::probed(const std::string& address, std::chrono::steady_clock::time_point now,
                                          std::chrono::milliseconds max_age) const {
    const std::scoped_lock lock(probe_mutex_);
    // An entry exactly max_age old counts as stale. No value means `check again`, which differs
    // from a remembered false: that address was checked and did not answer.
    if (!probe_ || probe_->address != address || now - probe_->at >= max_age) return std::nullopt;
    return probe_->answered;
}

void TorvaneMemory::remember_probe(std::string address, std::chrono::steady_clock::time_point at, bool answered) {
    const std::scoped_lock lock(probe_mutex_);
    probe_ = Probe{std::move(address), at, answered};
}

} // namespace tallowin::plugins::torvane
