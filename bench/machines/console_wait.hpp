#pragma once
// Reads a local machine's console until a text shows, as a tile would.

#include "machines/local_machine.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace bench_machines {

// Appends what the console says to `seen` until `text` shows; false after 30 s.
inline bool wait_for(tallowin::machines::LocalMachine& machine, std::string& seen, std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (auto chunk = machine.try_output())
            seen.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        else
            std::this_thread::yield();
    }
    return true;
}

} // namespace bench_machines
