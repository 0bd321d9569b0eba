#include "daemon/brain/persona.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tallowin::daemon {
namespace {

template <class Values, class Delta, std::size_t N>
Delta apply_steps(Values& values, const Delta& delta, const std::array<std::pair<float Values::*, float Delta::*>, N>& pairs) {
    Delta applied;
    applied.reason = delta.reason;
    for (const auto& [value, step] : pairs) {
        float cut = std::clamp(delta.*step, -kMaxStep, kMaxStep);
        applied.*step = cut;
        values.*value = clamp_trait(values.*value + cut);
    }
    return applied;
}

using PV = PersonalityVector;
using PD = PersonalityDelta;
constexpr std::array<std::pair<float PV::*, float PD::*>, 9> kTraitSteps{{
    {&PV::helpful, &PD::helpful},
    {&PV::blunt, &PD::blunt},
    {&PV::curious, &PD::curious},
    {&PV::perfectionist, &PD::perfectionist},
    {&PV::playful, &PD::playful},
    {&PV::focus, &PD::focus},
    {&PV::confidence, &PD::confidence},
    {&PV::urgency, &PD::urgency},
    {&PV::frustration, &PD::frustration},
}};

using UM = UserModel;
using UD = UserModelDelta;
constexpr std::array<std::pair<float UM::*, float UD::*>, 5> kUserModelSteps{{
    {&UM::patience, &UD::patience},
    {&UM::detail_preference, &UD::detail_preference},
    {&UM::exploration_vs_goal, &UD::exploration_vs_goal},
    {&UM::energy, &UD::energy},
    {&UM::urgency, &UD::urgency},
}};

} // namespace

float clamp_trait(float value) { return std::clamp(value, kTraitMin, kTraitMax); }

PersonalityDelta apply_delta(PersonalityVector& traits, const PersonalityDelta& delta) {
    return apply_steps(traits, delta, kTraitSteps);
}

UserModelDelta apply_delta(UserModel& model, const UserModelDelta& delta) {
    return apply_steps(model, delta, kUserModelSteps);
}

std::string persona_text(const PersonaSnapshot& persona) {
    return base::json::to_text(persona, base::json::Style::Pretty);
}

base::Result<PersonaSnapshot> read_persona_text(std::string_view text) {
    return base::json::from_text<PersonaSnapshot>(text);
}

} // namespace tallowin::daemon
