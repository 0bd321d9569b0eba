#pragma once
// The sites a local machine may reach, read from the [app] machine_sites
// text: the entries it can use, and one plain sentence for each it cannot.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines {

struct SiteEntry {
    std::string name; // lower case, no trailing dot
    std::uint16_t port = 443;
    bool udp = false;
    friend bool operator==(const SiteEntry&, const SiteEntry&) = default;
};

struct SiteList {
    std::vector<SiteEntry> entries;   // in the order of the text, at most 64, no two alike
    std::vector<std::string> problems; // in the order of the text
};

struct MachineNet {
    // Never fails: an entry it cannot use gives a problem and is left out.
    [[nodiscard]] static SiteList site_entries(std::string_view text);
};

} // namespace tallowin::machines
