#pragma once
// Waiting in tests for what another thread does: a generous ceiling, so a
// loaded machine is slow, not red.

#include <chrono>
#include <thread>

namespace testing_support {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds ceiling = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + ceiling;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

} // namespace testing_support
