#pragma once
// The machine the local machine's tests boot: it echoes what it is typed,
// answers an input starting with "e" with the error "busy" and traps on one
// starting with "t" (the answering machine of the workload's tests, built
// at test time, without its deep trap on "d", which the clock command starts with).

#include "zemlar-workload/tests/answering_machine.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tallowin::machines::console_machine {

// The answering machine's core with `piece` replaced by `with`.
inline std::string answering_core_with(std::string core, const std::string& piece, const std::string& with) {
    const auto at = core.find(piece);
    if (at == std::string::npos) throw std::runtime_error("the answering machine changed: no " + piece);
    core.replace(at, piece.size(), with);
    return core;
}

inline std::string echo_core() {
    return answering_core_with(zemlar_workload::testing::kAnsweringCore,
                               "(if (i32.eq (local.get $op) (i32.const 100)) (then (call $deep (i32.const 40))))", "");
}

inline std::vector<std::uint8_t> echo_machine() {
    return zemlar_workload::testing::answering_machine(true, echo_core());
}

// The echo machine asking to be woken after (cols - 2) × rows ms, and only on
// input at 1,000 columns (the runtime keeps sizes within 2..1000).
inline std::vector<std::uint8_t> paced_machine() {
    const std::string wake = "(i64.store (i32.const 56) (i64.or (i64.shl (i64.extend_i32_u (local.get $cols)) "
                             "(i64.const 16))\n" +
                             std::string(38, ' ') + "(i64.extend_i32_u (local.get $rows))))";
    const std::string paced =
        "(i64.store (i32.const 56) (if (result i64) (i32.eq (local.get $cols) (i32.const 1000)) (then (i64.const -1))"
        " (else (i64.mul (i64.extend_i32_u (i32.sub (local.get $cols) (i32.const 2)))"
        " (i64.extend_i32_u (local.get $rows))))))";
    return zemlar_workload::testing::answering_machine(true, answering_core_with(echo_core(), wake, paced));
}

// A machine whose boot traps; with `narrow`, only when booted 7 columns or rows wide.
inline std::vector<std::uint8_t> trapping_at_boot(bool narrow = false) {
    const std::string boot = "(func (export \"boot\") (param i32 i32) (result i32)\n";
    const std::string trap = narrow ? "    (if (i32.or (i32.eq (local.get 0) (i32.const 7)) (i32.eq (local.get 1) "
                                      "(i32.const 7))) (then unreachable))\n"
                                    : "    unreachable\n";
    return zemlar_workload::testing::answering_machine(true, answering_core_with(echo_core(), boot, boot + trap));
}

} // namespace tallowin::machines::console_machine
