#pragma once
// The sites a local machine may reach, read from the [app] machine_sites
// text: the entries it can use, and one plain sentence for each it cannot.

#include <cstdint>
#include <string>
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

} // namespace tallowin::machines
