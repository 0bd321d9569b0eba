#pragma once
// The local machines on this computer, by the names of their disks.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

// 1 to 32 characters of a–z, 0–9 and '-', not starting or ending with '-',
// after trimming white space.
[[nodiscard]] bool is_valid_name(std::string_view name);

// The stems of `<name>.disk` files in the folder that are valid names, in byte
// order; empty when the folder cannot be read.
[[nodiscard]] std::vector<std::string> saved_machines(const std::filesystem::path& folder);

} // namespace tallowin::machines
