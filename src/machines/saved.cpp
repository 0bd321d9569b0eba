// The local machines' names, read from their disks' folder.

#include "machines/saved.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <system_error>

namespace tallowin::machines {

bool is_valid_name(std::string_view name) {
    const std::string_view n = base::trim(name);
    if (n.empty() || n.size() > 32 || n.front() == '-' || n.back() == '-') return false;
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::vector<SavedMachine> saved_machines(const std::filesystem::path& folder) {
    std::vector<SavedMachine> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string file = it->path().filename().string();
        const auto dot = file.rfind('.');
        if (dot == std::string::npos || file.substr(dot + 1) != "disk") continue;
        const std::string stem = file.substr(0, dot);
        if (!base::valid_utf8(stem) || !is_valid_name(stem)) continue;
        std::error_code size_error;
        const std::uintmax_t bytes = it->file_size(size_error);
        names.push_back({stem, size_error ? 0 : static_cast<std::uint64_t>(bytes)});
    }
    std::ranges::sort(names, {}, &SavedMachine::name);
    return names;
}

} // namespace tallowin::machines
