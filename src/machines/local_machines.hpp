#pragma once
// "local machines": the machines kept on this computer as the window found
// them when it opened, their rows' texts, and what a frame's pick or close
// does. The drawing is the view's.

#include "machines/saved.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

struct LocalMachinesWindow {
    // Read when the window opens, with the machines open in tabs that have
    // no disk yet; a machine made while it stays open shows at the next opening.
    std::vector<SavedMachine> machines;
    bool open = false;
};

namespace local_machines {

inline constexpr std::string_view kNoneYet = "none yet — \"New local machine…\" makes one";

void open(LocalMachinesWindow& window, const std::filesystem::path& folder,
          std::span<const std::string> open_in_tabs = {});

// "1023 B", "1 KiB", "1023 KiB", "1.0 MiB": whole bytes and KiB, MiB to one decimal.
[[nodiscard]] std::string size_text(std::uint64_t bytes);
// "⌂ <name>   <size>", or "⌂ <name>   no disk yet" for one that never started.
[[nodiscard]] std::string row_text(const SavedMachine& machine);

// After drawing: close (the button or Escape) wins over a pick; either closes
// the window. The machine to boot, if any.
[[nodiscard]] std::optional<std::string> finish(LocalMachinesWindow& window, std::optional<std::string> picked,
                                                bool close);

} // namespace local_machines
} // namespace tallowin::machines
