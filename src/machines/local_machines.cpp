#include "machines/local_machines.hpp"

#include <fmt/format.h>

namespace tallowin::machines::local_machines {

void open(LocalMachinesWindow& window, const std::filesystem::path& folder) {
    window.open = true;
    window.machines = saved_machines(folder);
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * kKiB;
    if (bytes < kKiB) return fmt::format("{} B", bytes);
    if (bytes < kMiB) return fmt::format("{} KiB", bytes / kKiB);
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

std::string row_text(const SavedMachine& machine) {
    return fmt::format("⌂ {}   {}", machine.name, size_text(machine.disk_bytes));
}

std::optional<std::string> finish(LocalMachinesWindow& window, std::optional<std::string> picked, bool close) {
    if (!close && !picked) return std::nullopt;
    window.open = false;
    if (close) return std::nullopt;
    return picked;
}

} // namespace tallowin::machines::local_machines
