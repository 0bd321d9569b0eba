/*
 * Encodes x86-64 instructions into a growable buffer and keeps the records about those bytes right
 * as they are moved or dropped. An encoder makes room, writes through a pointer and advances
 * `m_size`. A jump to an unbound label leaves a zero distance and joins the label's chain of uses,
 * which `bind_at` later walks to fill in the distances. The lists of uses taken and of addresses
 * stay in order of position, so that `rewind` and `cut` can find the entries they affect. Labels
 * have to be bound before `release` gives the buffer away, since binding writes into it.
 */
#include "wasm/jit/x64.hpp"

#include <cstring>

namespace wasm::jit {

namespace {
// The CPU sign-extends a one-byte immediate, so 127 fits but 128 does not: its byte 0x80 would be
// read as -128.
bool fits8(int64_t v) { return v >= -128 && v <= 127; }
// Byte registers 4 to 7 mean spl..dil only with a REX prefix.
bool needs_byte_rex(unsigned r) { return r >= 4 && r < 8; }
} // namespace

// `n` is the total wanted, not the extra. On failure the old buffer and its bytes stay as they
// were. On growth the bytes move, so pointers into the buffer taken earlier no longer hold;
// distances between places in it do.
bool Assembler::reserve(size_t n) {
    if (n <= m_capacity) return true;
    if (n > kMaxBytes) return false;
    int os_error = 0;
    vmem::CodeBuffer bigger = vmem::CodeBuffer::make(n, os_error);
    if (!bigger) return false;
    if (m_size) std::memcpy(bigger.base(), m_buffer.base(), m_size);
    m_buffer = std::move(bigger);
    m_capacity = m_buffer.size();
    return true;
}

// At least doubles, so repeated growth copies each byte only a few times on average. From an empty
// buffer, one byte asks for 4096.
void Assembler::grow(size_t n) {
    if (!reserve(std::max(m_capacity * 2, m_size + std::max<size_t>(n, 4096)))) throw std::bad_alloc();
}

vmem::CodeBuffer Assembler::release() {
    m_size = m_capacity = 0;
    // Stretches noted earlier now fail in `again`, as their bytes have left.
    ++m_cuts;
    m_taken.clear();
    return std::move(m_buffer);
}

void Assembler::u32(uint32_t v) { commit(put32(room(4), v)); }


// Works from the newest use to the oldest, and puts each on the free list once it is handled.
void Assembler::bind_at(Label& l, size_t at) {
    l.m_at = uint32_t(at);
    for (uint32_t u = l.m_last_use; u != Label::kNone;) {
        Use& use = m_uses[u];
        // A use in rewound bytes stays in the chain but must not be written: other code may stand
        // there by now.
        if (use.at != kDropped) {
            // A distance counts from the end of its four-byte field: a field at 10 and a label at
            // 30 give 30 - 14 = 16.
            int32_t rel = int32_t(int64_t(at) - int64_t(use.at + 4));
            std::memcpy(m_buffer.base() + use.at, &rel, 4);
        }
        // Read first, because the same field then links the use into the free list.
        const uint32_t before = use.before;
        use.before = m_free_uses;
        m_free_uses = u;
        u = before;
    }
    l.m_last_use = Label::kNone;
}

// Emits the distance as the last four bytes of an instruction: final when the label is bound,
// otherwise zero with a use noted for it.
void Assembler::rel32_to(Label& l) {
    // Growing any of the lists is rare and out of line, so that the rest saves no registers.
    if (short_of_room() || m_uses.size() == m_uses.capacity() || m_taken.size() == m_taken.capacity()) [[unlikely]]
        return rel32_grown(l);
    if (l.bound()) {
        ++m_placed;
        // Kept so that `cut` can correct this distance, as a bound label has no list of the jumps
        // to it.
        m_jump_back_at = m_size;
        u32_in_room(uint32_t(int32_t(int64_t(l.m_at) - int64_t(m_size + 4))));
        return;
    }
    // Uses freed by `bind_at` are taken before the list is made longer.
    uint32_t u = m_free_uses;
    if (u != Label::kNone) {
        m_free_uses = m_uses[u].before;
        m_uses[u] = Use{m_size, l.m_last_use};
    } else {
        u = uint32_t(m_uses.size());
        m_uses.push_back(Use{m_size, l.m_last_use});
    }
    l.m_last_use = u;
    // The position is noted beside the use because the use may be freed and taken again elsewhere;
    // comparing the two shows whether this entry still speaks for it.
    m_taken.push_back(Taken{m_size, u});
    u32_in_room(0);
}

// Grows whatever is full and starts again. Every test in `rel32_to` then passes, so the two call
// each other no further. The 16 lets a list grow from a capacity of zero.
void Assembler::rel32_grown(Label& l) {
    if (short_of_room()) grow(kRoom);
    if (m_uses.size() == m_uses.capacity()) m_uses.reserve(2 * m_uses.size() + 16);
    if (m_taken.size() == m_taken.capacity()) m_taken.reserve(2 * m_taken.size() + 16);
    rel32_to(l);
}

// Unlinking a dropped use would need its label, which is not known here, so it is marked and left
// in the chain for `bind_at` to free.
void Assembler::rewind(size_t at) {
    if (at >= m_size) return;
    m_size = at;
    m_low = std::min(m_low, at);
    if (m_jump_back_at >= at) m_jump_back_at = SIZE_MAX;
    ++m_cuts;
    // Only the uses taken since can be in the dropped bytes. One bound since
    // is free, and marking it too does no harm: it gets a position when
    // taken again, and then an entry of its own.
    for (size_t k = m_taken.size(); k-- > 0 && m_taken[k].at >= at;)
        if (Use& u = m_uses[m_taken[k].use]; u.at == m_taken[k].at) u.at = kDropped;
    // Has to follow the marking loop, which reads these entries.
    forget_uses_from(at);
    forget_addresses_from(at);
}

void Assembler::copy_addresses(size_t from, size_t end, size_t to) {
    const auto first = std::ranges::lower_bound(m_addresses, uint32_t(from), {}, &Address::at);
    // The count is fixed before the loop appends to the same list, and indices are used because
    // appending may move the elements. The copies land after all the bytes emitted, so the order
    // holds.
    const size_t begin = size_t(first - m_addresses.begin()), count = m_addresses.size();
    for (size_t i = begin; i < count && m_addresses[i].at < end; ++i)
        m_addresses.push_back({uint32_t(m_addresses[i].at - from + to), m_addresses[i].what});
}

// Distances within the moved bytes stay right; what changes is positions and distances across the
// gap.
void Assembler::cut(size_t from, size_t to) {
    const size_t n = to - from;
    std::memmove(m_buffer.base() + from, m_buffer.base() + to, m_size - to);
    m_size -= n;
    ++m_cuts;
    // Entries in the bytes cut are erased and later ones lowered by `n`, which keeps the list
    // sorted.
    const auto cut_from = std::ranges::lower_bound(m_addresses, uint32_t(from), {}, &Address::at);
    const auto cut_to = std::ranges::lower_bound(cut_from, m_addresses.end(), uint32_t(to), {}, &Address::at);
    for (auto it = cut_to; it != m_addresses.end(); ++it) it->at -= uint32_t(n);
    m_addresses.erase(cut_from, cut_to);
    // The last jump to a bound label is nearer it by the bytes cut, unless
    // it went to a label in the bytes that moved with it.
    if (m_jump_back_at != SIZE_MAX && m_jump_back_at >= to) {
        m_jump_back_at -= n;
        int32_t rel;
        std::memcpy(&rel, m_buffer.base() + m_jump_back_at, 4);
        // Works out the target from the field's old place. Cutting 100 to 110 with a label at 50
        // and a field at 200: -154 leads to 50, before the gap, so with the field now at 190 it
        // becomes -144.
        if (int64_t(m_jump_back_at + n + 4) + rel < int64_t(to)) {
            rel += int32_t(n);
            std::memcpy(m_buffer.base() + m_jump_back_at, &rel, 4);
        }
    }
    // Oldest first: a use bound and taken again later is moved by its newer entry only.
    size_t k = m_taken.size();
    while (k > 0 && m_taken[k - 1].at >= to) --k;
    // Newest first could move a use twice. With entries at 190 and 200 for one use and `n` of 10,
    // the use would go from 200 to 190, then match the older entry and go to 180.
    for (; k < m_taken.size(); ++k) {
        if (Use& u = m_uses[m_taken[k].use]; u.at == m_taken[k].at) u.at -= n;
        m_taken[k].at -= n;
    }
}

// A chain that is not empty proves nothing by itself, since it may hold only dropped uses.
bool Assembler::awaited(const Label& l) const {
    for (uint32_t u = l.m_last_use; u != Label::kNone; u = m_uses[u].before)
        if (m_uses[u].at != kDropped) return true;
    return false;
}

// The general way for `load`: addresses with an index, or with rsp or r12 as base, which need a
// SIB byte.
void Assembler::load_mem(bool w, Reg dst, Mem m) {
    if (short_of_room()) [[unlikely]]
        return grown_then<&Assembler::load_mem>(w, dst, m);
    op_mem(w, {0x8B}, dst, m);
}
void Assembler::store_mem(bool w, Mem m, Reg src) {
    if (short_of_room()) [[unlikely]]
        return grown_then<&Assembler::store_mem>(w, m, src);
    op_mem(w, {0x89}, src, m);
}
// Without a REX prefix, register number 6 would name dh here, not sil.
void Assembler::store8(Mem m, Reg src) { op_mem(false, {0x88}, src, m, needs_byte_rex(src)); }
void Assembler::store16(Mem m, Reg src) { op_mem(false, {0x66, 0x89}, src, m); }
void Assembler::movzx8(Reg dst, Mem m) { op_mem(false, {0x0F, 0xB6}, dst, m); }
void Assembler::movzx16(Reg dst, Mem m) { op_mem(false, {0x0F, 0xB7}, dst, m); }
void Assembler::movsx8(bool w, Reg dst, Mem m) { op_mem(w, {0x0F, 0xBE}, dst, m); }
void Assembler::movsx16(bool w, Reg dst, Mem m) { op_mem(w, {0x0F, 0xBF}, dst, m); }
void Assembler::movsx8(bool w, Reg dst, Reg src) { op_rr(w, {0x0F, 0xBE}, dst, src, needs_byte_rex(src)); }
void Assembler::movsx16(bool w, Reg dst, Reg src) { op_rr(w, {0x0F, 0xBF}, dst, src); }
void Assembler::movsxd(Reg dst, Mem m) { op_mem(true, {0x63}, dst, m); }
void Assembler::movsxd(Reg dst, Reg src) { op_rr(true, {0x63}, dst, src); }

// The room asked for covers only the REX byte; callers have already made room for all ten.
void Assembler::mov_imm64(Reg dst, uint64_t v) {
    commit(put_rex(room(1), true, 0, 0, dst, false));
    byte_in_room(uint8_t(0xB8 | (dst & 7)));
    u32_in_room(uint32_t(v));
    u32_in_room(uint32_t(v >> 32));
}

void Assembler::store_imm32(bool w, Mem m, int32_t v) {
    op_mem(w, {0xC7}, 0, m);
    u32(uint32_t(v));
}

// The low bits 3 make the register the destination, and 1 the memory: subtraction is 0x2B here and
// 0x29 in the form below. The cast picks this overload for the retry.
void Assembler::alu(bool w, Alu op, Reg dst, Mem m) {
    using Encoder = void (Assembler::*)(bool, Alu, Reg, Mem);
    if (short_of_room()) [[unlikely]]
        return grown_then<static_cast<Encoder>(&Assembler::alu)>(w, op, dst, m);
    op_mem(w, {uint8_t(op << 3 | 3)}, dst, m);
}

void Assembler::alu(bool w, Alu op, Mem m, Reg src) {
    using Encoder = void (Assembler::*)(bool, Alu, Mem, Reg);
    if (short_of_room()) [[unlikely]]
        return grown_then<static_cast<Encoder>(&Assembler::alu)>(w, op, m, src);
    op_mem(w, {uint8_t(op << 3 | 1)}, src, m);
}


void Assembler::alu_imm(bool w, Alu op, Mem m, int32_t v) {
    using Encoder = void (Assembler::*)(bool, Alu, Mem, int32_t);
    if (short_of_room()) [[unlikely]]
        return grown_then<static_cast<Encoder>(&Assembler::alu_imm)>(w, op, m, v);
    // The operation goes into ModRM's register field in both forms. 127 takes one immediate byte,
    // 128 takes four.
    if (fits8(v)) {
        op_mem(w, {0x83}, op, m);
        byte_in_room(uint8_t(int8_t(v)));
    } else {
        op_mem(w, {0x81}, op, m);
        u32_in_room(uint32_t(v));
    }
}

// With `w` the CPU sign-extends the immediate, so a `v` with its top bit set tests the upper 32
// bits too.
void Assembler::test_imm(bool w, Reg a, uint32_t v) {
    op_rr(w, {0xF7}, 0, a);
    u32(v);
}
void Assembler::imul(bool w, Reg dst, Reg src) { op_rr(w, {0x0F, 0xAF}, dst, src); }
void Assembler::imul_imm(bool w, Reg dst, Reg src, int32_t v) {
    if (short_of_room()) [[unlikely]]
        return grown_then<&Assembler::imul_imm>(w, dst, src, v);
    if (fits8(v)) rr_in_room(w, 0x6B, dst, src, false, uint8_t(int8_t(v)), 1);
    else rr_in_room(w, 0x69, dst, src, false, uint32_t(v), 4);
}
void Assembler::shift_cl(bool w, Shift op, Reg r) { op_rr(w, {0xD3}, op, r); }
// Opcode 0xF7 is shared: the number in the register field selects 2 for not, 3 for neg, 6 for div
// and 7 for idiv.
void Assembler::neg(bool w, Reg r) { op_rr(w, {0xF7}, 3, r); }
void Assembler::not_(bool w, Reg r) { op_rr(w, {0xF7}, 2, r); }
// The caller sets up rdx first: zero for unsigned, `sign_extend_ax` for signed. The CPU faults on
// a zero divisor or a quotient that does not fit.
void Assembler::div(bool w, bool is_signed, Reg by) { op_rr(w, {0xF7}, is_signed ? 7 : 6, by); }
void Assembler::sign_extend_ax(bool w) {
    if (w) byte(0x48);
    byte(0x99);
}
// With a zero source the result is not to be relied on, so callers deal with zero apart; the same
// goes for `bsf`.
void Assembler::bsr(bool w, Reg dst, Reg src) { op_rr(w, {0x0F, 0xBD}, dst, src); }
void Assembler::bsf(bool w, Reg dst, Reg src) { op_rr(w, {0x0F, 0xBC}, dst, src); }
void Assembler::popcnt(bool w, Reg dst, Reg src) { op_rr(w, {0xF3, 0x0F, 0xB8}, dst, src); }
void Assembler::vex_rr(bool w, uint8_t map, uint8_t pp, unsigned vvvv, uint8_t opcode, Reg reg, Reg rm) {
    byte(0xC4);
    byte(uint8_t((reg & 8 ? 0 : 0x80) | 0x40 | (rm & 8 ? 0 : 0x20) | map));
    // `vvvv` is stored inverted: rcx, number 1, becomes 14, and 0 for unused becomes the 15 the
    // CPU expects.
    byte(uint8_t((w ? 0x80 : 0) | (~vvvv & 15) << 3 | pp));
    byte(opcode);
    byte(uint8_t(0xC0 | (reg & 7) << 3 | (rm & 7)));
}
void Assembler::rorx(bool w, Reg dst, Reg src, uint8_t n) {
    // VEX.LZ.F2.0F3A.W F0 /r ib, no register in vvvv.
    vex_rr(w, 0x03, 0x03, 0, 0xF0, dst, src);
    byte(n);
}
// Any `op` other than kShl and kShr encodes sarx, so rotates must not come here.
void Assembler::shiftx(bool w, Shift op, Reg dst, Reg src, Reg count) {
    // VEX.LZ.pp.0F38.W F7 /r with the count in vvvv: 66 shlx, F2 shrx, F3 sarx.
    const uint8_t pp = op == kShl ? 1 : op == kShr ? 3 : 2;
    vex_rr(w, 0x02, pp, count, 0xF7, dst, src);
}
// The 32-bit form clears the upper half of `dst` even when the condition is false.
void Assembler::cmov(bool w, Cond c, Reg dst, Reg src) { op_rr(w, {0x0F, uint8_t(0x40 | c)}, dst, src); }
// The memory is read whether or not the condition holds, so the address must be valid either way.
void Assembler::cmov(bool w, Cond c, Reg dst, Mem src) { op_mem(w, {0x0F, uint8_t(0x40 | c)}, dst, src); }
void Assembler::setcc(Cond c, Reg dst) { op_rr(false, {0x0F, uint8_t(0x90 | c)}, 0, dst, needs_byte_rex(dst)); }
void Assembler::movzx8(Reg dst, Reg src) { op_rr(false, {0x0F, 0xB6}, dst, src, needs_byte_rex(src)); }

void Assembler::movq_to_xmm(Xmm x, Reg r) { op_rr(true, {0x66, 0x0F, 0x6E}, x, r); }
// The xmm register goes in the register field in both directions, hence the swapped order of
// operands; the opcode sets the direction.
void Assembler::movq_from_xmm(Reg r, Xmm x) { op_rr(true, {0x66, 0x0F, 0x7E}, x, r); }
void Assembler::movd_to_xmm(Xmm x, Reg r) { op_rr(false, {0x66, 0x0F, 0x6E}, x, r); }
void Assembler::movd_from_xmm(Reg r, Xmm x) { op_rr(false, {0x66, 0x0F, 0x7E}, x, r); }
void Assembler::movs_load(bool d, Xmm x, Mem m) { op_mem(false, {uint8_t(d ? 0xF2 : 0xF3), 0x0F, 0x10}, x, m); }
void Assembler::movs_store(bool d, Mem m, Xmm x) { op_mem(false, {uint8_t(d ? 0xF2 : 0xF3), 0x0F, 0x11}, x, m); }
void Assembler::movaps(Xmm dst, Xmm src) { op_rr(false, {0x0F, 0x28}, dst, src); }
void Assembler::xorps(Xmm dst, Xmm src) { op_rr(false, {0x0F, 0x57}, dst, src); }
void Assembler::sse(bool d, uint8_t op, Xmm dst, Xmm src) { op_rr(false, {uint8_t(d ? 0xF2 : 0xF3), 0x0F, op}, dst, src); }
// A NaN operand sets the zero, parity and carry flags together, so equality alone cannot tell it
// from equal values; kP can.
void Assembler::ucomis(bool d, Xmm a, Xmm b) {
    if (d) op_rr(false, {0x66, 0x0F, 0x2E}, a, b);
    else op_rr(false, {0x0F, 0x2E}, a, b);
}
void Assembler::round(bool d, Xmm dst, Xmm src, uint8_t mode) {
    op_rr(false, {0x66, 0x0F, 0x3A, uint8_t(d ? 0x0B : 0x0A)}, dst, src);
    byte(mode);
}
void Assembler::cvt_int_to(bool d, bool w, Xmm dst, Reg src) { op_rr(w, {uint8_t(d ? 0xF2 : 0xF3), 0x0F, 0x2A}, dst, src); }
// Truncates. NaN and values out of range give only the top bit set, which callers have to check
// for.
void Assembler::cvt_to_int(bool d, bool w, Reg dst, Xmm src) { op_rr(w, {uint8_t(d ? 0xF2 : 0xF3), 0x0F, 0x2C}, dst, src); }
// The prefix tells the source's width, so it is the reverse of the other encoders: 0xF3, single,
// when converting to double.
void Assembler::cvt_float(bool to_double, Xmm dst, Xmm src) {
    op_rr(false, {uint8_t(to_double ? 0xF3 : 0xF2), 0x0F, 0x5A}, dst, src);
}

void Assembler::sse_rr(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, unsigned rm, int imm) {
    op_rr(w, opcode, reg, rm);
    if (imm >= 0) byte(uint8_t(imm));
}
void Assembler::sse_rm(bool w, std::initializer_list<uint8_t> opcode, unsigned reg, Mem m, int imm) {
    op_mem(w, opcode, reg, m);
    if (imm >= 0) byte(uint8_t(imm));
}

void Assembler::call(Label& l) {
    byte(0xE8);
    rel32_to(l);
}
void Assembler::call(Reg r) { op_rr(false, {0xFF}, 2, r); }
void Assembler::jmp(Reg r) { op_rr(false, {0xFF}, 4, r); }
void Assembler::ret() { byte(0xC3); }
void Assembler::push(Reg r) {
    // One byte for rax to rdi, two for r8 up: r8 is 0x41 0x50. No `w` is needed, as pushes are
    // 64-bit by default.
    uint8_t* p = put_rex(room(2), false, 0, 0, r, false);
    *p++ = uint8_t(0x50 | (r & 7));
    commit(p);
}
void Assembler::pop(Reg r) {
    uint8_t* p = put_rex(room(2), false, 0, 0, r, false);
    *p++ = uint8_t(0x58 | (r & 7));
    commit(p);
}
void Assembler::int3() { byte(0xCC); }
// Stores rax to rcx quadwords from rdi upward, changing rcx and rdi; it counts on the direction
// flag being clear.
void Assembler::rep_stosq() {
    byte(0xF3);
    byte(0x48);
    byte(0xAB);
}
void Assembler::lea_rip(Reg dst, Label& l) {
    rex(true, dst, 0, 0);
    byte(0x8D);
    // Mod 0 with 5 in the low bits means an address relative to the next instruction. The distance
    // ends the instruction, so it is worked out as for a jump.
    byte(uint8_t((dst & 7) << 3 | 5));
    rel32_to(l);
}
void Assembler::patch32(size_t at, uint32_t v) { std::memcpy(m_buffer.base() + at, &v, 4); }
void Assembler::align(size_t n) {
    // The outer remainder turns a full `n` into 0: size 13 aligned to 8 takes 3 bytes, size 16
    // takes none. The padding is int3, so code must not run into it.
    const size_t pad = (n - m_size % n) % n;
    ++m_placed;
    m_jump_back_at = SIZE_MAX;
    std::memset(room(pad), 0xCC, pad);
    m_size += pad;
}
size_t Assembler::align_nops(size_t n) {
    const size_t pad = (n - m_size % n) % n;
    if (pad == 0) return 0;
    // The no-ops of 1 to 11 bytes decoders take as one instruction each.
    static constexpr uint8_t kNops[11][11] = {
        {0x90},
        {0x66, 0x90},
        {0x0F, 0x1F, 0x00},
        {0x0F, 0x1F, 0x40, 0x00},
        {0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
    ++m_placed;
    m_jump_back_at = SIZE_MAX;
    uint8_t* p = room(pad);
    // As few as may be, of lengths differing by one at most.
    const size_t count = (pad + 10) / 11;
    for (size_t i = 0; i < count; ++i) {
        // Padding of 13 takes 2 no-ops: 13 / 2 is 6 with 1 left over, so the first has 7 bytes and
        // the second 6.
        const size_t k = pad / count + (i < pad % count ? 1 : 0);
        std::memcpy(p, kNops[k - 1], k);
        p += k;
    }
    m_size += pad;
    return pad;
}

} // namespace wasm::jit
