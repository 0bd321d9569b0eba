// The vortel release this build pins, from its build settings. On a file of
// its own: a program built for the window tests links its own pin in its place.

#include "machines/releases.hpp"

namespace tallowin::machines {

VortelLock VortelLock::pinned() {
    VortelLock lock;
    lock.pinned_digest = TALLOWIN_VORTEL_PINNED_DIGEST;
    lock.release_base = TALLOWIN_VORTEL_RELEASE_BASE;
    while (!lock.release_base.empty() && lock.release_base.back() == '/')
        lock.release_base.pop_back();
    lock.pinned_version = {0, 6, 47};
    lock.accepts = {{0, 6, 47}, false};
    if (std::string_view previous = TALLOWIN_VORTEL_PREVIOUS_DIGEST; !previous.empty())
        lock.previous.emplace(RuntimeVersion{0, 6, 46}, std::string(previous));
    return lock;
}

} // namespace tallowin::machines
