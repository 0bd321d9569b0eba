/*
 * Carries model calls from the application's types to the provider library and back. A call is
 * first turned into a library request with the options of its provider kind, then the provider is
 * fetched, and the request runs either as a polled one-shot chat with a deadline or as a stream
 * feeding a callback. Library errors are mapped to LlmError on the way out, and a finished chat is
 * reduced to an LlmResponse. The provider sits in a cell guarded by a once flag: it is there from
 * construction, or for Bedrock is built by the first call that needs it.
 */
#include "ai/halvane_client.hpp"

#include "ai/credential_helper.hpp"
#include "config.hpp"
#include "halvane/json_util.hpp"

#include "halvane/bedrock.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <condition_variable>

namespace tallowin::ai {

using ::halvane::AiError;
using ::halvane::ChatReply;
using ::halvane::ChatRequest;
using ::halvane::ContentBlock;
using ::halvane::StreamEvent;
using nlohmann::json;

namespace {

constexpr std::uint32_t kDefaultContextSize = 16384;
constexpr std::uint32_t kThinkingFloor = 1024;
constexpr std::uint32_t kThinkingCeiling = 10000;
// A limit too large to add to now is taken as about 30 years.
constexpr auto kLongestLimit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::years(30));

// A thread parked until woken or until a deadline.
struct TimedPark {
    std::mutex mu;
    std::condition_variable cv;
    // Remembers a wake that arrives before the thread has parked; without it that notification
    // would be lost and the thread would sleep until the deadline.
    bool woken = false;

    void wake() {
        std::lock_guard lock(mu);
        woken = true;
        cv.notify_one();
    }
    // False when the deadline passed without a wake.
    bool park_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mu);
        bool w = cv.wait_until(lock, deadline, [&] { return woken; });
        // Cleared while the lock is still held, so one wake ends one park and the next park waits
        // for a new one.
        woken = false;
        return w;
    }
};

// Lays the whole reply out as JSON. response_from_reply uses it to measure the reply's size, so
// adding or dropping a field here changes reply_bytes.
json reply_json(const ChatReply& reply) {
    json content = json::array();
    for (const auto& part : reply.content) {
        std::visit(
            [&](const auto& p) {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, ContentBlock::Text>) {
                    content.push_back({{"type", "text"}, {"text", p.text}});
                } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
                    content.push_back({{"type", "image"},
                                       {"data", ::halvane::base64_encode(p.data)},
                                       {"mime_type", p.mime_type}});
                } else if constexpr (std::is_same_v<T, ContentBlock::ImageUrl>) {
                    content.push_back({{"type", "image_url"}, {"url", p.url}});
                } else if constexpr (std::is_same_v<T, ::halvane::ToolUse>) {
                    content.push_back(
                        {{"type", "tool_call_content"}, {"id", p.id}, {"name", p.name}, {"arguments", p.arguments}});
                } else if constexpr (std::is_same_v<T, ContentBlock::ToolResult>) {
                    content.push_back({{"type", "tool_result_content"},
                                       {"tool_call_id", p.tool_call_id},
                                       {"content", p.content},
                                       {"is_error", p.is_error}});
                } else {
                    // Reached by the part type not named above, thinking; a new part type without
                    // a text member would fail to compile here.
                    content.push_back({{"type", "thinking"}, {"text", p.text}});
                }
            },
            part.value);
    }
    json usage = nullptr;
    if (reply.usage)
        usage = {{"prompt_tokens", reply.usage->input_tokens},
                 {"completion_tokens", reply.usage->output_tokens},
                 {"total_tokens", reply.usage->total_tokens},
                 {"cache_read_tokens", reply.usage->cache_read_tokens},
                 {"cache_write_tokens", reply.usage->cache_write_tokens}};
    return {{"id", reply.id},
            {"content", std::move(content)},
            {"model", reply.model},
            {"usage", std::move(usage)},
            {"metadata", reply.metadata.get()},
            {"finish_reason", std::string(::halvane::finish_reason_text(reply.finish_reason))}};
}

} // namespace

namespace halvane {

// Sorts library errors into the application's kinds. A failed authentication counts as a config
// error, while kinds without a case of their own become network errors carrying the library's full
// text.
LlmError llm_error_from(const AiError& error) {
    switch (error.kind) {
    case AiError::Kind::Http: return LlmError::http(error.status, error.body);
    case AiError::Kind::Transport: return LlmError::network(error.message);
    case AiError::Kind::AuthenticationFailed: return LlmError::config(error.message);
    default: return LlmError::network(error.text());
    }
}

LlmResult<ChatReply> chat_with_timeout(const ::halvane::ChatProvider& provider, ChatRequest request,
                                       std::chrono::milliseconds limit) {
    // The cap keeps the sum within the clock's range when a caller passes a huge limit. The
    // timeout message further down still reports the limit as it was given.
    const auto deadline = std::chrono::steady_clock::now() + std::min(limit, kLongestLimit);
    request.deadline = deadline;
    // Owned jointly with the waker, so a waker that outlives this function still has a valid
    // object to wake.
    auto park = std::make_shared<TimedPark>();
    ::halvane::Waker wake = [park] { park->wake(); };
    auto call = provider.chat(std::move(request));
    for (;;) {
        // Polled before the first park, since the call makes its progress through poll. Being
        // woken is no proof of a result, so each wake leads to another poll.
        if (auto result = call.poll(wake)) {
            if (*result) return std::move(**result);
            return std::unexpected(llm_error_from(result->error()));
        }
        // Once the deadline has passed there is no last poll. Returning destroys the call, which
        // is what drops the request.
        if (!park->park_until(deadline)) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            return std::unexpected(LlmError::network("request timed out after " + std::to_string(seconds) + "s"));
        }
    }
}

LlmResult<void> stream_text(const ::halvane::ChatProvider& provider, ChatRequest request, const TextSink& on_text) {
    auto stream = provider.chat_stream(std::move(request));
    bool delivered = false;
    while (auto item = stream.next()) {
        if (!*item) return std::unexpected(llm_error_from(item->error()));
        const StreamEvent& event = **item;
        if (const auto* delta = event.as<StreamEvent::TextDelta>()) {
            // An empty delta doesn't count as delivered, so a stream made up of nothing else still
            // falls back to the reply's text at Done.
            if (delta->text.empty()) continue;
            delivered = true;
            // A sink that asks to stop is not a failure: the caller gets success, and the stream
            // is dropped on return.
            if (!on_text(delta->text)) return {};
        } else if (const auto* done = event.as<StreamEvent::Done>()) {
            if (!delivered)
                if (std::string text = done->reply.text(); !text.empty()) (void)on_text(text);
            return {};
        } else if (const auto* failure = event.as<StreamEvent::Error>()) {
            return std::unexpected(LlmError::network(failure->message));
        }
    }
    return {};
}

} // namespace halvane

namespace roles {

// Accepts plain decimal digits with one optional leading plus: "+8192" gives 8192. An unset
// variable, an empty text, "8k", "-1" and 4294967296, which doesn't fit in 32 bits, all give the
// default. "0" is accepted as it is.
std::uint32_t ollama_context_size() {
    auto text = config::env_override("OLLAMA_NUM_CTX");
    if (!text) return kDefaultContextSize;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Checked up front because from_chars takes an optional sign only for signed types and
    // otherwise stops at the first character it can't use.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultContextSize;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultContextSize;
    return value;
}

// Builds the part of the request common to all kinds first, then the options that differ. It must
// see max_tokens settled before the switch, because the Anthropic case derives its thinking budget
// from it and may raise it.
ChatRequest request_options(ProviderKind kind, const LlmRequest& request) {
    ChatRequest out;
    for (const auto& m : request.messages) {
        ::halvane::RequestMessage message;
        switch (m.role) {
        case LlmRequestMessage::Role::System: message = ::halvane::RequestMessage::system(m.text); break;
        case LlmRequestMessage::Role::User: message = ::halvane::RequestMessage::user(m.text); break;
        case LlmRequestMessage::Role::Assistant: message = ::halvane::RequestMessage::assistant(m.text); break;
        }
        if (m.cache) message = std::move(message).with_cache_control(::halvane::CacheControl::Ephemeral);
        out.messages.push_back(std::move(message));
    }
    out.model = request.model;
    // Left unset rather than set to zero, so that no temperature is given at all for these models.
    // The test looks at the request's model, not the client's.
    if (!is_newest_claude(request.model)) out.temperature = static_cast<double>(request.temperature);
    if (request.max_tokens > 0) out.max_tokens = static_cast<std::uint32_t>(request.max_tokens);

    json options = json::object();
    switch (kind) {
    case ProviderKind::Nexary: options["think"] = !request.no_thinking; break;
    case ProviderKind::Ollama:
        options["think"] = !request.no_thinking;
        options["numCtx"] = ollama_context_size();
        break;
    case ProviderKind::Anthropic:
        if (!request.no_thinking) {
            std::uint32_t budget = kThinkingCeiling;
            if (out.max_tokens) {
                const std::uint32_t n = *out.max_tokens;
                // Half of the limit goes to thinking, kept between 1024 and 10000. A limit of 6000
                // gives 3000, 1500 gives 1024 and 50000 gives 10000.
                budget = std::clamp(n / 2, kThinkingFloor, kThinkingCeiling);
                // The limit has to stay above the budget. This applies to limits up to 1024: 800
                // gets a budget of 1024, and the limit is raised to 2048.
                if (n <= budget) out.max_tokens = budget + kThinkingFloor;
            }
            options["enableThinking"] = true;
            options["thinkingBudgetTokens"] = budget;
        }
        break;
    case ProviderKind::OpenRouter: options["promptCaching"] = true; break;
    default: break;
    }
    // Kinds that set nothing, such as OpenAI and Bedrock, send no options rather than an empty
    // object.
    if (!options.empty()) out.options = ::halvane::JsonValue(std::move(options));
    return out;
}

} // namespace roles

LlmResponse response_from_reply(const ChatReply& reply, const std::string& request_model) {
    LlmResponse out;
    out.text = reply.text();
    for (const auto& part : reply.content)
        if (const auto* thinking = part.as<ContentBlock::Thinking>()) {
            if (!out.thinking.empty()) out.thinking += '\n';
            out.thinking += thinking->text;
        }
    out.finish_reason = std::string(::halvane::finish_reason_text(reply.finish_reason));
    out.model = reply.model.empty() ? request_model : reply.model;
    try {
        // With the replace handler, invalid UTF-8 in the reply is substituted instead of making
        // dump throw. If JSON fails in some other way, the size of the text stands in, so
        // measuring never costs the caller the reply.
        out.reply_bytes = reply_json(reply).dump(-1, ' ', false, json::error_handler_t::replace).size();
    } catch (const json::exception&) {
        out.reply_bytes = out.text.size();
    }
    if (reply.usage)
        out.usage = LlmUsage{reply.usage->input_tokens, reply.usage->output_tokens, reply.usage->cache_read_tokens,
                             reply.usage->cache_write_tokens};
    return out;
}

HalvaneClient::HalvaneClient(std::string model, ProviderKind kind, Provider provider)
    : model_(std::move(model)), cell_(std::move(provider)), kind_(kind) {
    // Spends the once flag. Otherwise the first provider() call would find no Bedrock config and
    // overwrite the given provider with an error text.
    std::call_once(filled_, [] {});
}

HalvaneClient::HalvaneClient(std::string model, ::halvane::ProviderConfig config)
    : model_(std::move(model)), bedrock_config_(std::move(config)), kind_(ProviderKind::Bedrock) {}

std::string HalvaneClient::label() const { return std::string(provider_kind_name(kind_)) + " :: " + model_; }

// Safe to call from several threads: after call_once returns, the cell is no longer written, so it
// is read without a lock. A build failure is stored like a result, and later calls get the same
// error without another try.
LlmResult<HalvaneClient::Provider> HalvaneClient::provider() const {
    // Late callers wait here while the first one builds the Bedrock provider.
    std::call_once(filled_, [this] {
        if (!bedrock_config_) {
            cell_ = std::string("provider cell empty with nothing pending");
            return;
        }
        auto built = ::halvane::BedrockProvider::create(*bedrock_config_, credential_helper_runner());
        if (built) cell_ = Provider(std::move(*built));
        else cell_ = built.error().text();
    });
    if (const auto* failure = std::get_if<std::string>(&cell_)) return std::unexpected(LlmError::config(*failure));
    return std::get<Provider>(cell_);
}

// The time limit starts inside chat_with_timeout, after provider() has returned, so a first
// Bedrock build is not counted against it.
LlmResult<LlmResponse> HalvaneClient::chat(const LlmRequest& request) const {
    ChatRequest converted = roles::request_options(kind_, request);
    auto p = provider();
    if (!p) return std::unexpected(p.error());
    auto reply = halvane::chat_with_timeout(**p, std::move(converted), request.timeout);
    if (!reply) return std::unexpected(reply.error());
    return response_from_reply(*reply, request.model);
}

LlmResult<void> HalvaneClient::stream(const LlmRequest& request, const TextSink& on_text) const {
    ChatRequest converted = roles::request_options(kind_, request);
    // Set before provider() is called, so here the time of a first Bedrock build does count
    // against the limit.
    if (request.stream_limit) converted.deadline = std::chrono::steady_clock::now() + *request.stream_limit;
    auto p = provider();
    if (!p) return std::unexpected(p.error());
    return halvane::stream_text(**p, std::move(converted), on_text);
}

// Goes through chat(), so it also builds a pending Bedrock provider and reports its setup errors.
// The reply's content is ignored; getting one is enough.
LlmResult<void> HalvaneClient::ping() const {
    LlmRequest request;
    request.model = model_;
    request.messages.push_back({"ping", false, LlmRequestMessage::Role::User});
    request.timeout = std::chrono::seconds(15);
    request.max_tokens = 4;
    request.temperature = 0.0f;
    request.no_thinking = true;
    auto reply = chat(request);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

} // namespace tallowin::ai
