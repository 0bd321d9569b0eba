#pragma once
// Runtime errors: traps by kind with a guest backtrace, link and compile errors,
// and a chain of context so callers can say where a failure happened.

#include "base/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wasm {

enum class TrapKind : uint8_t {
    OutOfFuel,
    Interrupt,
    Unreachable,
    MemoryOutOfBounds,
    StackOverflow,
    IndirectCallTypeMismatch,
    NullReference,
    IntegerDivideByZero,
    IntegerOverflow,
    InvalidConversion,
    TableOutOfBounds,
    UninitializedElement,
    HostError,
};

// The runtime's one-line description of a trap ("out of fuel", "interrupt", ...).
[[nodiscard]] const char* describe(TrapKind kind);

struct BacktraceFrame {
    std::string module;   // module name from the name section, or empty
    uint32_t func_index = 0;
    uint32_t code_offset = 0; // byte offset in the module
    std::string name;     // function name, or "func[<index>]"
    uint64_t module_id = 0; // Module::id() of the compiled module the frame runs in
    // Byte offset of the frame's instruction from the start of its function's
    // body in the code section; absent when it cannot be placed.
    std::optional<uint32_t> func_offset;
};

// A typed value an error carries for its callers (why a worker stopped, say),
// found again with Error::find_payload<T>() instead of parsing the text.
template <class T>
inline constexpr char kPayloadTag = 0;

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : m_message(std::move(message)) {}
    static Error trap(TrapKind kind, std::string message = {});

    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] std::optional<TrapKind> trap_kind() const;
    [[nodiscard]] const std::vector<BacktraceFrame>& backtrace() const;
    // Wraps this error in a trap of `kind` (a host function's failure).
    [[nodiscard]] Error into_trap(TrapKind kind) &&;
    // Wraps this error: the result's message is `context`, this error becomes its cause.
    [[nodiscard]] Error context(std::string context) &&;
    [[nodiscard]] const Error* cause() const { return m_cause.get(); }
    [[nodiscard]] const Error& innermost() const;
    // "outer: inner" when the innermost cause says something else, else the message.
    [[nodiscard]] std::string text() const;
    // The message, the causes and the backtrace, one per line.
    [[nodiscard]] std::string describe_full() const;
    [[nodiscard]] base::Error to_base() const { return base::Error(text()); }

    void set_backtrace(std::vector<BacktraceFrame> frames) { m_frames = std::move(frames); }

    // This error carrying `value`, which replaces any payload it had.
    template <class T>
    [[nodiscard]] Error with_payload(T value) && {
        m_payload = std::make_shared<const T>(std::move(value));
        m_payload_tag = &kPayloadTag<T>;
        return std::move(*this);
    }
    template <class T>
    [[nodiscard]] Error with_payload(T value) const& {
        return Error(*this).with_payload(std::move(value));
    }
    // The first payload of type T in this error and its causes, outermost first.
    template <class T>
    [[nodiscard]] const T* find_payload() const {
        const void* p = find_payload(&kPayloadTag<T>);
        return static_cast<const T*>(p);
    }

private:
    [[nodiscard]] const void* find_payload(const char* tag) const;

    std::string m_message;
    std::optional<TrapKind> m_trap;
    std::vector<BacktraceFrame> m_frames;
    std::shared_ptr<const Error> m_cause;
    std::shared_ptr<const void> m_payload;
    const char* m_payload_tag = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> err(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> trap(TrapKind kind, std::string message = {}) {
    return std::unexpected<Error>(Error::trap(kind, std::move(message)));
}

} // namespace wasm

// Returns the error of a Result-returning expression from the enclosing function.
#define WASM_CHECK(expr)                                                 \
    do {                                                                 \
        if (auto wasm_check_ = (expr); !wasm_check_)                     \
            return std::unexpected(std::move(wasm_check_).error());      \
    } while (0)
