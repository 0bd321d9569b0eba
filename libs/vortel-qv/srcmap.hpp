#pragma once
// A program's source map: positions in its WebAssembly code mapped to a file,
// a line and a column, so that a trap can say where in the source it stopped.

#include "vortel-qv/refusal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SourceEntry {
    std::uint32_t code_offset = 0;
    std::uint32_t file = 0;
    std::uint32_t line = 0; // 0: code without a source position
    std::uint32_t column = 0;
    friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

struct SourceFunction {
    std::vector<SourceEntry> entries; // by code offset, at least one
    std::uint32_t index = 0;
    friend bool operator==(const SourceFunction&, const SourceFunction&) = default;
};

struct SourceLocation {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

class SourceMap {
  public:
    [[nodiscard]] static Read<SourceMap> parse(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::optional<SourceLocation> lookup(std::uint32_t function, std::uint32_t code_offset) const;

    std::vector<std::string> files;
    std::vector<SourceFunction> functions; // by index, strictly increasing
};

} // namespace qv
