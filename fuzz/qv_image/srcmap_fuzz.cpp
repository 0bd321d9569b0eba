// libFuzzer entry: any bytes as a source map section; a map that reads keeps
// its promises (indexes and offsets increase, files exist) and answers lookups.
// Build and run: fuzz/README.md.

#include "vortel-qv/srcmap.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto map = qv::SourceMap::parse(std::span<const std::uint8_t>(data, size));
    if (!map) return 0;
    std::uint64_t last_offset = 0;
    for (std::size_t f = 0; f < map->functions.size(); ++f) {
        const auto& function = map->functions[f];
        if (function.entries.empty() || (f > 0 && function.index <= map->functions[f - 1].index)) std::abort();
        for (const auto& entry : function.entries) {
            if (entry.code_offset <= last_offset && last_offset != 0) std::abort();
            if (entry.file >= map->files.size()) std::abort();
            last_offset = entry.code_offset;
            (void)map->lookup(function.index, entry.code_offset);
        }
    }
    return 0;
}
