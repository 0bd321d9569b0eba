// Compiled modules to bytes and back. The bytes are untrusted on the way in:
// the checksum catches accidental damage only (its key is public), so the
// module itself is decoded and validated again, and every word of the
// compiled code is checked against its layout so that no slot, index or
// branch target can point outside its object and no body runs off its end;
// the machine code the bytes carry is ignored and made again. Only bytes
// whose writer the caller vouches for skip those checks and run the machine
// code they carry.

#include "wasm/byte_io.hpp"
#include "wasm/decode.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/engine.hpp"
#include "wasm/hash.hpp"
#include "wasm/validate.hpp"

#include <fmt/format.h>

#include <cstring>

namespace wasm {
namespace {

constexpr char kMagic[4] = {'T', 'W', 'C', 'M'};
// Part of the checksum's key as well as a header field. It must change with the layout written
// below, since rebuild refuses every number but this one.
constexpr uint32_t kFormatVersion = 8;
constexpr size_t kHeader = Module::kSerializedHeader;
// An upper limit of 16777216 on the frame size that the bytes may claim for a function.
constexpr uint32_t kMaxFrameSlots = 1u << 24;

// Goes over the code twice: first to mark where each instruction starts, then to check operands,
// because a forward branch can only be judged once the starts after it are known. `self` counts
// imported functions too, as call operands do.
Result<void> verify_code(const ModuleInfo& m, const CompiledFunc& f, uint32_t self) {
    const auto& code = f.code;
    size_t n = code.size();
    if (n == 0) return err("the code of a function is empty");
    std::vector<bool> boundary(n + 1, false);
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        // A width of 0 must end the loop here, as pos would otherwise never advance.
        if (w == 0 || code[pos] == uint32_t(Op::jit_enter))
            return err(fmt::format("the code has a damaged instruction at word {}", pos));
        boundary[pos] = true;
        pos += w;
    }
    auto bad = [&](size_t pos) { return err(fmt::format("the code has an operand out of range at word {}", pos)); };
    for (size_t pos = 0; pos < n;) {
        Op op = Op(code[pos]);
        size_t w = op_width(code.data(), pos, n);
        size_t k = pos + 1;
        // Memory ops are partly recognised by the start of their name, so a new one with another
        // prefix must be covered by accesses_memory or it would pass in a module without a memory.
        bool needs_memory = accesses_memory(op) || kOpInfo[size_t(op)].name.starts_with("load") ||
                            kOpInfo[size_t(op)].name.starts_with("store") ||
                            kOpInfo[size_t(op)].name.starts_with("memory") ||
                            kOpInfo[size_t(op)].name.starts_with("v_load") ||
                            kOpInfo[size_t(op)].name.starts_with("v_store");
        if (needs_memory && m.memories.empty()) return bad(pos);
        // What the instruction has named so far, UINT32_MAX for nothing. The layout letter 'c'
        // relies on this, so a layout must put an 'f' or a 'y' before its 'c'.
        uint32_t last_type = UINT32_MAX, last_func = UINT32_MAX;
        auto bad_target = [&](size_t k) {
            // Signed, so that a jump back past the start shows as a negative number. A target
            // equal to n is refused too.
            int64_t t = branch_target(code.data(), pos, k);
            return t < 0 || t >= int64_t(n) || !boundary[size_t(t)];
        };
        for (char c : kOpInfo[size_t(op)].layout) {
            uint32_t v = code[k];
            switch (c) {
            case 'w': case 'r': if (v >= f.frame_size) return bad(k); break;
            // A value of two slots, so the one after it must fit as well: in a frame of 10 slots
            // the last valid start is 8. Widening first keeps UINT32_MAX + 1 from wrapping to 0.
            case 'W': case 'R': if (uint64_t(v) + 1 >= f.frame_size) return bad(k); break;
            case 'i': break;
            // A constant of two words: one is stepped over here, the other after the switch.
            case 'L': ++k; break;
            case 't': if (bad_target(k)) return bad(k); break;
            case 'f': if (v >= m.func_types.size()) return bad(k); last_func = v; break;
            case 'y': if (v >= m.types.size()) return bad(k); last_type = v; break;
            case 'T': if (v >= m.tables.size()) return bad(k); break;
            case 'g': if (v >= m.globals.size()) return bad(k); break;
            case 'd': if (v >= m.datas.size()) return bad(k); break;
            case 'e': if (v >= m.elems.size()) return bad(k); break;
            case 'c': {
                const FuncType& t = last_func != UINT32_MAX ? m.func_type(last_func) : m.types[last_type];
                // Arguments and results share the slots from v on, so the larger count decides.
                // With v = 6, two parameter slots and three result slots, 9 slots are needed and a
                // frame of 8 is refused.
                if (uint64_t(v) + std::max(slot_count(t.params), slot_count(t.results)) > f.frame_size) return bad(k);
                break;
            }
            case 'B': {
                uint32_t count = v;
                // One target more than the count, the last being the default. A count of 3 is
                // followed by 4 targets, so the operand takes 5 words in all.
                for (uint32_t i = 0; i <= count; ++i)
                    if (bad_target(k + 1 + i)) return bad(k + 1 + i);
                k += count + 1;
                break;
            }
            }
            ++k;
        }
        // These skip the checks that a call into the host or another instance needs.
        if ((op == Op::call_local || op == Op::call_local_fuel) && code[pos + 1] < m.imported_funcs) return bad(pos + 1);
        // These jump to the function's start and size the frame by what they name.
        if ((op == Op::call_self || op == Op::call_self_fuel || op == Op::call_self_add_imm ||
             op == Op::call_self_add_imm_fuel) &&
            (code[pos + 1] != self || code[pos + 3] != pos || code[pos + 4] != f.frame_size ||
             code[pos + 5] != f.num_params || !f.consts.empty() || f.num_zeroed > 4))
            return bad(pos);
        // These read the metering op they branch to and land past it.
        if (is_loop_variant(op) &&
            code[size_t(branch_target(code.data(), pos, pos + target_operand(op)))] !=
                uint32_t(Op::fuel_epoch))
            return bad(pos);
        // These also run the test that follows that op, of the byte they load.
        const bool scans = op == Op::load8_u_add_loop_and_z_scan || op == Op::load8_u_add_loop_and_nz_scan;
        if (op == Op::load8_u_add_loop_and_z || op == Op::load8_u_add_loop_and_nz || scans) {
            // The metering op takes two words, so a branch to word 40 puts the test at word 42. It
            // must be the right kind of test and read the slot this instruction loads into.
            size_t test = size_t(branch_target(code.data(), pos, pos + 5)) + 2;
            Op want = op == Op::load8_u_add_loop_and_z || op == Op::load8_u_add_loop_and_z_scan ? Op::br_i32_and_z_fuel
                                                                                             : Op::br_i32_and_nz_fuel;
            if (test + 4 >= n || !boundary[test] || code[test] != uint32_t(want) || code[test + 1] != code[pos + 1])
                return bad(pos);
        }
        // These carry the scan they close, which must be the one the code around them spells.
        if (scans) {
            auto target = [&](size_t p, size_t k) { return size_t(branch_target(code.data(), p, k)); };
            // Derives the scan again from the surrounding code, so that the operands carried by
            // the fused instruction are compared with what the loop does and not taken on their
            // word.
            auto scan = metered_scan(code.data(), n, pos, op == Op::load8_u_add_loop_and_z_scan, target,
                                     [&](size_t p) { return bool(boundary[p]); });
            if (!scan || scan->mask != code[pos + 6] || scan->by != code[pos + 7] || scan->last != code[pos + 8] ||
                scan->to != target(pos, pos + 9) || scan->again != code[pos + 10] || scan->leave != code[pos + 11] ||
                scan->step != code[pos + 12])
                return err(fmt::format("the code's byte scan at word {} differs from the loop it closes", pos));
        }
        // Enough to check at the last instruction: each earlier one falls through to another
        // start, and branch targets were checked above.
        if (pos + w == n && !ends_flow(op))
            return err(fmt::format("the code of a function runs past its end after word {}", pos));
        pos += w;
    }
    // Trap positions are looked up by binary search.
    for (size_t i = 0; i < f.offsets.size(); ++i)
        if (f.offsets[i].first >= n || (i > 0 && f.offsets[i].first <= f.offsets[i - 1].first))
            return err("the code's table of byte offsets is out of order");
    return {};
}

// The checksum covers the header's place of the machine code and the payload.
constexpr size_t kSummedFrom = 24;

// `code` is where the machine code lies in the bytes, and its length.
std::vector<uint8_t> seal(uint64_t fingerprint, std::span<const uint8_t> payload, std::pair<size_t, size_t> code) {
    // Writes 40 bytes of header: magic at 0, version at 4, fingerprint at 8, payload length at 16,
    // place and length of the machine code at 24 and 32. kHeader and the fixed offsets in
    // saved_code_range and other_format have to agree with this.
    ByteWriter out;
    out.put(kMagic, 4);
    out.u32(kFormatVersion);
    out.u64(fingerprint);
    out.u64(payload.size());
    out.u64(code.first);
    out.u64(code.second);
    out.put(payload.data(), payload.size());
    // The fields before byte 24 are left out of the sum but still checked: version and fingerprint
    // are its key, and rebuild compares the length with the size of the input.
    out.u64(siphash13(std::as_bytes(std::span(out.bytes).subspan(kSummedFrom)), fingerprint, kFormatVersion));
    return std::move(out.bytes);
}

} // namespace

// rebuild reads the payload back in exactly this order, so the two must change together.
Result<std::vector<uint8_t>> Module::serialize() const {
    const ModuleData& d = *m_data;
    ByteWriter payload;
    payload.u32(uint32_t(d.info.bytes.size()));
    payload.put(d.info.bytes.data(), d.info.bytes.size());
    payload.u32(uint32_t(d.funcs.size()));
    for (const CompiledFunc& f : d.funcs) {
        payload.u32(f.num_params);
        payload.u32(f.num_locals);
        payload.u32(f.num_zeroed);
        payload.u32(f.num_results);
        payload.u32(f.frame_size);
        payload.u32(f.type_index);
        payload.u32(uint32_t(f.code.size()));
        payload.put(f.code.data(), f.code.size() * 4);
        payload.u32(uint32_t(f.consts.size()));
        payload.put(f.consts.data(), f.consts.size() * 8);
        // Positions rise and byte offsets mostly do: each as its step from the last.
        payload.u32(uint32_t(f.offsets.size()));
        // Unsigned steps let a byte offset go back: from 100 to 97 the step is 4294967293, and
        // adding it on reading wraps round to 97. It only costs a longer LEB.
        uint32_t last_pos = 0, last_byte = 0;
        for (auto [p, o] : f.offsets) {
            payload.leb(p - last_pos);
            payload.leb(o - last_byte);
            last_pos = p, last_byte = o;
        }
    }
    std::pair<size_t, size_t> code{};
    const std::vector<uint8_t> machine = jit::save_code(d, &code);
    payload.u64(machine.size());
    // Turns a place within the machine code into one within the whole output. It must come after
    // the length is written and before the code is, when the payload's size is where the code will
    // start. Without code the length stays 0, which saved_code_range reads as no place.
    if (code.second > 0) code.first += kHeader + payload.bytes.size();
    payload.put(machine.data(), machine.size());
    return seal(d.engine->fingerprint, payload.bytes, code);
}

std::vector<uint8_t> Module::envelope(const Engine& engine, std::span<const uint8_t> payload,
                                      std::pair<size_t, size_t> code) {
    return seal(engine.fingerprint(), payload, code);
}

Result<Module> Module::deserialize(const Engine& engine, std::span<const uint8_t> bytes) {
    return rebuild(engine, bytes, false, nullptr);
}

Result<Module> Module::deserialize_vouched(const Engine& engine, std::span<const uint8_t> bytes) {
    return rebuild(engine, bytes, true, nullptr);
}

// Needs only the header, so a caller can pass the first bytes of a file. The range is therefore
// not compared with the file's real length; the tests here only keep its start behind the header
// and its end from overflowing size_t.
std::optional<std::pair<size_t, size_t>> Module::saved_code_range(std::span<const uint8_t> head) {
    if (head.size() < kHeader || std::memcmp(head.data(), kMagic, 4) != 0) return std::nullopt;
    uint64_t at = 0, size = 0;
    std::memcpy(&at, head.data() + 24, 8);
    std::memcpy(&size, head.data() + 32, 8);
    if (size == 0 || at < kHeader || at > SIZE_MAX || size > SIZE_MAX - at) return std::nullopt;
    return std::pair(size_t(at), size_t(size));
}

// Returns a message only for bytes that have the magic and another version. nullopt covers both
// the current format and bytes that are something else.
std::optional<std::string> Module::other_format(std::span<const uint8_t> head) {
    if (head.size() < 8 || std::memcmp(head.data(), kMagic, 4) != 0) return std::nullopt;
    uint32_t version = 0;
    std::memcpy(&version, head.data() + 4, 4);
    if (version == kFormatVersion) return std::nullopt;
    return fmt::format("the serialised module has format {}, this runtime reads {}", version, kFormatVersion);
}

Result<Module> Module::deserialize_vouched(const Engine& engine, std::span<const uint8_t> bytes,
                                           vmem::CodeBuffer& code) {
    const auto range = saved_code_range(bytes);
    if (!range) return err("the serialised module says no place for its machine code");
    const jit::SavedCode saved{code, range->first};
    return rebuild(engine, bytes, true, &saved);
}

Result<Module> Module::rebuild(const Engine& engine, std::span<const uint8_t> bytes, bool vouched,
                               const jit::SavedCode* code) {
    // The extra 8 are the trailing checksum. This minimum also keeps `remaining() - 8` below from
    // wrapping.
    if (bytes.size() < kHeader + 8 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return err("the bytes are not a serialised module");
    ByteReader in(bytes.data() + 4, bytes.size() - 4);
    uint32_t version = 0;
    uint64_t fingerprint = 0, length = 0;
    in.u32(version);
    in.u64(fingerprint);
    in.u64(length);
    in.skip(16); // where the machine code lies, for saved_code_range
    // Asked before the fingerprint is compared, so that a module of another format is reported as
    // that and not as one from other settings.
    if (auto old = other_format(bytes)) return err(std::move(*old));
    if (fingerprint != engine.fingerprint())
        return err("the serialised module was compiled by another runtime version or with other engine settings");
    // An exact match, which also keeps the payload and the checksum read after it within the
    // input.
    if (length != in.remaining() - 8) return err("the serialised module is truncated or has trailing bytes");
    std::span<const uint8_t> payload(in.pos(), size_t(length));
    uint64_t sum = 0;
    std::memcpy(&sum, in.pos() + length, 8);
    // Who vouches for the bytes has checked them under a stronger seal.
    if (!vouched && sum != siphash13(std::as_bytes(bytes.subspan(kSummedFrom, kHeader - kSummedFrom + payload.size())),
                                     fingerprint, kFormatVersion))
        return err("the serialised module is damaged (checksum mismatch)");

    ByteReader p(payload.data(), payload.size());
    uint32_t wasm_len = 0;
    if (!p.u32(wasm_len) || wasm_len > p.remaining()) return err("the serialised module is damaged (module bytes)");
    auto info = decode_module({p.pos(), wasm_len});
    if (!info) return std::unexpected(std::move(info.error()).context("the serialised module's module doesn't decode"));
    p.skip(wasm_len);
    // Vouched bytes are decoded all the same, since the module's info is needed, but not
    // validated.
    if (!vouched) WASM_CHECK(validate_module(*info, engine.config()));
    auto data = std::make_shared<ModuleData>();
    data->engine = engine.state();
    // Each rebuilt module gets a new id. Relaxed order is enough for ids to be distinct.
    data->id = engine.state()->next_module_id.fetch_add(1, std::memory_order_relaxed);
    data->info = std::move(*info);
    // Bound after the move, as `info` no longer holds the module from here on.
    const ModuleInfo& m = data->info;
    uint32_t nfuncs = 0;
    if (!p.u32(nfuncs) || nfuncs != m.bodies.size()) return err("the serialised module is damaged (function count)");
    data->funcs.reserve(nfuncs);
    auto damaged = [](uint32_t i) { return err(fmt::format("the serialised module is damaged (function {})", i)); };
    for (uint32_t i = 0; i < nfuncs; ++i) {
        CompiledFunc f;
        uint32_t code_len = 0, noffsets = 0;
        if (!p.u32(f.num_params) || !p.u32(f.num_locals) || !p.u32(f.num_zeroed) || !p.u32(f.num_results) ||
            !p.u32(f.frame_size) ||
            !p.u32(f.type_index) || !p.u32(code_len))
            return damaged(i);
        const FuncBody& body = m.bodies[i];
        const FuncType& t = m.types[body.type_index];
        // Counts that follow from the module are worked out again and compared, not believed.
        // Slots and values differ: results are compared as a count of values, parameters and
        // locals as slots.
        if (f.type_index != body.type_index || f.num_params != slot_count(t.params) ||
            f.num_results != t.results.size() || f.num_locals != slot_count(t.params) + slot_count(body.locals) ||
            f.frame_size <= f.num_locals || f.frame_size > kMaxFrameSlots || f.frame_size < f.num_results ||
            f.num_zeroed > f.num_locals - f.num_params)
            return damaged(i);
        // Dividing avoids an overflow of code_len * 4, and the test keeps a false length from
        // causing a huge allocation: with 40 bytes left, at most 10 words are accepted.
        if (code_len > p.remaining() / 4) return damaged(i);
        f.code.resize(code_len);
        p.get(f.code.data(), size_t(code_len) * 4);
        uint32_t nconsts = 0;
        // Constants take frame slots on top of the locals, and at least one more slot must remain:
        // with 5 locals and 3 constants the frame needs 9.
        if (!p.u32(nconsts) || nconsts > p.remaining() / 8 || uint64_t(f.num_locals) + nconsts >= f.frame_size)
            return damaged(i);
        f.consts.resize(nconsts);
        p.get(f.consts.data(), size_t(nconsts) * 8);
        // An entry is two LEB numbers of at least one byte each, hence the division by 2.
        if (!p.u32(noffsets) || noffsets > p.remaining() / 2) return damaged(i);
        f.offsets.resize(noffsets);
        uint32_t at = 0, byte = 0;
        for (auto& [pos, off] : f.offsets) {
            uint32_t pos_step = 0, byte_step = 0;
            if (!p.leb(pos_step) || !p.leb(byte_step)) return damaged(i);
            // Running sums undo the steps: position steps of 0, 3 and 4 give 0, 3 and 7. A step of
            // 0 after the first, or a sum that wraps, breaks the rising order that verify_code
            // demands.
            pos = at += pos_step;
            off = byte += byte_step;
        }
        if (!vouched) {
            // Bodies are numbered from 0 but calls count imports first: with 2 imported functions,
            // body 0 is function 2.
            if (auto v = verify_code(m, f, m.imported_funcs + i); !v)
                return std::unexpected(std::move(v.error()).context(
                    fmt::format("the serialised module is damaged (function {})", i)));
        }
        data->funcs.push_back(std::move(f));
    }
    uint64_t machine_len = 0;
    if (!p.u64(machine_len) || machine_len > p.remaining())
        return err("the serialised module is damaged (machine code)");
    const std::span<const uint8_t> machine(p.pos(), size_t(machine_len));
    p.skip(size_t(machine_len));
    if (p.remaining() != 0) return err("the serialised module has trailing bytes");
    // Without the compiled tier the module is complete as it stands, and any machine code in the
    // bytes is passed over.
    if (engine.config().tier != Tier::Compiled) return Module(std::move(data));
    if (vouched && !machine.empty()) {
        // The header's place for the code is the one load_code finds.
        std::optional<jit::SavedCode> in_machine;
        // `at` counts from the start of all the bytes, while load_code is given the machine part
        // alone. With the code at 5000 and that part starting at 4200, the place handed on is 800.
        if (code) in_machine.emplace(code->pages, code->at - size_t(machine.data() - bytes.data()));
        auto native = jit::load_code(*data, machine, in_machine ? &*in_machine : nullptr);
        if (!native) return std::unexpected(std::move(native.error()));
        data->native = std::move(*native);
    } else {
        // Also reached by vouched bytes that carry no machine code, so they still end up with
        // native code.
        data->native = jit::compile_module(*data);
    }
    return Module(std::move(data));
}

} // namespace wasm
