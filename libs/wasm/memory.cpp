// Linear memories and tables: growth through the store's limiter and the
// host's bounds-checked access.

#include "wasm/engine.hpp"
#include "wasm/exec_ops.hpp"
#include "wasm/store_internals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace wasm {

MemoryInst::~MemoryInst() {
    if (m_pool) m_pool->give(std::move(m_region), size_t(m_size));
}

bool MemoryInst::resize(uint64_t pages) {
    if (pages > SIZE_MAX / kPageSize) return false;
    size_t bytes = size_t(pages * kPageSize);
    // Address space for the largest size this memory may reach, so growing
    // only commits pages; if that much can't be had, just what is asked. A
    // 32-bit memory takes a guarded reservation where it can, so the
    // interpreter's loads and stores need no bounds check.
    size_t most = size_t(std::min(max_pages(), kMaxPages) * kPageSize);
    auto take = [&](size_t want) { return m_pool ? m_pool->take(want) : vmem::Region::reserve(want); };
    auto reserve = [&] {
        vmem::Region r;
        if (!m_type.is64 && vmem::catch_faults()) r = take(vmem::kGuardedBytes);
        if (!r) r = take(std::max(bytes, most));
        return r ? std::move(r) : vmem::Region::reserve(bytes);
    };
    if (!m_region) {
        m_region = reserve();
        if (!m_region) return false;
    }
    if (bytes <= m_size) {
        // Bytes given up read as zero if they come back.
        std::memset(m_region.base() + bytes, 0, size_t(m_size - bytes));
        m_size = bytes;
        return !guarded() || m_region.shrink_access(bytes);
    }
    if (bytes > m_region.reserved()) {
        // The reservation is too short: move to a larger one, copying.
        vmem::Region larger = reserve();
        if (!larger || !larger.grow(0, bytes)) return false;
        std::memcpy(larger.base(), m_region.base(), size_t(m_size));
        std::swap(m_region, larger);
        if (m_pool) m_pool->give(std::move(larger), size_t(m_size));
    } else if (!m_region.grow(size_t(m_size), bytes)) {
        return false;
    }
    // A pooled region may come with more accessible than this memory holds.
    if (guarded() && !m_region.shrink_access(bytes)) return false;
    m_size = bytes;
    return true;
}

int64_t grow_memory(Store& store, MemoryInst& mem, uint64_t delta) {
    uint64_t old = mem.pages();
    if (delta > mem.max_pages() || old + delta > mem.max_pages()) return -1;
    if (delta == 0) return int64_t(old);
    if (ResourceLimiter* l = store.limiter()) {
        std::optional<uint64_t> max;
        if (mem.type().limits.max) max = *mem.type().limits.max * kPageSize;
        if (!l->memory_growing(old * kPageSize, (old + delta) * kPageSize, max)) return -1;
    }
    if (!mem.resize(old + delta)) return -1;
    return int64_t(old);
}

int64_t grow_table(Store& store, TableInst& table, uint64_t delta, uint64_t init) {
    uint64_t old = table.elems.size();
    uint64_t limit = std::min<uint64_t>(table.max(), limits::kMaxTableElements);
    if (delta > limit || old + delta > limit) return -1;
    if (ResourceLimiter* l = store.limiter())
        if (!l->table_growing(old, old + delta, table.type.limits.max)) return -1;
    table.elems.resize(size_t(old + delta), init);
    return int64_t(old);
}

bool ops::memory_init(InstanceData& inst, uint32_t seg, uint32_t d, uint32_t s, uint32_t n) {
    const ModuleInfo& m = inst.module->info;
    std::span<const uint8_t> bytes;
    if (!inst.data_dropped[seg]) bytes = m.data_bytes(m.datas[seg]);
    MemoryInst& mem = *inst.memories[0];
    if (uint64_t(s) + n > bytes.size() || uint64_t(d) + n > mem.size()) return false;
    if (n) std::memcpy(mem.data() + d, bytes.data() + s, n);
    return true;
}

Result<void> Memory::read(uint64_t offset, std::span<uint8_t> out) const {
    if (offset > m_m->size() || out.size() > m_m->size() - offset)
        return err(fmt::format("reading {} bytes at {} is outside the {}-byte memory", out.size(), offset,
                               m_m->size()));
    if (!out.empty()) std::memcpy(out.data(), m_m->data() + offset, out.size());
    return {};
}

Result<void> Memory::write(uint64_t offset, std::span<const uint8_t> in) const {
    if (offset > m_m->size() || in.size() > m_m->size() - offset)
        return err(fmt::format("writing {} bytes at {} is outside the {}-byte memory", in.size(), offset,
                               m_m->size()));
    if (!in.empty()) std::memcpy(m_m->data() + offset, in.data(), in.size());
    return {};
}

Result<uint64_t> Memory::grow(Store& store, uint64_t delta) const {
    int64_t r = grow_memory(store, *m_m, delta);
    if (r < 0) return err(fmt::format("the memory couldn't grow by {} pages", delta));
    return uint64_t(r);
}

} // namespace wasm
