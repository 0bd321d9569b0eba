#pragma once
// A small x86-64 assembler: the instructions the compiler emits, encoded into
// a byte buffer, with labels bound once and jumps patched when they are.
// Large modules emit tens of megabytes, so bytes go through a pointer into
// room already made, and labels allocate nothing.

#include "wasm/vmem.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

namespace wasm::jit {

enum Reg : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
enum Xmm : uint8_t { xmm0, xmm1, xmm2, xmm3, xmm4, xmm5, xmm6, xmm7, xmm8, xmm9, xmm10, xmm11, xmm12, xmm13, xmm14, xmm15 };

// [base + index * scale + disp]; no index when `index` is rsp.
struct Mem {
    Reg base;
    int32_t disp = 0;
    Reg index = rsp;
    uint8_t scale = 1;
};

// Condition codes as the low nibble of jcc/setcc/cmovcc.
enum Cond : uint8_t {
    kO = 0, kB = 2, kAE = 3, kE = 4, kNE = 5, kBE = 6, kA = 7, kS = 8, kNS = 9, kP = 0xA, kNP = 0xB,
    kL = 0xC, kGE = 0xD, kLE = 0xE, kG = 0xF
};
constexpr Cond invert(Cond c) { return Cond(c ^ 1); }

// The ALU group: the /digit of 0x81 and the opcode base of the r/m forms.
enum Alu : uint8_t { kAdd = 0, kOr = 1, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };
// The shift group's /digit.
enum Shift : uint8_t { kRol = 0, kRor = 1, kShl = 4, kShr = 5, kSar = 7 };

// Eight bytes: a function keeps one for each word of its code. Positions
// fit 32 bits, since the assembler makes no more room than rel32 reaches.
class Label {
public:
    [[nodiscard]] bool bound() const { return m_at != kNone; }
    [[nodiscard]] int64_t position() const { return bound() ? int64_t(m_at) : -1; }

private:
    friend class Assembler;
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t m_at = kNone;
    uint32_t m_last_use = kNone; // the newest rel32 field waiting, in its assembler's list
};

class Assembler {
public:
    // A copy, for looking at; `data()` is the buffer itself.
    [[nodiscard]] const std::vector<uint8_t>& bytes() const {
        m_copy.assign(data(), data() + m_size);
        return m_copy;
    }
    [[nodiscard]] const uint8_t* data() const { return m_buffer.base(); }
    [[nodiscard]] size_t size() const { return m_size; }
    // Makes room for `n` bytes in all: pages past those written stay untouched.
    // False when the OS refuses the memory, or past what a rel32 jump reaches.
    [[nodiscard]] bool reserve(size_t n);
    static constexpr size_t kMaxBytes = size_t(INT32_MAX);
    // Room in the list of jumps emitted before their label is bound, for
    // about `n`: it keeps them all, and growing it copies it whole.
    void expect_jumps(size_t n) { m_taken.reserve(n); }
    // The buffer, for making its first `size()` bytes executable in place;
    // the assembler is empty after.
    [[nodiscard]] vmem::CodeBuffer release();
    // Drops the bytes from `at` on, and the jumps in them that wait for a label.
    void rewind(size_t at);
    // Drops the bytes from `at` on, in which no jump waits for a label.
    void truncate(size_t at) {
        if (at >= m_size) return;
        m_size = at;
        m_low = std::min(m_low, at);
        if (m_jump_back_at >= at) m_jump_back_at = SIZE_MAX;
        ++m_cuts;
        forget_uses_from(at);
        forget_addresses_from(at);
    }
    // The least size bytes dropped left since `mark_low`.
    void mark_low() { m_low = m_size; }
    [[nodiscard]] size_t low() const { return m_low; }
    // How many jumps to labels bound already and alignments were emitted,
    // and where the distance of the last such jump is (SIZE_MAX when an
    // alignment came after it or its bytes were dropped).
    [[nodiscard]] uint64_t placed() const { return m_placed; }
    [[nodiscard]] size_t jump_back_at() const { return m_jump_back_at; }
    // Drops the bytes from `from` to `to`, those after moving down with the
    // jumps in them waiting for a label and the last jump to a bound one.
    // No other jump from after `to` may go to a label bound before it, no
    // jump may go into the bytes dropped, and no label bound after them may
    // be jumped to from before them or later.
    void cut(size_t from, size_t to);
    // Bytes emitted from `from` to here, holding no jump to a label, to emit
    // again as they are while no bytes were dropped since.
    struct Stretch {
        size_t from = 0, to = 0;
        uint64_t cuts = UINT64_MAX;
    };
    [[nodiscard]] Stretch stretch_from(size_t from) const { return {from, m_size, m_cuts}; }
    // Emits the stretch's bytes again; false when they may be gone.
    [[nodiscard]] bool again(const Stretch& s) {
        if (s.cuts != m_cuts) return false;
        const size_t n = s.to - s.from;
        uint8_t* p = room(n);
        std::memcpy(p, m_buffer.base() + s.from, n);
        if (!m_addresses.empty() && m_addresses.back().at >= s.from) copy_addresses(s.from, s.to, m_size);
        m_size += n;
        return true;
    }
    // Whether jumps or calls emitted here wait for `l` to be bound.
    [[nodiscard]] bool awaited(const Label& l) const;

    void bind(Label& l) { bind_at(l, m_size); }
    // Labels bound at an absolute position of the buffer (function entries).
    void bind_at(Label& l, size_t at);

    // 64-bit (`w`) or 32-bit moves and ALU between registers and memory.
    // Inline, like the other common encoders: a call costs about as much as the
    // encoding, and GCC made calls of these unless forced.
    [[gnu::always_inline]] void mov(bool w, Reg dst, Reg src) {
        if (short_of_room()) [[unlikely]]
            return grown_then<&Assembler::mov>(w, dst, src);
        rr_in_room(w, 0x89, src, dst);
    }
    // Most moves are of frame slots or fields, [base + disp]: those take a short
    // way, inlined by force as a call cost about what the short way does.
    [[gnu::always_inline]] void load(bool w, Reg dst, Mem m) {
        if (m.index == rsp && (m.base & 7) != 4) return base_move(w, 0x8B, dst, m.base, m.disp);
        load_mem(w, dst, m);
    }
    [[gnu::always_inline]] void store(bool w, Mem m, Reg src) {
        if (m.index == rsp && (m.base & 7) != 4) return base_move(w, 0x89, src, m.base, m.disp);
        store_mem(w, m, src);
    }
    void store8(Mem m, Reg src);
    void store16(Mem m, Reg src);
    void movzx8(Reg dst, Mem m);
    void movzx16(Reg dst, Mem m);
    void movsx8(bool w, Reg dst, Mem m);
    void movsx16(bool w, Reg dst, Mem m);
    void movsx8(bool w, Reg dst, Reg src);
    void movsx16(bool w, Reg dst, Reg src);
    void movsxd(Reg dst, Mem m);
    void movsxd(Reg dst, Reg src);
    // An absolute address in the code: the movabs's immediate at byte `at`,
    // which code copied to another process writes again. `what` names the
    // address as the caller numbers them.
    struct Address {
        uint32_t at;
        uint64_t what;
    };
    // Always the ten-byte form, so that any other address fits in its place.
    void mov_address(Reg dst, uint64_t value, uint64_t what) {
        room(10);
        mov_imm64(dst, value);
        m_addresses.push_back({uint32_t(m_size - 8), what});
    }
    // The addresses in the bytes emitted, in order of their place.
    [[nodiscard]] std::vector<Address> take_addresses() { return std::move(m_addresses); }
    void mov_imm(Reg dst, uint64_t v) {
        if (short_of_room()) [[unlikely]]
            return grown_then<&Assembler::mov_imm>(dst, v);
        if (v <= UINT32_MAX) {
            const Encoding e = with_rex(false, 0, dst, false, (0xB8 | (dst & 7)) | v << 8, 5);
            put_in_room(e.bytes, e.n);
        } else if (int64_t(v) >= INT32_MIN && int64_t(v) <= INT32_MAX) {
            rr_in_room(true, 0xC7, 0, dst, false, uint32_t(v), 4);
        } else {
            mov_imm64(dst, v);
        }
    }
    void store_imm32(bool w, Mem m, int32_t v); // sign-extended when `w`
    void lea(Reg dst, Mem m) {
        if (short_of_room()) [[unlikely]]
            return grown_then<&Assembler::lea>(dst, m);
        op_mem(true, {0x8D}, dst, m);
    }
    // The address wrapped to 32 bits.
    void lea32(Reg dst, Mem m) {
        if (short_of_room()) [[unlikely]]
            return grown_then<&Assembler::lea32>(dst, m);
        op_mem(false, {0x8D}, dst, m);
    }
    [[gnu::always_inline]] void alu(bool w, Alu op, Reg dst, Reg src) {
        using Encoder = void (Assembler::*)(bool, Alu, Reg, Reg);
        if (short_of_room()) [[unlikely]]
            return grown_then<static_cast<Encoder>(&Assembler::alu)>(w, op, dst, src);
        rr_in_room(w, uint8_t(op << 3 | 1), src, dst);
    }
    void alu(bool w, Alu op, Reg dst, Mem m);
    void alu(bool w, Alu op, Mem m, Reg src); // m op= src
    [[gnu::always_inline]] void alu_imm(bool w, Alu op, Reg dst, int32_t v) {
        using Encoder = void (Assembler::*)(bool, Alu, Reg, int32_t);
        if (short_of_room()) [[unlikely]]
            return grown_then<static_cast<Encoder>(&Assembler::alu_imm)>(w, op, dst, v);
        if (v >= -128 && v <= 127) rr_in_room(w, 0x83, op, dst, false, uint8_t(int8_t(v)), 1);
        else rr_in_room(w, 0x81, op, dst, false, uint32_t(v), 4);
    }
    void alu_imm(bool w, Alu op, Mem m, int32_t v);
    [[gnu::always_inline]] void test(bool w, Reg a, Reg b) {
        if (short_of_room()) [[unlikely]]
            return grown_then<&Assembler::test>(w, a, b);
        rr_in_room(w, 0x85, b, a);
    }
    void test_imm(bool w, Reg a, uint32_t v);
    void imul(bool w, Reg dst, Reg src);
    void imul_imm(bool w, Reg dst, Reg src, int32_t v);
    void shift_cl(bool w, Shift op, Reg r);
    void shift_imm(bool w, Shift op, Reg r, uint8_t n) {
        if (short_of_room()) [[unlikely]]
            return grown_then<&Assembler::shift_imm>(w, op, r, n);
        rr_in_room(w, 0xC1, op, r, false, n, 1);
    }
    void rorx(bool w, Reg dst, Reg src, uint8_t n); // BMI2: dst = src rotated right by n, flags kept
    void shiftx(bool w, Shift op, Reg dst, Reg src, Reg count); // BMI2 shlx, shrx, sarx: flags kept
    void neg(bool w, Reg r);
    void not_(bool w, Reg r);
    void div(bool w, bool is_signed, Reg by); // rdx:rax / by
    void sign_extend_ax(bool w);              // cdq / cqo
    void bsr(bool w, Reg dst, Reg src);
    void bsf(bool w, Reg dst, Reg src);
    void popcnt(bool w, Reg dst, Reg src);
    void cmov(bool w, Cond c, Reg dst, Reg src);
    void cmov(bool w, Cond c, Reg dst, Mem src);
    void setcc(Cond c, Reg dst); // dst's low byte; then zero-extend with movzx
    void movzx8(Reg dst, Reg src);

    // SSE scalars: `d` picks double over single.
    void movq_to_xmm(Xmm x, Reg r);   // movq xmm, r64
    void movq_from_xmm(Reg r, Xmm x); // movq r64, xmm
    void movd_to_xmm(Xmm x, Reg r);   // movd xmm, r32: the rest of xmm cleared
    void movd_from_xmm(Reg r, Xmm x); // movd r32, xmm
    void movs_load(bool d, Xmm x, Mem m);  // movsd / movss: the rest of xmm cleared
    void movs_store(bool d, Mem m, Xmm x); // movsd / movss
    void movaps(Xmm dst, Xmm src);
    void xorps(Xmm dst, Xmm src);
    void sse(bool d, uint8_t op, Xmm dst, Xmm src); // addsd 0x58, mulsd 0x59, subsd 0x5C, divsd 0x5E, sqrtsd 0x51, minsd 0x5D, maxsd 0x5F
    void ucomis(bool d, Xmm a, Xmm b);
    void round(bool d, Xmm dst, Xmm src, uint8_t mode); // SSE4.1 roundsd/roundss
    void cvt_int_to(bool d, bool w, Xmm dst, Reg src);  // cvtsi2sd/ss
    void cvt_to_int(bool d, bool w, Reg dst, Xmm src);  // cvttsd2si/cvttss2si
    void cvt_float(bool to_double, Xmm dst, Xmm src);   // cvtss2sd / cvtsd2ss
    // Any SSE instruction by its opcode bytes, legacy prefix first: `reg` an
    // xmm or general register number, the other operand the register `rm` or
    // memory, then the immediate byte `imm` when it is one.
    void sse_rr(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, unsigned rm, int imm = -1);
    void sse_rm(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, Mem m, int imm = -1);

    void jmp(Label& l) {
        byte(0xE9);
        rel32_to(l);
    }
    void jcc(Cond c, Label& l) {
        if (short_of_room()) [[unlikely]]
            grow(kRoom);
        put_in_room(uint16_t(0x0F | (0x80 | c) << 8), 2);
        rel32_to(l);
    }
    void call(Label& l);
    void call(Reg r);
    void jmp(Reg r);
    void ret();
    void push(Reg r);
    void pop(Reg r);
    // The bytes pushing `n` registers in order, or popping them in reverse
    // order, made once for code that emits them often.
    struct Moves {
        std::array<uint8_t, 32> bytes{};
        uint8_t n = 0;
    };
    static constexpr Moves pushes(const Reg* regs, size_t n) { return stack_moves(regs, n, 0x50, false); }
    static constexpr Moves pops(const Reg* regs, size_t n) { return stack_moves(regs, n, 0x58, true); }
    // Copies the whole array, which is quicker than its length; past `n` the bytes are not kept.
    void emit(const Moves& m) {
        std::memcpy(room(m.bytes.size()), m.bytes.data(), m.bytes.size());
        m_size += m.n;
    }
    void push_all(const Reg* regs, size_t n) { emit(pushes(regs, n)); }
    void pop_all(const Reg* regs, size_t n) { emit(pops(regs, n)); }
    void int3();
    void rep_stosq();
    void lea_rip(Reg dst, Label& l);
    void emit32(uint32_t v) { u32(v); }
    void patch32(size_t at, uint32_t v);
    void align(size_t n);
    // Pads to a multiple of `n` with long no-ops, which code may run
    // through: how many bytes it took.
    size_t align_nops(size_t n);

private:
    // The longest instruction x86-64 has.
    static constexpr size_t kMaxInstruction = 15;
    // Room for `n` more bytes after the last, where the next one goes.
    // Inlined into every encoder: the buffer nearly always has the room.
    [[gnu::always_inline]] uint8_t* room(size_t n) {
        if (m_capacity - m_size < n) [[unlikely]]
            grow(n);
        return m_buffer.base() + m_size;
    }
    // Makes room for `n` more bytes, or throws when the OS refuses it.
    [[gnu::noinline, gnu::cold]] void grow(size_t n);
    // The most a common encoder writes. One finding less room grows the
    // buffer and starts again through `grown_then`: then its own code calls
    // nothing, and saves no registers.
    static constexpr size_t kRoom = 32;
    [[nodiscard]] bool short_of_room() const { return m_capacity - m_size < kRoom; }
    template <auto Encoder, class... Args>
    [[gnu::noinline, gnu::cold]] void grown_then(Args... args) {
        grow(kRoom);
        (this->*Encoder)(args...);
    }
    // For the rest of an instruction whose encoder found room.
    void byte_in_room(uint8_t b) { m_buffer.base()[m_size++] = b; }
    void u32_in_room(uint32_t v) { commit(put32(m_buffer.base() + m_size, v)); }
    void commit(const uint8_t* end) { m_size = size_t(end - m_buffer.base()); }
    void byte(uint8_t b) {
        *room(1) = b;
        ++m_size;
    }
    void u32(uint32_t v);
    void rex(bool w, unsigned reg, unsigned index, unsigned base, bool force = false) {
        commit(put_rex(room(1), w, reg, index, base, force));
    }
    void modrm_mem(unsigned reg, Mem m) { commit(put_modrm_mem(room(kMaxInstruction), reg, m)); }
    // Inlined into every encoder, which then writes its instruction in a
    // few stores through one pointer.
    [[gnu::always_inline]] void op_mem(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, Mem m,
                                       bool force_rex = false) {
        uint8_t* p = put_opcode(room(kMaxInstruction + opcode.size()), w, opcode, reg, m.index, m.base, force_rex);
        commit(put_modrm_mem(p, reg, m));
    }
    // An instruction of up to eight bytes, the first in the low byte, in one
    // store; the room past it takes the rest of the word.
    [[gnu::always_inline]] void put_in_room(uint64_t bytes, size_t n) {
        std::memcpy(m_buffer.base() + m_size, &bytes, 8);
        m_size += n;
    }
    // REX when it is needed, then `rest` (its length `n`), for put_in_room.
    struct Encoding {
        uint64_t bytes;
        size_t n;
    };
    [[gnu::always_inline]] static Encoding with_rex(bool w, unsigned reg, unsigned base, bool force, uint64_t rest,
                                                    size_t n) {
        const auto r = uint64_t(0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((base >> 3) & 1));
        if (r != 0x40 || force) return {r | rest << 8, n + 1};
        return {rest, n};
    }
    // One opcode byte on two registers (and up to four bytes after), where
    // the caller made room.
    [[gnu::always_inline]] void rr_in_room(bool w, uint8_t opcode, unsigned reg, unsigned rm, bool force_rex = false,
                                           uint64_t after = 0, size_t n_after = 0) {
        const uint64_t modrm = 0xC0 | (reg & 7) << 3 | (rm & 7);
        const Encoding e = with_rex(w, reg, rm, force_rex, opcode | modrm << 8 | after << 16, 2 + n_after);
        put_in_room(e.bytes, e.n);
    }
    [[gnu::always_inline]] void op_rr(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, unsigned rm,
                                      bool force_rex = false) {
        uint8_t* p = put_opcode(room(kMaxInstruction + opcode.size()), w, opcode, reg, 0, rm, force_rex);
        *p++ = uint8_t(0xC0 | (reg & 7) << 3 | (rm & 7));
        commit(p);
    }
    // movabs, ten bytes: too long for one store, and rare.
    void mov_imm64(Reg dst, uint64_t v);
    void load_mem(bool w, Reg dst, Mem m);
    void store_mem(bool w, Mem m, Reg src);
    // mov between `reg` and [base + disp], by its opcode, for a base needing
    // no SIB byte: what op_mem writes for it, with a displacement unless it
    // is 0 from a base other than rbp or r13. Inline, as `mov` is: forced, as
    // GCC kept it a call, which cost as much as the encoding.
    [[gnu::always_inline]] void base_move(bool w, uint8_t opcode, Reg reg, Reg base, int32_t disp) {
        if (short_of_room()) [[unlikely]]
            return grown_then<&Assembler::base_move>(w, opcode, reg, base, disp);
        const uint64_t modrm = (reg & 7) << 3 | (base & 7);
        Encoding e;
        if (disp == 0 && (base & 7) != 5) e = with_rex(w, reg, base, false, opcode | modrm << 8, 2);
        else if (disp >= -128 && disp <= 127)
            e = with_rex(w, reg, base, false, opcode | (0x40 | modrm) << 8 | uint64_t(uint8_t(disp)) << 16, 3);
        else e = with_rex(w, reg, base, false, opcode | (0x80 | modrm) << 8 | uint64_t(uint32_t(disp)) << 16, 6);
        put_in_room(e.bytes, e.n);
    }
    void rel32_to(Label& l);
    // A VEX-encoded instruction on two registers: the three-byte prefix for
    // opcode map `map` (its register bits stored inverted, `vvvv` 0 when
    // unused), the opcode, and ModRM naming `reg` and `rm`.
    void vex_rr(bool w, uint8_t map, uint8_t pp, unsigned vvvv, uint8_t opcode, Reg reg, Reg rm);
    [[gnu::noinline, gnu::cold]] void rel32_grown(Label& l);

    [[gnu::always_inline]] static uint8_t* put32(uint8_t* p, uint32_t v) {
        std::memcpy(p, &v, 4);
        return p + 4;
    }
    [[gnu::always_inline]] static uint8_t* put_rex(uint8_t* p, bool w, unsigned reg, unsigned index, unsigned base,
                                                   bool force) {
        const auto r = uint8_t(0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1));
        if (r != 0x40 || force) *p++ = r;
        return p;
    }
    [[gnu::always_inline]] static uint8_t* put_modrm_mem(uint8_t* p, unsigned reg, Mem m) {
        const unsigned b = m.base & 7;
        const bool sib = m.index != rsp || b == 4;
        const unsigned mod = m.disp == 0 && b != 5 ? 0 : m.disp >= -128 && m.disp <= 127 ? 1 : 2;
        if (sib) {
            const unsigned ss = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
            *p++ = uint8_t(mod << 6 | (reg & 7) << 3 | 4);
            *p++ = uint8_t(ss << 6 | (m.index & 7) << 3 | b);
        } else {
            *p++ = uint8_t(mod << 6 | (reg & 7) << 3 | b);
        }
        if (mod == 1) *p++ = uint8_t(int8_t(m.disp));
        if (mod == 2) p = put32(p, uint32_t(m.disp));
        return p;
    }
    // Legacy prefixes, which go before REX, then REX, then the rest of the opcode.
    [[gnu::always_inline]] static uint8_t* put_opcode(uint8_t* p, bool w, std::initializer_list<uint8_t> opcode,
                                                      unsigned reg, unsigned index, unsigned base, bool force_rex) {
        auto it = opcode.begin();
        while (it != opcode.end() && (*it == 0x66 || *it == 0xF2 || *it == 0xF3)) *p++ = *it++;
        p = put_rex(p, w, reg, index, base, force_rex);
        for (; it != opcode.end(); ++it) *p++ = *it;
        return p;
    }

    static constexpr Moves stack_moves(const Reg* regs, size_t n, uint8_t opcode, bool reversed) {
        Moves m;
        for (size_t k = 0; k < n && size_t(m.n) + 2 <= m.bytes.size(); ++k) {
            const Reg r = regs[reversed ? n - 1 - k : k];
            if (r >= 8) m.bytes[m.n++] = 0x41;
            m.bytes[m.n++] = uint8_t(opcode | (r & 7));
        }
        return m;
    }

    // A rel32 field waiting for a label, and the one waiting before it.
    struct Use {
        size_t at;
        uint32_t before;
    };
    static constexpr size_t kDropped = SIZE_MAX; // a use in rewound bytes
    // Each use taken, with where it was taken, in order: the positions only
    // grow, since bytes dropped take their entries with them, so the uses in
    // dropped bytes are the last entries.
    struct Taken {
        size_t at;
        uint32_t use;
    };
    // Removes the entries of the uses taken from `at` on.
    void forget_uses_from(size_t at) {
        while (!m_taken.empty() && m_taken.back().at >= at) m_taken.pop_back();
    }
    void forget_addresses_from(size_t at) {
        while (!m_addresses.empty() && m_addresses.back().at >= at) m_addresses.pop_back();
    }
    // Notes again, at `to` on, the addresses in the bytes from `from` to `end`.
    void copy_addresses(size_t from, size_t end, size_t to);

    vmem::CodeBuffer m_buffer;
    size_t m_size = 0, m_capacity = 0;
    uint64_t m_cuts = 0; // how often bytes were dropped
    size_t m_low = 0;
    uint64_t m_placed = 0;
    size_t m_jump_back_at = SIZE_MAX;
    mutable std::vector<uint8_t> m_copy;
    std::vector<Use> m_uses;
    uint32_t m_free_uses = Label::kNone; // uses of bound labels, for reuse
    std::vector<Taken> m_taken;
    std::vector<Address> m_addresses;
};

} // namespace wasm::jit
