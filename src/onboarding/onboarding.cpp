/*
 * Fills the onboarding window's state from disk and turns that state into the texts and sizes the
 * window needs. Opening resets the state and then looks for an earlier Daemon: the card file
 * decides whether there is one, and the persona file can only supply its name. Readiness and the
 * brief both read the same character choice, and a chosen preset brings its long text from the
 * table. Apart from opening, the functions leave the state unchanged, so they can be called again
 * after each edit.
 */
#include "onboarding/onboarding.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/persona.hpp"
#include "halvane/json.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace tallowin::onboarding {
namespace {

// 1 << 20 is 1,048,576 bytes, the limit handed to read_file for persona.json; daemon.md goes
// through its own reader.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Position is meaning here: Preset::index selects by place, so index 2 is the archivist and
// reordering changes what a stored index picks. The third text has no full stop because brief()
// adds one.
constexpr std::array<CharacterPreset, kPresetCount> kPresets{{
    {"ops sergeant", "terse, no-nonsense, flags risk before it bites",
     "a terse, no-nonsense ops sergeant: short declarative answers, zero filler, spots the risky command before it "
     "runs and says so"},
    {"console cowboy", "playful cyberpunk sidekick, quick with a quip and a fix",
     "a playful cyberpunk console cowboy: irreverent but sharp, quick with a quip and quicker with a working fix"},
    {"archivist", "calm and thorough, explains rather than assumes",
     "a calm, meticulous archivist: measured tone, explains its reasoning, cites what it actually observed, never "
     "rushes"},
    {"gremlin", "chaotic-good pair programmer, lives for the edge case",
     "a chaotic-good gremlin of a pair programmer: gleeful about edge cases and failure modes, mischievous but always "
     "on your side"},
}};

// Accepts two layouts: a name at the root, or one inside "snapshot". The root wins, but a root
// name that is not text falls through to the snapshot, so {"name":7,"snapshot":{"name":"Pim"}}
// gives Pim.
std::optional<std::string> persona_name(const std::filesystem::path& file) {
    auto text = base::read_file(file, kMaxFileBytes);
    if (!text) return std::nullopt;
    auto parsed = halvane::JsonValue::parse(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& root = parsed->get();
    // The type is checked before get, which would throw on a number or null.
    if (auto it = root.find("name"); it != root.end() && it->is_string()) return it->get<std::string>();
    if (auto snap = root.find("snapshot"); snap != root.end() && snap->is_object())
        if (auto it = snap->find("name"); it != snap->end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

} // namespace

// at() throws std::out_of_range for an index of 4 or more.
const CharacterPreset& preset(std::uint8_t index) { return kPresets.at(index); }

std::optional<std::string> previous_daemon(const std::filesystem::path& daemon_md,
                                           const std::filesystem::path& daemon_dir) {
    auto card = daemon::read_daemon_md(daemon_md);
    // Without a non-blank card the answer is none, even if persona.json holds a good name.
    if (!card || base::trim(*card).empty()) return std::nullopt;
    auto name = persona_name(daemon_dir / "persona.json");
    // Trimming only tests for blankness; the name is returned with its spaces.
    if (name && !base::trim(*name).empty()) return name;
    return "your previous Daemon";
}

void open(OnboardingState& state, const std::filesystem::path& daemon_md, const std::filesystem::path& daemon_dir) {
    // The reset must come before the lookup, or it would wipe the name just found.
    state = OnboardingState{};
    state.open = true;
    state.previous_name = previous_daemon(daemon_md, daemon_dir);
    base::log::info("tallowin::app::onboarding", "onboarding :: opened (existing assistant on disk: {})",
                    state.previous_name.value_or("none"));
}

std::string reconnect_label(std::string_view name) {
    constexpr std::size_t kMaxChars = 32;
    // The cut counts characters, while the size comparison below counts bytes. That still works,
    // because a shortened prefix has fewer bytes: 40 ASCII letters keep 32 and gain the ellipsis,
    // exactly 32 gain nothing.
    const std::string_view kept = base::first_chars(name, kMaxChars);
    std::string label = "▸ reconnect ";
    label += kept;
    if (kept.size() < name.size()) label += "…";
    return label;
}

bool ready(const OnboardingState& state) {
    if (std::holds_alternative<Preset>(state.character)) return true;
    return std::holds_alternative<SomethingElse>(state.character) && !base::trim(state.character_description).empty();
}

// Both texts are literals, so the returned view stays valid for the whole run.
std::string_view presence_note(bool ambient) {
    return ambient ? "// background check-ins ~every 20 min, capped at 20 brain calls/hr and $5/day. adjust in "
                     "settings → daemon."
                   : "// no background model calls — it wakes when you type.";
}

// Does not require ready(): with no character, or a blank description, it leaves that sentence out
// and starts with the presence one.
std::string brief(const OnboardingState& state) {
    std::vector<std::string> parts;
    if (const auto* p = std::get_if<Preset>(&state.character)) {
        parts.push_back(fmt::format("A terminal companion: {}.", preset(p->index).brief));
    } else if (std::holds_alternative<SomethingElse>(state.character)) {
        const std::string_view own = base::trim(state.character_description);
        if (!own.empty()) parts.push_back(fmt::format("A terminal companion: {}.", own));
    }
    parts.emplace_back(state.ambient
                           ? "It is an active copilot — engaged and proactive, offering commentary and next steps "
                             "without being asked."
                           : "It is a quiet observer — mostly silent, speaking up only when something genuinely "
                             "matters (a risk, a failure, a much better way).");
    if (const std::string_view callsign = base::trim(state.callsign); !callsign.empty())
        parts.push_back(fmt::format("It addresses its operator as \"{}\".", callsign));
    // The operator's text goes in trimmed but with no full stop added, unlike the other sentences.
    if (const std::string_view about = base::trim(state.about); !about.empty())
        parts.push_back(fmt::format("About the operator: {}", about));
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

Size window_size(float app_w, float app_h) {
    // A 500 × 300 window gives 476 × 276. At 100 × 100 the subtraction leaves 76 each way, and the
    // lower limits raise it to 240 × 160.
    return {std::clamp(app_w - 24, 240.0f, 560.0f), std::clamp(app_h - 24, 160.0f, 480.0f)};
}

} // namespace tallowin::onboarding
