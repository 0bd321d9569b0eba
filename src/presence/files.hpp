#pragma once
// presence.json, which keeps the face's place and the hushed topics across
// restarts, and pet.json, an older file read only for the place.

#include "presence/presence.hpp"

#include <filesystem>
#include <string>

namespace tallowin::presence {

inline constexpr std::string_view kPresenceFile = "presence.json";
inline constexpr std::string_view kPetFile = "pet.json";
inline constexpr auto kSaveEvery = std::chrono::seconds(2);

// Never fails: a file that cannot be used gives the defaults, silently.
[[nodiscard]] Presence load(const std::filesystem::path& daemon_dir, Utc now, Mono mono);

// The text presence.json holds for `p`.
[[nodiscard]] std::string kept_json(const Presence& p);

// Writes presence.json; a failure is logged and leaves `dirty` set.
void save_json(Presence& p, Mono now);
// Saves when dirty and the last attempt is at least kSaveEvery old.
void save_when_due(Presence& p, Mono now);

} // namespace tallowin::presence
