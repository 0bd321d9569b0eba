#pragma once
// A small x86-64 assembler: the instructions the compiler emits, encoded into
// a byte buffer, with labels bound once and jumps patched when they are.

#include <cstdint>
#include <vector>

namespace wasm::jit {

enum Reg : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
enum Xmm : uint8_t { xmm0, xmm1, xmm2, xmm3 };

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

class Label {
public:
    [[nodiscard]] bool bound() const { return m_at >= 0; }
    [[nodiscard]] int64_t position() const { return m_at; }

private:
    friend class Assembler;
    int64_t m_at = -1;
    std::vector<size_t> m_uses; // rel32 fields waiting for the label
};

class Assembler {
public:
    [[nodiscard]] const std::vector<uint8_t>& bytes() const { return m_bytes; }
    [[nodiscard]] size_t size() const { return m_bytes.size(); }

    void bind(Label& l);
    // Labels bound at an absolute position of the buffer (function entries).
    void bind_at(Label& l, size_t at);

    // 64-bit (`w`) or 32-bit moves and ALU between registers and memory.
    void mov(bool w, Reg dst, Reg src);
    void load(bool w, Reg dst, Mem m);
    void store(bool w, Mem m, Reg src);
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
    void mov_imm(Reg dst, uint64_t v);
    void store_imm32(bool w, Mem m, int32_t v); // sign-extended when `w`
    void lea(Reg dst, Mem m);
    void alu(bool w, Alu op, Reg dst, Reg src);
    void alu(bool w, Alu op, Reg dst, Mem m);
    void alu(bool w, Alu op, Mem m, Reg src); // m op= src
    void alu_imm(bool w, Alu op, Reg dst, int32_t v);
    void alu_imm(bool w, Alu op, Mem m, int32_t v);
    void test(bool w, Reg a, Reg b);
    void test_imm(bool w, Reg a, uint32_t v);
    void imul(bool w, Reg dst, Reg src);
    void imul_imm(bool w, Reg dst, Reg src, int32_t v);
    void shift_cl(bool w, Shift op, Reg r);
    void shift_imm(bool w, Shift op, Reg r, uint8_t n);
    void neg(bool w, Reg r);
    void not_(bool w, Reg r);
    void div(bool w, bool is_signed, Reg by); // rdx:rax / by
    void sign_extend_ax(bool w);              // cdq / cqo
    void bsr(bool w, Reg dst, Reg src);
    void bsf(bool w, Reg dst, Reg src);
    void popcnt(bool w, Reg dst, Reg src);
    void cmov(bool w, Cond c, Reg dst, Reg src);
    void setcc(Cond c, Reg dst); // dst's low byte; then zero-extend with movzx
    void movzx8(Reg dst, Reg src);

    // SSE scalars: `d` picks double over single.
    void movq_to_xmm(Xmm x, Reg r);   // movq xmm, r64
    void movq_from_xmm(Reg r, Xmm x); // movq r64, xmm
    void sse(bool d, uint8_t op, Xmm dst, Xmm src); // addsd 0x58, mulsd 0x59, subsd 0x5C, divsd 0x5E, sqrtsd 0x51, minsd 0x5D, maxsd 0x5F
    void ucomis(bool d, Xmm a, Xmm b);
    void round(bool d, Xmm dst, Xmm src, uint8_t mode); // SSE4.1 roundsd/roundss
    void cvt_int_to(bool d, bool w, Xmm dst, Reg src);  // cvtsi2sd/ss
    void cvt_to_int(bool d, bool w, Reg dst, Xmm src);  // cvttsd2si/cvttss2si
    void cvt_float(bool to_double, Xmm dst, Xmm src);   // cvtss2sd / cvtsd2ss

    void jmp(Label& l);
    void jcc(Cond c, Label& l);
    void call(Label& l);
    void call(Reg r);
    void jmp(Reg r);
    void ret();
    void push(Reg r);
    void pop(Reg r);
    void int3();
    void rep_stosq();
    void lea_rip(Reg dst, Label& l);
    void emit32(uint32_t v) { u32(v); }
    void patch32(size_t at, uint32_t v);
    void align(size_t n);

private:
    void byte(uint8_t b) { m_bytes.push_back(b); }
    void u32(uint32_t v);
    void rex(bool w, unsigned reg, unsigned index, unsigned base, bool force = false);
    void modrm_mem(unsigned reg, Mem m);
    void op_mem(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, Mem m, bool force_rex = false);
    void op_rr(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, unsigned rm, bool force_rex = false);
    void rel32_to(Label& l);

    std::vector<uint8_t> m_bytes;
};

} // namespace wasm::jit
