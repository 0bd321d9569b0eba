#pragma once
// The first-run choice of whether to have the Daemon and how: the state of
// the onboarding window and its interview, what the user chose, and the
// brief the interview's answers make for the persona wizard.

#include <cstdint>
#include <filesystem>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::onboarding {

// None, a preset by its index (0 to 3), or the user's own description.
struct NoCharacter {
    friend bool operator==(NoCharacter, NoCharacter) = default;
};
struct Preset {
    std::uint8_t index = 0;
    friend bool operator==(Preset, Preset) = default;
};
struct SomethingElse {
    friend bool operator==(SomethingElse, SomethingElse) = default;
};
using CharacterChoice = std::variant<NoCharacter, Preset, SomethingElse>;

struct CharacterPreset {
    std::string_view name;
    std::string_view shown;
    std::string_view brief;
};
inline constexpr std::uint8_t kPresetCount = 4;
[[nodiscard]] const CharacterPreset& preset(std::uint8_t index);

struct OnboardingState {
    bool open = false;
    bool interview = false;
    CharacterChoice character;
    std::string callsign;
    std::string character_description;
    std::string about;
    // The Daemon already on this computer; none when there is none.
    std::optional<std::string> previous_name;
    bool ambient = true;
    // The welcome page's choice that has the keyboard, in the order shown.
    std::size_t focus = 0;
};

enum class ChoiceKind : std::uint8_t { PlainTerminal, Reconnect, PickFace, Draft };
struct OnboardingChoice {
    ChoiceKind kind = ChoiceKind::PlainTerminal;
    std::string brief;    // Draft
    bool ambient = false; // Draft
};

// Resets the state and opens the window, looking for a Daemon left on disk:
// a non-blank daemon.md, named by persona.json in the Daemon's folder.
void open(OnboardingState& state, const std::filesystem::path& daemon_md, const std::filesystem::path& daemon_dir);

// The name of the Daemon on disk; none without a usable daemon.md.
[[nodiscard]] std::optional<std::string> previous_daemon(const std::filesystem::path& daemon_md,
                                                         const std::filesystem::path& daemon_dir);

// The reconnect button's text, the name cut to 32 characters.
[[nodiscard]] std::string reconnect_label(std::string_view name);

// A character is picked and, for "something else", described.
[[nodiscard]] bool ready(const OnboardingState& state);

// The answers as plain sentences for the persona wizard.
[[nodiscard]] std::string brief(const OnboardingState& state);

// The note under the presence choice.
[[nodiscard]] std::string_view presence_note(bool ambient);

struct Size {
    float w = 0, h = 0;
};
// The application window less 24 each way, within 240 × 160 and 560 × 480.
[[nodiscard]] Size window_size(float app_w, float app_h);

} // namespace tallowin::onboarding
