#pragma once
// The Daemon's persona: its name, nine traits, its picture of the operator and
// a revision counter, kept in persona.json between runs. The models change it
// only through the two delta records, one step of at most 0.08 per value.

#include "base/json.hpp"

#include <cstdint>
#include <string>

namespace tallowin::daemon {

inline constexpr float kTraitMin = 0.05f;
inline constexpr float kTraitMax = 0.95f;
inline constexpr float kMaxStep = 0.08f;

struct PersonalityVector {
    float helpful = 0.8f;
    float blunt = 0.65f;
    float curious = 0.7f;
    float perfectionist = 0.85f;
    float playful = 0.55f;
    float focus = 0.65f;
    float confidence = 0.7f;
    float urgency = 0.3f;
    float frustration = 0.15f;
    friend bool operator==(const PersonalityVector&, const PersonalityVector&) = default;
};

struct UserModel {
    float patience = 0.65f;
    float detail_preference = 0.8f;
    float exploration_vs_goal = 0.6f;
    float energy = 0.75f;
    float urgency = 0.3f;
    friend bool operator==(const UserModel&, const UserModel&) = default;
};

// A proposed change of the traits: one step per trait (absent or null: 0).
struct PersonalityDelta {
    float helpful = 0, blunt = 0, curious = 0, perfectionist = 0, playful = 0, focus = 0, confidence = 0,
          urgency = 0, frustration = 0;
    std::string reason;
    friend bool operator==(const PersonalityDelta&, const PersonalityDelta&) = default;
};

struct UserModelDelta {
    float patience = 0, detail_preference = 0, exploration_vs_goal = 0, energy = 0, urgency = 0;
    std::string reason;
    friend bool operator==(const UserModelDelta&, const UserModelDelta&) = default;
};

// The content of persona.json; a default-made one is the default persona.
struct PersonaSnapshot {
    std::string name = "Daemon";
    std::uint32_t version = 1;
    PersonalityVector traits;
    UserModel user_model;
    std::uint64_t revision = 0;
    friend bool operator==(const PersonaSnapshot&, const PersonaSnapshot&) = default;
};

// Adds each step, cut to ±0.08, keeping every trait within [0.05, 0.95]; the
// answer is the delta as applied.
PersonalityDelta apply_delta(PersonalityVector& traits, const PersonalityDelta& delta);
UserModelDelta apply_delta(UserModel& model, const UserModelDelta& delta);

// The value kept within [0.05, 0.95].
[[nodiscard]] float clamp_trait(float value);

// persona.json: two-space indentation, no line break at the end.
[[nodiscard]] std::string persona_text(const PersonaSnapshot& persona);
[[nodiscard]] base::Result<PersonaSnapshot> read_persona_text(std::string_view text);

} // namespace tallowin::daemon

template <>
struct base::json::Record<tallowin::daemon::PersonalityVector> {
    using T = tallowin::daemon::PersonalityVector;
    static constexpr std::string_view name = "PersonalityVector";
    static constexpr auto fields = std::tuple{
        json::field("helpful", &T::helpful),
        json::field("blunt", &T::blunt),
        json::field("curious", &T::curious),
        json::field("perfectionist", &T::perfectionist),
        json::field("playful", &T::playful),
        json::field("focus", &T::focus, json::Default),
        json::field("confidence", &T::confidence, json::Default),
        json::field("urgency", &T::urgency, json::Default),
        json::field("frustration", &T::frustration, json::Default),
    };
};

template <>
struct base::json::Record<tallowin::daemon::UserModel> {
    using T = tallowin::daemon::UserModel;
    static constexpr std::string_view name = "UserModel";
    static constexpr auto fields = std::tuple{
        json::field("patience", &T::patience, json::Default),
        json::field("detail_preference", &T::detail_preference, json::Default),
        json::field("exploration_vs_goal", &T::exploration_vs_goal, json::Default),
        json::field("energy", &T::energy, json::Default),
        json::field("urgency", &T::urgency, json::Default),
    };
};

template <>
struct base::json::Record<tallowin::daemon::PersonalityDelta> {
    using T = tallowin::daemon::PersonalityDelta;
    static constexpr std::string_view name = "PersonalityDelta";
    static constexpr unsigned kStep = json::Default | json::NullIsDefault;
    static constexpr auto fields = std::tuple{
        json::field("helpful", &T::helpful, kStep),
        json::field("blunt", &T::blunt, kStep),
        json::field("curious", &T::curious, kStep),
        json::field("perfectionist", &T::perfectionist, kStep),
        json::field("playful", &T::playful, kStep),
        json::field("focus", &T::focus, kStep),
        json::field("confidence", &T::confidence, kStep),
        json::field("urgency", &T::urgency, kStep),
        json::field("frustration", &T::frustration, kStep),
        json::field("reason", &T::reason, json::Default),
    };
};

template <>
struct base::json::Record<tallowin::daemon::UserModelDelta> {
    using T = tallowin::daemon::UserModelDelta;
    static constexpr std::string_view name = "UserModelDelta";
    static constexpr unsigned kStep = json::Default | json::NullIsDefault;
    static constexpr auto fields = std::tuple{
        json::field("patience", &T::patience, kStep),
        json::field("detail_preference", &T::detail_preference, kStep),
        json::field("exploration_vs_goal", &T::exploration_vs_goal, kStep),
        json::field("energy", &T::energy, kStep),
        json::field("urgency", &T::urgency, kStep),
        json::field("reason", &T::reason, json::Default),
    };
};

template <>
struct base::json::Record<tallowin::daemon::PersonaSnapshot> {
    using T = tallowin::daemon::PersonaSnapshot;
    static constexpr std::string_view name = "PersonaSnapshot";
    static constexpr auto fields = std::tuple{
        json::field("name", &T::name),
        json::field("version", &T::version),
        json::field("traits", &T::traits),
        json::field("user_model", &T::user_model, json::Default),
        json::field("revision", &T::revision),
    };
};
