#pragma once
// What asked for a frame, named in the frame log so that a window drawing
// while nothing happens can be traced to the part that keeps asking.

#include <string>

namespace tallowin::app {

struct FrameCauses {
    bool input = false;       // a key, the pointer, the window manager
    bool settle = false;      // the frames after input that let hover and press states settle
    bool worker = false;      // a thread's repaint (output, a result)
    bool echo = false;        // output that answers a key (its echo), drawn at once as input is
    bool reading = false;     // a new reading that only its own view shows (a meters sample)
    bool app = false;         // the previous frame asked for another at once
    bool timer = false;       // a timed repaint fell due
    bool screenshot = false;  // a picture was asked for

    // Nothing but new readings: the views that do not show them stand as drawn.
    [[nodiscard]] bool readings_alone() const {
        return reading && !input && !settle && !worker && !echo && !app && !timer && !screenshot;
    }
    // Drawn for what the user did: what shows it comes before anything else.
    [[nodiscard]] bool for_input() const { return input || settle || echo; }

    [[nodiscard]] std::string text() const {
        std::string out;
        const auto add = [&out](bool on, const char* name) {
            if (!on) return;
            if (!out.empty()) out += ", ";
            out += name;
        };
        add(input, "input");
        add(settle, "settling");
        add(worker, "a worker's repaint");
        add(echo, "a key's echo");
        add(reading, "a new reading");
        add(app, "the last frame's repaint");
        add(timer, "a timed repaint");
        add(screenshot, "a screenshot");
        return out.empty() ? "nothing" : out;
    }
};

} // namespace tallowin::app
