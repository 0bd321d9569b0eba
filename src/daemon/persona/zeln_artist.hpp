#pragma once
// A hosted AI role as the pixel-art generator's model backend: each chat of
// the generator becomes one call of the role's provider, and its answer or
// failure is turned back into the generator's records. The eye router lets
// a second backend answer the requests that name the vision model.

#include "ai/llm.hpp"
#include "halvane/provider.hpp"
#include "mosaikon/llm/ollama.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::daemon::persona {

namespace artist {
// Requests to the newest Claude models carry no temperature of their own.
[[nodiscard]] bool model_check(std::string_view model);
} // namespace artist

// A reply's text as JSON mode wants it: a surrounding Markdown fence and its
// language tag taken off; text that does not open a fence is kept as it came.
[[nodiscard]] std::string unfence(const std::string& text);

class ArtistAdapter final : public mosaikon::ollama::ChatBackend {
  public:
    using Provider = std::shared_ptr<const ::halvane::ChatProvider>;

    // Fails when the client is not backed by the provider library or its
    // provider could not be built. A blank model means the client's own.
    [[nodiscard]] static std::expected<ArtistAdapter, std::string> make(const std::shared_ptr<ai::LlmClient>& client,
                                                                        std::string_view model);
    ArtistAdapter(std::string model, Provider provider, ai::ProviderKind kind);

    [[nodiscard]] const std::string& model() const { return m_model; }
    [[nodiscard]] std::string name() const override { return std::string(m_name); }
    [[nodiscard]] mosaikon::llm::Pending<mosaikon::ollama::Outcome<mosaikon::ollama::ChatReply>>
    chat(const mosaikon::ollama::ChatRequest& request) override;
    [[nodiscard]] mosaikon::llm::Pending<mosaikon::ollama::Outcome<std::vector<mosaikon::ollama::LocalModel>>>
    list_models() override;
    [[nodiscard]] mosaikon::llm::Pending<mosaikon::ollama::Outcome<std::string>> version() override;

    // The library request for a generator request, or Rejected when a picture does not decode.
    [[nodiscard]] mosaikon::ollama::Outcome<::halvane::ChatRequest>
    library_request(const mosaikon::ollama::ChatRequest& request) const;
    [[nodiscard]] mosaikon::ollama::OllamaError error_from(const ::halvane::AiError& error) const;

  private:
    std::string m_model;
    Provider m_provider;
    std::string_view m_name;
    ai::ProviderKind m_kind;
};

// Sends a request that names the eye model (byte for byte) to the eye, every
// other one to the artist.
class EyeRouter final : public mosaikon::ollama::ChatBackend {
  public:
    EyeRouter(std::string eye_model, std::unique_ptr<mosaikon::ollama::ChatBackend> artist,
              std::unique_ptr<mosaikon::ollama::ChatBackend> eye)
        : m_eye_model(std::move(eye_model)), m_artist(std::move(artist)), m_eye(std::move(eye)) {}

    [[nodiscard]] std::string name() const override { return m_artist->name(); }
    [[nodiscard]] mosaikon::llm::Pending<mosaikon::ollama::Outcome<mosaikon::ollama::ChatReply>>
    chat(const mosaikon::ollama::ChatRequest& request) override {
        return request.model == m_eye_model ? m_eye->chat(request) : m_artist->chat(request);
    }
    [[nodiscard]] mosaikon::llm::Pending<mosaikon::ollama::Outcome<std::vector<mosaikon::ollama::LocalModel>>>
    list_models() override {
        return m_artist->list_models();
    }
    [[nodiscard]] mosaikon::llm::Pending<mosaikon::ollama::Outcome<std::string>> version() override {
        return m_artist->version();
    }

  private:
    std::string m_eye_model;
    std::unique_ptr<mosaikon::ollama::ChatBackend> m_artist;
    std::unique_ptr<mosaikon::ollama::ChatBackend> m_eye;
};

} // namespace tallowin::daemon::persona
