/*
 * Builds errors as chains, in which each wrapper shares ownership of the error it wraps, and
 * answers questions by walking from the outermost error inwards. The nearest error that has the
 * trap kind, backtrace or payload asked for decides, so a wrapper can add words without hiding
 * what lies beneath. context() and into_trap() consume the error they wrap.
 */
#include "wasm/error.hpp"

#include <fmt/format.h>

namespace wasm {

const char* describe(TrapKind kind) {
    switch (kind) {
    case TrapKind::OutOfFuel: return "all fuel consumed by WebAssembly";
    case TrapKind::Interrupt: return "interrupt";
    case TrapKind::Unreachable: return "unreachable";
    case TrapKind::MemoryOutOfBounds: return "out of bounds memory access";
    case TrapKind::StackOverflow: return "call stack exhausted";
    case TrapKind::IndirectCallTypeMismatch: return "indirect call type mismatch";
    case TrapKind::NullReference: return "null reference";
    case TrapKind::IntegerDivideByZero: return "integer divide by zero";
    case TrapKind::IntegerOverflow: return "integer overflow";
    case TrapKind::InvalidConversion: return "invalid conversion to integer";
    case TrapKind::TableOutOfBounds: return "out of bounds table access";
    case TrapKind::UninitializedElement: return "uninitialized element";
    case TrapKind::HostError: return "host error";
    }
    // Reached for a value outside the enum. The switch has no default, so a compiler can warn
    // about a kind without a text.
    return "unknown trap";
}

Error Error::trap(TrapKind kind, std::string message) {
    Error e(message.empty() ? std::string(describe(kind)) : std::move(message));
    e.m_trap = kind;
    return e;
}

std::optional<TrapKind> Error::trap_kind() const {
    for (const Error* e = this; e; e = e->m_cause.get())
        if (e->m_trap) return e->m_trap;
    return std::nullopt;
}

const std::vector<BacktraceFrame>& Error::backtrace() const {
    for (const Error* e = this; e; e = e->m_cause.get())
        if (!e->m_frames.empty()) return e->m_frames;
    // No error in the chain has frames, so this is an empty list that lives as long as the error.
    return m_frames;
}

Error Error::context(std::string context) && {
    Error outer(std::move(context));
    outer.m_cause = std::make_shared<const Error>(std::move(*this));
    return outer;
}

Error Error::into_trap(TrapKind kind) && {
    Error outer = Error::trap(kind);
    outer.m_cause = std::make_shared<const Error>(std::move(*this));
    return outer;
}

const void* Error::find_payload(const char* tag) const {
    // Tags are compared by address: each payload type has its own variable, though all of them
    // hold 0.
    for (const Error* e = this; e; e = e->m_cause.get())
        if (e->m_payload_tag == tag) return e->m_payload.get();
    return nullptr;
}

const Error& Error::innermost() const {
    const Error* e = this;
    while (e->m_cause) e = e->m_cause.get();
    return *e;
}

std::string Error::text() const {
    const std::string& inner = innermost().message();
    // Causes between the two ends are left out: "load" over "parse" over "bad byte" gives "load:
    // bad byte".
    if (inner.empty() || inner == m_message) return m_message;
    return m_message + ": " + inner;
}

std::string Error::describe_full() const {
    std::string out = m_message;
    for (const Error* e = m_cause.get(); e; e = e->m_cause.get()) out += "\ncaused by: " + e->message();
    const auto& frames = backtrace();
    if (!frames.empty()) {
        out += "\nwasm backtrace:";
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& f = frames[i];
            out += fmt::format("\n  {}: {:#x} - {}{}{}", i, f.code_offset, f.module,
                               f.module.empty() ? "" : "!", f.name);
        }
    }
    return out;
}

} // namespace wasm
