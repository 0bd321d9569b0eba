/*
 * Keeps a mutex-guarded list of named weak pointers to machine disks. add() hands out a
 * Registration whose destructor removes the entry under its owner number, so two machines of the
 * same name do not disturb each other.
 */
#include "agents/vortel/disk_registry.hpp"

#include "zemlar-workload/file_disk.hpp"

#include <algorithm>

namespace tallowin::vortel {

MachineDiskRegistry::Registration::Registration(Registration&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), owner_(other.owner_) {}

MachineDiskRegistry::Registration::~Registration() {
    if (registry_) registry_->remove(owner_);
}

MachineDiskRegistry& MachineDiskRegistry::shared() {
    static MachineDiskRegistry registry;
    return registry;
}

MachineDiskRegistry::Registration MachineDiskRegistry::add(std::string name,
                                                           std::weak_ptr<zemlar_workload::FileDisk> disk) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t owner = next_owner_++;
    entries_.push_back(Entry{std::move(name), owner, std::move(disk)});
    return Registration(*this, owner);
}

void MachineDiskRegistry::remove(std::uintptr_t owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.owner == owner; });
}

std::vector<MachineDiskView> MachineDiskRegistry::list() const {
    // Weak pointers are copied under the lock and the views built after it. A disk may still go in
    // between, which then shows when the view is read.
    std::vector<Entry> alive;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (!e.disk.expired()) alive.push_back(e);
    }
    std::vector<MachineDiskView> out;
    out.reserve(alive.size());
    for (Entry& e : alive)
        out.push_back(MachineDiskView{std::move(e.name), std::make_shared<zemlar_workload::DiskLook>(std::move(e.disk))});
    return out;
}

} // namespace tallowin::vortel
