#pragma once
// The files the Daemon finds at start: its identity card daemon.md, seeded
// when missing and otherwise never touched, and the welcome line of a fresh chat.

#include <filesystem>
#include <string_view>

namespace tallowin::daemon {

extern const std::string_view kDaemonMdSeed;
inline constexpr std::string_view kWelcomeLine =
    "I'm here. I'll keep an eye on the terminal and pipe up when I see something useful.";

// Writes the seed when nothing at all is at `path` (not even an empty file or
// a link); a failed write is left to the next start.
void seed_daemon_md(const std::filesystem::path& path);

} // namespace tallowin::daemon
