#pragma once
// One request phase of the watcher: every call on a thread of its own, the
// watcher waiting until all have answered.

#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tallowin::agents::torvane {

// The results of `one(0)` … `one(count - 1)`, in that order. A call whose
// thread cannot be started runs on the calling thread instead.
template <class T, class F>
[[nodiscard]] std::vector<T> all_at_once(std::size_t count, const F& one) {
    std::vector<std::optional<T>> slots(count);
    if (count == 1) {
        slots[0].emplace(one(0));
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads.emplace_back([&slots, &one, i] { slots[i].emplace(one(i)); });
            } catch (const std::system_error&) {
                slots[i].emplace(one(i));
            }
        }
    }
    std::vector<T> results;
    results.reserve(count);
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

} // namespace tallowin::agents::torvane
