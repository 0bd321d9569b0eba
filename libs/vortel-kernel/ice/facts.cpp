/*
 * Turns the machine's facts, its egress grants and its owner's reach into short line-based texts.
 * MachineFactsFiles::text picks a renderer by index and asks the matching source at that moment;
 * only the sources and the signer text are kept between calls. A space separates fields and a
 * newline ends an entry, so grid and persona names are folded by one_word or checked before they
 * are written: a space inside one would shift the fields after it.
 */
#include "vortel-kernel/ice/facts.hpp"

#include "vortel-kernel/ice/records.hpp"
#include "vortel-kernel/programs/text.hpp"
#include "vortel-kernel/text.hpp"
#include "vortel-kernel/vfs/records.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel {
namespace {

// One character of a text: its code point and its bytes.
struct Char {
    char32_t code = 0;
    std::string_view bytes;
};

// The views in the result point into `text`, which must outlive them. The loop advances by the
// decoded length, so it relies on decode_utf8 reporting at least one byte even for malformed
// input.
std::vector<Char> chars_of(std::string_view text) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = base::decode_utf8(text, i);
        out.push_back(Char{c.cp, text.substr(i, c.length)});
        i += c.length;
    }
    return out;
}

bool is_space(char32_t c) { return base::is_white_space(c); }

std::string bare_list(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        if (auto cleaned = programs::text::squeeze(item); !cleaned.empty()) out += (out.empty() ? "" : ",") + cleaned;
    return out;
}

} // namespace

MachineFacts FactsSources::machine_facts() const { return machine ? machine() : MachineFacts::unsigned_facts(); }

namespace ice {

std::string one_word(std::string_view text) {
    auto chars = chars_of(text);
    const auto first = std::ranges::find_if(chars, [](const Char& c) { return !is_space(c.code); });
    // For text that is all white space `first` is the end and `last` the beginning, so the loop
    // below, which tests with < and not with !=, does not run and the result is empty.
    const auto last =
        std::find_if(chars.rbegin(), chars.rend(), [](const Char& c) { return !is_space(c.code); }).base();
    std::string out;
    for (auto it = first; it < last; ++it) {
        // White space is tested before control characters because a tab or newline is both and has
        // to become "_" instead of vanishing. Runs are not merged: " My  grid" gives "My__grid".
        if (is_space(it->code))
            out += '_';
        else if (!base::is_control(it->code))
            out += it->bytes;
    }
    return out;
}

// The id decides whether there is a grid name at all: an empty or blank id gives none, even when a
// name is set. A blank name falls back to the id.
std::optional<std::string> grid_name(const MachineFacts& facts) {
    if (std::ranges::all_of(chars_of(facts.grid.id), [](const Char& c) { return is_space(c.code); }))
        return std::nullopt;
    auto name = one_word(facts.grid.name);
    return name.empty() ? one_word(facts.grid.id) : name;
}

std::string grid_text(const MachineFacts& facts) {
    const char* library = facts.grid.library ? "yes" : "no";
    const auto name = grid_name(facts);
    if (!name) return fmt::format("public public library={}\n", library);
    auto mode = one_word(facts.grid.mode);
    return fmt::format("{} {} library={}\n", *name, mode.empty() ? "closed" : mode, library);
}

bool valid_persona_name(std::string_view name) {
    if (name.empty() || name.size() > 160) return false;
    const bool chars_ok = std::ranges::all_of(name, [](char c) {
        return lower_or_digit(c) || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.' || c == '_' || c == '@';
    });
    const auto at = name.find('@');
    // The count is tested before the position, so `at` is a real index once it is compared: "ana@"
    // has it at 3 and fails because 3 + 1 is not below the size of 4.
    return chars_ok && std::ranges::count(name, '@') == 1 && at > 0 && at + 1 < name.size();
}

std::optional<std::string> persona_text(const MachineFacts& facts) {
    if (!facts.is_signed) return std::nullopt;
    const auto name = vfs::trim_white(facts.owner.name);
    const auto kind = ascii_lower(vfs::trim_white(facts.owner.kind));
    if (!valid_persona_name(name)) return std::nullopt;
    if (kind != "agent" && kind != "person") return std::nullopt;
    return ascii_lower(name) + " " + kind + "\n";
}

std::string caps_text(const MachineFacts& facts, std::string_view signer) {
    std::string out = facts.is_signed ? fmt::format("# what this machine may do, signed by {} (generation {})\n",
                                                    signer, facts.generation)
                                      : std::string("# every rung: this computer has not received a signed list yet\n");
    for (const auto& rung : rung_order(facts)) {
        const auto unit = unit_word(rung.name);
        const auto& b = rung.budget;
        out += rung.name;
        // A zero field is left out: 60 calls per minute and 2 concurrent read "60 calls/min 2 at
        // once" after the rung's name, and a rung with all four at zero is the bare name.
        if (b.calls_per_minute != 0) out += fmt::format(" {} calls/min", b.calls_per_minute);
        if (b.units_per_minute != 0) out += fmt::format(" {} {}/min", b.units_per_minute, unit);
        if (b.units_per_day != 0) out += fmt::format(" {} {}/day", b.units_per_day, unit);
        if (b.concurrent != 0) out += fmt::format(" {} at once", b.concurrent);
        out += '\n';
    }
    if (const auto missing = not_allowed(facts); !missing.empty())
        out += fmt::format("# not allowed: {}\n", fmt::join(missing, " "));
    return out;
}

std::string egress_text(const std::vector<EgressGrant>& grants) {
    std::string out;
    for (const auto& g : grants)
        out += fmt::format("{} {} {} {}\n", programs::text::squeeze(g.name), g.port, bare_list(g.kinds), bare_list(g.addrs));
    return out;
}

std::string owner_text(const std::vector<OwnerReach>& reach) {
    std::string out;
    std::vector<std::string_view> taken;
    for (const auto& entry : reach) {
        if (!ice::is_app_name(entry.surface) || std::ranges::find(taken, entry.surface) != taken.end()) continue;
        std::vector<std::string_view> verbs;
        for (const auto& verb : entry.verbs)
            if (ice::is_scope_of(verb, entry.surface) && std::ranges::find(verbs, verb) == verbs.end()) verbs.push_back(verb);
        // An entry left without a valid verb is dropped before its surface is marked as taken, so
        // a later entry for the same surface can still supply the line. Once a line is written,
        // further entries for that surface are ignored.
        if (verbs.empty()) continue;
        taken.push_back(entry.surface);
        out += fmt::format("{} {}{}\n", entry.surface, fmt::join(verbs, ","),
                           entry.agents_change ? " agents+change"
                           : entry.agents      ? " agents"
                                               : "");
    }
    return out;
}

} // namespace ice

std::optional<std::string> MachineFactsFiles::text(std::size_t index) {
    switch (index) {
    case 0:
        return ice::grid_text(sources_.machine_facts());
    case 1:
        return ice::persona_text(sources_.machine_facts());
    case 2:
        return ice::caps_text(sources_.machine_facts(), signer_);
    case 3:
        // Calling an empty std::function throws, so an unset source is replaced by an empty list,
        // which gives an empty text and not an absent one.
        return ice::egress_text(sources_.egress ? sources_.egress() : std::vector<EgressGrant>{});
    case 4:
        return ice::owner_text(sources_.owner ? sources_.owner() : std::vector<OwnerReach>{});
    default:
        return std::nullopt;
    }
}

} // namespace vortel_kernel
