#include "platform/random.hpp"

#include "base/log.hpp"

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

std::array<std::uint8_t, 16> random_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    if (auto got = random_bytes(std::as_writable_bytes(std::span(b))); !got) base::panic(got.error().message);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return b;
}

} // namespace tallowin::platform
