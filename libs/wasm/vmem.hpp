#pragma once
// Address space reserved once and made accessible from the front in steps, so
// a linear memory grows in place: its base never moves and nothing is copied.
// A 32-bit memory reserves kGuardedBytes, so every address a load or store can
// form (a 32-bit index plus a 32-bit offset) lands in the reservation, and
// whatever lies past the memory's size faults; the fault handler below turns
// that fault into a trap. The only file in the engine that asks the OS for
// memory or signals directly is vmem.cpp.

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace wasm::vmem {

// 4 GiB of memory, 4 GiB of guard for the offset, and a little for the access width.
constexpr size_t kGuardedBytes = (size_t(8) << 30) + (size_t(64) << 10);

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
    // Makes everything past the first `to` bytes inaccessible again, keeping
    // the contents for a later grow. False when the OS refuses.
    [[nodiscard]] bool shrink_access(size_t to);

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

// Machine code being written: a fresh writable mapping whose pages take
// memory only as bytes land in them, until `CodeRegion::seal` makes them
// executable where they are.
class CodeBuffer {
public:
    CodeBuffer() = default;
    ~CodeBuffer();
    CodeBuffer(CodeBuffer&& other) noexcept;
    CodeBuffer& operator=(CodeBuffer&& other) noexcept;
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    // At least `bytes`; empty, with the OS's errno in `os_error`, when the OS
    // refuses. `filled` when all of it is about to be written: its pages are
    // then made at once, not one fault at a time, and from kHugeFrom bytes on
    // they are huge pages where the OS has them (one fault, not hundreds),
    // which the code then keeps whole.
    [[nodiscard]] static CodeBuffer make(size_t bytes, int& os_error, bool filled = false);
    static constexpr size_t kHugeFrom = size_t(256) << 10;
    [[nodiscard]] explicit operator bool() const { return m_base != nullptr; }
    [[nodiscard]] uint8_t* base() const { return m_base; }
    [[nodiscard]] size_t size() const { return m_size; }

private:
    friend class CodeRegion;
    [[nodiscard]] static CodeBuffer make_huge(size_t bytes, size_t huge, int& os_error);
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    bool m_huge = false;
};

// Machine code: written into fresh pages while they are writable, which then
// become readable and executable and never writable again. Unmapped when
// the last owner goes.
class CodeRegion {
public:

    // The first `used` bytes of `buffer`, made executable in place; the
    // pages past them go back to the OS, unless they are part of a huge
    // page. The buffer is taken either way. With `spare`, that much more
    // stays reserved right after the code, none of it accessible and none
    // of it memory, for code `add` makes later within a jump's reach
    // (the code moves to fresh pages when the room beside it is taken).
    // Empty, with the OS's errno in `os_error`, when the OS refuses.
    [[nodiscard]] static CodeRegion seal(CodeBuffer&& buffer, size_t used, int& os_error, size_t spare = 0);
    [[nodiscard]] explicit operator bool() const { return bool(m_pages); }
    [[nodiscard]] const uint8_t* base() const { return m_pages.base(); }
    // The code and the spare room after it.
    [[nodiscard]] size_t size() const { return m_pages.size(); }
    // Where the spare room starts, a page boundary.
    [[nodiscard]] size_t spare_at() const { return m_spare_at; }
    // Writes `n` bytes at `at`, a page boundary in the spare room, into
    // pages that never held code, then makes them executable and never
    // writable again: each spare page is written once, so no code running
    // meanwhile ever finds its page writable. False, with the OS's errno,
    // when the OS refuses or the room is not spare.
    [[nodiscard]] bool add(size_t at, const uint8_t* bytes, size_t n, int& os_error) const;

private:
    [[nodiscard]] static CodeRegion seal_pages(CodeBuffer&& pages, size_t used, size_t total, size_t code_end,
                                               int& os_error);
    CodeBuffer m_pages; // no longer writable
    size_t m_spare_at = 0;
};

// The OS's page size.
[[nodiscard]] size_t page_size();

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

// An access compiled code makes at base + index + disp, adding in 64 bits
// what the guest adds in 32: index + `add`, wrapping at 4 GiB, then
// `offset`, which does not wrap (disp is their sum). Only a wrapping sum
// reaches past 4 GiB, into the guard; where the wrapped address lies inside
// the memory, the handler makes the access there itself and goes on after
// the instruction, as the guest's arithmetic has it, and else it is the
// guest's out-of-bounds fault as any other.
struct WrappedAccess {
    // kLoadArith: the value loaded is the right operand of a scalar SSE op
    // on xmm `reg`'s low lane, `arith` its opcode (addsd 0x58, mulsd 0x59,
    // subsd 0x5C, divsd 0x5E; the ss forms for 4 bytes).
    enum Kind : uint8_t { kLoadZero, kLoadSigned, kStore, kLoadArith };
    uint32_t at = 0; // the instruction's offset from the code's start
    uint32_t add = 0;
    uint32_t offset = 0;
    uint8_t length = 0; // of the instruction; 0 when the access is not one of these
    Kind kind = kLoadZero;
    uint8_t size = 0;  // bytes read or written
    bool wide = false; // a signed load's destination is 64 bits, not 32
    bool xmm = false;  // the value's register is xmm `reg`, else general register `reg`
    uint8_t reg = 0, base = 0, index = 0; // by their numbers in the instruction set
    uint8_t arith = 0;
};

// Where the interpreter of one thread resumes when an access faults inside
// [lo, hi). The interpreter sets the window to the guarded reservation it
// runs against and clears it while the host runs.
struct FaultTrap {
    sigjmp_buf resume;
    const uint8_t* lo = nullptr;
    const uint8_t* hi = nullptr;
    // The faulting access's general registers (x86-64 Linux only), by their
    // numbers in the instruction set (rax 0 to r15 15), saved before the
    // jump: the interpreter holds its call records' top, position and fuel
    // in rbx, r10 and r13 at each access; compiled code its fuel in rbp, and
    // it may keep its call records' top on its stack.
    std::array<uint64_t, 16> regs{};
    // The words from the faulting rsp up, copied before the jump too: the
    // calls after the jump reuse that stack and overwrite what compiled
    // code keeps there.
    static constexpr size_t kStackWords = 64;
    std::array<uint64_t, kStackWords> stack{};
    [[nodiscard]] uint64_t rbx() const { return regs[3]; }
    [[nodiscard]] uint64_t rsp() const { return regs[4]; }
    [[nodiscard]] uint64_t rbp() const { return regs[5]; }
    [[nodiscard]] uint64_t r10() const { return regs[10]; }
    [[nodiscard]] uint64_t r13() const { return regs[13]; }
    // When set, only a fault of an instruction in [code_lo, code_hi) is the
    // guest's, and its address is saved in `rip`: compiled code, whose
    // helpers and host calls run C++ that must crash as it would have.
    const uint8_t* code_lo = nullptr;
    const uint8_t* code_hi = nullptr;
    uint64_t rip = 0;
    // The code's accesses whose address may wrap, by `at` from code_lo, and
    // the size of the memory they read and write, which grows.
    std::span<const WrappedAccess> wrapped;
    const uint64_t* mem_size = nullptr;
};

// Installs the process's fault handler once; false when that isn't possible,
// and then no memory should rely on guards. Faults outside an armed window go
// to the handler that was there before, or crash as they would have.
[[nodiscard]] bool catch_faults();

// The build id the linker gave the binary holding this code, or empty when
// it has none: machine code saved by one build runs only in the same build.
[[nodiscard]] std::span<const uint8_t> build_id();

// Makes `trap` the calling thread's trap for its lifetime, then restores the previous one.
class FaultScope {
public:
    explicit FaultScope(FaultTrap& trap);
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

private:
    FaultTrap* m_outer;
};

} // namespace wasm::vmem
