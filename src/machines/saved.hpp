#pragma once
// The local machines on this computer, by the names of their disks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

// 1 to 32 characters of a–z, 0–9 and '-', not starting or ending with '-',
// after trimming white space.
[[nodiscard]] bool is_valid_name(std::string_view name);

struct SavedMachine {
    std::string name;
    std::uint64_t disk_bytes = 0;
    bool has_disk = true; // false: open in a tab, never started far enough to have one
    friend bool operator==(const SavedMachine&, const SavedMachine&) = default;
};

// The `<name>.disk` files in the folder whose stems are valid names, with
// their sizes, in byte order of the names; empty when the folder cannot be
// read.
[[nodiscard]] std::vector<SavedMachine> saved_machines(const std::filesystem::path& folder);

} // namespace tallowin::machines
