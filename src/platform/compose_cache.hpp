#pragma once
// X's input method reads the locale's compose table, thousands of lines, each
// time a window system starts; given a cache folder, libX11 parses it once and
// maps the parsed form on later starts. It keeps no cache for root.

#include <filesystem>

namespace tallowin::platform {

// Names `folder` (made, 0700) in XCOMPOSECACHE unless the user's environment
// names one. Call before any other thread starts: setenv races their reads.
void cache_compose_tables(const std::filesystem::path& folder);

} // namespace tallowin::platform
