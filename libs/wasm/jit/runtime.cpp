// Entering compiled code from C++ and the slow paths it calls back for:
// charges past the slice, epoch deadlines, calls leaving the module's
// compiled code, traps. Each mirrors what the interpreter does at that point.

#include "wasm/jit/runtime.hpp"

#include "wasm/engine.hpp"
#include "wasm/exec.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/store_internals.hpp"

#include "base/thread.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdlib>

namespace wasm::jit {

namespace {

using EnterFn = int (*)(Ctx*, uint64_t* fp, CallRecord* rp, const void* fn);

void load_fuel(Ctx& ctx, const Store::Internals& s) {
    if (ctx.sliced) {
        ctx.fuel = -1;
        ctx.fuel_held = int64_t(std::min<uint64_t>(s.fuel, INT64_MAX - 1)) + 1;
    } else {
        ctx.fuel = int64_t(std::min<uint64_t>(s.fuel, INT64_MAX));
        ctx.fuel_held = 0;
    }
}

int64_t epoch_limit_of(const Store::Internals& s) { return s.last_epoch(); }

GuestPoint point(const Ctx& ctx, const uint32_t* pc, CallRecord* rp, bool returns = false) {
    return GuestPoint{ctx.entry, pc, rp, ctx.rec_base, returns};
}

int fail(Ctx& ctx, Error e) {
    ctx.error = std::move(e);
    return 1;
}

int out_of_fuel(Ctx& ctx, const uint32_t* pc, CallRecord* rp) {
    ctx.fuel = 0;
    ctx.fuel_held = 0;
    return fail(ctx, trap_at(point(ctx, pc, rp), std::nullopt, TrapKind::OutOfFuel));
}

// Back from code that ran the store's way: the fuel, deadline and memory it may have changed.
void resume(Ctx& ctx) {
    Store::Internals& s = ctx.store->internals();
    load_fuel(ctx, s);
    ctx.epoch_limit = epoch_limit_of(s);
    set_instance(ctx, ctx.inst);
}

int deadline(Ctx& ctx, const uint32_t* pc, CallRecord* rp) {
    Store::Internals& s = ctx.store->internals();
    s.fuel = uint64_t(ctx.fuel + ctx.fuel_held);
    const GuestPoint here = point(ctx, pc, rp);
    const GuestPoint* outer = std::exchange(s.guest_point, &here);
    auto r = deadline_reached(*ctx.store);
    s.guest_point = outer;
    // The callback may have set the fuel: the guest runs on exactly that.
    load_fuel(ctx, s);
    if (!r) return fail(ctx, trap_at(here, std::move(r.error()), TrapKind::Unreachable));
    ctx.epoch_limit = epoch_limit_of(s);
    return 0;
}

// Calls `callee` with its frame at `nfp` from the op at `pc`, which goes on at `ret`.
int call_out(Ctx& ctx, const FuncInst* callee, uint64_t* nfp, const uint32_t* ret, CallRecord* rp) {
    Store& store = *ctx.store;
    Store::Internals& s = store.internals();
    s.fuel = uint64_t(ctx.fuel + ctx.fuel_held);
    Result<void> r;
    if (callee->host) {
        uint64_t* saved_top = s.stack_top;
        CallRecord* saved_rec = s.record_top;
        s.stack_top = nfp + std::max(slot_count(callee->type->params), slot_count(callee->type->results)) + 1;
        s.record_top = rp;
        const GuestPoint here = point(ctx, ret, rp, true);
        const GuestPoint* outer = std::exchange(s.guest_point, &here);
        r = call_host_func(store, callee, ctx.inst, nfp);
        s.stack_top = saved_top;
        s.record_top = saved_rec;
        s.guest_point = outer;
    } else {
        if (nfp + callee->code->frame_size + kStackSpare > reinterpret_cast<uint64_t*>(rp - 1)) {
            resume(ctx);
            return fail(ctx, trap_at(point(ctx, ret, rp), std::nullopt, TrapKind::StackOverflow));
        }
        // The callee's frames and records go past ours.
        CallRecord* saved_rec = std::exchange(s.record_top, rp);
        r = execute(store, callee, nfp);
        s.record_top = saved_rec;
    }
    resume(ctx);
    if (!r) {
        Error e = std::move(r.error());
        // A wasm callee ran as a run of its own: its trap's frames go on with ours.
        if (!callee->host && !e.backtrace().empty()) {
            std::vector<BacktraceFrame> frames = e.backtrace();
            for (BacktraceFrame& f : guest_frames(point(ctx, ret, rp, true))) {
                if (frames.size() >= kMaxBacktraceFrames) break;
                frames.push_back(std::move(f));
            }
            e.set_backtrace(std::move(frames));
        }
        return fail(ctx, trap_at(point(ctx, ret, rp), std::move(e), TrapKind::HostError));
    }
    return 0;
}

int run_code(Ctx& ctx, const CompiledFunc& cf, uint64_t* fp, CallRecord* rp) {
    return reinterpret_cast<EnterFn>(const_cast<void*>(cf.native_enter))(&ctx, fp, rp, cf.native);
}

Result<void> finish(Store::Internals& s, Ctx& ctx, int rc) {
    s.fuel = uint64_t(ctx.fuel + ctx.fuel_held);
    if (rc != 0) return std::unexpected(std::move(*ctx.error));
    return {};
}

// What a loop that charged all its turns as it started gives back on a
// fault in one: the charges of the turns after it, from how far the
// stepped slot is from the limit then.
uint64_t charges_after(const ModuleCode::Prepaid& loop, const vmem::FaultTrap& trap) {
    const auto read = [&](uint8_t reg, uint32_t slot) {
        uint32_t value = 0;
        if (reg != ModuleCode::Prepaid::kInFrame) value = uint32_t(trap.regs[reg]);
        else std::memcpy(&value, reinterpret_cast<const uint64_t*>(trap.regs[r15]) + slot, sizeof value);
        return value;
    };
    const uint32_t value = read(loop.reg, loop.slot);
    const bool up = loop.step_reg != ModuleCode::Prepaid::kConstStep || loop.step > 0;
    const uint32_t size = loop.step_reg != ModuleCode::Prepaid::kConstStep ? read(loop.step_reg, loop.step_slot)
                          : up                                            ? uint32_t(loop.step)
                                                                          : uint32_t(-int64_t(loop.step));
    if (size == 0) return 0; // a loop with no step is never counted
    uint32_t limit = loop.on_stack ? uint32_t(trap.stack[0]) : loop.limit;
    if (loop.below) limit += size - 1;
    const uint32_t apart = up ? limit - value : value - limit;
    return uint64_t(apart / size - 1) * loop.charge;
}

} // namespace

void set_instance(Ctx& ctx, InstanceData* inst) {
    ctx.inst = inst;
    ctx.funcs = inst->funcs.data();
    ctx.globals = inst->globals.data();
    if (inst->memories.empty()) {
        ctx.mem = nullptr;
        ctx.mem_size = 0;
    } else {
        ctx.mem = inst->memories[0]->data();
        ctx.mem_size = inst->memories[0]->size();
    }
}

int trap_helper(Ctx* ctx, const uint32_t* pc, uint64_t*, CallRecord* rp, uint64_t kind) {
    return fail(*ctx, trap_at(point(*ctx, pc, rp), std::nullopt, TrapKind(kind)));
}

// The interpreter's charge where no epoch is looked at: out of the slice,
// the fuel held back pays, and the next loop head or call looks at the epoch.
int charge_helper(Ctx* ctx, const uint32_t* pc, uint64_t*, CallRecord* rp, uint64_t) {
    if (ctx->fuel + ctx->fuel_held < 0) return out_of_fuel(*ctx, pc, rp);
    ctx->fuel_held += ctx->fuel + 1;
    ctx->fuel = -1;
    return 0;
}

// Out of the slice (or of fuel without epochs): refill from the fuel held
// back, then look at the epoch.
int fuel_epoch_helper(Ctx* ctx, const uint32_t* pc, uint64_t*, CallRecord* rp, uint64_t) {
    ctx->fuel += ctx->fuel_held;
    if (ctx->fuel < 0) return out_of_fuel(*ctx, pc, rp);
    ctx->fuel_held = ctx->sliced && ctx->fuel > limits::kFuelSlice ? ctx->fuel - limits::kFuelSlice : 0;
    ctx->fuel -= ctx->fuel_held;
    if (int64_t(*ctx->epoch) > ctx->epoch_limit) return deadline(*ctx, pc, rp);
    return 0;
}

int epoch_helper(Ctx* ctx, const uint32_t* pc, uint64_t*, CallRecord* rp, uint64_t) {
    return deadline(*ctx, pc, rp);
}

int call_helper(Ctx* ctx, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t) {
    return call_out(*ctx, ctx->funcs[pc[1]], fp + pc[2], pc + 3, rp);
}

int call_indirect_helper(Ctx* ctx, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t) {
    const TableInst* t = ctx->inst->tables[pc[2]];
    uint32_t i = uint32_t(fp[pc[3]]);
    auto trap = [&](TrapKind k) { return fail(*ctx, trap_at(point(*ctx, pc, rp), std::nullopt, k)); };
    if (i >= t->elems.size()) return trap(TrapKind::TableOutOfBounds);
    const auto* callee = reinterpret_cast<const FuncInst*>(t->elems[i]);
    if (!callee) return trap(TrapKind::UninitializedElement);
    const FuncType& want = ctx->inst->module->info.types[pc[1]];
    if (callee->type != &want && *callee->type != want) return trap(TrapKind::IndirectCallTypeMismatch);
    uint64_t* nfp = fp + pc[4];
    if (!callee->host && callee->instance == ctx->inst && callee->code->native) {
        if (nfp + callee->code->frame_size + kStackSpare > reinterpret_cast<uint64_t*>(rp - 1))
            return fail(*ctx, trap_at(point(*ctx, pc + 5, rp), std::nullopt, TrapKind::StackOverflow));
        ctx->indirect_target = callee->code->native;
        ctx->indirect_callee = callee;
        return 2;
    }
    return call_out(*ctx, callee, nfp, pc + 5, rp);
}

int careful_helper(Ctx* ctx, const uint32_t* pc, uint64_t*, CallRecord* rp, uint64_t) {
    const ModuleData& module = *ctx->inst->module;
    const ModuleCode& code = *module.native;
    const auto& starts = code.made->starts;
    auto it = std::ranges::upper_bound(starts, pc, std::less<>{}, &std::pair<const uint32_t*, uint32_t>::first);
    // Called at every slice a counted loop turns in that copy: the error is made only when there is one.
    if (it == starts.begin())
        return fail(*ctx, trap_at(point(*ctx, pc, rp), err("the machine code running is no function's").error(),
                                  TrapKind::HostError));
    Result<const ModuleCode::CarefulCopy*> copy = careful_copy(module, code, (--it)->second);
    if (!copy) return fail(*ctx, trap_at(point(*ctx, pc, rp), std::move(copy.error()), TrapKind::HostError));
    const auto& tests = (*copy)->tests;
    const auto pos = uint32_t(pc - it->first);
    const auto k = size_t(std::ranges::lower_bound(tests, pos) - tests.begin());
    if (k == tests.size() || tests[k] != pos)
        return fail(*ctx,
                    trap_at(point(*ctx, pc, rp), err("the machine code running has no test of its fuel here").error(),
                            TrapKind::HostError));
    ctx->careful_target = code.region.base() + (*copy)->entries[k];
    return 0;
}

void ready_careful(ModuleCode& code) {
    ModuleCode::Made& made = *code.made;
    made.next = code.region.spare_at();
    made.of = std::make_unique<std::atomic<const ModuleCode::CarefulCopy*>[]>(code.stubs.size());
    made.starts.clear();
    for (const ModuleCode::CarefulWays& w : code.careful)
        made.starts.emplace_back(code.stubs[w.func].code.data(), w.func);
    std::ranges::sort(made.starts);
}

void collect_wrapped(ModuleCode& code) {
    code.wrapped.clear();
    for (const ModuleCode::Access& a : code.accesses)
        if (a.wrap.length != 0) code.wrapped.push_back(a.wrap), code.wrapped.back().at = a.offset;
}

const ModuleCode::Access* access_at(const ModuleCode& code, uint64_t rip) {
    const auto base = uint64_t(reinterpret_cast<uintptr_t>(code.region.base()));
    if (rip < base || rip - base >= code.region.size()) return nullptr;
    const auto offset = uint32_t(rip - base);
    const auto find = [&](const std::vector<ModuleCode::Access>& all) -> const ModuleCode::Access* {
        const auto at = std::ranges::lower_bound(all, offset, {}, &ModuleCode::Access::offset);
        return at != all.end() && at->offset == offset ? &*at : nullptr;
    };
    if (offset < code.region.spare_at()) return find(code.accesses);
    // Made as runs went, in the spare room.
    std::lock_guard lock(code.made->lock);
    return find(code.made->accesses);
}

size_t loop_padding_bytes(const ModuleData& module, uint32_t i) {
    if (!module.native || i >= module.native->loop_padding.size()) return 0;
    return module.native->loop_padding[i];
}

size_t careful_bytes(const ModuleData& module) {
    if (!module.native) return 0;
    std::lock_guard lock(module.native->made->lock);
    return module.native->made->bytes;
}

const CompiledFunc* code_of(const ModuleData& module, uint32_t i) {
    if (module.native && module.native->compiled[i]) return &module.native->stubs[i];
    return &module.funcs[i];
}

bool needs_guard_pages(const ModuleData& module) { return module.native && module.native->guarded; }

size_t compiled_count(const ModuleData& module) { return module.native ? module.native->count : 0; }

Result<void> enter(Store& store, const FuncInst* f, uint64_t* fp, CallRecord* rp, CallRecord* rec_base,
                   const FuncInst* entry) {
    Store::Internals& s = store.internals();
    const CompiledFunc& cf = *f->code;
    // Every entry from C++ takes native stack; the code itself then checks
    // against what is left.
    const size_t left = base::stack_left(__builtin_frame_address(0));
    const GuestPoint at{entry, cf.code.data(), rp, rec_base, false};
    if (left < 2 * limits::kNativeStackReserve || fp + cf.frame_size + kStackSpare > reinterpret_cast<uint64_t*>(rp))
        return std::unexpected(trap_at(at, std::nullopt, TrapKind::StackOverflow));
    Ctx ctx;
    ctx.store = &store;
    ctx.entry = entry;
    ctx.rec_base = rec_base;
    ctx.sliced = s.engine->config.consume_fuel && s.engine->config.epoch_interruption;
    ctx.epoch = reinterpret_cast<const uint64_t*>(&s.engine->epoch);
    ctx.native_limit = uintptr_t(__builtin_frame_address(0)) - (left - limits::kNativeStackReserve);
    load_fuel(ctx, s);
    ctx.epoch_limit = epoch_limit_of(s);
    set_instance(ctx, f->instance);
    const ModuleCode& code = *f->instance->module->native;
    if (!code.guarded) return finish(s, ctx, run_code(ctx, cf, fp, rp));
    // An access past the memory faults on its guard pages; the handler jumps
    // back here, past the compiled frames, which hold nothing to destroy.
    vmem::FaultTrap trap;
    trap.lo = ctx.mem;
    trap.hi = ctx.mem + vmem::kGuardedBytes;
    trap.code_lo = code.region.base();
    trap.code_hi = code.region.base() + code.region.size();
    trap.wrapped = code.wrapped;
    trap.mem_size = &ctx.mem_size;
    vmem::FaultScope scope(trap);
    if (sigsetjmp(trap.resume, 0) == 0) return finish(s, ctx, run_code(ctx, cf, fp, rp));
    const ModuleCode::Access* access = access_at(code, trap.rip);
    if (!access) std::abort(); // only a noted access reaches the guest's memory
    if (code.fuel_in_rbp) ctx.fuel = int64_t(trap.rbp()) + kFuelBias - int64_t(access->owed);
    if (access->prepaid != 0) ctx.fuel += int64_t(charges_after(code.prepaid[access->prepaid - 1], trap));
    // On the stack, the record is read from the handler's copy: the stack
    // itself is the calls' since the jump (the compile keeps it within).
    const uint64_t record =
        access->record_at == ModuleCode::kRecordInRbx ? trap.rbx() : trap.stack[size_t(access->record_at) / 8];
    ctx.error = trap_at(point(ctx, access->pc, reinterpret_cast<CallRecord*>(record)), std::nullopt,
                        TrapKind::MemoryOutOfBounds);
    return finish(s, ctx, 1);
}

std::optional<std::string> unavailable() {
#if defined(__x86_64__) && defined(__linux__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse4.1") || !__builtin_cpu_supports("popcnt"))
        return "the CPU lacks SSE4.1 or POPCNT";
    return std::nullopt;
#else
    return "the compiler makes x86-64 code for Linux only, and this is another host";
#endif
}

} // namespace wasm::jit
