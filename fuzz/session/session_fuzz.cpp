// Any text either reads as a session or fails with a sentence; what reads
// writes back to a text that reads as the same session.

#include "session/records.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto state = tallowin::session::SessionState::deserialize(text);
    if (!state) {
        if (state.error().message.empty()) std::abort();
        return 0;
    }
    const std::string written = tallowin::session::SessionState::serialize(*state);
    auto again = tallowin::session::SessionState::deserialize(written);
    if (!again) std::abort();
    // NaN never survives (the writer stores it as 0.05), so compare the texts.
    if (tallowin::session::SessionState::serialize(*again) != written) std::abort();
    return 0;
}
