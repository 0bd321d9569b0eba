// Reservations are PROT_NONE anonymous mappings that take no memory until a
// commit turns a prefix read-write and the guest first touches a page.

#include "wasm/vmem.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace wasm::vmem {

namespace {

size_t os_page() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

// Rounds up to whole OS pages; 0 when that overflows.
size_t round_up(size_t bytes) {
    size_t page = os_page();
    if (bytes > SIZE_MAX - (page - 1)) return 0;
    return (bytes + page - 1) / page * page;
}

} // namespace

Region::~Region() {
    if (m_base) munmap(m_base, m_reserved);
}

Region::Region(Region&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_reserved(std::exchange(other.m_reserved, 0)),
      m_committed(std::exchange(other.m_committed, 0)) {}

Region& Region::operator=(Region&& other) noexcept {
    if (this != &other) {
        if (m_base) munmap(m_base, m_reserved);
        m_base = std::exchange(other.m_base, nullptr);
        m_reserved = std::exchange(other.m_reserved, 0);
        m_committed = std::exchange(other.m_committed, 0);
    }
    return *this;
}

Region Region::reserve(size_t bytes) {
    Region r;
    size_t size = round_up(bytes ? bytes : 1);
    if (size == 0) return r;
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return r;
    r.m_base = static_cast<uint8_t*>(p);
    r.m_reserved = size;
    return r;
}

bool Region::commit(size_t bytes) {
    if (bytes > m_reserved) return false;
    if (bytes <= m_committed) return true;
    size_t end = round_up(bytes); // within the reservation, which is page-rounded
    if (mprotect(m_base + m_committed, end - m_committed, PROT_READ | PROT_WRITE) != 0) return false;
    m_committed = end;
    return true;
}

} // namespace wasm::vmem
