/*
 * Renders a program's card as text, one property to a line. Every free-text value is checked
 * before the first line is written, so a caller gets either a complete card or a refusal, never
 * part of one.
 */
#include "vortel-kernel/programs/card.hpp"

#include "vortel-kernel/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel::programs {
namespace {

bool fits_on_a_line(std::string_view value) {
    for (std::size_t at = 0; at < value.size();) {
        const auto c = base::decode_utf8(value, at);
        // Refuses the control characters below 0x20 and from 0x7F to 0x9F, among them newline,
        // carriage return and U+0085, so that a value cannot start a line of its own and be read
        // as another property.
        if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F)) return false;
        at += c.length;
    }
    return true;
}

std::string refusal(std::string_view key) {
    return fmt::format("its {} has a character that cannot go in a program's file on this machine", key);
}

std::string owner_line(const ice::OwnerEntry& entry) {
    return fmt::format("{} {} {}", entry.app, entry.scope, entry.method);
}

} // namespace

std::expected<std::string, std::string> ProgramCard::render() const {
    // Holds views into the card's own strings, with the word to use in a refusal. The order
    // matters: the first value that fails is the one named. The signature and claim bytes are
    // absent because they are written as base64, which has no control characters.
    std::vector<std::pair<std::string_view, std::string_view>> checked{
        {"name", name}, {"version", version}, {"digest", digest}, {"kid", kid},
        {"summary", summary}, {"world", world}, {"mount", mount},
    };
    for (const auto& asset : assets) {
        checked.emplace_back("asset", asset.name);
        checked.emplace_back("asset", asset.digest);
    }
    if (publisher) {
        checked.emplace_back("publisher", publisher->publisher);
        checked.emplace_back("claim", publisher->claim);
    }
    for (const auto& actor : actors) checked.emplace_back("actor", actor);
    for (const auto& [key, value] : checked)
        if (!fits_on_a_line(value)) return std::unexpected(refusal(key));
    // Checks the same joined line that is written below, so app, scope and method are covered
    // together.
    if (!std::ranges::all_of(owner, [](const ice::OwnerEntry& e) { return fits_on_a_line(owner_line(e)); }))
        return std::unexpected(refusal("list of what it does in your apps"));

    std::string out = "vortel-program 1\n";
    const auto line = [&](std::string_view key, std::string_view value) { out += fmt::format("{} {}\n", key, value); };
    line("name", name);
    line("version", version);
    line("digest", digest);
    line("size", std::to_string(size));
    line("kid", kid);
    line("signature", base64_encode(signature));
    line("summary", summary);
    // An empty world or mount gets no line at all, whereas the lines above are written even when
    // their value is empty.
    if (!world.empty()) line("world", world);
    for (const auto& asset : assets) line("asset", fmt::format("{} {} {}", asset.name, asset.digest, asset.size));
    if (!mount.empty()) line("mount", mount);
    // A bare word without a value: its presence means true, and false writes nothing.
    if (gpu) out += "gpu\n";
    if (publisher) {
        line("publisher", publisher->publisher);
        line("claim", fmt::format("{} {}", publisher->claim, base64_encode(publisher->claim_bytes)));
    }
    for (const auto& actor : actors) line("actor", actor);
    for (const auto& entry : owner) line("owner", owner_line(entry));
    return out;
}

} // namespace vortel_kernel::programs
