#pragma once
// "your machines": the machines on the user's computers as the hub lists
// them, the listing that runs while the window is open, the lines above the
// rows and the rows' texts, and what a frame's pick or close does. The
// drawing is the view's; everything here runs on the window thread.

#include "hub/workers.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

struct MachinePicker {
    // The last list the hub answered, kept on show while a new listing runs.
    std::vector<hub::Machine> machines;
    std::optional<hub::PendingReply<std::vector<hub::Machine>>> listing;
    std::optional<std::string> error;
    bool open = false;
};

namespace picker {

inline constexpr std::string_view kAsking = "· asking gantrel…";
inline constexpr std::string_view kNoAnswer = "gantrel did not answer";
inline constexpr std::string_view kNoneYet = "none yet — \"New machine…\" makes one";

// Shows the window and starts a fresh listing; one still pending is dropped.
void open(MachinePicker& picker, const hub::HubClient& client, const hub::ThreadStarter& start = {});

// What the listing sent since the last frame, without waiting.
void take_listing(MachinePicker& picker);

struct StatusLine {
    enum class Kind : std::uint8_t { Asking, Failed, Empty };
    Kind kind;
    std::string text;
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
// The lines above the rows, top to bottom.
[[nodiscard]] std::vector<StatusLine> status_lines(const MachinePicker& picker);

// "⌁ <name>   <state>[ · on <computer>[ (offline)]]".
[[nodiscard]] std::string row_text(const hub::Machine& machine);
// The name a click on the row attaches to.
[[nodiscard]] std::string pick_name(const hub::Machine& machine);

// After drawing: close (the button or Escape) wins over a pick; either
// closes the window and drops the listing. The name to attach, if any.
[[nodiscard]] std::optional<std::string> finish(MachinePicker& picker, std::optional<std::string> picked, bool close);

} // namespace picker
} // namespace tallowin::machines
