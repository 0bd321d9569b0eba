#pragma once
// Address space reserved once and made accessible from the front in steps, so
// a linear memory grows in place: its base never moves and nothing is copied.
// The only file in the engine that asks the OS for memory directly is vmem.cpp.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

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

    // The owner's size goes from `from` to `to` bytes: makes the first `to`
    // accessible and [from, to) zero. False when `to` is past the reservation
    // or the OS refuses.
    [[nodiscard]] bool grow(size_t from, size_t to);

    [[nodiscard]] explicit operator bool() const { return m_base != nullptr; }
    [[nodiscard]] uint8_t* base() const { return m_base; }
    [[nodiscard]] size_t reserved() const { return m_reserved; }
    [[nodiscard]] size_t committed() const { return m_committed; }

private:
    friend class Pool;
    uint8_t* m_base = nullptr;
    size_t m_reserved = 0;
    size_t m_committed = 0;
    size_t m_dirty = 0; // bytes a previous owner may have written
};

// Regions of memories that are gone, kept for the next memories so those skip
// mapping, first-touch page faults and unmapping. A previous owner's bytes are
// zeroed only as a new owner grows over them. Safe from any thread.
class Pool {
public:
    // A region reserving at least `bytes`: a kept one of that size, or a new one.
    [[nodiscard]] Region take(size_t bytes);
    // Takes back a region whose owner used its first `used` bytes; keeps it
    // while the pool has room, else releases it.
    void give(Region region, size_t used);

private:
    std::mutex m_lock;
    std::vector<Region> m_free;
};

} // namespace wasm::vmem
