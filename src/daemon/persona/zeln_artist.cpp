/*
 * Translates between the sprite generator's chat interface and the provider library, in both
 * directions. `make` takes the provider out of a client, `library_request` rewrites a generator
 * request in the library's form, and `chat` returns a pending result that sends the request when
 * first polled and turns the reply or the error back into the generator's records. The model list
 * and the version are handed over as results that are ready at once. Failures travel as values
 * through each of these steps.
 */
#include "daemon/persona/zeln_artist.hpp"

#include "ai/halvane_client.hpp"
#include "ai/roles.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "mosaikon/text.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace tallowin::daemon::persona {
namespace {

namespace ollama = mosaikon::ollama;

constexpr std::string_view kFence = "```";

// Sets the backend field after the factory has built the record, so the error carries the name of
// the provider in use.
ollama::OllamaError rejected(std::string_view backend, std::string message) {
    auto error = ollama::OllamaError::rejected(std::move(message));
    error.backend = std::string(backend);
    return error;
}

// A turn that ended in tool calls counts as complete, while one cut at the token limit stays
// distinct as Length. The switch has no default label, so a compiler that warns about unhandled
// enumerators can point out a new reason; such a value would reach the "unknown" return at the
// end.
ollama::StopReason stop_from(::halvane::FinishReason reason) {
    using K = ollama::StopReason::Kind;
    switch (reason) {
    case ::halvane::FinishReason::Stop:
    case ::halvane::FinishReason::ToolCalls: return {K::Complete, {}};
    case ::halvane::FinishReason::Length: return {K::Length, {}};
    case ::halvane::FinishReason::ContentFilter: return {K::Refused, {}};
    case ::halvane::FinishReason::Error: return {K::Other, "error"};
    case ::halvane::FinishReason::Other: break;
    }
    return {K::Other, "unknown"};
}

// Joins the thinking blocks with newlines and skips other kinds of block. The flag decides on the
// separator, not whether `out` is empty: an empty first block followed by "a" gives a newline and
// then "a".
std::string thinking_of(const ::halvane::ChatReply& reply) {
    std::string out;
    bool first = true;
    for (const auto& block : reply.content) {
        const auto* thinking = std::get_if<::halvane::ContentBlock::Thinking>(&block.value);
        if (thinking == nullptr) continue;
        if (!first) out += '\n';
        out += thinking->text;
        first = false;
    }
    return out;
}

} // namespace

bool artist::model_check(std::string_view model) { return ai::is_newest_claude(model); }

// Works on a trimmed view, but hands back the untrimmed original when no fence opens it. For a
// fenced "{}" tagged json, the opening fence goes first, then the rest of that line with the tag,
// then the closing fence, which leaves "{}". A missing closing fence is accepted, as in a reply
// that was cut short.
std::string unfence(const std::string& text) {
    std::string_view s = base::trim(text);
    if (!s.starts_with(kFence)) return text;
    s.remove_prefix(kFence.size());
    if (const auto newline = s.find('\n'); newline != std::string_view::npos) s.remove_prefix(newline + 1);
    s = base::trim_end(s);
    if (s.ends_with(kFence)) s.remove_suffix(kFence.size());
    return std::string(base::trim(s));
}

std::expected<ArtistAdapter, std::string> ArtistAdapter::make(const std::shared_ptr<ai::LlmClient>& client,
                                                              std::string_view model) {
    // Only this client type can lend out its provider. A client of another type is turned down
    // here by its provider name, before any chat is attempted.
    const auto* backed = dynamic_cast<const ai::HalvaneClient*>(client.get());
    if (backed == nullptr)
        return std::unexpected(std::string(ai::provider_kind_name(client->kind())) +
                               " is not an halvane-backed provider, so it cannot draw");
    auto provider = backed->provider();
    if (!provider) return std::unexpected(provider.error().text());
    const std::string_view wanted = base::trim(model);
    return ArtistAdapter(wanted.empty() ? client->model() : std::string(wanted), std::move(*provider), client->kind());
}

// `m_name` is a view of the text that `provider_kind_name` returns, so that text must outlive the
// adapter and its copies.
ArtistAdapter::ArtistAdapter(std::string model, Provider provider, ai::ProviderKind kind)
    : m_model(std::move(model)), m_provider(std::move(provider)), m_name(ai::provider_kind_name(kind)), m_kind(kind) {}

ollama::Outcome<::halvane::ChatRequest> ArtistAdapter::library_request(const ollama::ChatRequest& request) const {
    using ::halvane::ContentBlock;
    using ::halvane::RequestMessage;
    std::vector<RequestMessage> messages;
    // The extra slot is for the system message that a requested format may put in front.
    messages.reserve(request.messages.size() + 1);
    for (const auto& message : request.messages) {
        switch (message.role) {
        case ollama::PromptRole::System: messages.push_back(RequestMessage::system(message.content)); break;
        case ollama::PromptRole::Assistant: messages.push_back(RequestMessage::assistant(message.content)); break;
        case ollama::PromptRole::User: {
            if (message.images.empty()) {
                messages.push_back(RequestMessage::user(message.content));
                break;
            }
            // One user message carries the text first and then the pictures in their order. A
            // single picture that does not decode abandons the whole request, so the model is not
            // asked about an incomplete set.
            std::vector<ContentBlock> parts{ContentBlock::text(message.content)};
            for (const auto& image : message.images) {
                auto bytes = base::decode_base64(image);
                if (!bytes)
                    return std::unexpected(rejected(m_name, "the rendered sprite would not decode: " + bytes.error()));
                parts.push_back(ContentBlock::image(std::move(*bytes), "image/png"));
            }
            messages.push_back(RequestMessage::user(std::move(parts)));
            break;
        }
        }
    }
    if (request.format) {
        const std::string instruction = "Reply with a single JSON object matching this schema, nothing else: " +
                                        base::json::write(*request.format);
        // Extending the first system message keeps the caller's instructions ahead of the schema
        // and avoids adding a second system message. Its blocks are flattened to text for this.
        auto system = std::ranges::find_if(messages, [](const RequestMessage& m) { return m.role == ::halvane::Role::System; });
        if (system != messages.end()) {
            *system = RequestMessage::system(ContentBlock::joined_text(system->content) + "\n\n" + instruction);
        } else {
            messages.insert(messages.begin(), RequestMessage::system(instruction));
        }
    }
    ::halvane::ChatRequest out;
    out.model = request.model;
    out.messages = std::move(messages);
    out.max_tokens = request.num_predict;
    if (!artist::model_check(request.model)) out.temperature = static_cast<double>(request.temperature);
    return out;
}

// Tells a missing model apart from other failures, because the generator has a separate record for
// it. A 404 counts as one only if its body mentions "model" in any letter case; a 404 whose body
// is just "Not Found" stays a rejection showing status and body.
ollama::OllamaError ArtistAdapter::error_from(const ::halvane::AiError& error) const {
    using K = ::halvane::AiError::Kind;
    if (error.kind == K::Http) {
        if (error.status == 404) {
            if (mosaikon::text::ascii_lower(error.body).find("model") != std::string::npos)
                return ollama::OllamaError::model_missing(m_model);
            return rejected(m_name, "HTTP 404: " + error.body);
        }
        return rejected(m_name, "HTTP " + std::to_string(error.status) + ": " + error.body);
    }
    if (error.kind == K::ModelNotFound) return ollama::OllamaError::model_missing(error.message);
    return rejected(m_name, error.text());
}

mosaikon::llm::Pending<ollama::Outcome<ollama::ChatReply>> ArtistAdapter::chat(const ollama::ChatRequest& request) {
    using Result = ollama::Outcome<ollama::ChatReply>;
    // Converted before any polling, so a request that cannot be translated yields a result that is
    // ready at once and never reaches the provider.
    auto built = library_request(request);
    if (!built) return mosaikon::llm::Pending<Result>::ready(std::unexpected(std::move(built.error())));
    struct Call {
        std::optional<::halvane::ChatCall> call;
        std::chrono::steady_clock::time_point started;
    };
    // Holds what must last from one poll to the next: the running call and the time it started.
    auto state = std::make_shared<Call>();
    const bool json_mode = request.format.has_value();
    // The closure owns a copy of the adapter, and with it a share of the provider, so the pending
    // result does not depend on this object still existing.
    return mosaikon::llm::Pending<Result>([self = *this, state, json_mode,
                                           built = std::move(*built)](const mosaikon::llm::Waker& wake) mutable
                                          -> std::optional<Result> {
        // The call starts at the first poll, not when `chat` returns, and `total_ms` counts from
        // there. The move leaves `built` spent, so the closure must not be polled again after it
        // has given its result: `call` is empty by then and this branch would run anew.
        if (!state->call) {
            state->started = std::chrono::steady_clock::now();
            state->call.emplace(self.m_provider->chat(std::move(built)));
        }
        auto done = state->call->poll(wake);
        if (!done) return std::nullopt;
        state->call.reset();
        if (!*done) return std::unexpected(self.error_from(done->error()));
        const ::halvane::ChatReply& reply = **done;
        ollama::ChatReply out;
        out.content = json_mode ? unfence(reply.text()) : reply.text();
        // Thinking made of whitespace alone leaves the field unset; otherwise it is kept
        // untrimmed.
        if (std::string thinking = thinking_of(reply); !base::trim(thinking).empty()) out.thinking = std::move(thinking);
        out.stop = stop_from(reply.finish_reason);
        if (reply.usage) out.eval_count = reply.usage->output_tokens;
        const auto elapsed = std::chrono::steady_clock::now() - state->started;
        out.total_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        return out;
    });
}

// Lists a single model, the configured one. It is given "vision" unless the picture check answers
// a clear no, so an unknown answer counts as yes; after a no, the provider's own capability list
// can still grant it.
mosaikon::llm::Pending<ollama::Outcome<std::vector<ollama::LocalModel>>> ArtistAdapter::list_models() {
    ollama::LocalModel model{.name = m_model, .parameter_size = {}, .format = "api", .capabilities = {"completion"}};
    const auto sees = ai::roles::model_sees_pictures(m_kind, m_model);
    bool vision = sees != ai::roles::Sees::No;
    if (!vision) {
        const auto features = m_provider->capabilities();
        vision = std::ranges::find(features, std::uint8_t{2}) != features.end();
    }
    if (vision) model.capabilities.emplace_back("vision");
    return mosaikon::llm::Pending<ollama::Outcome<std::vector<ollama::LocalModel>>>::ready(
        std::vector<ollama::LocalModel>{std::move(model)});
}

mosaikon::llm::Pending<ollama::Outcome<std::string>> ArtistAdapter::version() {
    return mosaikon::llm::Pending<ollama::Outcome<std::string>>::ready(std::string("configured"));
}

} // namespace tallowin::daemon::persona
