// Any text reads as a memory document or as nothing; what reads writes back
// to a document that reads as the same memory. The same bytes as one line of
// the older local files read as a record or fail with a sentence.

#include "daemon/memory/legacy.hpp"
#include "daemon/memory/records.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tallowin::daemon::MemoryRecord;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto memory = MemoryRecord::from_document(text)) {
        const std::string written = memory->to_document();
        auto again = MemoryRecord::from_document(written);
        if (!again) std::abort();
        if (again->to_document() != written) std::abort();
    }
    if (auto line = tallowin::daemon::read_legacy_memory_line(text); !line && line.error().message.empty())
        std::abort();
    if (auto line = tallowin::daemon::read_legacy_reflection_line(text); !line && line.error().message.empty())
        std::abort();
    return 0;
}
