// A module's machine code as bytes and back, so that a module this program
// wrote loads without compiling: the code, where each function enters it,
// the addresses it holds (helpers, and code words handed to them), its
// memory accesses, and what it was made for. Nothing in the bytes is
// checked as code: only the caller can know that this program wrote them.

#include "wasm/byte_io.hpp"
#include "wasm/engine.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/jit/fuel_covers.hpp"
#include "wasm/jit/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace wasm::jit {

namespace {

// What the compiler asked of this CPU; the code may use each that was there.
uint32_t cpu_features() {
    // The static is filled once, on the first call, so the CPU is asked a single time and later
    // calls return the same bits.
    static const uint32_t features = [] {
        __builtin_cpu_init();
        // One bit per feature: bmi2 is 1, ssse3 is 2 and sse4.2 is 4, so a CPU with all three
        // gives 7. These bits are saved with the code, so changing their order changes what the
        // saved bytes mean.
        return uint32_t(__builtin_cpu_supports("bmi2") != 0) | uint32_t(__builtin_cpu_supports("ssse3") != 0) << 1 |
               uint32_t(__builtin_cpu_supports("sse4.2") != 0) << 2;
    }();
    return features;
}

// Which function's code, and which word of it, `pc` points at.
class WordFinder {
public:
    // Only a reference to the stubs is kept, so they must outlive the finder and not change while
    // it is used. Functions without code are left out, as they have no word to point at.
    explicit WordFinder(const std::vector<CompiledFunc>& stubs) : m_stubs(stubs) {
        for (uint32_t i = 0; i < stubs.size(); ++i)
            if (!stubs[i].code.empty()) m_starts.push_back({stubs[i].code.data(), i});
        // Each function's words are a buffer of their own, at an address unrelated to its index,
        // so the starts are sorted for the binary search in find.
        std::ranges::sort(m_starts, {}, &Start::first);
    }
    [[nodiscard]] std::optional<std::pair<uint32_t, uint32_t>> find(const uint32_t* pc) const {
        // This finds the first start past `pc`, so the one before it is the only function that can
        // hold `pc`. With a start at 0x1000 and 10 words of code, 0x1010 is word 4, while 0x1030
        // would be word 12 and gives nothing.
        auto it = std::ranges::upper_bound(m_starts, pc, std::less<>{}, &Start::first);
        if (it == m_starts.begin()) return std::nullopt;
        --it;
        const size_t pos = size_t(pc - it->first);
        if (pos >= m_stubs[it->func].code.size()) return std::nullopt;
        return std::pair(it->func, uint32_t(pos));
    }

private:
    struct Start {
        const uint32_t* first;
        uint32_t func;
    };
    const std::vector<CompiledFunc>& m_stubs;
    std::vector<Start> m_starts;
};

std::unexpected<Error> refused(std::string_view why) { return err(fmt::format("the saved machine code {}", why)); }

} // namespace

bool leaves_bounds_to_guards(const ModuleInfo& info) {
    // The answer depends on the process as well as the module, so load_code works it out again and
    // compares it with the saved flag. vmem::catch_faults() is only reached for a module whose
    // first memory has 32-bit addresses.
    return !info.memories.empty() && !info.memories[0].is64 && vmem::catch_faults();
}

std::vector<uint8_t> save_code(const ModuleData& module, std::pair<size_t, size_t>* code_place) {
    // A module without machine code gives no bytes, and `code_place` is then left as it was.
    if (!module.native) return {};
    const ModuleCode& code = *module.native;
    const uint8_t* base = code.region.base();
    const auto offset_of = [&](const void* p) { return uint32_t(static_cast<const uint8_t*>(p) - base); };
    ByteWriter out;
    const auto id = vmem::build_id();
    out.u32(uint32_t(id.size()));
    out.put(id.data(), id.size());
    out.u32(cpu_features());
    out.u32(uint32_t(code.guarded) | uint32_t(code.fuel_in_rbp) << 1);
    out.u32(uint32_t(code.stubs.size()));
    // One way in serves all compiled functions: the last one's offset is written, and load_code
    // gives it to every compiled stub. UINT32_MAX stays when none is compiled.
    uint32_t enter_at = UINT32_MAX;
    for (uint32_t i = 0; i < code.stubs.size(); ++i) {
        const bool compiled = code.compiled[i];
        // UINT32_MAX marks a function that stays interpreted; load_code reads it back as not
        // compiled.
        out.u32(compiled ? offset_of(code.stubs[i].native) : UINT32_MAX);
        if (compiled) enter_at = offset_of(code.stubs[i].native_enter);
    }
    out.u32(enter_at);
    out.u32(uint32_t(code.used));
    // The addresses are this process's: written as zeros, the same module saves the same bytes.
    const size_t code_at = out.bytes.size();
    // A caller that reads the code straight into pages needs this place: load_code refuses pages
    // whose `at` differs from where it finds the code.
    if (code_place) *code_place = {code_at, code.used};
    out.put(base, code.used);
    for (const Assembler::Address& a : code.addresses) std::memset(out.bytes.data() + code_at + a.at, 0, 8);
    // Both lists rise by place: each place as its step from the last, and
    // every number as LEB128, as most are small (helpers' and rbx's marks,
    // all ones, go as zero: each number one more, wrapping).
    out.u32(uint32_t(code.addresses.size()));
    uint32_t last = 0;
    for (const Assembler::Address& a : code.addresses) {
        // A helper in place 2 of kHelpers whose address lies at 40, after one at 16, goes as 24,
        // 0, 2. Word 7 of function 3 at 48 then goes as 8, 4, 7.
        out.leb(a.at - last);
        out.leb(uint32_t(a.what >> 32) + 1);
        out.leb(uint32_t(a.what));
        last = a.at;
    }
    const WordFinder words(code.stubs);
    out.u32(uint32_t(code.accesses.size()));
    last = 0;
    for (const ModuleCode::Access& a : code.accesses) {
        const auto word = words.find(a.pc);
        out.leb(a.offset - last);
        out.leb(uint32_t(a.record_at) + 1);
        // A pc in none of the stubs goes as UINT32_MAX twice. No function has that index, so
        // load_code refuses such bytes as damaged.
        out.leb(word ? word->first : UINT32_MAX);
        out.leb(word ? word->second : UINT32_MAX);
        out.leb(a.prepaid);
        out.leb(a.owed);
        const vmem::WrappedAccess& w = a.wrap;
        out.leb(w.length);
        if (w.length != 0) {
            out.leb(w.add);
            out.leb(w.offset);
            // The kind takes the low two bits, then one bit each for wide and xmm, and the size
            // starts at bit 4: kind 0, wide, 8 bytes is 132. load_code unpacks the same layout.
            out.leb(uint32_t(w.kind) | uint32_t(w.wide) << 2 | uint32_t(w.xmm) << 3 | uint32_t(w.size) << 4);
            out.leb(uint32_t(w.reg) | uint32_t(w.base) << 4 | uint32_t(w.index) << 8 | uint32_t(w.arith) << 12);
        }
        last = a.offset;
    }
    out.u32(uint32_t(code.prepaid.size()));
    for (const ModuleCode::Prepaid& p : code.prepaid) {
        out.leb(p.slot);
        out.leb(p.reg);
        // The step is signed and goes as four plain bytes: -1 is 0xFFFFFFFF, which LEB128 would
        // stretch to five.
        out.u32(uint32_t(p.step));
        out.u32(p.limit);
        out.leb(p.charge);
        out.leb(p.step_reg);
        out.leb(p.step_slot);
        out.leb(uint32_t(p.below) | uint32_t(p.on_stack) << 1);
    }
    // What the copies testing every charge that runs make need, and their room.
    out.u32(code.unwind_at);
    // Only the size of the spare room is saved, none of its contents.
    out.u32(uint32_t(code.region.size() - code.region.spare_at()));
    out.u32(uint32_t(code.careful.size()));
    for (const ModuleCode::CarefulWays& w : code.careful) {
        out.leb(w.func);
        out.u32(uint32_t(w.pins));
        out.u32(uint32_t(w.pins >> 32));
        for (const auto* list : {&w.returns, &w.reentries}) {
            out.leb(uint32_t(list->size()));
            for (const auto& [pos, offset] : *list) out.leb(pos), out.leb(offset);
        }
    }
    // The bytes are a member of `out`, which a plain return would copy, so the move is spelled
    // out.
    return std::move(out.bytes);
}

Result<std::shared_ptr<const ModuleCode>> load_code(const ModuleData& module, std::span<const uint8_t> saved,
                                                    const SavedCode* saved_pages) {
    if (auto why = unavailable()) return refused(fmt::format("can't run here: {}", *why));
    ByteReader in(saved.data(), saved.size());
    const auto damaged = [] { return refused("is damaged"); };
    uint32_t id_size = 0;
    if (!in.u32(id_size) || id_size > in.remaining()) return damaged();
    std::vector<uint8_t> id(id_size);
    in.get(id.data(), id_size);
    const auto own_id = vmem::build_id();
    // The bytes name helpers by place and rely on this build's state layout, so only the same
    // build may load them. An empty id is refused too, since two unknown builds would otherwise
    // compare equal.
    if (own_id.empty() || !std::ranges::equal(id, own_id))
        return refused("was made by another build of this program");
    uint32_t features = 0, flags = 0, nfuncs = 0;
    if (!in.u32(features) || !in.u32(flags) || !in.u32(nfuncs)) return damaged();
    // The sets must be equal, not merely sufficient: code saved with 3 is refused where this CPU
    // gives 7.
    if (features != cpu_features()) return refused("was made for another kind of CPU");
    auto code = std::make_shared<ModuleCode>();
    code->guarded = flags & 1;
    code->fuel_in_rbp = flags & 2;
    // A mismatch either way is refused. Guarded code has no bounds tests of its own, so without
    // the guard pages nothing would stop an access past the memory.
    if (code->guarded != leaves_bounds_to_guards(module.info))
        return refused("guards memory otherwise than this process can");
    if (nfuncs != module.funcs.size()) return damaged();
    std::vector<uint32_t> entries(nfuncs);
    uint32_t enter_at = 0, used = 0;
    if (!in.get(entries.data(), size_t(nfuncs) * 4) || !in.u32(enter_at) || !in.u32(used) || used > in.remaining())
        return damaged();
    const uint8_t* const saved_code = in.pos();
    // Code already read into pages must lie in `saved` where those pages were told, and fit in
    // them.
    if (saved_pages && (size_t(saved_code - saved.data()) != saved_pages->at || used > saved_pages->pages.size()))
        return damaged();
    in.skip(used);
    code->stubs.reserve(nfuncs);
    code->compiled.resize(nfuncs);
    for (uint32_t i = 0; i < nfuncs; ++i) {
        // Addresses and accesses refer to words of the stubs, whose positions are one past the
        // original's, so the stubs must be in place before either list is read.
        code->stubs.push_back(stub_of(module.funcs[i]));
        code->compiled[i] = entries[i] != UINT32_MAX;
        // The shared way in is only checked when some function is compiled, as nothing else uses
        // it.
        if (code->compiled[i] && (entries[i] >= used || enter_at >= used)) return damaged();
        code->count += code->compiled[i];
    }
    if (code->count == 0) return damaged();
    const auto word = [&](uint32_t func, uint32_t pos) -> const uint32_t* {
        if (func >= nfuncs || pos >= code->stubs[func].code.size()) return nullptr;
        return code->stubs[func].code.data() + pos;
    };
    // What an address of the code holds in this process; 0 for none.
    const auto value_of = [&](uint64_t what) -> uintptr_t {
        const auto func = uint32_t(what >> 32), pos = uint32_t(what);
        if (func == kHelperAddress) return pos < kHelpers.size() ? reinterpret_cast<uintptr_t>(kHelpers[pos]) : 0;
        return reinterpret_cast<uintptr_t>(word(func, pos));
    };
    // Code read into pages of its own runs where it is; other code is
    // copied into fresh pages. Either takes its addresses as they are read.
    int os_error = 0;
    vmem::CodeBuffer fresh;
    if (!saved_pages) {
        fresh = vmem::CodeBuffer::make(used, os_error, true);
        if (!fresh) return refused(fmt::format("found no memory ({})", std::strerror(os_error)));
        std::memcpy(fresh.base(), saved_code, used);
    }
    uint8_t* const pages = saved_pages ? saved_pages->pages.base() : fresh.base();
    uint32_t naddresses = 0, at = 0;
    // An address takes three numbers of at least a byte each, so a count the remaining bytes can't
    // hold is refused before anything is allocated for it. The later lists are bounded the same
    // way.
    if (!in.u32(naddresses) || naddresses > in.remaining() / 3) return damaged();
    code->addresses.resize(naddresses);
    for (Assembler::Address& a : code->addresses) {
        uint32_t step = 0, func_after = 0, pos = 0;
        if (!in.leb(step) || !in.leb(func_after) || !in.leb(pos)) return damaged();
        // Steps of 16 and 24 give places 16 and 40. A saved 0 less one wraps to UINT32_MAX, which
        // is kHelperAddress.
        a = {at += step, uint64_t(func_after - 1) << 32 | pos};
        const uintptr_t value = value_of(a.what);
        // All eight bytes must lie in the code: with 100 bytes used, 92 is the last place allowed.
        // The sum is 64-bit so that a large place can't wrap past the test.
        if (value == 0 || uint64_t(a.at) + 8 > used) return damaged();
        // The place need not be a multiple of 8, hence memcpy. This has to be done before the
        // region is sealed.
        std::memcpy(pages + a.at, &value, 8);
    }
    uint32_t naccesses = 0;
    at = 0;
    if (!in.u32(naccesses) || naccesses > in.remaining() / 4) return damaged();
    code->accesses.resize(naccesses);
    for (ModuleCode::Access& a : code->accesses) {
        uint32_t step = 0, record_at = 0, func = 0, pos = 0;
        if (!in.leb(step) || !in.leb(record_at) || !in.leb(func) || !in.leb(pos) || !in.leb(a.prepaid) ||
            !in.leb(a.owed))
            return damaged();
        uint32_t length = 0;
        // An x86 instruction is at most 15 bytes long.
        if (!in.leb(length) || length > 15) return damaged();
        if (length != 0) {
            vmem::WrappedAccess& w = a.wrap;
            uint32_t how = 0, regs = 0;
            // The size must be 1, 2, 4 or 8, and the arithmetic opcode must be there exactly when
            // the kind is kLoadArith.
            if (!in.leb(w.add) || !in.leb(w.offset) || !in.leb(how) || !in.leb(regs) ||
                uint64_t(w.add) + w.offset > uint32_t(INT32_MAX) || how >> 4 > 8 || !std::has_single_bit(how >> 4) ||
                regs >> 20 != 0 || ((how & 3) == vmem::WrappedAccess::kLoadArith) != (regs >> 12 != 0))
                return damaged();
            w.length = uint8_t(length);
            w.kind = vmem::WrappedAccess::Kind(how & 3);
            w.wide = (how & 4) != 0;
            w.xmm = (how & 8) != 0;
            w.size = uint8_t(how >> 4);
            w.reg = uint8_t(regs & 15), w.base = uint8_t(regs >> 4 & 15), w.index = uint8_t(regs >> 8 & 15);
            w.arith = uint8_t(regs >> 12);
        }
        a.offset = at += step;
        // 0 comes back as -1, kRecordInRbx, and 25 as the word 24 bytes past rsp.
        a.record_at = int32_t(record_at - 1);
        a.pc = word(func, pos);
        if (!a.pc || a.offset >= used || !ModuleCode::record_within_fault_copy(a.record_at) ||
            a.owed > kMaxFuelReserve)
            return damaged();
    }
    uint32_t nprepaid = 0;
    if (!in.u32(nprepaid) || nprepaid > in.remaining() / 4) return damaged();
    code->prepaid.resize(nprepaid);
    for (ModuleCode::Prepaid& p : code->prepaid) {
        uint32_t reg = 0, step = 0, step_reg = 0, flags = 0;
        // A slot's home is one of the 16 registers or the frame. A step register may also be
        // kConstStep, and then a step of 0 is refused, since no count of turns follows from it.
        const auto names_home = [](uint32_t r) { return r < 16 || r == ModuleCode::Prepaid::kInFrame; };
        if (!in.leb(p.slot) || !in.leb(reg) || !in.u32(step) || !in.u32(p.limit) || !in.leb(p.charge) ||
            !in.leb(step_reg) || !in.leb(p.step_slot) || !in.leb(flags) || !names_home(reg) ||
            (step_reg != ModuleCode::Prepaid::kConstStep && !names_home(step_reg)) ||
            (step == 0 && step_reg == ModuleCode::Prepaid::kConstStep) || flags > 3)
            return damaged();
        p.reg = uint8_t(reg);
        p.step = int32_t(step);
        p.step_reg = uint8_t(step_reg);
        p.below = (flags & 1) != 0;
        p.on_stack = (flags & 2) != 0;
    }
    // This needs the number of prepaid loops, which comes after the accesses in the bytes. As
    // `prepaid` is 1 plus an index, 3 is valid with three loops, and 0 means none.
    for (const ModuleCode::Access& a : code->accesses)
        if (a.prepaid > nprepaid || uint64_t(a.offset) + a.wrap.length > used) return damaged();
    collect_wrapped(*code);
    uint32_t spare = 0, ncareful = 0;
    // Code and spare room together may not pass kMaxBytes. The min keeps the subtraction from
    // wrapping when `used` alone is past it, leaving no room at all.
    if (!in.u32(code->unwind_at) || !in.u32(spare) || !in.u32(ncareful) || code->unwind_at >= used ||
        spare > Assembler::kMaxBytes - std::min<size_t>(Assembler::kMaxBytes, used) || ncareful > nfuncs)
        return damaged();
    code->careful.resize(ncareful);
    for (ModuleCode::CarefulWays& w : code->careful) {
        uint32_t lo = 0, hi = 0;
        if (!in.leb(w.func) || !in.u32(lo) || !in.u32(hi) || w.func >= nfuncs || !code->compiled[w.func])
            return damaged();
        w.pins = uint64_t(hi) << 32 | lo;
        for (auto* list : {&w.returns, &w.reentries}) {
            uint32_t n = 0;
            if (!in.leb(n) || n > in.remaining() / 2) return damaged();
            list->resize(n);
            for (auto& [pos, offset] : *list)
                if (!in.leb(pos) || !in.leb(offset) || pos >= code->stubs[w.func].code.size() || offset >= used)
                    return damaged();
        }
    }
    if (!std::ranges::is_sorted(code->careful, {}, &ModuleCode::CarefulWays::func)) return damaged();
    if (in.remaining() != 0) return damaged();
    // The caller's pages are taken over only once all the bytes have been read and checked. A
    // refusal before this leaves them with the caller, though addresses may already be written
    // into them.
    vmem::CodeBuffer buffer = saved_pages ? std::move(saved_pages->pages) : std::move(fresh);
    code->used = used;
    code->region = vmem::CodeRegion::seal(std::move(buffer), used, os_error, spare);
    if (!code->region)
        return refused(fmt::format("found no executable memory ({})", std::strerror(os_error)));
    // Entries become pointers only now, from the base of the sealed region; interpreted functions
    // keep what stub_of gave them.
    const uint8_t* base = code->region.base();
    for (uint32_t i = 0; i < nfuncs; ++i) {
        if (!code->compiled[i]) continue;
        code->stubs[i].native = base + entries[i];
        code->stubs[i].native_enter = base + enter_at;
    }
    // This comes after sealing, as it needs the region, and before the code is shared as const.
    ready_careful(*code);
    return std::shared_ptr<const ModuleCode>(std::move(code));
}

} // namespace wasm::jit
