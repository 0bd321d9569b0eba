#pragma once
// The Daemon's `browse_web` tool: one page by plain GET, as readable text.
// Pages are words from outside the computer. Addresses on this computer or a
// private network are refused, checked on the address actually connected to,
// after every redirect.

#include "daemon/tools/command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon::tools {

inline constexpr std::uint64_t kBrowseBodyCap = 64ull * 1024 * 1024;

struct BrowseOptions {
    bool allow_loopback = false; // tests serve pages from 127.0.0.1
    std::uint64_t body_cap = kBrowseBodyCap;
};

[[nodiscard]] ToolOutcome browse_web(std::string_view url, const std::optional<std::string>& purpose,
                                     const BrowseOptions& options = {});

// Removes every `<name …>…</name>` element, names compared without ASCII case.
[[nodiscard]] std::string strip_element(std::string_view text, std::string_view name);
[[nodiscard]] std::string decode_entities(std::string_view text);
// The page's readable text and its title (empty when none).
[[nodiscard]] std::string html_to_text(std::string_view html);
[[nodiscard]] std::string html_title(std::string_view html);
// Loopback, link-local, private, unspecified and multicast addresses.
[[nodiscard]] bool is_private_address(std::string_view ip);

} // namespace tallowin::daemon::tools
