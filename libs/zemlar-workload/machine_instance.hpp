#pragma once
// What every export call of a booted machine answers, how a failed one is
// classified and what the machine's last failure was. The calls themselves
// are members of `MachineInstance` (pool.hpp): an exchange with the owner's
// console, a request to the machine's public face, and the console server
// that tells the two apart.

#include "zemlar-workload/guest_error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zemlar_workload {

// Console input one exchange takes, inclusive.
inline constexpr size_t kConsoleInputCap = 65'536;
// Frames a trap record keeps, the innermost.
inline constexpr size_t kTrapFrames = 16;

// The guest's console frame as the host passes it on.
struct ConsoleFrame {
    std::vector<uint8_t> output;
    uint64_t cursor = 0;  // every console byte the guest ever wrote: the next `since`
    uint64_t wake_ms = 0; // 0: at once; 2^64-1: only on input
    friend bool operator==(const ConsoleFrame&, const ConsoleFrame&) = default;
};

// One export call's answer, whatever happened to it.
template <class T> struct ExportOutcome {
    std::expected<T, GuestError> result;
    std::chrono::nanoseconds elapsed{}; // zero when refused before the clock started
    uint64_t fuel = 0;                  // 0 when the guest did not run
    uint64_t memory = 0;                // the store's memory meter when the call ended
};

// What the machine's last trap was: a summary line and at most 16 frame
// names, innermost first.
struct TrapRecord {
    std::string message;
    std::vector<std::string> frames;
    friend bool operator==(const TrapRecord&, const TrapRecord&) = default;
};

// How a failed export call failed.
struct CallFailure {
    struct Trap {
        std::string text; // the failure and its causes joined by ": "
        friend bool operator==(const Trap&, const Trap&) = default;
    };
    struct Fuel {
        friend bool operator==(const Fuel&, const Fuel&) = default;
    };
    struct Deadline {
        friend bool operator==(const Deadline&, const Deadline&) = default;
    };
    struct Memory {
        friend bool operator==(const Memory&, const Memory&) = default;
    };
    std::variant<Trap, Fuel, Deadline, Memory> kind;

    [[nodiscard]] GuestError guest_error() const;
    friend bool operator==(const CallFailure&, const CallFailure&) = default;
};

// What stops a call whose machine's holder raised its halt.
struct CallHalted {};
inline constexpr std::string_view kHaltedText = "the machine was stopped by its holder";

} // namespace zemlar_workload
