#pragma once
// SIGTERM and SIGHUP as a request to end the program the ordinary way. While a
// TerminationSignals lives, each arrival of either signal calls the handler on
// a thread of its own, never inside the signal handler itself.

#include "base/error.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace tallowin::platform {

class TerminationSignals {
public:
    // Gets the signal's name, "SIGTERM" or "SIGHUP".
    using Handler = std::function<void(std::string_view signal)>;

    // Fails with a sentence when the wake-up pipe, the thread or the handlers
    // cannot be set up, or while another TerminationSignals lives.
    [[nodiscard]] static base::Result<std::unique_ptr<TerminationSignals>> install(Handler on_signal);

    // Puts back the handlers that were there before.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    struct Impl;  // only install() makes one
    explicit TerminationSignals(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tallowin::platform
