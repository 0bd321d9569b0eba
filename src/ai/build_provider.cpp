// roles::build_provider: a resolved role block to its shared client.

#include "ai/halvane_client.hpp"
#include "ai/nexary_provider.hpp"
#include "ai/roles.hpp"
#include "base/text.hpp"
#include "halvane/anthropic.hpp"
#include "halvane/ollama.hpp"
#include "halvane/openai.hpp"

namespace tallowin::ai::roles {

namespace {

// A key that is present but empty counts as absent.
std::optional<std::string> usable_key(const std::optional<std::string>& key) {
    if (key && !key->empty()) return key;
    return std::nullopt;
}

// Turns the library's result of building a provider into a shared client. A failure becomes a
// config error that keeps just the library's text.
template <class Built>
LlmResult<std::shared_ptr<LlmClient>> client_of(Built built, const std::string& model, ProviderKind kind) {
    if (!built) return std::unexpected(LlmError::config(built.error().text()));
    return std::make_shared<HalvaneClient>(model, kind, HalvaneClient::Provider(std::move(*built)));
}

} // namespace

// Cuts an endpoint down to its root, whether or not it was given with the version path. Trailing
// slashes go first because "/v1" is matched at the very end: "host/api/v1/" becomes "host/api/v1"
// and then "host/api". At most one "/v1" is removed.
std::string openrouter_base_url(std::string_view endpoint) {
    std::string_view e = base::trim(endpoint);
    while (!e.empty() && e.back() == '/') e.remove_suffix(1);
    if (e.ends_with("/v1")) e.remove_suffix(3);
    return std::string(e);
}

// Settles the kind and model first, then builds the client for that kind. Normalising must come
// before parsing, since "auto" is not a name the parser knows.
LlmResult<std::shared_ptr<LlmClient>> build_provider(const ProviderSettings& s) {
    const ProviderKind kind = parse_provider_kind(normalize_provider(s.provider));
    if (kind == ProviderKind::Unknown)
        return std::unexpected(LlmError::config("unknown AI provider: " + s.provider +
                                                ". Expected one of: auto, nexary, meridel, ollama, anthropic, openai, "
                                                "openrouter, bedrock"));
    // A model set by the user wins. A kind without a default leaves the name empty, and it is
    // passed on like that.
    const std::string model = !s.model.empty() ? s.model : std::string(default_model(kind).value_or(""));

    switch (kind) {
    case ProviderKind::Nexary:
        return std::make_shared<HalvaneClient>(model, kind, NexaryProvider::create(model));
    case ProviderKind::Meridel:
        return std::unexpected(LlmError::config("Your Meridel's AI can't be reached from tallowin yet. The Daemon "
                                                "uses the model on this computer until it can."));
    case ProviderKind::Ollama: {
        ::halvane::ProviderConfig config(model, ::halvane::ProviderCredentials::none());
        config.base_url = s.ollama_endpoint;
        return client_of(::halvane::OllamaProvider::create(std::move(config)), model, kind);
    }
    case ProviderKind::Anthropic: {
        auto key = usable_key(s.anthropic_api_key);
        if (!key) return std::unexpected(LlmError::config("anthropic: no API key configured"));
        ::halvane::ProviderConfig config(model, ::halvane::ProviderCredentials::api_key(*key));
        config.base_url = s.anthropic_endpoint;
        return client_of(::halvane::AnthropicProvider::create(std::move(config)), model, kind);
    }
    case ProviderKind::OpenAi: {
        // Unlike the Anthropic and OpenRouter cases, a missing key is no error here: the provider
        // is built with no credentials.
        auto key = usable_key(s.openai_api_key);
        ::halvane::ProviderConfig config(model, key ? ::halvane::ProviderCredentials::api_key(*key)
                                                    : ::halvane::ProviderCredentials::none());
        config.base_url = s.openai_endpoint;
        return client_of(::halvane::OpenAiProvider::create(std::move(config)), model, kind);
    }
    case ProviderKind::OpenRouter: {
        auto key = usable_key(s.openrouter_api_key);
        if (!key)
            return std::unexpected(
                LlmError::config("openrouter: no API key — set [ai] openrouter_api_key or $OPENROUTER_API_KEY"));
        ::halvane::ProviderConfig config(model, ::halvane::ProviderCredentials::api_key(*key));
        config.base_url = openrouter_base_url(s.openrouter_endpoint);
        // OpenRouter is reached through the OpenAI provider, but the client keeps its own kind, so
        // its label and its request options stay those of OpenRouter.
        return client_of(::halvane::OpenAiProvider::create(std::move(config)), model, kind);
    }
    case ProviderKind::Bedrock: {
        ::halvane::ProviderCredentials::Aws aws;
        aws.region = s.bedrock_region.empty() ? std::string(kDefaultBedrockRegion) : s.bedrock_region;
        auto access = usable_key(s.bedrock_access_key);
        auto secret = usable_key(s.bedrock_secret_key);
        // The keys count only as a pair. With one of them missing or empty, the other is ignored
        // and the default AWS provider is used. The session token is read only beside a full pair.
        if (access && secret) {
            aws.access_key = std::move(access);
            aws.secret_key = std::move(secret);
            aws.session_token = usable_key(s.bedrock_session_token);
        } else {
            aws.use_default_provider = true;
        }
        ::halvane::ProviderConfig config(model, ::halvane::ProviderCredentials{std::move(aws)});
        // The one case that builds no provider here: the client keeps the config and builds on
        // first use, so a bad Bedrock setup shows up at the first call and not as an error from
        // this function.
        return std::make_shared<HalvaneClient>(model, std::move(config));
    }
    case ProviderKind::Unknown: break;
    }
    // Unknown has already returned above, so this just gives the function a result after the
    // switch.
    return std::unexpected(LlmError::config("unknown AI provider: " + s.provider));
}

} // namespace tallowin::ai::roles
