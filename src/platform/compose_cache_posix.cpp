/*
 * Makes the folder and narrows it to its owner before XCOMPOSECACHE names it; a failure at either
 * step returns silently with the environment unchanged, since the cache only saves time.
 */
#include "platform/compose_cache.hpp"

#include <cstdlib>
#include <system_error>

namespace tallowin::platform {

void cache_compose_tables(const std::filesystem::path& folder) {
    if (const char* own = std::getenv("XCOMPOSECACHE"); own && *own) return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;  // the table is parsed as before
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    if (error) return;
    ::setenv("XCOMPOSECACHE", folder.c_str(), 0);
}

} // namespace tallowin::platform
