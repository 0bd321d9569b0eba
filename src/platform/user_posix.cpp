/*
 * Looks up the passwd entry of the real user id through one helper, which is handed the field to
 * pick, and asks the system for the host name.
 */
#include "platform/user.hpp"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tallowin::platform {
namespace {

template <class Pick>
std::optional<std::string> from_passwd(Pick pick) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 for no fixed limit.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    // ERANGE means the buffer was too small; it doubles until the entry fits or it reaches 1 MiB.
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || found == nullptr) return std::nullopt;
    const char* value = pick(*found);
    if (value == nullptr || *value == '\0') return std::nullopt;
    // Copied, since the entry's strings point into buffer.
    return std::string(value);
}

} // namespace

std::optional<std::string> login_shell() {
    return from_passwd([](const passwd& p) { return p.pw_shell; });
}

std::optional<std::string> passwd_home() {
    return from_passwd([](const passwd& p) { return p.pw_dir; });
}

std::optional<std::string> host_name() {
    char name[256] = {};
    // The last byte stays zero, so even a truncated name is terminated.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

} // namespace tallowin::platform
