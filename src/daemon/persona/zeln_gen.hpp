#pragma once
// The avatar job: picks the artist and the eye from the AI roles, builds the
// generator's backend, draws a 24×24 face for a sprite subject, adds the mood
// animations and sends the text with the eye's verdict to the wizard.

#include "ai/llm.hpp"
#include "ai/settings.hpp"
#include "daemon/persona/draft.hpp"
#include "daemon/persona/events.hpp"
#include "mosaikon/llm/forge/generate.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon::persona::zeln_gen {

using mosaikon::ollama::LocalModel;

// The listings of one job, by base address exactly as passed.
using LocalModelCache = std::map<std::string, std::vector<LocalModel>>;

// The role's model trimmed, else its provider kind's default ("" for the
// gateway, the Meridel and unknown providers).
[[nodiscard]] std::string role_model(const ai::ProviderSettings& role);
// "provider / model" ("?" without a model), then " @ endpoint" for Ollama.
[[nodiscard]] std::string role_label(const ai::ProviderSettings& role);

// The server's models, listed once per address while the listing succeeds.
// A failed listing is logged and not kept.
[[nodiscard]] std::optional<std::vector<LocalModel>> local_models(LocalModelCache& cache, const std::string& base_url);

// The run's settings, without model, eye, send_images or backend.
[[nodiscard]] mosaikon::forge::ForgeOptions forge_options(bool artist_on_ollama);

using Forge = std::function<mosaikon::ollama::Outcome<mosaikon::forge::Forged>(
    std::function<void(const mosaikon::forge::RoundEvent&)>, const mosaikon::forge::ForgeOptions&, std::string_view)>;

// What the job reads from the world; tests replace parts of it.
struct AvatarHooks {
    std::function<std::optional<ai::ProviderSettings>(ai::AiRole)> resolve;
    ClientFor client_for;
    std::function<std::string(ai::AiRole)> describe;
    Forge forge = [](auto on_event, const auto& options, std::string_view subject) {
        return mosaikon::forge::generate(std::move(on_event), options, subject);
    };
};

[[nodiscard]] AvatarHooks avatar_hooks(ai::AiSettings settings);

struct DrawnFace {
    std::string zeln;
    std::optional<FaceCritique> critique;
};

struct DrawPlan {
    std::string artist_model;
    std::optional<std::string> eye_model;
    std::unique_ptr<mosaikon::ollama::ChatBackend> backend;
    bool artist_on_ollama = false;
    bool artist_sees = false;
};

// The drawing step: runs the generator and turns its result into the face.
[[nodiscard]] std::expected<DrawnFace, std::string> draw(const Forge& forge, DrawPlan plan, const std::string& subject,
                                                         WizardSender& events);

// The whole job: progress lines, then Drawn or Failed "avatar draw: …".
void run_draw_avatar(const AvatarHooks& hooks, const std::string& subject, WizardSender& events);

// The thread body of "tallowin-persona-avatar": reads the settings afresh.
void draw_avatar(WizardSender events, std::string subject);

} // namespace tallowin::daemon::persona::zeln_gen
