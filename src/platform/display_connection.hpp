#pragma once
// The window's connection to its X display. Xlib answers a connection that
// breaks (the server died) with exit(1) on whichever thread meets it first,
// and the other threads run on into the static destructors. Watched, a broken
// connection is only noted: the window's loop sees `lost` and ends the program
// itself. The loop waits here for the display or for `wake`, so no other
// thread ever sends anything to the display.

#include "base/error.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tallowin::platform {

class DisplayConnection {
public:
    // `x_display` is an Xlib Display*. Fails with a sentence when the wake-up
    // handle cannot be made.
    [[nodiscard]] static base::Result<std::unique_ptr<DisplayConnection>> watch(void* x_display);

    // Puts back what Xlib did before.
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // Returns once the display has something to read, `wake` was called (since
    // the last wait) or `timeout` passed; none waits as long as it takes.
    void wait(std::optional<std::chrono::milliseconds> timeout);
    // Ends the current or the next wait; from any thread.
    void wake();
    // Whether the connection broke: nothing more may be sent on it then.
    [[nodiscard]] bool lost() const;
    // The display's name (":0").
    [[nodiscard]] const std::string& name() const;

    struct Impl;  // only watch() makes one
    explicit DisplayConnection(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tallowin::platform
