/*
 * Turns a ChatRequest into one HTTP request for the Anthropic Messages protocol and turns the
 * answer back into a ChatReply or a run of stream items. Both chat and chat_stream go through
 * prepare, which needs an API key, joins the beta features into one header and serialises what
 * build_body returns. A whole answer then goes to parse_reply, while a streamed one is fed event
 * by event to a StreamMapper, which keeps the open blocks, the stop reason and the output count
 * from one event to the next.
 */
#include "halvane/anthropic.hpp"

#include "halvane/http_call.hpp"
#include "halvane/json_util.hpp"

#include <limits>

namespace halvane {

using detail::json;
using detail::member;

namespace {

constexpr std::uint8_t kAnthropicCapabilities[] = {0, 1, 2, 3, 4, 5};
constexpr std::string_view kAnthropicCredentials = "Anthropic provider requires an API key credential";
constexpr std::string_view kBetaThinking = "interleaved-thinking-2025-05-14";
constexpr std::string_view kBetaCacheTtl = "extended-cache-ttl-2025-04-11";

// Accepts a JSON boolean true and nothing else: the string "true" or the number 1 leaves thinking
// off. beta_features and build_body both ask here, so the header and the body agree.
bool thinking_on(const ChatRequest& r) {
    const json* v = member(r.options.get(), "enableThinking");
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The JSON library marks non-negative integers it parses as unsigned, and is_number_integer holds
// for both kinds, hence the two branches. A parsed 5000 takes the unsigned branch, -1 takes the
// signed one and is returned as it is, and 2000.5 or "5000" falls through to the default of 10000.
std::int64_t thinking_budget(const ChatRequest& r) {
    const json* v = member(r.options.get(), "thinkingBudgetTokens");
    if (v == nullptr) return anthropic::kDefaultThinkingBudget;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    // The range check comes before the cast because a value of 2^63 or more would turn negative as
    // a signed integer; such a value gets the default instead.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return static_cast<std::int64_t>(v->get<std::uint64_t>());
    return anthropic::kDefaultThinkingBudget;
}

// A stop reason not listed here becomes Other rather than an error, so a new word from the service
// does not fail the reply.
FinishReason stop_from(std::string_view s) {
    if (s == "end_turn" || s == "stop_sequence") return FinishReason::Stop;
    if (s == "max_tokens") return FinishReason::Length;
    if (s == "tool_use") return FinishReason::ToolCalls;
    return FinishReason::Other;
}

ChatUsage anthropic_usage(const json& u) {
    ChatUsage usage;
    usage.input_tokens = detail::count(u, "input_tokens");
    usage.output_tokens = detail::count(u, "output_tokens");
    // The cache counts stay out of the total: input 100, output 20 and cache read 900 give a total
    // of 120.
    usage.total_tokens = usage.input_tokens + usage.output_tokens; // wraps, as the counts are 32-bit
    usage.cache_read_tokens = detail::count(u, "cache_read_input_tokens");
    usage.cache_write_tokens = detail::count(u, "cache_creation_input_tokens");
    return usage;
}

} // namespace

AnthropicProvider::AnthropicProvider(ProviderConfig config, std::string base_url, std::shared_ptr<http::Client> client)
    : config_(std::move(config)), base_url_(std::move(base_url)), client_(std::move(client)) {}

std::expected<std::shared_ptr<AnthropicProvider>, AiError> AnthropicProvider::create(ProviderConfig config) {
    auto client = detail::make_client(config);
    if (!client) return std::unexpected(client.error());
    // The address is copied out before config is moved into the constructor call below.
    std::string base = config.base_url ? *config.base_url : std::string(anthropic::kDefaultBaseUrl);
    // The constructor is private, so std::make_shared could not call it. The object must be owned
    // by a shared_ptr, because chat calls shared_from_this.
    return std::shared_ptr<AnthropicProvider>(
        new AnthropicProvider(std::move(config), std::move(base), std::move(*client)));
}

std::span<const std::uint8_t> AnthropicProvider::capabilities() const { return kAnthropicCapabilities; }

// Credentials are checked here, at call time, and not in create: a provider with another kind of
// credentials can be built, but its calls fail in prepare.
std::expected<std::string, AiError> AnthropicProvider::api_key() const {
    if (const auto* k = std::get_if<ProviderCredentials::ApiKey>(&config_.credentials.value)) return k->key;
    return std::unexpected(AiError::authentication_failed("anthropic", std::string(kAnthropicCredentials)));
}

std::vector<std::string_view> AnthropicProvider::beta_features(const ChatRequest& request) {
    std::vector<std::string_view> out;
    if (thinking_on(request)) out.push_back(kBetaThinking);
    bool one_hour = false;
    for (const auto& m : request.messages)
        if (m.cache_mark() == CacheControl::OneHour) {
            one_hour = true;
            break;
        }
    // Tools are searched when no message asked for one hour. One mark anywhere is enough, and the
    // feature is listed once however many marks there are.
    if (!one_hour)
        for (const auto& t : request.tools)
            if (t.cache_control == CacheControl::OneHour) {
                one_hour = true;
                break;
            }
    if (one_hour) out.push_back(kBetaCacheTtl);
    return out;
}

// Optional settings are left out of the body when the request does not set them, while the model,
// the token limit and the temperature fall back to the provider's configuration. The order of the
// sections does not matter to the service; what matters is that system messages leave the message
// list and go into their own field.
JsonValue AnthropicProvider::build_body(const ChatRequest& request, bool stream) const {
    const bool thinking = thinking_on(request);
    json body = json::object();
    body["model"] = request.model ? *request.model : config_.model;
    body["max_tokens"] = request.max_tokens ? *request.max_tokens : config_.default_max_tokens;
    // With thinking on, a temperature is not sent at all, even one the request sets, because the
    // service does not accept a changed temperature together with thinking.
    if (!thinking) body["temperature"] = detail::finite_or_null(request.temperature.value_or(config_.default_temperature));
    if (request.top_p) body["top_p"] = detail::finite_or_null(*request.top_p);
    if (request.top_k) body["top_k"] = *request.top_k;
    if (request.stop) body["stop_sequences"] = *request.stop;
    if (stream) body["stream"] = true;

    // System text: one string, unless a system message carries a cache entry
    // at all, which asks for the block list so the mark has a place.
    std::vector<const RequestMessage*> systems;
    bool system_blocks = false;
    for (const auto& m : request.messages)
        if (m.role == Role::System) {
            systems.push_back(&m);
            // The test is for the presence of the entry and not for a usable mark, so an entry
            // that cache_mark cannot read still selects the block list.
            system_blocks = system_blocks || member(m.options.get(), "cacheControl") != nullptr;
        }
    if (!systems.empty()) {
        if (system_blocks) {
            json blocks = json::array();
            for (const auto* m : systems) {
                json block{{"type", "text"}, {"text", m->text()}};
                // In the block list each system message keeps its own mark, and one without a mark
                // becomes a plain block between the others.
                if (auto mark = m->cache_mark()) block["cache_control"] = detail::cache_control_wire(*mark);
                blocks.push_back(std::move(block));
            }
            body["system"] = std::move(blocks);
        } else {
            std::string text;
            for (std::size_t i = 0; i < systems.size(); ++i) {
                // The separator goes between messages and not after the last: "A" and "B" become
                // "A\nB", and a single message is sent unchanged.
                if (i > 0) text += '\n';
                text += systems[i]->text();
            }
            body["system"] = std::move(text);
        }
    }

    json messages = json::array();
    for (const auto& m : request.messages) {
        if (m.role == Role::System) continue;
        json entry;
        // The protocol has no tool role. A tool's answer travels as a user message holding one
        // tool_result block, tied to the call by its id.
        if (m.role == Role::Tool) {
            json result{{"type", "tool_result"}, {"tool_use_id", m.tool_call_id}, {"content", m.tool_content}};
            if (m.is_error) result["is_error"] = true;
            entry = {{"role", "user"}, {"content", json::array({std::move(result)})}};
        } else {
            // System and Tool messages have been dealt with above, so whatever is not User here is
            // sent as the assistant's.
            entry = {{"role", m.role == Role::User ? "user" : "assistant"},
                     {"content", std::move(anthropic::content_blocks(m.content).get())}};
        }
        // A cache mark covers the prompt up to the block that carries it, so it goes on the last
        // block: of three blocks, the third gets it. A message with no blocks has no place for a
        // mark and goes out without one. This must happen before entry is moved into the list.
        if (auto mark = m.cache_mark()) {
            json& content = entry["content"];
            if (!content.empty() && content.back().is_object())
                content.back()["cache_control"] = detail::cache_control_wire(*mark);
        }
        messages.push_back(std::move(entry));
    }
    body["messages"] = std::move(messages);

    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& t : request.tools) {
            json tool{{"name", t.name}, {"description", t.description}, {"input_schema", t.parameters.to_json().get()}};
            if (t.cache_control) tool["cache_control"] = detail::cache_control_wire(*t.cache_control);
            tools.push_back(std::move(tool));
        }
        body["tools"] = std::move(tools);
    }
    if (thinking) body["thinking"] = {{"type", "enabled"}, {"budget_tokens", thinking_budget(request)}};
    return body;
}

// The key is fetched first, so missing credentials end the call before any body is built. The
// stream flag changes nothing but the "stream" field of the body.
std::expected<http::Request, AiError> AnthropicProvider::prepare(const ChatRequest& request, bool stream) const {
    auto key = api_key();
    if (!key) return std::unexpected(key.error());
    std::string beta;
    // Several features share one header value, separated by commas and without spaces; with none
    // of them the header is left out below.
    for (auto b : beta_features(request)) {
        if (!beta.empty()) beta += ',';
        beta += b;
    }
    http::Request r;
    r.url = base_url_ + std::string(anthropic::kPath);
    r.headers.emplace_back("x-api-key", std::move(*key));
    r.headers.emplace_back("anthropic-version", anthropic::version(request));
    r.headers.emplace_back("content-type", "application/json");
    if (!beta.empty()) r.headers.emplace_back("anthropic-beta", std::move(beta));
    r.body = detail::compact(build_body(request, stream).get());
    return r;
}

ChatCall AnthropicProvider::chat(ChatRequest request) const {
    // Copied now because the next statement moves the request into the closure.
    auto deadline = request.deadline;
    // The closure owns the request and a shared_ptr to this provider, so the call stays valid when
    // the caller drops its own pointer before the request is built.
    auto prepare = [self = shared_from_this(), request = std::move(request)]() -> std::expected<http::Request, AiError> {
        return self->prepare(request, false);
    };
    return detail::http_call(
        {.client = client_, .provider = "anthropic", .send_prefix = "anthropic: ", .deadline = deadline},
        std::move(prepare), "anthropic body: ", [](std::string body) { return anthropic::parse_reply(body); });
}

EventStream AnthropicProvider::chat_stream(ChatRequest request) const {
    // Unlike chat, the request is built at once. A failure comes back as a stream that has already
    // failed, so callers handle errors in one place.
    auto r = prepare(request, true);
    if (!r) return EventStream::failed(r.error());
    // Each stream gets a decoder with its own StreamMapper, as the mapper's state belongs to a
    // single answer.
    return detail::http_stream(
        {.client = client_, .provider = "anthropic", .send_prefix = "anthropic: ", .deadline = request.deadline},
        std::move(*r), std::make_unique<detail::SseDecoder<anthropic::StreamMapper>>());
}

namespace anthropic {

JsonValue cache_control_json(CacheControl mark) { return detail::cache_control_wire(mark); }

JsonValue content_blocks(const std::vector<ContentBlock>& parts) {
    json out = json::array();
    for (const auto& part : parts) {
        std::visit(
            [&](const auto& p) {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, ContentBlock::Text>) {
                    out.push_back({{"type", "text"}, {"text", p.text}});
                } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
                    out.push_back({{"type", "image"},
                                   {"source",
                                    {{"type", "base64"}, {"media_type", p.mime_type}, {"data", base64_encode(p.data)}}}});
                } else if constexpr (std::is_same_v<T, ContentBlock::ImageUrl>) {
                    out.push_back({{"type", "image"}, {"source", {{"type", "url"}, {"url", p.url}}}});
                } else if constexpr (std::is_same_v<T, ToolUse>) {
                    // Arguments are held as JSON text, the form parse_reply produces, while the
                    // wire wants a JSON value in "input", so they are converted here.
                    out.push_back({{"type", "tool_use"},
                                   {"id", p.id},
                                   {"name", p.name},
                                   {"input", detail::arguments_value(p.arguments)}});
                } else if constexpr (std::is_same_v<T, ContentBlock::ToolResult>) {
                    json block{{"type", "tool_result"}, {"tool_use_id", p.tool_call_id}, {"content", p.content}};
                    if (p.is_error) block["is_error"] = true;
                    out.push_back(std::move(block));
                } else {
                    // This branch takes every alternative not named above. A new kind of content
                    // block needs its own branch, or it either fails to compile for lack of a text
                    // field or goes out as thinking.
                    out.push_back({{"type", "thinking"}, {"thinking", p.text}});
                }
            },
            part.value);
    }
    return out;
}

std::string version(const ChatRequest& request) {
    const auto* v = detail::text_ptr(member(request.options.get(), "anthropicVersion"));
    return v != nullptr ? *v : std::string(kDefaultVersion);
}

AiError error_from_status(std::uint16_t status, std::string body) {
    return AiError::from_http_status("anthropic", status, std::move(body));
}

// Blocks keep their order, blocks of an unknown type are skipped, and missing text fields become
// empty strings. An answer with neither content nor an error object still gives a reply, with no
// content in it.
ChatResult parse_reply(std::string_view body) {
    auto parsed = detail::read_json(body);
    if (!parsed) return std::unexpected(detail::read_failure("anthropic", parsed.error()));
    json answer = std::move(*parsed);
    // A success status carrying {"type": "error", ...} is a failure, not an empty answer.
    if (member(answer, "content") == nullptr)
        if (auto err = detail::error_object(answer, "anthropic")) return std::unexpected(std::move(*err));

    ChatReply reply;
    reply.id = detail::text_or_empty(member(answer, "id"));
    reply.model = detail::text_or_empty(member(answer, "model"));
    const json* content = member(answer, "content");
    if (content != nullptr && content->is_array()) {
        for (const json& block : *content) {
            const auto* type = detail::text_ptr(member(block, "type"));
            if (type == nullptr) continue;
            if (*type == "text") {
                reply.content.push_back(ContentBlock::text(detail::text_or_empty(member(block, "text"))));
            } else if (*type == "tool_use") {
                // The input goes back to compact JSON text; a call without the field gets the text
                // "null", which is still valid JSON.
                const json* input = member(block, "input");
                reply.content.push_back(ContentBlock::tool_use(detail::text_or_empty(member(block, "id")),
                                                               detail::text_or_empty(member(block, "name")),
                                                               input != nullptr ? detail::compact(*input) : "null"));
            } else if (*type == "thinking") {
                reply.content.push_back(ContentBlock::thinking(detail::text_or_empty(member(block, "thinking"))));
            }
        }
    }
    if (const auto* stop = detail::text_ptr(member(answer, "stop_reason"))) reply.finish_reason = stop_from(*stop);
    if (const json* usage = member(answer, "usage")) reply.usage = anthropic_usage(*usage);
    return reply;
}

// Events without a name are ignored. "message_stop" is handled before any parsing because nothing
// in its data is used. The other events queue zero or more items and update the state that later
// events and on_end depend on.
void StreamMapper::on_event(const SseEvent& event, ItemQueue& out) {
    if (!event.event) return;
    std::string_view name = *event.event;
    std::size_t before = out.size();
    if (name == "message_stop") {
        ChatReply reply;
        // This usage holds the output count alone; the input and cache counts went out earlier, in
        // the Usage item of "message_start". A count of 0 means no usage is attached.
        if (output_tokens_ != 0) reply.usage = ChatUsage{.output_tokens = output_tokens_};
        reply.finish_reason = stop_reason_.value_or(FinishReason::Stop);
        out.push_back(StreamEvent{StreamEvent::Done{std::move(reply)}});
        // Clearing the state lets another message on the same stream start without old blocks,
        // reason or count.
        open_.clear();
        stop_reason_.reset();
        output_tokens_ = 0;
        settled_ = true;
        return;
    }
    // Names not listed, such as "ping", leave before their data is read, so their content cannot
    // cause an error.
    if (name != "message_start" && name != "content_block_start" && name != "content_block_delta" &&
        name != "content_block_stop" && name != "message_delta" && name != "error")
        return;
    auto parsed = detail::read_json(event.data);
    if (!parsed) {
        // Data nested too deeply is reported as a failure, while other unreadable data is dropped
        // and the stream goes on. Both return before the last line, so settled_ keeps its value.
        if (parsed.error().too_deep) out.push_back(std::unexpected(detail::read_failure("anthropic", parsed.error())));
        return;
    }
    const json& data = *parsed;

    if (name == "message_start") {
        // Set even when no item is queued, so that a stream cut right after this event is still
        // reported by on_end.
        settled_ = false;
        const json* message = member(data, "message");
        if (message == nullptr || !message->is_object()) return;
        if (const json* usage = member(*message, "usage"))
            out.push_back(StreamEvent{StreamEvent::Usage{anthropic_usage(*usage)}});
    } else if (name == "content_block_start") {
        std::uint32_t index = detail::count(data, "index");
        const json* block = member(data, "content_block");
        const auto* type = block != nullptr ? detail::text_ptr(member(*block, "type")) : nullptr;
        if (type == nullptr) return;
        if (*type == "text") {
            open_[index] = {"text", {}};
        } else if (*type == "tool_use") {
            std::string id = detail::text_or_empty(member(*block, "id"));
            // Later events name the block by index alone, so the id is kept here. After a start
            // with index 1 and id "a", a delta with index 1 is queued with the id "a".
            open_[index] = {"tool_use", id};
            out.push_back(StreamEvent{StreamEvent::ToolCallStart{std::move(id), detail::text_or_empty(member(*block, "name"))}});
        } else if (*type == "thinking") {
            open_[index] = {"thinking", {}};
            out.push_back(StreamEvent{StreamEvent::ThinkingStart{index}});
        }
    } else if (name == "content_block_delta") {
        std::uint32_t index = detail::count(data, "index");
        const json* delta = member(data, "delta");
        const auto* type = delta != nullptr ? detail::text_ptr(member(*delta, "type")) : nullptr;
        if (type == nullptr) return;
        if (*type == "text_delta") {
            out.push_back(StreamEvent{StreamEvent::TextDelta{detail::text_or_empty(member(*delta, "text"))}});
        } else if (*type == "thinking_delta") {
            out.push_back(StreamEvent{StreamEvent::ThinkingDelta{detail::text_or_empty(member(*delta, "thinking"))}});
        } else if (*type == "input_json_delta") {
            auto it = open_.find(index);
            out.push_back(StreamEvent{StreamEvent::ToolCallDelta{it != open_.end() ? it->second.id : std::string(),
                                                                 detail::text_or_empty(member(*delta, "partial_json"))}});
        }
    } else if (name == "content_block_stop") {
        std::uint32_t index = detail::count(data, "index");
        auto it = open_.find(index);
        if (it == open_.end()) return;
        // Moved out before the erase, which destroys the map's entry. Text blocks are recorded and
        // removed too, but queue no item at their start or end.
        OpenBlock block = std::move(it->second);
        open_.erase(it);
        if (block.kind == "tool_use") out.push_back(StreamEvent{StreamEvent::ToolCallEnd{std::move(block.id)}});
        if (block.kind == "thinking") out.push_back(StreamEvent{StreamEvent::ThinkingEnd{index}});
    } else if (name == "message_delta") {
        const json* delta = member(data, "delta");
        if (const auto* stop = delta != nullptr ? detail::text_ptr(member(*delta, "stop_reason")) : nullptr)
            stop_reason_ = stop_from(*stop);
        // The count is a running total for the message, so it replaces the old one: 15 and then 40
        // gives 40, not 55.
        if (const json* usage = member(data, "usage")) output_tokens_ = detail::count(*usage, "output_tokens");
    } else { // "error"
        const json* err = member(data, "error");
        if (err == nullptr) return;
        const auto* type = detail::text_ptr(member(*err, "type"));
        const auto* message = detail::text_ptr(member(*err, "message"));
        std::string t = type != nullptr ? *type : "unknown_error";
        std::string m = message != nullptr ? *message : "Unknown error";
        // The type is used twice, as a prefix of the message and on its own: "overloaded_error"
        // with "Overloaded" gives "overloaded_error: Overloaded".
        out.push_back(StreamEvent{StreamEvent::Error{t + ": " + m, t}});
        settled_ = true;
        // Returning here skips the line below, which would see the queued Error and clear settled_
        // again.
        return;
    }
    // An item queued after a Done or an Error means another message is under way, so the end of
    // the body counts as a cut again until that one settles.
    if (out.size() != before) settled_ = false;
}

// settled_ starts out false, so a body that ends without any event is reported as cut short too.
void StreamMapper::on_end(ItemQueue& out) {
    if (!settled_)
        out.push_back(std::unexpected(AiError::transport("sse read: the stream ended before the reply was complete")));
}

} // namespace anthropic
} // namespace halvane
