#pragma once
// Syntax tree -> component binary: the inverse of decode().

#include "wasm/component/ast.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wasm::component {

[[nodiscard]] std::vector<uint8_t> write(const Component& c);

// Byte-level helpers shared with the encoder's small core modules.
class ByteWriter {
public:
    void byte(uint8_t b) { out.push_back(b); }
    void u32(uint64_t v);
    void s33(int64_t v);
    void name(std::string_view s);
    void bytes(std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
    // Appends `payload` as a section: id, LEB128 size, contents.
    void section(uint8_t id, const std::vector<uint8_t>& payload);
    std::vector<uint8_t> out;
};

} // namespace wasm::component
