#pragma once
// The hub client's one-lock-at-a-time rule, checked. Every guard of a client
// item counts itself on the taking thread; in builds with tests a second
// client lock on the same thread is a panic, so a nested lock shows up as a
// failed test instead of a rare deadlock in the field.

#include <mutex>
#include <shared_mutex>

namespace tallowin::hub::detail {

class LockCount {
public:
    LockCount();
    ~LockCount();
    LockCount(const LockCount&) = delete;
    LockCount& operator=(const LockCount&) = delete;
};

// The exclusive guard of a mutex or the write side of a reader-writer lock.
template <class Mutex>
class ItemLock {
public:
    explicit ItemLock(Mutex& m) : lock_(m) {}

private:
    LockCount count_;
    std::unique_lock<Mutex> lock_;
};

class ReadLock {
public:
    explicit ReadLock(std::shared_mutex& m) : lock_(m) {}

private:
    LockCount count_;
    std::shared_lock<std::shared_mutex> lock_;
};

} // namespace tallowin::hub::detail
