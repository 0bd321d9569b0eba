/*
 * Puts a machine's grant into the form the kernel shows. An unsigned grant is replaced by a fixed
 * list built from the vocabulary, so its own rungs are never consulted here. A signed one is
 * compared with the vocabulary by name, which gives both the order of display and the list of what
 * is missing.
 */
#include "vortel-kernel/ice/rungs.hpp"

#include <algorithm>

namespace vortel_kernel {
namespace {

// Parallel to kRungVocabulary by index: "infer" is at 4 there and "tokens" at 4 here. A change to
// the order of one array has to be made in the other.
constexpr std::array<std::string_view, 11> kUnitWords = {"units", "messages", "bytes", "units", "tokens", "units",
                                                         "units", "units",    "bytes", "ms",    "bytes"};

bool is_listed(const std::vector<MachineRung>& rungs, std::string_view name) {
    return std::ranges::any_of(rungs, [&](const MachineRung& r) { return r.name == name; });
}

} // namespace

MachineFacts MachineFacts::unsigned_facts() {
    MachineFacts facts;
    // Stops one short of the end to leave out "owner", which therefore has to stay the
    // vocabulary's last entry.
    for (std::size_t i = 0; i + 1 < ice::kRungVocabulary.size(); ++i)
        facts.rungs.push_back(MachineRung{std::string(ice::kRungVocabulary[i]), {}});
    return facts;
}

namespace ice {

std::string_view unit_word(std::string_view rung) {
    const auto found = std::ranges::find(kRungVocabulary, rung);
    return found == kRungVocabulary.end() ? "units"
                                          : kUnitWords[static_cast<std::size_t>(found - kRungVocabulary.begin())];
}

std::vector<MachineRung> rung_order(const MachineFacts& facts) {
    if (!facts.is_signed) return MachineFacts::unsigned_facts().rungs;
    std::vector<MachineRung> shown;
    for (const auto name : kRungVocabulary)
        if (const auto found = std::ranges::find(facts.rungs, name, &MachineRung::name); found != facts.rungs.end())
            shown.push_back(*found);
    // Names outside the vocabulary are checked against what is already shown, so a repeated name
    // keeps its first budget.
    for (const auto& rung : facts.rungs)
        if (std::ranges::find(kRungVocabulary, rung.name) == kRungVocabulary.end() && !is_listed(shown, rung.name))
            shown.push_back(rung);
    return shown;
}

std::vector<std::string_view> not_allowed(const MachineFacts& facts) {
    std::vector<std::string_view> missing;
    if (!facts.is_signed) return missing;
    for (const auto name : kRungVocabulary)
        if (name != "owner" && !is_listed(facts.rungs, name)) missing.push_back(name);
    return missing;
}

std::vector<RungUsage> unsigned_usage() {
    std::vector<RungUsage> uses;
    for (const auto& rung : MachineFacts::unsigned_facts().rungs)
        uses.push_back(RungUsage{rung.name});
    return uses;
}

} // namespace ice
} // namespace vortel_kernel
