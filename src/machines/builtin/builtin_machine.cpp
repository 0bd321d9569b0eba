#include "machines/builtin/builtin_machine.hpp"

namespace tallowin::machines::builtin {

std::span<const uint8_t> machine_component() { return {}; }

std::span<const Program> programs() { return {}; }

} // namespace tallowin::machines::builtin
