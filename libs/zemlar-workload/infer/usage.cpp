/*
 * Adds digests to a run's capped, duplicate-free list and warns once when the cap turns one away.
 */
#include "zemlar-workload/infer/usage.hpp"

#include "base/log.hpp"

namespace zemlar_workload {

void UsageRecord::note_model(std::string_view digest) {
    // Tested before the cap, so a digest already listed stays silent at 64.
    if (seen_.contains(digest)) return;
    if (models_.size() < kCap) {
        models_.emplace_back(digest);
        seen_.emplace(digest);
        return;
    }
    if (cap_warned_) return;
    cap_warned_ = true;
    base::log::warn("obrixnet::infer",
                    "this run has touched more models than the usage record carries; further digests are not "
                    "attributed; cap={}",
                    kCap);
}

} // namespace zemlar_workload
