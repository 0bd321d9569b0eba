/*
 * Takes a fresh snapshot of the machines when the window opens, turns each one into a line of
 * text, and shuts the window once a frame brings a pick or a close.
 */
#include "machines/local_machines.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines::local_machines {

void open(LocalMachinesWindow& window, const std::filesystem::path& folder, std::span<const std::string> open_in_tabs) {
    window.open = true;
    window.machines = saved_machines(folder);
    // A tab whose machine was refused before its disk was made is still a machine the user has open.
    for (const std::string& name : open_in_tabs)
        if (std::ranges::find(window.machines, name, &SavedMachine::name) == window.machines.end())
            window.machines.push_back({name, 0, false});
    // Sorted only after the tab names are appended, or machines without a disk would all sit at
    // the end.
    std::ranges::sort(window.machines, {}, &SavedMachine::name);
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * kKiB;
    if (bytes < kKiB) return fmt::format("{} B", bytes);
    // Integer division drops the remainder: 1536 bytes reads "1 KiB".
    if (bytes < kMiB) return fmt::format("{} KiB", bytes / kKiB);
    // The largest unit, so 1 GiB reads "1024.0 MiB".
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

std::string row_text(const SavedMachine& machine) {
    if (!machine.has_disk) return fmt::format("⌂ {}   no disk yet", machine.name);
    return fmt::format("⌂ {}   {}", machine.name, size_text(machine.disk_bytes));
}

std::optional<std::string> finish(LocalMachinesWindow& window, std::optional<std::string> picked, bool close) {
    // A frame with neither leaves the window as it was.
    if (!close && !picked) return std::nullopt;
    window.open = false;
    if (close) return std::nullopt;
    return picked;
}

} // namespace tallowin::machines::local_machines
