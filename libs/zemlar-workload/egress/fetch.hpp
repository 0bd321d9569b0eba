#pragma once
// `egress.fetch`: one web request from a machine's guest to a granted site.
// Everything that can be checked is checked before a byte leaves or a unit
// is charged; the charge is trued up to the bytes really moved, and a
// request that reached the carrier leaves one "egress.fetch" event.

#include "zemlar-workload/egress/carrier.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct RunHost;

namespace egress {
inline constexpr uint64_t kMaxRequestBody = 1'048'576;
inline constexpr uint64_t kMaxRequestHead = 65'536;
inline constexpr uint64_t kMaxAnswerBody = 1'048'576;
inline constexpr uint64_t kMaxBytesOutPerMinute = 8'388'608;
inline constexpr uint32_t kDefaultConnections = 16;
inline constexpr uint32_t kMaxConnections = 128;

// The guest's request as it came (method and path unchecked); the answer,
// or the text of an `EgressError`.
[[nodiscard]] std::expected<EgressResponse, std::string> fetch(RunHost& run, std::string_view url, EgressRequest guest);
} // namespace egress

} // namespace zemlar_workload
