#pragma once
// Small readers of what a guest or a console client hands the host: an
// image digest named as text, a run's short name, and a numeric request
// header of a console exchange.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

namespace digest {
// The 32 bytes of exactly 64 hexadecimal digits, either case; none otherwise.
[[nodiscard]] std::optional<std::array<uint8_t, 32>> from_hex(std::string_view text);
} // namespace digest

namespace run {
inline constexpr size_t kShortNameChars = 64;
// The first argument after its last '/', cut to 64 characters; "?" when there is none.
[[nodiscard]] std::string short_name(std::span<const std::string> args);
} // namespace run

namespace console {
// The first header named `name` (ASCII case ignored): its trimmed value as
// an optional '+' and decimal digits within 64 bits; none otherwise. A later
// header of the same name is never consulted.
[[nodiscard]] std::optional<uint64_t> header_u64(std::span<const std::pair<std::string, std::string>> headers,
                                                 std::string_view name);
} // namespace console

} // namespace zemlar_workload
