/*
 * Checks that a module keeps to the export contract before it is prepared for running, and words a
 * guest's failure as a sentence with a kind. Both halves draw on one table indexed by AbiExport:
 * the checks use its parameter counts and answer rules, the failure sentences its phrases.
 * check_module links the host functions, walks the exports, then pre-instantiates, and stops at
 * the first problem. explain_trap takes the host state along with the error, because the state may
 * know a better reason than the trap does.
 */
#include "kestrin-runtime/abi.hpp"

#include "kestrin-runtime/engine/settings.hpp"

#include <fmt/format.h>

namespace kestrin_runtime::abi {

namespace {

// The row order must match the enumerators of AbiExport: rule() indexes by enum value and
// contract_export turns a row number back into one. The columns are name, parameter count, whether
// an answer is required, and two phrases. The first opens a sentence ("a frame took longer than
// it's allowed"), the second sits inside one ("it did more work in one frame than it's allowed").
constexpr std::array<ExportRule, kAbiExportCount> kRules{{
    {"oa_alloc", 1, true, "handling a message", "handling a message"},
    {"oa_init", 4, false, "starting up", "while starting up"},
    {"oa_frame", 1, false, "a frame", "in one frame"},
    {"oa_pointer", 4, false, "handling input", "handling input"},
    {"oa_key", 2, false, "handling input", "handling input"},
    {"oa_wheel", 2, false, "handling input", "handling input"},
    {"oa_resize", 2, false, "a resize", "while resizing"},
    {"oa_event", 5, false, "handling a message", "handling a message"},
    {"oa_snapshot", 0, true, "saving its state", "saving its state"},
    {"oa_restore", 2, false, "restoring its state", "restoring its state"},
}};

std::optional<AbiExport> contract_export(std::string_view name) {
    for (std::size_t i = 0; i < kRules.size(); ++i)
        if (kRules[i].name == name) return AbiExport(i);
    return std::nullopt;
}

base::Result<void> check_memory(const wasm::ModuleInfo& info, const wasm::Export& e) {
    // The kind comes first because e.index counts within its own kind; for a function it would
    // pick an unrelated entry of memories, or none.
    if (e.kind != wasm::ExternKind::Memory) return base::fail("it exports \"memory\" as something other than a memory");
    const wasm::MemoryType& memory = info.memories[e.index];
    if (memory.is64) return base::fail("its memory is 64-bit; a kestrin's memory is 32-bit");
    if (memory.shared) return base::fail("its memory is shared; a kestrin's memory is its own");
    return {};
}

base::Result<void> check_export(const wasm::ModuleInfo& info, const wasm::Export& e, const ExportRule& r) {
    if (e.kind != wasm::ExternKind::Func)
        return base::fail(fmt::format("it exports {} as something other than a function", r.name));
    const wasm::FuncType& t = info.func_type(e.index);
    // "parameters" whatever the count: the sentence names the contract's word.
    if (t.params.size() != r.params)
        return base::fail(
            fmt::format("it exports {} taking {} parameters; {} takes {}", r.name, t.params.size(), r.name, r.params));
    for (wasm::ValType p : t.params)
        if (!wasm::is_num(p))
            return base::fail(fmt::format("it exports {} with a parameter that isn't a number", r.name));
    // An answer is optional unless the rule requires it, so oa_init may return nothing or one
    // number, while oa_alloc and oa_snapshot must return one.
    if (t.results.size() > 1 || (t.results.size() == 1 && !wasm::is_num(t.results[0])))
        return base::fail(fmt::format("it exports {} answering something other than one number", r.name));
    if (t.results.empty() && r.answer_required)
        return base::fail(fmt::format("it exports {} without an answer; {} answers a number", r.name, r.name));
    return {};
}

// The first real trap of the chain: a host function's failure is wrapped in
// a "host error" trap, which says nothing itself, so the search goes on past it.
std::optional<wasm::TrapKind> find_trap(const wasm::Error& error) {
    for (const wasm::Error* e = &error; e; e = e->cause()) {
        // For a host error wrapped around an Interrupt, the first pass sees HostError and moves to
        // the cause, where Interrupt is found and returned. An error with no trap below it ends
        // the search with nothing.
        const auto kind = e->trap_kind(); // the first trap at or below `e`
        if (!kind || *kind != wasm::TrapKind::HostError) return kind;
    }
    return std::nullopt;
}

// The failure as text, without the empty "host error" wrapper a body's error gets.
std::string render(const wasm::Error& error) {
    const wasm::Error* e = &error;
    // A wrapper is skipped only if it has a cause and its message is the stock text. A host error
    // with a message of its own is kept, and so is the last error of the chain.
    while (e->cause() && e->trap_kind() == wasm::TrapKind::HostError &&
           e->message() == wasm::describe(wasm::TrapKind::HostError))
        e = e->cause();
    return e->text();
}

GuestFailure crashed(std::string sentence) { return {std::move(sentence), FailureKind::Crashed, {}}; }

GuestFailure deadline(AbiExport phase) {
    return {fmt::format("{} took longer than it's allowed", rule(phase).phase), FailureKind::TookTooLong, {}};
}

GuestFailure fuel(AbiExport phase) {
    return {fmt::format("it did more work {} than it's allowed", rule(phase).during), FailureKind::OutOfFuel, {}};
}

} // namespace

const ExportRule& rule(AbiExport e) { return kRules[std::size_t(e)]; }

base::Result<std::shared_ptr<const PreparedModule>> check_module(bool interpreter, const wasm::Engine& engine,
                                                                 const wasm::Module& module, std::string_view host_name,
                                                                 const HostBodies& bodies) {
    // Linking comes first, so its error is returned as it stands, ahead of any complaint about the
    // exports.
    auto linker = Linker::link(engine, module, host_name, bodies);
    if (!linker) return std::unexpected(std::move(linker.error()));
    const wasm::ModuleInfo& info = module.info();
    std::vector<ContractExport> exports;
    bool memory_seen = false;
    for (const wasm::Export& e : info.exports) {
        if (e.name == "memory") {
            TALLOWIN_TRY(check_memory(info, e));
            memory_seen = true;
        } else if (auto which = contract_export(e.name)) {
            TALLOWIN_TRY(check_export(info, e, rule(*which)));
            // func_type may be asked for here because check_export has already made sure that the
            // export is a function.
            exports.push_back({*which, info.func_type(e.index)});
        }
    }
    // Memory is the one export whose absence is refused in this function.
    if (!memory_seen) return base::fail("it doesn't export its memory");
    auto pre = linker->instantiate_pre(module);
    if (!pre) return base::fail(fmt::format("it can't be linked: {}", describe_error(pre.error())));
    return std::make_shared<const PreparedModule>(PreparedModule{std::move(*pre), std::move(exports), interpreter});
}

GuestFailure explain_trap(const HostState& state, const wasm::Error& error, AbiExport phase) {
    // A message the guest left when aborting says more than the trap that followed, so it wins
    // over everything below.
    if (state.abort_message) return crashed(*state.abort_message);
    const std::optional<wasm::TrapKind> trap = find_trap(error);
    // A guest that is refused memory often ends in some other trap, such as Unreachable, so the
    // limit is named as the cause whatever the trap was. Only running out of time or fuel goes
    // ahead of it, as those stop the guest on their own account.
    if (state.memory_limit_hit) {
        if (trap == wasm::TrapKind::Interrupt) return deadline(phase);
        if (trap == wasm::TrapKind::OutOfFuel) return fuel(phase);
        // Whole megabytes, rounded down: 67108864 bytes read as 64 MB.
        return {fmt::format("it used more memory than it's allowed ({} MB)", state.memory_limit_bytes / (1024 * 1024)),
                FailureKind::OutOfMemory,
                {}};
    }
    // With no trap to go by, the error's own text is shown, less its empty wrappers.
    if (!trap) return crashed(fmt::format("it crashed: {}", render(error)));
    switch (*trap) {
    case wasm::TrapKind::StackOverflow:
        return crashed("it recursed too deeply and ran out of stack");
    case wasm::TrapKind::MemoryOutOfBounds:
        return crashed("it crashed: it reached outside its own memory");
    case wasm::TrapKind::IntegerDivideByZero:
        return crashed("it crashed: it divided by zero");
    case wasm::TrapKind::Unreachable:
        return crashed("it crashed: it reached code that should never run");
    case wasm::TrapKind::Interrupt:
        return deadline(phase);
    case wasm::TrapKind::OutOfFuel:
        return fuel(phase);
    // The remaining kinds use the engine's description. HostError does not get this far, since
    // find_trap looks past it.
    default:
        return crashed(fmt::format("it crashed: {}", wasm::describe(*trap)));
    }
}

} // namespace kestrin_runtime::abi
