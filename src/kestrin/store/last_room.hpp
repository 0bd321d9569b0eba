#pragma once
// The room a kestrin's tiles last used on this computer: opening the kestrin
// again puts its new tile there, so what it kept comes back.

#include "base/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::kestrin::store {

inline constexpr std::size_t kMaxRoomChars = 64;

// A room a person may name: 1 to 64 characters, no control characters, not
// only spaces.
[[nodiscard]] bool valid_room(std::string_view room);

// The room kept for the kestrin of `folder`. Without a record (tiles opened
// before rooms were kept), the room of the newest store its tiles wrote.
[[nodiscard]] std::optional<std::string> last_room(const std::filesystem::path& kestrins_root,
                                                   const std::filesystem::path& folder);

// Keeps `room` as the one the kestrin of `folder` last used.
[[nodiscard]] base::Result<void> keep_last_room(const std::filesystem::path& kestrins_root,
                                                const std::filesystem::path& folder, std::string_view room);

} // namespace tallowin::kestrin::store
