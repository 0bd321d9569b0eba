// Reservations are PROT_NONE anonymous mappings that take no memory until a
// grow turns a prefix read-write and the guest first touches a page. The
// SIGSEGV handler lives here too, beside the mappings it guards.

#include "wasm/vmem.hpp"

#include "wasm/limits.hpp"

#include <elf.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

// The one process-wide piece: the handler that was installed before ours,
// written once before ours goes in, and each thread's armed trap.
struct sigaction g_previous {};
thread_local FaultTrap* t_trap = nullptr;

// The words above a faulting rsp run on into the host's frames, whose
// padding the address sanitizer marks: read one by one, unchecked.
[[gnu::no_sanitize_address]] void copy_stack_top(FaultTrap& t, const uint64_t* rsp) {
    const volatile uint64_t* from = rsp;
    for (size_t i = 0; i < t.stack.size(); ++i) t.stack[i] = from[i];
}

#if defined(__x86_64__) && defined(__linux__)
constexpr int kByNumber[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                               REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// The scalar SSE op `arith` of the lane at `lanes` and the `size` bytes
// at `at`, as the instruction computes it; false for an op it is not.
bool arith_into(void* lanes, const uint8_t* at, uint8_t size, uint8_t arith) {
    if (size == 8) {
        double v = 0;
        std::memcpy(&v, at, 8);
        const __m128d x = _mm_loadu_pd(static_cast<const double*>(lanes)), m = _mm_set_sd(v);
        switch (arith) {
        case 0x58: _mm_storeu_pd(static_cast<double*>(lanes), _mm_add_sd(x, m)); return true;
        case 0x59: _mm_storeu_pd(static_cast<double*>(lanes), _mm_mul_sd(x, m)); return true;
        case 0x5C: _mm_storeu_pd(static_cast<double*>(lanes), _mm_sub_sd(x, m)); return true;
        case 0x5E: _mm_storeu_pd(static_cast<double*>(lanes), _mm_div_sd(x, m)); return true;
        default: return false;
        }
    }
    if (size != 4) return false;
    float v = 0;
    std::memcpy(&v, at, 4);
    const __m128 x = _mm_loadu_ps(static_cast<const float*>(lanes)), m = _mm_set_ss(v);
    switch (arith) {
    case 0x58: _mm_storeu_ps(static_cast<float*>(lanes), _mm_add_ss(x, m)); return true;
    case 0x59: _mm_storeu_ps(static_cast<float*>(lanes), _mm_mul_ss(x, m)); return true;
    case 0x5C: _mm_storeu_ps(static_cast<float*>(lanes), _mm_sub_ss(x, m)); return true;
    case 0x5E: _mm_storeu_ps(static_cast<float*>(lanes), _mm_div_ss(x, m)); return true;
    default: return false;
    }
}

// Makes a wrapped access (WrappedAccess) at the guest's own address and
// moves past the instruction; false when the fault is no such access or
// its wrapped address lies outside the memory too, a trap as before.
[[gnu::no_sanitize_address]] bool mend_wrapped(const FaultTrap& t, ucontext_t& uc) {
    auto& regs = uc.uc_mcontext.gregs;
    const auto rip = uint64_t(regs[REG_RIP]);
    const auto lo = uint64_t(reinterpret_cast<uintptr_t>(t.code_lo));
    if (t.wrapped.empty() || !t.mem_size || rip < lo || rip - lo > UINT32_MAX) return false;
    const auto found = std::ranges::lower_bound(t.wrapped, uint32_t(rip - lo), {}, &WrappedAccess::at);
    if (found == t.wrapped.end() || found->at != rip - lo || found->length == 0) return false;
    const WrappedAccess& w = *found;
    const uint64_t address = uint64_t(uint32_t(uint64_t(regs[kByNumber[w.index & 15]]) + w.add)) + w.offset;
    if (address + w.size > *t.mem_size) return false;
    auto* at = reinterpret_cast<uint8_t*>(uintptr_t(regs[kByNumber[w.base & 15]])) + address;
    if (w.xmm && !uc.uc_mcontext.fpregs) return false;
    auto* lanes = w.xmm ? uc.uc_mcontext.fpregs->_xmm[w.reg & 15].element : nullptr;
    if (w.kind == WrappedAccess::kStore) {
        uint64_t value = 0;
        if (lanes) std::memcpy(&value, lanes, 8);
        else value = uint64_t(regs[kByNumber[w.reg & 15]]);
        std::memcpy(at, &value, w.size); // little-endian: the low bytes
    } else if (w.kind == WrappedAccess::kLoadArith) {
        if (!lanes || !arith_into(lanes, at, w.size, w.arith)) return false;
    } else if (lanes) {
        // movss and movsd from memory clear the rest of the register.
        uint32_t words[4] = {};
        std::memcpy(words, at, w.size);
        std::memcpy(lanes, words, sizeof words);
    } else {
        uint64_t value = 0;
        std::memcpy(&value, at, w.size);
        if (w.kind == WrappedAccess::kLoadSigned && w.size < 8) {
            const int shift = 64 - 8 * w.size;
            value = uint64_t(int64_t(value << shift) >> shift);
        }
        // A 32-bit destination clears the register's upper half.
        if (!w.wide && w.size < 8) value &= UINT32_MAX;
        regs[kByNumber[w.reg & 15]] = int64_t(value);
    }
    regs[REG_RIP] = int64_t(rip + w.length);
    return true;
}
#endif

void on_fault(int sig, siginfo_t* info, void* context) {
    FaultTrap* t = t_trap;
    auto* at = static_cast<const uint8_t*>(info->si_addr);
    if (t && at >= t->lo && at < t->hi) {
#if defined(__x86_64__) && defined(__linux__)
        const auto& regs = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
        const auto* rip = reinterpret_cast<const uint8_t*>(regs[REG_RIP]);
        if (!t->code_lo || (rip >= t->code_lo && rip < t->code_hi)) {
            // Returning goes on after the access the handler made.
            if (t->code_lo && mend_wrapped(*t, *static_cast<ucontext_t*>(context))) return;
            t->rip = uint64_t(regs[REG_RIP]);
            for (size_t i = 0; i < 16; ++i) t->regs[i] = uint64_t(regs[kByNumber[i]]);
            copy_stack_top(*t, reinterpret_cast<const uint64_t*>(regs[REG_RSP]));
            siglongjmp(t->resume, 1);
        }
#else
        if (!t->code_lo) siglongjmp(t->resume, 1);
#endif
    }
    if (g_previous.sa_flags & SA_SIGINFO) return g_previous.sa_sigaction(sig, info, context);
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) return g_previous.sa_handler(sig);
    // Returning retries the access, which now crashes as it would have.
    signal(sig, SIG_DFL);
}

} // namespace

bool catch_faults() {
    static const bool installed = [] {
        // The previous handler is known before ours can run.
        if (sigaction(SIGSEGV, nullptr, &g_previous) != 0) return false;
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        // No SIGSEGV blocked after jumping out of the handler.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        return sigaction(SIGSEGV, &sa, nullptr) == 0;
    }();
    return installed;
}

FaultScope::FaultScope(FaultTrap& trap) : m_outer(std::exchange(t_trap, &trap)) {}
FaultScope::~FaultScope() { t_trap = m_outer; }

Region::~Region() {
    if (m_base) munmap(m_base, m_reserved);
}

Region::Region(Region&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_reserved(std::exchange(other.m_reserved, 0)),
      m_committed(std::exchange(other.m_committed, 0)), m_dirty(std::exchange(other.m_dirty, 0)) {}

Region& Region::operator=(Region&& other) noexcept {
    if (this != &other) {
        if (m_base) munmap(m_base, m_reserved);
        m_base = std::exchange(other.m_base, nullptr);
        m_reserved = std::exchange(other.m_reserved, 0);
        m_committed = std::exchange(other.m_committed, 0);
        m_dirty = std::exchange(other.m_dirty, 0);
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

bool Region::grow(size_t from, size_t to) {
    if (to > m_reserved) return false;
    if (to > m_committed) {
        size_t end = round_up(to); // within the reservation, which is page-rounded
        if (mprotect(m_base + m_committed, end - m_committed, PROT_READ | PROT_WRITE) != 0) return false;
        m_committed = end; // fresh pages read as zero
    }
    size_t dirty_end = std::min(to, m_dirty);
    if (from < dirty_end) std::memset(m_base + from, 0, dirty_end - from);
    return true;
}

bool Region::shrink_access(size_t to) {
    size_t end = round_up(to);
    if (end == 0 && to != 0) return false;
    if (end >= m_committed) return true;
    if (mprotect(m_base + end, m_committed - end, PROT_NONE) != 0) return false;
    // The bytes stay resident; what may be non-zero is already in m_dirty.
    m_committed = end;
    return true;
}

CodeBuffer::~CodeBuffer() {
    if (m_base) munmap(m_base, m_size);
}

CodeBuffer::CodeBuffer(CodeBuffer&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_huge(std::exchange(other.m_huge, false)) {}

CodeBuffer& CodeBuffer::operator=(CodeBuffer&& other) noexcept {
    if (this != &other) {
        if (m_base) munmap(m_base, m_size);
        m_base = std::exchange(other.m_base, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_huge = std::exchange(other.m_huge, false);
    }
    return *this;
}

namespace {

// The size of the huge pages the OS makes on request, or 0 when it makes none.
size_t huge_page() {
    static const size_t size = [] {
        std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        std::getline(enabled, modes);
        if (modes.find("[always]") == std::string::npos && modes.find("[madvise]") == std::string::npos) return size_t(0);
        std::ifstream pmd("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
        size_t bytes = 0;
        pmd >> bytes;
        return std::has_single_bit(bytes) && bytes > os_page() ? bytes : size_t(0);
    }();
    return size;
}

} // namespace

// Whole huge pages, aligned to their size, made at once; empty when the
// address space is short.
CodeBuffer CodeBuffer::make_huge(size_t bytes, size_t huge, int& os_error) {
    CodeBuffer b;
    const size_t total = (bytes + huge - 1) / huge * huge;
    void* p = mmap(nullptr, total + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        os_error = errno;
        return b;
    }
    auto* const raw = static_cast<uint8_t*>(p);
    auto* const base = raw + (huge - reinterpret_cast<uintptr_t>(raw) % huge) % huge;
    if (base > raw) munmap(raw, size_t(base - raw));
    if (base + total < raw + total + huge) munmap(base + total, size_t(raw + total + huge - (base + total)));
    // Refused, or no huge page free: small pages, made at once all the same.
    (void)madvise(base, total, MADV_HUGEPAGE);
    if (madvise(base, total, MADV_POPULATE_WRITE) != 0)
        for (size_t at = 0; at < total; at += os_page()) static_cast<volatile uint8_t*>(base)[at] = 0;
    b.m_base = base;
    b.m_size = total;
    b.m_huge = true;
    return b;
}

CodeBuffer CodeBuffer::make(size_t bytes, int& os_error, bool filled) {
    CodeBuffer b;
    const size_t total = round_up(bytes ? bytes : 1);
    if (total == 0) {
        os_error = ENOMEM;
        return b;
    }
    if (const size_t huge = huge_page(); filled && huge > 0 && bytes >= kHugeFrom && bytes <= SIZE_MAX / 4)
        return make_huge(bytes, huge, os_error);
    // Room made generously and mostly never written: no swap is set aside for it.
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (filled ? MAP_POPULATE : 0), -1, 0);
    if (p == MAP_FAILED) {
        os_error = errno;
        return b;
    }
    b.m_base = static_cast<uint8_t*>(p);
    b.m_size = total;
    return b;
}

CodeRegion CodeRegion::seal(CodeBuffer&& buffer, size_t used, int& os_error, size_t spare) {
    CodeBuffer b = std::move(buffer);
    CodeRegion r;
    const size_t total = round_up(used ? used : 1), room = round_up(spare);
    if (!b || total == 0 || total > b.m_size || (spare != 0 && room == 0)) {
        os_error = ENOMEM;
        return r;
    }
    // Part of a huge page would split it: its zeros stay instead.
    const size_t code_end = b.m_huge ? b.m_size : total;
    if (code_end < b.m_size) {
        const size_t keep = std::min(b.m_size, code_end + room);
        if (keep < b.m_size) munmap(b.m_base + keep, b.m_size - keep);
        b.m_size = keep;
    }
    if (room != 0) {
        // Fresh pages past the code, whatever was written there while compiling.
        const size_t had = b.m_size - code_end;
        if (had != 0 && mmap(b.m_base + code_end, had, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                             -1, 0) == MAP_FAILED) {
            os_error = errno;
            return r;
        }
        if (had < room) {
            uint8_t* const want = b.m_base + b.m_size;
            void* p = mmap(want, room - had, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                           -1, 0);
            if (p == want) {
                b.m_size += room - had;
            } else {
                // Taken beside the code: the code moves to where the room is.
                if (p != MAP_FAILED) munmap(p, room - had);
                CodeBuffer moved = CodeBuffer::make(code_end + room, os_error);
                if (!moved) return r;
                std::memcpy(moved.m_base, b.m_base, used);
                if (mprotect(moved.m_base + code_end, room, PROT_NONE) != 0) {
                    os_error = errno;
                    return r;
                }
                b = std::move(moved);
                return seal_pages(std::move(b), used, total, code_end, os_error);
            }
        }
    }
    return seal_pages(std::move(b), used, total, code_end, os_error);
}

CodeRegion CodeRegion::seal_pages(CodeBuffer&& pages, size_t used, size_t total, size_t code_end, int& os_error) {
    CodeBuffer b = std::move(pages);
    CodeRegion r;
    // Nothing but what was meant to run stays readable after the code.
    std::memset(b.m_base + used, 0, total - used);
    if (mprotect(b.m_base, code_end, PROT_READ | PROT_EXEC) != 0) {
        os_error = errno;
        return r;
    }
    r.m_pages = std::move(b);
    r.m_spare_at = code_end;
    return r;
}

bool CodeRegion::add(size_t at, const uint8_t* bytes, size_t n, int& os_error) const {
    const size_t len = round_up(n);
    if (at < m_spare_at || at % os_page() != 0 || n == 0 || len == 0 || at > m_pages.m_size ||
        len > m_pages.m_size - at) {
        os_error = EINVAL;
        return false;
    }
    uint8_t* const p = m_pages.m_base + at;
    if (mprotect(p, len, PROT_READ | PROT_WRITE) != 0) {
        os_error = errno;
        return false;
    }
    std::memcpy(p, bytes, n);
    if (mprotect(p, len, PROT_READ | PROT_EXEC) != 0) {
        os_error = errno;
        return false;
    }
    return true;
}

size_t page_size() { return os_page(); }

Region Pool::take(size_t bytes) {
    size_t size = round_up(bytes ? bytes : 1);
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_free.begin(), m_free.end(), [&](const Region& r) { return r.m_reserved == size; });
        if (it != m_free.end()) {
            Region r = std::move(*it);
            m_free.erase(it);
            return r;
        }
    }
    return Region::reserve(bytes);
}

void Pool::give(Region region, size_t used) {
    if (!region || region.m_committed > limits::kPooledMemoryBytes) return;
    region.m_dirty = std::max(region.m_dirty, std::min(used, region.m_committed));
    std::lock_guard lock(m_lock);
    if (m_free.size() < limits::kPooledMemories) m_free.push_back(std::move(region));
}

namespace {

// The GNU build-id note among a loaded object's notes, when the object holds `self`.
int find_build_id(dl_phdr_info* info, size_t, void* out) {
    auto& id = *static_cast<std::vector<uint8_t>*>(out);
    const auto self = reinterpret_cast<ElfW(Addr)>(&build_id);
    bool holds_self = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && self >= start && self - start < ph.p_memsz) holds_self = true;
    }
    if (!holds_self) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
        const uint8_t* end = p + ph.p_memsz;
        // Notes are padded to the segment's alignment, four bytes or eight.
        const size_t pad = ph.p_align == 8 ? 7 : 3;
        while (size_t(end - p) >= sizeof(ElfW(Nhdr))) {
            ElfW(Nhdr) note;
            std::memcpy(&note, p, sizeof note);
            const size_t name = (note.n_namesz + pad) & ~pad, desc = (note.n_descsz + pad) & ~pad;
            const uint8_t* body = p + sizeof note;
            if (size_t(end - body) < name + desc) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(body, "GNU", 4) == 0) {
                id.assign(body + name, body + name + note.n_descsz);
                return 1;
            }
            p = body + name + desc;
        }
    }
    return 1;
}

} // namespace

std::span<const uint8_t> build_id() {
    static const std::vector<uint8_t> id = [] {
        std::vector<uint8_t> found;
        dl_iterate_phdr(find_build_id, &found);
        return found;
    }();
    return id;
}

} // namespace wasm::vmem
