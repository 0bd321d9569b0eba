/*
 * Turns a subject into a drawn face by settling which model draws and which one looks at the
 * result, then running the generator with that pair. `draw_avatar` loads the settings, `draw_face`
 * resolves both roles and packs the backends into a `DrawPlan`, and `draw` runs the forge and
 * checks its document. The eye is settled in two steps: `choose_eye` goes by the settings, then
 * `settle_eye` asks the local server or builds a backend where needed. Errors are returned as text
 * up to `run_draw_avatar`, which sends the closing message, while progress lines go out along the
 * way.
 */
#include "daemon/persona/zeln_gen.hpp"

#include "ai/roles.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/face/zeln_anims.hpp"
#include "daemon/persona/zeln_artist.hpp"
#include "keys.hpp"
#include "mosaikon/text.hpp"

#include <algorithm>
#include <variant>

namespace tallowin::daemon::persona::zeln_gen {
namespace {

namespace ollama = mosaikon::ollama;
namespace forge = mosaikon::forge;

constexpr std::string_view kZelnGenLog = "tallowin::daemon::zeln_gen";

std::string shown(std::string_view text) { return keys::display_shortcut(text).str(); }

// How the drawings will be looked at.
namespace eye {
struct ArtistItself {};
// `requested` is empty when the settings name no model or the same one as the artist's, which
// leaves the pick open. `same_server` means the artist's client can answer for the eye too.
struct LocalOllama {
    std::string endpoint;
    std::optional<std::string> requested;
    bool same_server = false;
};
// `unverified` marks a model whose sight is unknown; it is tried after a notice. With
// `same_provider` the artist's backend also answers for the eye, under a different model name.
struct Library {
    std::string model;
    bool unverified = false;
    bool same_provider = false;
};
// Chosen when no vision role resolves; the drawing then goes ahead without an eye model.
struct Blind {};
} // namespace eye
using EyeChoice = std::variant<eye::ArtistItself, eye::LocalOllama, eye::Library, eye::Blind>;

using Reason = std::string;

// An unknown provider or a model known not to see is an error, so a wrong setting stops the run
// before anything is drawn. A missing vision role is no error and just means drawing blind. For
// Ollama the question of sight is left to `settle_eye`, which has the server's model list.
std::expected<EyeChoice, Reason> choose_eye(const std::optional<ai::ProviderSettings>& vision,
                                            const ai::ProviderSettings& artist) {
    if (!vision) return eye::Blind{};
    const ai::ProviderKind kind = ai::parse_provider_kind(vision->provider);
    if (kind == ai::ProviderKind::Unknown)
        return std::unexpected(shown("vision role " + role_label(*vision) +
                                     " is not a provider this build knows — pick one in ⌘, → ai"));
    const bool same_provider = mosaikon::text::iequals(vision->provider, artist.provider);
    if (kind == ai::ProviderKind::Ollama) {
        eye::LocalOllama local{.endpoint = vision->ollama_endpoint, .requested = {}, .same_server = false};
        const std::string_view wanted = base::trim(vision->model);
        if (!wanted.empty() && wanted != base::trim(artist.model)) local.requested = std::string(wanted);
        // Endpoints are compared byte for byte: two spellings that differ by a trailing slash
        // count as two servers, and the eye then gets a client of its own.
        local.same_server = same_provider && vision->ollama_endpoint == artist.ollama_endpoint;
        return local;
    }
    const std::string model = role_model(*vision);
    const auto sees = ai::roles::model_sees_pictures(kind, model);
    if (sees == ai::roles::Sees::No)
        return std::unexpected(shown("vision role " + role_label(*vision) +
                                     " cannot see images — pick a seeing model in ⌘, → ai"));
    // Both names come from `role_model`, so a blank model equals the same provider's default
    // written out. The test follows the sight check, so an artist known not to see is not accepted
    // as its own judge.
    if (same_provider && model == role_model(artist)) return eye::ArtistItself{};
    return eye::Library{.model = model, .unverified = sees == ai::roles::Sees::Unknown, .same_provider = same_provider};
}

// A role's client wrapped for drawing, or the reason it cannot draw.
std::expected<std::unique_ptr<ollama::ChatBackend>, Reason> adapter_for(const AvatarHooks& hooks, ai::AiRole role,
                                                                        std::string_view model) {
    // The first check passes on an error from building the client, the second catches a role that
    // has no client at all.
    auto client = hooks.client_for(role);
    if (!client) return std::unexpected(client.error());
    if (!*client) return std::unexpected("the " + std::string(ai::role_name(role)) + " role has no provider");
    auto adapter = ArtistAdapter::make(**client, model);
    if (!adapter) return std::unexpected(adapter.error());
    return std::make_unique<ArtistAdapter>(std::move(*adapter));
}

// No `model` means there is no look at the drawing. A `model` with a null `backend` means the
// artist's backend serves the eye as well, and `draw_face` adds a router only when both are set.
struct SettledEye {
    std::string label;
    std::optional<std::string> model;
    std::unique_ptr<ollama::ChatBackend> backend;
};

std::expected<SettledEye, Reason> settle_eye(const AvatarHooks& hooks, const EyeChoice& choice,
                                             const std::string& artist_model, LocalModelCache& cache,
                                             WizardSender& events) {
    if (std::holds_alternative<eye::ArtistItself>(choice)) return SettledEye{"the artist itself", artist_model, nullptr};
    if (const auto* local = std::get_if<eye::LocalOllama>(&choice)) {
        std::optional<std::string> picked;
        // A server that cannot be listed and one without a seeing model end alike: nothing is
        // picked, a notice goes out and the drawing continues blind.
        if (auto models = local_models(cache, local->endpoint)) picked = ollama::pick_vision_model(*models, local->requested);
        if (!picked) {
            events.progress("nothing at " + local->endpoint +
                            " can see a picture — drawing without the look-and-critique pass");
            return SettledEye{"none — drawing blind", std::nullopt, nullptr};
        }
        std::unique_ptr<ollama::ChatBackend> backend;
        // On a shared server one client is enough, since each request names its model.
        if (!local->same_server) backend = std::make_unique<ollama::OllamaClient>(local->endpoint);
        return SettledEye{"ollama / " + *picked + " @ " + local->endpoint, picked, std::move(backend)};
    }
    if (const auto* library = std::get_if<eye::Library>(&choice)) {
        if (library->unverified)
            events.progress(library->model + " is not a model this build knows can see — trying it anyway");
        std::unique_ptr<ollama::ChatBackend> backend;
        // Another provider needs the vision role's own client. If that cannot be built the whole
        // drawing fails, unlike the local case above, which falls back to drawing blind.
        if (!library->same_provider) {
            auto adapter = adapter_for(hooks, ai::AiRole::Vision, library->model);
            if (!adapter) return std::unexpected(adapter.error());
            backend = std::move(*adapter);
        }
        return SettledEye{hooks.describe(ai::AiRole::Vision), library->model, std::move(backend)};
    }
    return SettledEye{"none — drawing blind", std::nullopt, nullptr};
}

std::expected<DrawnFace, Reason> draw_face(const AvatarHooks& hooks, const std::string& subject, WizardSender& events) {
    const auto artist = hooks.resolve(ai::AiRole::Artist);
    if (!artist) return std::unexpected(shown("no artist is configured — pick one in ⌘, → ai"));
    // Both roles are checked before the local model lookups, so a wrong setting is reported
    // without waiting for a server.
    auto choice = choose_eye(hooks.resolve(ai::AiRole::Vision), *artist);
    if (!choice) return std::unexpected(choice.error());
    const ai::ProviderKind artist_kind = ai::parse_provider_kind(artist->provider);
    if (artist_kind == ai::ProviderKind::Unknown)
        return std::unexpected(shown("artist role " + role_label(*artist) +
                                     " is not a provider this build knows — pick one in ⌘, → ai"));

    DrawPlan plan;
    plan.artist_model = role_model(*artist);
    plan.artist_on_ollama = artist_kind == ai::ProviderKind::Ollama;
    // Shared by the artist's lookup and the eye's, so a server that serves both is listed once
    // when the listing succeeds.
    LocalModelCache cache;
    if (plan.artist_on_ollama || std::holds_alternative<eye::LocalOllama>(*choice)) events.progress("checking local models…");
    if (plan.artist_on_ollama) {
        if (auto models = local_models(cache, artist->ollama_endpoint)) {
            // The configured name gives way to the one the server lists, because the loop below
            // compares names exactly. If the listing fails, the configured name stands and the
            // drawing is still tried.
            if (auto found = ollama::find_local_model(*models, plan.artist_model)) plan.artist_model = std::move(*found);
            for (const auto& m : *models)
                if (m.name == plan.artist_model && std::ranges::find(m.capabilities, "vision") != m.capabilities.end())
                    plan.artist_sees = true;
        }
    }
    auto settled = settle_eye(hooks, *choice, plan.artist_model, cache, events);
    if (!settled) return std::unexpected(settled.error());

    std::unique_ptr<ollama::ChatBackend> artist_backend;
    if (plan.artist_on_ollama) {
        artist_backend = std::make_unique<ollama::OllamaClient>(artist->ollama_endpoint);
    } else {
        auto adapter = adapter_for(hooks, ai::AiRole::Artist, plan.artist_model);
        if (!adapter) return std::unexpected(adapter.error());
        artist_backend = std::move(*adapter);
    }
    // The router picks the eye by comparing model names, so the generator has to name the eye with
    // this same string; `plan.eye_model` passes it on.
    if (settled->backend && settled->model)
        plan.backend = std::make_unique<EyeRouter>(*settled->model, std::move(artist_backend), std::move(settled->backend));
    else
        plan.backend = std::move(artist_backend);
    plan.eye_model = settled->model;

    events.progress("drawing with " + hooks.describe(ai::AiRole::Artist) + "; eye: " + settled->label);
    return draw(hooks.forge, std::move(plan), subject, events);
}

} // namespace

// The result can be empty when the settings name no model and the provider has no default;
// `role_label` shows that as "?".
std::string role_model(const ai::ProviderSettings& role) {
    const std::string_view own = base::trim(role.model);
    if (!own.empty()) return std::string(own);
    return std::string(ai::roles::default_model(ai::parse_provider_kind(role.provider)).value_or(""));
}

// Provider "ollama" with model "a:7b" reads "ollama / a:7b @ " followed by the endpoint. For other
// providers the label ends after the model.
std::string role_label(const ai::ProviderSettings& role) {
    std::string model = role_model(role);
    std::string label = role.provider + " / " + (model.empty() ? std::string("?") : model);
    if (mosaikon::text::iequals(role.provider, "ollama")) label += " @ " + role.ollama_endpoint;
    return label;
}

// Blocks the calling thread until the server answers or fails. A failure is logged but not cached,
// so the next lookup of that address asks again, while an empty list counts as a success and is
// kept.
std::optional<std::vector<LocalModel>> local_models(LocalModelCache& cache, const std::string& base_url) {
    if (auto it = cache.find(base_url); it != cache.end()) return it->second;
    ollama::OllamaClient client(base_url);
    auto listed = client.list_models().wait();
    if (!listed) {
        base::log::warn(kZelnGenLog, "zeln :: could not list models at {}: {}", base_url, listed.error().text());
        return std::nullopt;
    }
    cache.insert_or_assign(base_url, *listed);
    return std::move(*listed);
}

// A local artist gets the smaller budget: 2 revision rounds against 3, 1 restart against 2, 8192
// tokens against 32000, and a score of 7 suffices where a hosted one needs 8. The models, the
// pictures switch and the backend are filled in by `draw`.
forge::ForgeOptions forge_options(bool artist_on_ollama) {
    forge::ForgeOptions options;
    options.seed = std::nullopt;
    options.palette = mosaikon::palette::aurora();
    options.retry_base_ms = 2000;
    options.width = 24;
    options.height = 24;
    options.max_repairs = 3;
    options.revise_rounds = artist_on_ollama ? 2 : 3;
    options.restarts = artist_on_ollama ? 1 : 2;
    options.temperature = 0.4F;
    options.num_predict = artist_on_ollama ? 8192 : 32000;
    options.max_retries = 4;
    options.json = false;
    options.min_score = artist_on_ollama ? 7 : 8;
    return options;
}

// The hooks share one constant copy of the settings, so they can outlive this call, and a run sees
// the same settings from start to end even if the stored ones change meanwhile.
AvatarHooks avatar_hooks(ai::AiSettings settings) {
    auto shared = std::make_shared<const ai::AiSettings>(std::move(settings));
    AvatarHooks hooks;
    hooks.resolve = [shared](ai::AiRole role) { return ai::roles::resolve_model(*shared, role); };
    hooks.client_for = [shared](ai::AiRole role) { return ai::roles::client_for(*shared, role); };
    hooks.describe = [shared](ai::AiRole role) { return ai::roles::describe(*shared, role); };
    return hooks;
}

std::expected<DrawnFace, std::string> draw(const Forge& forge, DrawPlan plan, const std::string& subject,
                                           WizardSender& events) {
    forge::ForgeOptions options = forge_options(plan.artist_on_ollama);
    options.model = plan.artist_model;
    options.vision_model = plan.eye_model;
    // A local artist is sent pictures only if its server lists it with "vision"; a hosted one is
    // sent them regardless.
    options.send_images = plan.artist_on_ollama ? plan.artist_sees : true;
    options.backend = std::move(plan.backend);

    // The callback holds `events` by reference, so the forge must not keep it beyond this call.
    auto forged = forge([&events](const forge::RoundEvent& round) { events.progress(round.fmt()); }, options, subject);
    if (!forged) return std::unexpected(forged.error().text());
    // An error note is not yet a failure: whatever was drawn before the stop still goes through
    // the checks below.
    if (forged->error_note) events.progress("stopped early — " + *forged->error_note);
    // One finding of Error severity rejects the whole document, as does a document without
    // sprites. Milder findings let it pass.
    const bool broken = std::ranges::any_of(forged->findings, [](const mosaikon::LintIssue& finding) {
        return finding.severity == mosaikon::Severity::Error;
    });
    if (broken || forged->document.sprites.empty()) return std::unexpected("the model never produced a usable sprite");

    DrawnFace face;
    if (forged->critique) {
        const auto& critique = *forged->critique;
        // `correct` stays empty for a verdict that is neither yes nor no, which keeps undecided
        // apart from wrong.
        face.critique = FaceCritique{.reads_as = critique.reads_as, .score = critique.score, .correct = std::nullopt};
        if (critique.verdict == forge::Verdict::Yes) face.critique->correct = true;
        else if (critique.verdict == forge::Verdict::No) face.critique->correct = false;
    }
    // Has to come before `to_text`, or the animations would be absent from the face text.
    zeln_anims::fill_mood_anims(forged->document);
    face.zeln = forged->document.to_text();
    return face;
}

// Sends exactly one closing message, and either kind clears the wizard's busy flag when it is
// applied.
void run_draw_avatar(const AvatarHooks& hooks, const std::string& subject, WizardSender& events) {
    auto face = draw_face(hooks, subject, events);
    if (!face) return events.send(event::Failed{"avatar draw: " + face.error()});
    events.send(event::Drawn{std::move(face->zeln), std::move(face->critique)});
}

// The settings are loaded inside the guarded body, so each drawing uses them as they stand when it
// starts.
void draw_avatar(WizardSender events, std::string subject) {
    run_guarded(events, "avatar draw: ", [&](WizardSender& sender) {
        run_draw_avatar(avatar_hooks(ai::AiSettings::load()), subject, sender);
    });
}

} // namespace tallowin::daemon::persona::zeln_gen
