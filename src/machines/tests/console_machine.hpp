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

inline std::vector<std::uint8_t> echo_machine() {
    std::string core = zemlar_workload::testing::kAnsweringCore;
    const std::string deep = "(if (i32.eq (local.get $op) (i32.const 100)) (then (call $deep (i32.const 40))))";
    const auto at = core.find(deep);
    if (at == std::string::npos) throw std::runtime_error("the answering machine no longer traps deep on \"d\"");
    core.erase(at, deep.size());
    return zemlar_workload::testing::answering_machine(true, core);
}

// A machine whose boot traps.
inline std::vector<std::uint8_t> trapping_at_boot() {
    std::string core = zemlar_workload::testing::kAnsweringCore;
    const std::string boot = "(func (export \"boot\") (param i32 i32) (result i32)\n";
    const auto at = core.find(boot);
    if (at == std::string::npos) throw std::runtime_error("the answering machine's boot is no longer where it was");
    core.insert(at + boot.size(), "    unreachable\n");
    return zemlar_workload::testing::answering_machine(true, core);
}

} // namespace tallowin::machines::console_machine
