#include "platform/random.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/random.h>

namespace tallowin::platform {

base::Result<void> random_bytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Large requests may come back short, and a signal may cut any.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(std::string("the system's random source could not be read: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace tallowin::platform
