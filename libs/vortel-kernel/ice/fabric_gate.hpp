#pragma once
// The kernel's gate in front of every request a machine's programs send to
// other machines and to the network's service through /net: the machine's
// own rules apply before the host's fabric hook sees anything.

#include "vortel-kernel/ice/rungs.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vortel_kernel {

struct FsScope;

using NetHeaders = std::vector<std::pair<std::string, std::string>>;

struct FabricRequest {
    std::string target; // a machine's name or the service's host
    std::string method; // GET, PUT, HEAD or DELETE
    std::string path;   // from "/", maybe with a query and a fragment
    NetHeaders headers;
    std::vector<std::uint8_t> body;
    friend bool operator==(const FabricRequest&, const FabricRequest&) = default;
};

struct FabricResponse {
    std::uint16_t status = 0;
    NetHeaders headers;
    std::vector<std::uint8_t> body;
    friend bool operator==(const FabricResponse&, const FabricResponse&) = default;
};

// The host's way onto the machine network. A refusal is a text with a code
// before ": ".
class FabricHook {
  public:
    virtual ~FabricHook() = default;
    [[nodiscard]] virtual std::expected<FabricResponse, std::string> call(const FabricRequest& request) = 0;
};

namespace ice {

inline constexpr std::string_view kActorRefusal =
    "fabric_refused: only this machine's actor programs send messages to another machine's actors; "
    "`actor send` and `actor ask` reach the ones here";

// The target as a host: no scheme, path, query, fragment, port or trailing
// dots, in lower case.
[[nodiscard]] std::string gate_host(std::string_view target);
// The path without query and fragment, decoded, dot segments folded.
[[nodiscard]] std::string gate_path(std::string_view path);

[[nodiscard]] bool is_caps_ask(std::string_view target, std::string_view path, std::string_view service_host);
[[nodiscard]] bool is_actor_traffic(std::string_view path, const NetHeaders& headers);
// For a guest: the gate's own 403, a path rewritten to public pages, or
// nothing; for the owner always nothing.
using LibraryOutcome = std::variant<std::monostate, FabricResponse, std::string>;
[[nodiscard]] LibraryOutcome library_gate(const FsScope& identity, std::string_view target, std::string_view path,
                                          std::string_view service_host);
[[nodiscard]] std::expected<FabricResponse, std::string>
fabric_gate(const FsScope& identity, FabricHook& hook, FabricRequest request, std::string_view service_host);
// "{name} is not on your grid ({grid})" for a refusal naming a target the
// network does not know, on a machine of a named grid; otherwise none.
[[nodiscard]] std::optional<std::string> unknown_target_text(std::string_view refusal, std::string_view target,
                                                             const MachineFacts& facts, std::string_view domain);

} // namespace ice
} // namespace vortel_kernel
