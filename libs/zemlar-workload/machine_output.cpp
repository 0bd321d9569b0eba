/*
 * Keeps the newest output bytes in a vector that fills up to kKeep and then becomes a ring. A
 * stream write lands in the shared tail, and a snapshot reads it back in order under the same
 * lock.
 */
#include "zemlar-workload/machine_output.hpp"

#include <algorithm>

namespace zemlar_workload {

void OutputTail::append(std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    m_total += bytes.size();
    if (bytes.size() >= kKeep) {
        // A chunk this large displaces the old content, so the oldest byte is at index 0 again.
        m_ring.assign(bytes.end() - kKeep, bytes.end());
        m_start = 0;
        return;
    }
    for (uint8_t b : bytes) {
        if (m_ring.size() < kKeep) {
            m_ring.push_back(b);
        } else {
            m_ring[m_start] = b;
            m_start = (m_start + 1) % kKeep;
        }
    }
}

std::vector<uint8_t> OutputTail::snapshot() const {
    std::lock_guard lock(m_lock);
    std::vector<uint8_t> out;
    out.reserve(m_ring.size());
    // With m_start at 3, the bytes from 3 on come first, then 0 to 2.
    out.insert(out.end(), m_ring.begin() + std::ptrdiff_t(m_start), m_ring.end());
    out.insert(out.end(), m_ring.begin(), m_ring.begin() + std::ptrdiff_t(m_start));
    return out;
}

uint64_t OutputTail::total() const {
    std::lock_guard lock(m_lock);
    return m_total;
}

wasm::wasi::StreamResult<void> MachineOutput::write(std::span<const uint8_t> bytes) {
    m_tail->append(bytes);
    return {};
}

wasm::wasi::StreamError MachineOutput::too_many_zeroes() const {
    return wasm::wasi::StreamError::trapped(
        wasm::Error::trap(wasm::TrapKind::HostError, "cannot write more zeroes than `check_write` allows"));
}

} // namespace zemlar_workload
