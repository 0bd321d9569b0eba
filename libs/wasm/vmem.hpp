#pragma once
// Address space reserved once and made accessible from the front in steps, so
// a linear memory grows in place: its base never moves, nothing is copied, and
// fresh pages already read as zero. The only file in the engine that asks the
// OS for memory directly is vmem.cpp.

#include <cstddef>
#include <cstdint>

namespace wasm::vmem {

class Region {
public:
    Region() = default;
    ~Region();
    Region(Region&& other) noexcept;
    Region& operator=(Region&& other) noexcept;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    // Reserves at least `bytes` (at least one OS page, so the base is never
    // null), none of it accessible yet. Empty when the address space is short.
    [[nodiscard]] static Region reserve(size_t bytes);

    // Makes the first `bytes` readable and writable; shrinking is a no-op.
    // False when `bytes` is past the reservation or the OS refuses.
    [[nodiscard]] bool commit(size_t bytes);

    [[nodiscard]] explicit operator bool() const { return m_base != nullptr; }
    [[nodiscard]] uint8_t* base() const { return m_base; }
    [[nodiscard]] size_t reserved() const { return m_reserved; }
    [[nodiscard]] size_t committed() const { return m_committed; }

private:
    uint8_t* m_base = nullptr;
    size_t m_reserved = 0;
    size_t m_committed = 0;
};

} // namespace wasm::vmem
