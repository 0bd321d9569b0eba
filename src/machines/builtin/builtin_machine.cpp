/*
 * Turns byte ranges embedded at build time into lists of Program records. An asset is a pair of
 * symbols marking its first byte and the byte after its last, and the records only view what lies
 * between, so the images are never copied and the views hold for the whole run. programs() and
 * served_programs() each fill a table on the first call and return a span over it. The clock's
 * image is in both tables, under a different folder in each.
 */
#include "machines/builtin/builtin_machine.hpp"

#include <array>

// The parts the build made of assets/machine/, embedded by machine.cmake.
#define TALLOWIN_MACHINE_ASSET(name)                                                                                   \
    extern "C" const uint8_t tallowin_asset_##name[];                                                                  \
    extern "C" const uint8_t tallowin_asset_##name##_end[];

// Each line declares two symbols, here tallowin_asset_machine_component and the same name with
// _end. C linkage keeps the names unmangled, so they must match the embedded symbols letter for
// letter.
TALLOWIN_MACHINE_ASSET(machine_component)
TALLOWIN_MACHINE_ASSET(machine_program_cards)
TALLOWIN_MACHINE_ASSET(machine_program_cat)
TALLOWIN_MACHINE_ASSET(machine_program_cp)
TALLOWIN_MACHINE_ASSET(machine_program_date)
TALLOWIN_MACHINE_ASSET(machine_program_echo)
TALLOWIN_MACHINE_ASSET(machine_program_env)
TALLOWIN_MACHINE_ASSET(machine_program_head)
TALLOWIN_MACHINE_ASSET(machine_program_hello)
TALLOWIN_MACHINE_ASSET(machine_program_install)
TALLOWIN_MACHINE_ASSET(machine_program_ls)
TALLOWIN_MACHINE_ASSET(machine_program_mkdir)
TALLOWIN_MACHINE_ASSET(machine_program_mv)
TALLOWIN_MACHINE_ASSET(machine_program_par_sum)
TALLOWIN_MACHINE_ASSET(machine_program_rm)
TALLOWIN_MACHINE_ASSET(machine_program_secret)
TALLOWIN_MACHINE_ASSET(machine_program_touch)
TALLOWIN_MACHINE_ASSET(machine_program_wc)
TALLOWIN_MACHINE_ASSET(machine_app_clock)
TALLOWIN_MACHINE_ASSET(machine_service_notes)

namespace tallowin::machines::builtin {

namespace {

// Both pointers must belong to one asset, start first: the difference is cast to size_t, so a
// swapped pair would give a huge length. Equal pointers give an empty span.
std::span<const uint8_t> between(const uint8_t* begin, const uint8_t* end) {
    return {begin, static_cast<size_t>(end - begin)};
}

// Name and symbol are separate because a command's name need not be a C identifier: "par-sum" is
// stored under par_sum.
#define TALLOWIN_PROGRAM_NAMED(name, symbol)                                                                           \
    Program {                                                                                                          \
        name, between(tallowin_asset_machine_program_##symbol, tallowin_asset_machine_program_##symbol##_end)         \
    }
#define TALLOWIN_PROGRAM(name) TALLOWIN_PROGRAM_NAMED(#name, name)
#define TALLOWIN_APP(name)                                                                                             \
    Program { #name, between(tallowin_asset_machine_app_##name, tallowin_asset_machine_app_##name##_end), "/usr/apps" }
#define TALLOWIN_SERVICE(name)                                                                                         \
    Program {                                                                                                          \
        #name, between(tallowin_asset_machine_service_##name, tallowin_asset_machine_service_##name##_end), "/srv"     \
    }

} // namespace

std::span<const uint8_t> machine_component() {
    return between(tallowin_asset_machine_component, tallowin_asset_machine_component_end);
}

std::span<const Program> programs() {
    // Built once and kept until exit, so the returned span stays valid for the caller. The array
    // takes its size from the list, but the name order is kept by hand.
    static const std::array all{
        TALLOWIN_PROGRAM(cards), TALLOWIN_PROGRAM(cat),   TALLOWIN_PROGRAM(cp),    TALLOWIN_PROGRAM(date),
        TALLOWIN_PROGRAM(echo),  TALLOWIN_PROGRAM(env),   TALLOWIN_PROGRAM(head),  TALLOWIN_PROGRAM(install),
        TALLOWIN_PROGRAM(ls),    TALLOWIN_PROGRAM(mkdir), TALLOWIN_PROGRAM(mv),    TALLOWIN_PROGRAM_NAMED("par-sum", par_sum),
        TALLOWIN_PROGRAM(rm),    TALLOWIN_PROGRAM(secret), TALLOWIN_PROGRAM(touch), TALLOWIN_PROGRAM(wc),    TALLOWIN_APP(clock),
        TALLOWIN_SERVICE(notes),
    };
    return all;
}

std::span<const Program> served_programs() {
    // The clock is written out in full because TALLOWIN_APP would put it in /usr/apps with the
    // default world. hello is listed only here, so programs() does not offer it.
    static const std::array all{
        Program{"clock", between(tallowin_asset_machine_app_clock, tallowin_asset_machine_app_clock_end), "/usr/bin",
                "vortel-app-loop"},
        TALLOWIN_PROGRAM(hello),
    };
    return all;
}

} // namespace tallowin::machines::builtin
