/*
 * Sends chat requests in OpenAI's chat format and reads the answers, whole or streamed. build_body
 * and message_entry make the JSON, and api_key decides if an Authorization header goes with it.
 * chat gives the complete answer to parse_reply; chat_stream feeds server-sent events to a
 * StreamMapper, which tries fast_event first and leaves the rest to general_event and read_choice.
 * The mapper carries the finish reason, the usage and the tool call ids from one event to the next
 * until "[DONE]" closes the reply.
 */
#include "halvane/openai.hpp"

#include "halvane/http_call.hpp"
#include "base/text.hpp"
#include "halvane/json_scan.hpp"
#include "halvane/json_util.hpp"

namespace halvane {

using detail::json;
using detail::member;

namespace {

constexpr std::uint8_t kCapabilities[] = {0, 1, 2, 5, 6};
constexpr std::string_view kOpenAiCredentials = "OpenAI provider requires ApiKey or None credentials";
constexpr std::size_t kCachedMessages = 4; // the provider honours at most four cache marks

// An unknown reason becomes Other. An absent one does not come here: parse_reply leaves the field
// at its default, and the stream falls back to Stop.
FinishReason finish_from(std::string_view s) {
    if (s == "stop") return FinishReason::Stop;
    if (s == "length") return FinishReason::Length;
    if (s == "tool_calls") return FinishReason::ToolCalls;
    if (s == "content_filter") return FinishReason::ContentFilter;
    return FinishReason::Other;
}

bool has_picture(const RequestMessage& m) {
    for (const auto& b : m.content)
        if (b.as<ContentBlock::Image>() != nullptr || b.as<ContentBlock::ImageUrl>() != nullptr) return true;
    return false;
}

json message_entry(const RequestMessage& m) {
    switch (m.role) {
    case Role::System: return json{{"role", "system"}, {"content", m.text()}};
    case Role::User: {
        // Text alone stays a plain string; a list of typed parts is used only when the message
        // holds a picture, and then the parts keep the order of the blocks.
        if (!has_picture(m)) return json{{"role", "user"}, {"content", m.text()}};
        json parts = json::array();
        for (const auto& b : m.content) {
            if (const auto* t = b.as<ContentBlock::Text>()) {
                parts.push_back({{"type", "text"}, {"text", t->text}});
            } else if (const auto* img = b.as<ContentBlock::Image>()) {
                // Inline pictures travel as a data URL in the same field a linked picture uses:
                // mime type "image/png" gives "data:image/png;base64," and then the encoded bytes.
                parts.push_back({{"type", "image_url"},
                                 {"image_url", {{"url", "data:" + img->mime_type + ";base64," + base64_encode(img->data)}}}});
            } else if (const auto* url = b.as<ContentBlock::ImageUrl>()) {
                parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url->url}}}});
            }
        }
        return json{{"role", "user"}, {"content", std::move(parts)}};
    }
    case Role::Assistant: {
        auto uses = ContentBlock::tool_uses(m.content);
        std::string text = m.text();
        // Without tool calls "content" is sent even when it is empty. With calls it is added only
        // when there is text, so such an entry may have no "content" at all, a case mark_for_cache
        // has to allow for.
        if (uses.empty()) return json{{"role", "assistant"}, {"content", text}};
        json calls = json::array();
        for (auto& u : uses)
            calls.push_back({{"id", u.id},
                             {"type", "function"},
                             {"function", {{"name", u.name}, {"arguments", u.arguments}}}});
        json entry{{"role", "assistant"}, {"tool_calls", std::move(calls)}};
        if (!text.empty()) entry["content"] = text;
        return entry;
    }
    case Role::Tool: return json{{"role", "tool"}, {"tool_call_id", m.tool_call_id}, {"content", m.tool_content}};
    }
    return json::object();
}

void mark_for_cache(json& entry, CacheControl mark) {
    auto it = entry.find("content");
    if (it == entry.end()) return; // tool calls only: nothing to mark
    // A mark can only sit on a part, so string content is first turned into a list with one text
    // part: "Hi" becomes [{"type":"text","text":"Hi"}]. The mark then goes on the last part of the
    // list.
    if (it->is_string()) *it = json::array({json{{"type", "text"}, {"text", it->get<std::string>()}}});
    if (it->is_array() && !it->empty() && it->back().is_object()) it->back()["cache_control"] = detail::cache_control_wire(mark);
}

} // namespace

OpenAiProvider::OpenAiProvider(ProviderConfig config, std::string base_url, std::shared_ptr<http::Client> client)
    : config_(std::move(config)), base_url_(std::move(base_url)), client_(std::move(client)) {}

// The constructor is private, so the provider is owned by a shared_ptr from the start, as
// shared_from_this in chat requires. base is copied before config is moved.
std::expected<std::shared_ptr<OpenAiProvider>, AiError> OpenAiProvider::create(ProviderConfig config) {
    auto client = detail::make_client(config);
    if (!client) return std::unexpected(client.error());
    std::string base = config.base_url ? *config.base_url : std::string(openai::kDefaultBaseUrl);
    return std::shared_ptr<OpenAiProvider>(new OpenAiProvider(std::move(config), std::move(base), std::move(*client)));
}

std::span<const std::uint8_t> OpenAiProvider::capabilities() const { return kCapabilities; }

// Has three outcomes: a key, an empty optional for None, which means send no Authorization header,
// and an error for any other kind of credentials. Callers must check for the error before looking
// at the optional.
std::expected<std::optional<std::string>, AiError> OpenAiProvider::api_key() const {
    if (const auto* k = std::get_if<ProviderCredentials::ApiKey>(&config_.credentials.value)) return k->key;
    if (std::holds_alternative<ProviderCredentials::None>(config_.credentials.value)) return std::nullopt;
    return std::unexpected(AiError::authentication_failed("openai", std::string(kOpenAiCredentials)));
}

JsonValue OpenAiProvider::build_body(const ChatRequest& request, bool stream) const {
    json body = json::object();
    body["model"] = request.model ? *request.model : config_.model;
    // Unlike temperature, top_p and stop, which are left out when unset, a token limit is always
    // sent, from the configuration if the request has none.
    body["max_tokens"] = request.max_tokens ? *request.max_tokens : config_.default_max_tokens;
    if (request.temperature) body["temperature"] = detail::finite_or_null(*request.temperature);
    if (request.top_p) body["top_p"] = detail::finite_or_null(*request.top_p);
    if (request.stop) body["stop"] = *request.stop;

    const json& options = request.options.get();
    bool caching = false;
    if (options.is_object() && !options.empty()) {
        if (const json* v = member(options, "frequencyPenalty")) body["frequency_penalty"] = *v;
        if (const json* v = member(options, "presencePenalty")) body["presence_penalty"] = *v;
        if (const json* v = member(options, "seed")) body["seed"] = *v;
        // Only a string is accepted, and it is wrapped: "json_object" becomes
        // {"type":"json_object"}. The double braces matter, as a single pair would make a JSON
        // array of two strings.
        if (const json* v = member(options, "responseFormat"); v != nullptr && v->is_string())
            body["response_format"] = {{"type", *v}};
        const json* pc = member(options, "promptCaching");
        // Only the boolean true turns caching on; otherwise marks on the messages are ignored.
        caching = pc != nullptr && pc->is_boolean() && pc->get<bool>();
    }
    if (stream) {
        body["stream"] = true;
        body["stream_options"] = {{"include_usage", true}};
    }

    // Only the last few marked messages keep their mark.
    std::vector<std::size_t> marked;
    if (caching)
        for (std::size_t i = 0; i < request.messages.size(); ++i)
            if (request.messages[i].cache_mark()) marked.push_back(i);
    // Indices were gathered in ascending order, so cutting from the front drops the oldest marks.
    // With marks on messages 0, 2, 3, 5, 7 and 8 the first two go, and 3, 5, 7 and 8 stay. The
    // messages themselves are all still sent.
    if (marked.size() > kCachedMessages) marked.erase(marked.begin(), marked.end() - kCachedMessages);

    json messages = json::array();
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        json entry = message_entry(request.messages[i]);
        if (std::find(marked.begin(), marked.end(), i) != marked.end())
            mark_for_cache(entry, *request.messages[i].cache_mark());
        messages.push_back(std::move(entry));
    }
    body["messages"] = std::move(messages);

    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& t : request.tools) {
            json fn{{"name", t.name}, {"description", t.description}, {"parameters", t.parameters.to_json().get()}};
            if (t.strict) fn["strict"] = true;
            tools.push_back({{"type", "function"}, {"function", std::move(fn)}});
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

namespace {
http::Request make_request(const std::string& base_url, const std::optional<std::string>& key, const json& body) {
    http::Request r;
    r.url = base_url + std::string(openai::kPath);
    r.headers.emplace_back("content-type", "application/json");
    if (key) r.headers.emplace_back("Authorization", "Bearer " + *key);
    r.body = detail::compact(body);
    return r;
}
} // namespace

ChatCall OpenAiProvider::chat(ChatRequest request) const {
    auto deadline = request.deadline;
    auto self = shared_from_this();
    // The key is looked up and the body built when prepare runs, so wrong credentials come out as
    // the result of the call. self keeps the provider alive until then.
    auto prepare = [self, request = std::move(request)]() -> std::expected<http::Request, AiError> {
        auto key = self->api_key();
        if (!key) return std::unexpected(key.error());
        return make_request(self->base_url_, *key, self->build_body(request, false).get());
    };
    return detail::http_call({.client = client_, .provider = "openai", .send_prefix = "openai: ", .deadline = deadline},
                             std::move(prepare),
                             "openai body: ", [](std::string body) { return openai::parse_reply(body); });
}

EventStream OpenAiProvider::chat_stream(ChatRequest request) const {
    // Here the key is checked at once, and a failure is returned as a stream that has already
    // failed, so callers handle it like other stream errors.
    auto key = api_key();
    if (!key) return EventStream::failed(key.error());
    auto req = make_request(base_url_, *key, build_body(request, true).get());
    return detail::http_stream(
        {.client = client_, .provider = "openai", .send_prefix = "openai: ", .deadline = request.deadline},
        std::move(req), std::make_unique<detail::SseDecoder<openai::StreamMapper>>());
}

namespace openai {

ChatUsage usage_from_json(const JsonValue& usage) {
    ChatUsage u;
    const json& v = usage.get();
    if (!v.is_object()) return u;
    const json* details = member(v, "prompt_tokens_details");
    u.cache_read_tokens = details != nullptr ? detail::count(*details, "cached_tokens") : 0;
    u.cache_write_tokens = details != nullptr ? detail::count(*details, "cache_write_tokens") : 0;
    std::uint32_t prompt = detail::count(v, "prompt_tokens");
    // prompt_tokens includes the cached tokens, so both cache counts are taken off to leave the
    // uncached input: 100 with 60 read and 30 written gives 10. The counts are unsigned, so each
    // step stops at 0 instead of wrapping: 50 with 60 read gives 0. total_tokens is kept as the
    // server sent it.
    prompt = prompt > u.cache_read_tokens ? prompt - u.cache_read_tokens : 0;
    prompt = prompt > u.cache_write_tokens ? prompt - u.cache_write_tokens : 0;
    u.input_tokens = prompt;
    u.output_tokens = detail::count(v, "completion_tokens");
    u.total_tokens = detail::count(v, "total_tokens");
    return u;
}

AiError error_from_status(std::uint16_t status, std::string body) {
    return AiError::from_http_status("openai", status, std::move(body));
}

ChatResult parse_reply(std::string_view body) {
    auto parsed = detail::read_json(body);
    if (!parsed) return std::unexpected(detail::read_failure("openai", parsed.error()));
    json answer = std::move(*parsed);
    // An error object is looked for only when "choices" is absent; an answer that has choices is
    // read as a reply.
    if (member(answer, "choices") == nullptr)
        if (auto err = detail::error_object(answer, "openai")) return std::unexpected(std::move(*err));

    ChatReply reply;
    reply.id = detail::text_or_empty(member(answer, "id"));
    reply.model = detail::text_or_empty(member(answer, "model"));
    const json* choices = member(answer, "choices");
    if (choices != nullptr && choices->is_array() && !choices->empty()) {
        // Only the first choice is read. member gives null on a value that is not an object, so an
        // odd choice or message adds nothing instead of failing.
        const json& choice = (*choices)[0];
        const json* message = member(choice, "message");
        if (message != nullptr) {
            if (const auto* content = detail::text_ptr(member(*message, "content")); content && !content->empty())
                reply.content.push_back(ContentBlock::text(*content));
            const json* calls = member(*message, "tool_calls");
            if (calls != nullptr && calls->is_array()) {
                for (const json& call : *calls) {
                    const json* fn = member(call, "function");
                    // Gives f an object to refer to when the call has no "function", so the
                    // lookups below need no null checks. Such a call is kept, with an empty name
                    // and "{}" as its arguments.
                    static const json kEmpty = json::object();
                    const json& f = fn != nullptr ? *fn : kEmpty;
                    const auto* args = detail::text_ptr(member(f, "arguments"));
                    reply.content.push_back(ContentBlock::tool_use(detail::text_or_empty(member(call, "id")),
                                                                   detail::text_or_empty(member(f, "name")),
                                                                   args != nullptr ? *args : "{}"));
                }
            }
        }
        if (const auto* fr = detail::text_ptr(member(choice, "finish_reason"))) reply.finish_reason = finish_from(*fr);
    }
    if (const json* usage = member(answer, "usage")) reply.usage = usage_from_json(JsonValue(*usage));
    return reply;
}

// After a server error failed_ stays set and later events are ignored, a "[DONE]" included, so
// Done cannot follow the error.
void StreamMapper::on_event(const SseEvent& event, ItemQueue& out) {
    if (failed_) return;
    std::string_view data = base::trim(event.data);
    if (data == "[DONE]") {
        // Holds only the usage and the finish reason, as text and tool calls already went out as
        // deltas. The state is cleared afterwards so that nothing from this reply leaks into a
        // following one.
        ChatReply reply;
        reply.usage = usage_;
        reply.finish_reason = finish_.value_or(FinishReason::Stop);
        out.push_back(StreamEvent{StreamEvent::Done{std::move(reply)}});
        ids_.clear();
        usage_.reset();
        finish_.reset();
        complete_ = true;
        return;
    }
    std::size_t before = out.size();
    if (!fast_event(data, out)) general_event(data, out);
    // If an event after "[DONE]" yields items, a new reply has begun and needs its own "[DONE]";
    // on_end would otherwise take a cut-off reply for a whole one. Events that yield nothing leave
    // the flag alone.
    if (out.size() != before) complete_ = false;
}

// Reads an event without building a JSON tree. On false the same event goes through general_event,
// so the text delta is pushed only after the last check that can fail; otherwise the text would
// appear twice.
bool StreamMapper::fast_event(std::string_view data, ItemQueue& out) {
    // The common chunk: a text piece and perhaps a finish reason. Tool calls,
    // usage and anything odd take the general path.
    struct Pick {
        bool general = false;
        bool choice = false;
        bool delta = false;
        std::string_view content_raw, finish_raw;
        bool has_content = false, has_finish = false;
    } pick;
    bool ok = detail::json_scan(data, [&](const detail::JsonStep* path, int depth, detail::JsonKind kind,
                                          std::string_view raw) {
        using detail::JsonKind;
        if (depth == 0) {
            pick.general |= kind != JsonKind::Object;
            return;
        }
        std::string_view top = path[0].key;
        if (depth == 1) {
            if (top == "usage" || top == "error" || (top == "choices" && kind != JsonKind::Array)) pick.general = true;
            return;
        }
        // Depths follow the nesting: choices[0] is depth 2, its "delta" depth 3 and that delta's
        // "content" depth 4. Other choices are skipped, as general_event also reads just the
        // first.
        if (top != "choices" || path[1].index != 0) return;
        if (depth == 2) {
            pick.choice = kind == JsonKind::Object;
            pick.general |= !pick.choice;
        } else if (depth == 3) {
            if (path[2].key == "finish_reason") {
                // A null finish reason, as in a chunk before the last, is not a string and leaves
                // finish_ as it was.
                pick.has_finish = kind == JsonKind::String;
                pick.finish_raw = raw;
            } else if (path[2].key == "delta") {
                pick.delta = kind == JsonKind::Object;
                pick.has_content = false; // a repeated "delta" replaces the earlier one
            }
        } else if (depth == 4 && path[2].key == "delta") {
            if (path[3].key == "content") {
                pick.has_content = kind == JsonKind::String;
                pick.content_raw = raw;
            } else if (path[3].key == "tool_calls") {
                pick.general = true;
            }
        }
    });
    if (!ok || pick.general) return false;
    if (pick.has_finish) {
        scratch_.clear();
        if (!detail::json_unescape(pick.finish_raw, scratch_)) return false;
        // Setting this before the text is unescaped does no harm: if false follows, read_choice
        // sets it again from the same event.
        finish_ = finish_from(scratch_);
    }
    if (!pick.delta || !pick.has_content) return true;
    std::string text;
    text.reserve(pick.content_raw.size());
    if (!detail::json_unescape(pick.content_raw, text)) return false;
    out.push_back(StreamEvent{StreamEvent::TextDelta{std::move(text)}});
    return true;
}

void StreamMapper::general_event(std::string_view data, ItemQueue& out) {
    auto parsed = detail::read_json(data);
    if (!parsed) {
        // Only a document nested too deep is reported; other data that does not read as JSON is
        // dropped and the stream goes on.
        if (parsed.error().too_deep) out.push_back(std::unexpected(detail::read_failure("openai", parsed.error())));
        return;
    }
    const json& chunk = *parsed;

    const json* choices = member(chunk, "choices");
    if (choices == nullptr) {
        // An error counts only in a chunk without "choices". It may be an object or plain text:
        // {"error": "overloaded"} gives that text as the message and no code, while an object's
        // "code" is preferred to its "type" when it is a string.
        if (const json* err = member(chunk, "error"); err != nullptr && (err->is_object() || err->is_string())) {
            // The server gave up after the head said success: an error, whatever follows.
            std::string message =
                err->is_string() ? err->get<std::string>() : detail::text_or_empty(member(*err, "message"));
            if (message.empty()) message = "Unknown error";
            std::optional<std::string> code;
            if (const auto* c = detail::text_ptr(member(*err, "code")))
                code = *c;
            else if (const auto* t = detail::text_ptr(member(*err, "type")))
                code = *t;
            out.push_back(StreamEvent{StreamEvent::Error{std::move(message), std::move(code)}});
            // Besides stopping on_event, this keeps on_end silent, so the caller sees one error
            // and not a second about the early end.
            failed_ = true;
            return;
        }
    }
    if (choices != nullptr && choices->is_array() && !choices->empty()) read_choice((*choices)[0], out);
    // Usage comes alone or with the last choice, as servers differ; it is
    // read wherever it is.
    if (const json* usage = member(chunk, "usage"); usage != nullptr && usage->is_object()) {
        usage_ = usage_from_json(JsonValue(*usage));
        out.push_back(StreamEvent{StreamEvent::Usage{*usage_}});
    }
}

void StreamMapper::read_choice(const json& choice, ItemQueue& out) {
    if (const auto* fr = detail::text_ptr(member(choice, "finish_reason"))) finish_ = finish_from(*fr);
    const json* delta = member(choice, "delta");
    if (delta == nullptr || !delta->is_object()) return;
    if (const auto* content = detail::text_ptr(member(*delta, "content")))
        out.push_back(StreamEvent{StreamEvent::TextDelta{*content}});
    // Every tool call of the delta is read, and a first fragment's
    // arguments are passed on too: parallel calls and servers that send
    // a whole call in one fragment lose nothing.
    const json* calls = member(*delta, "tool_calls");
    if (calls != nullptr && calls->is_array()) {
        for (const json& call : *calls) {
            // Fragments of parallel calls are told apart by "index"; a missing one counts as 0,
            // which suits a server that sends a single call.
            std::uint32_t index = detail::count(member(call, "index"));
            const json* fn = member(call, "function");
            const std::string* args = fn != nullptr ? detail::text_ptr(member(*fn, "arguments")) : nullptr;
            const std::string* id = detail::text_ptr(member(call, "id"));
            if (id != nullptr && !id->empty()) {
                // Only a fragment with an id starts a call, so the id is remembered under its
                // index. If index 1 opens with id "call_b", a later fragment with just index 1 and
                // some arguments becomes a delta for "call_b".
                ids_[index] = *id;
                std::string name = fn != nullptr ? detail::text_or_empty(member(*fn, "name")) : std::string();
                out.push_back(StreamEvent{StreamEvent::ToolCallStart{*id, std::move(name)}});
                if (args != nullptr && !args->empty())
                    out.push_back(StreamEvent{StreamEvent::ToolCallDelta{*id, *args}});
            } else if (args != nullptr) {
                // Arguments for an index that was never opened are still passed on, with an empty
                // id.
                auto it = ids_.find(index);
                out.push_back(
                    StreamEvent{StreamEvent::ToolCallDelta{it != ids_.end() ? it->second : std::string(), *args}});
            }
        }
    }
}

void StreamMapper::on_end(ItemQueue& out) {
    // A body that ends without "[DONE]" was cut short, even if text has arrived, and is reported
    // unless a server error already was.
    if (!complete_ && !failed_)
        out.push_back(std::unexpected(AiError::transport("sse read: the stream ended before the reply was complete")));
}

} // namespace openai
} // namespace halvane
