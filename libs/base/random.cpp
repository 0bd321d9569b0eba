/*
 * Fills the buffer from the kernel with getrandom, asking again for the remainder until every byte
 * is written or a call fails.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace base {

Result<void> fill_random(std::span<std::uint8_t> out) {
    for (std::size_t filled = 0; filled < out.size();) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        // A zero return sets no errno, so EIO is reported instead.
        if (n <= 0)
            return fail(std::string("The kernel gave no random bytes (") + std::strerror(n < 0 ? errno : EIO) + ").");
        filled += std::size_t(n);
    }
    return {};
}

} // namespace base
