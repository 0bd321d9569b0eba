/*
 * Sends chat requests to the Bedrock Converse service and turns its answers, whole or streamed,
 * into this library's replies and events. A call first builds the JSON input, then BedrockPrepare
 * finds credentials and signs the request, polled by the HTTP layer until it is ready. A whole
 * answer goes through parse_reply; a streamed one is cut into frames by EventDecoder, whose
 * StreamMapper emits events and gathers the final reply. Fetched credentials with an expiry are
 * kept on the provider under a mutex, so its calls share them. Failed statuses are sorted by the
 * exception name in the answer, not by the status number.
 */
#include "halvane/bedrock.hpp"

#include "halvane/aws_chain.hpp"
#include "halvane/aws_config.hpp"
#include "halvane/http.hpp"
#include "halvane/http_call.hpp"
#include "halvane/json_util.hpp"
#include "halvane/sigv4.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

namespace halvane {

using detail::json;
using detail::member;

namespace {

constexpr std::uint8_t kBedrockCapabilities[] = {0, 1, 2, 5};
constexpr std::string_view kLogTarget = "halvane_providers::bedrock";

// Exceptions the service declares for Converse; others are "unhandled".
constexpr std::string_view kKnownExceptions[] = {
    "AccessDeniedException",     "InternalServerException",      "ModelErrorException",
    "ModelNotReadyException",    "ModelStreamErrorException",    "ModelTimeoutException",
    "ResourceNotFoundException", "ServiceQuotaExceededException", "ServiceUnavailableException",
    "ThrottlingException",       "ValidationException",
};

// Looks for a substring, so "image/jpeg" and "image/jpg" both give "jpeg". A type that matches
// nothing, the empty one included, is sent as "png".
std::string image_format(std::string_view mime) {
    if (mime.find("jpeg") != std::string_view::npos || mime.find("jpg") != std::string_view::npos) return "jpeg";
    if (mime.find("gif") != std::string_view::npos) return "gif";
    if (mime.find("webp") != std::string_view::npos) return "webp";
    return "png";
}

// Keeps the tool input a JSON object whatever the text holds. Blank arguments become {}, a valid
// object passes through, and anything else is kept under one key: the text [1,2] becomes
// {"_raw_arguments": "[1,2]"}, so the earlier call still reaches the model.
json tool_use_input(const std::string& arguments) {
    if (base::trim(arguments).empty()) return json::object();
    auto v = detail::read_json(arguments);
    if (v && v->is_object()) return std::move(*v);
    base::log::warn(kLogTarget, "tool-call arguments are not a JSON object; wrapping for Bedrock");
    return json{{"_raw_arguments", arguments}};
}

// Shared by parse_reply and the "metadata" event of a stream, so both kinds of call report the
// same counters.
ChatUsage bedrock_usage(const json& u) {
    ChatUsage usage;
    usage.input_tokens = detail::count(u, "inputTokens");
    usage.output_tokens = detail::count(u, "outputTokens");
    usage.total_tokens = detail::count(u, "totalTokens");
    usage.cache_read_tokens = detail::count(u, "cacheReadInputTokens");
    usage.cache_write_tokens = detail::count(u, "cacheWriteInputTokens");
    return usage;
}

struct ServiceError {
    std::string type; // "ValidationException"; empty when the answer named none
    std::string message;
};

// Takes the exception name from the header first and from the body only when the header gave none.
// A body that is not JSON is read as a null document, so a name from the header still stands.
ServiceError read_service_error(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
    ServiceError e;
    for (const auto& [k, v] : headers) {
        std::string name = k;
        // Header names are case-insensitive in HTTP, so the copy is lowered before the comparison.
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The name ends at the first colon: "ThrottlingException:extra" gives
        // "ThrottlingException". Without a colon find returns npos and substr keeps the whole
        // value.
        if (name == "x-amzn-errortype") e.type = v.substr(0, v.find(':'));
    }
    json doc = detail::read_json(body).value_or(json());
    if (e.type.empty()) {
        std::string t = detail::text_or_empty(member(doc, "__type"));
        if (t.empty()) t = detail::text_or_empty(member(doc, "code"));
        // The body may qualify the name with a namespace: "some.service#ValidationException" is
        // cut after the last '#', leaving "ValidationException". The colon rule of the header is
        // applied afterwards.
        if (auto hash = t.rfind('#'); hash != std::string::npos) t = t.substr(hash + 1);
        e.type = t.substr(0, t.find(':'));
    }
    e.message = detail::text_or_empty(member(doc, "message"));
    if (e.message.empty()) e.message = detail::text_or_empty(member(doc, "Message"));
    return e;
}

// The text for errors that got no case of their own in the two error_from_answer functions. A
// listed exception gives "ModelErrorException: message", or its name alone without a message; an
// unlisted one is named but its message is left out.
std::string describe(const ServiceError& e) {
    if (e.type.empty()) return "unhandled error";
    if (std::find(std::begin(kKnownExceptions), std::end(kKnownExceptions), e.type) == std::end(kKnownExceptions))
        return "unhandled error (" + e.type + ")";
    return e.message.empty() ? e.type : e.type + ": " + e.message;
}

// Tells a timeout from other failures by the words "timed out" in the cause, so it depends on the
// wording the HTTP layer uses. The cause itself does not reach the caller.
AiError send_failure(std::string_view cause) {
    bool timed_out = cause.find("timed out") != std::string_view::npos;
    return AiError::transport(timed_out ? "bedrock: request has timed out" : "bedrock: dispatch failure");
}

// Joins the frame splitter to the mapper: feed only stores bytes, while drain and finish pull
// frames out and hand them on. Once the mapper has finished, both loops stop and frames still
// buffered are ignored.
class EventDecoder final : public detail::StreamDecoder {
public:
    explicit EventDecoder(bedrock::StreamMapper mapper) : mapper_(std::move(mapper)) {}
    void feed(std::string_view bytes) override { frames_.feed(bytes); }
    void drain(ItemQueue& out) override {
        // Stops as soon as one frame has produced an item, leaving further frames buffered for the
        // next drain. Frames that produce nothing, such as "messageStop", are passed over in the
        // same call.
        while (out.empty() && !mapper_.finished()) {
            auto step = frames_.next();
            if (step == aws::EventStreamDecoder::Step::NeedMore) return;
            if (step == aws::EventStreamDecoder::Step::Error) {
                mapper_.fail("response error", out);
                return;
            }
            mapper_.on_message(frames_.message(), out);
        }
    }
    void finish(ItemQueue& out) override {
        // Called at the end of the body, so it works through all buffered frames without waiting
        // for the queue to empty. The loop ends because fail and on_end both set the finished flag
        // on each path that gets past their guards.
        while (!mapper_.finished()) {
            auto step = frames_.next();
            if (step == aws::EventStreamDecoder::Step::Message) {
                mapper_.on_message(frames_.message(), out);
            } else if (step == aws::EventStreamDecoder::Step::Error) {
                mapper_.fail("response error", out);
            } else {
                // A body that stops inside a frame was cut short.
                mapper_.on_end(frames_.pending() == 0, out);
            }
        }
    }
    [[nodiscard]] bool finished() const override { return mapper_.finished(); }
    [[nodiscard]] StreamItem read_error(std::string_view cause) const override {
        bool timed_out = cause.find("timed out") != std::string_view::npos;
        return StreamEvent{StreamEvent::Error{timed_out ? "request has timed out" : "response error", std::nullopt}};
    }

private:
    aws::EventStreamDecoder frames_;
    bedrock::StreamMapper mapper_;
};

} // namespace

BedrockProvider::BedrockProvider(ProviderConfig config, std::string endpoint, std::shared_ptr<http::Client> client,
                                 aws::HelperRunner run_helper)
    : config_(std::move(config)), endpoint_(std::move(endpoint)), client_(std::move(client)),
      run_helper_(std::move(run_helper)) {
    // Reads config_, not the parameter, which has been moved from by now. std::get throws on
    // another kind of credentials; create has ruled that out before it constructs the provider.
    region_ = std::get<ProviderCredentials::Aws>(config_.credentials.value).region;
}

// Checks what the rest of the class relies on: the credentials are of the Aws kind, and static
// ones have both keys. The result is held by a shared_ptr, which shared_from_this in chat and
// chat_stream requires.
std::expected<std::shared_ptr<BedrockProvider>, AiError> BedrockProvider::create(ProviderConfig config,
                                                                                 aws::HelperRunner run_helper) {
    const auto* creds = std::get_if<ProviderCredentials::Aws>(&config.credentials.value);
    if (creds == nullptr) return std::unexpected(AiError::invalid_input("Bedrock provider requires ProviderCredentials::Aws"));
    // BedrockPrepare::poll dereferences both keys without a test when the default chain is off, so
    // this check must stay ahead of it. A session token is optional.
    if (!creds->use_default_provider && (!creds->access_key || !creds->secret_key))
        return std::unexpected(AiError::invalid_input(
            "Bedrock static credentials need both access_key and secret_key (or set use_default_provider: true)"));
    auto client = detail::make_client(config);
    if (!client) return std::unexpected(client.error());
    // creds points into config, so the region has to be used before config is moved into the
    // constructor.
    std::string endpoint = aws::bedrock_runtime_endpoint(creds->region);
    return std::shared_ptr<BedrockProvider>(new BedrockProvider(std::move(config), std::move(endpoint), std::move(*client),
                                                                std::move(run_helper)));
}

std::span<const std::uint8_t> BedrockProvider::capabilities() const { return kBedrockCapabilities; }

// The request of one call, signed. Credentials of the default chain that
// live behind a service or a helper program are fetched as part of the call,
// polled like it, so its deadline and its cancellation hold.
class BedrockPrepare {
  public:
    BedrockPrepare(std::shared_ptr<const BedrockProvider> self, std::string model_id, std::string body, bool stream)
        : self_(std::move(self)), model_id_(std::move(model_id)), body_(std::move(body)), stream_(stream) {}

    // Returns nullopt while credentials are still being fetched, otherwise a signed request or an
    // error. Keys are sought in a fixed order: static ones, those this call already fetched, those
    // an earlier call left on the provider, and last a walk of the chain.
    std::optional<std::expected<http::Request, AiError>> poll(const Waker& wake) {
        const auto& given = std::get<ProviderCredentials::Aws>(self_->config_.credentials.value);
        if (!given.use_default_provider) return sign({*given.access_key, *given.secret_key, given.session_token});
        if (fetched_) return sign(*fetched_); // sent again after a failed status
        // The shared credentials are looked at only when a walk is about to start; later polls go
        // straight on with the walk in progress, which keeps its state in walk_.
        if (!walk_) {
            // Keys in the environment take precedence, so the stored ones are passed over when the
            // environment has some. Otherwise keys stored earlier would hide a change of the
            // environment.
            if (!aws::environment_has_keys()) {
                // Guards fetched_ and fetched_until_ together, so a call cannot pair one set of
                // keys with the expiry of another. The lock is not held during a walk, so calls
                // that start together may each walk, and the last to finish stores its result.
                std::lock_guard lock(self_->fetched_mu_);
                if (self_->fetched_ && std::chrono::system_clock::now() < self_->fetched_until_)
                    fetched_ = self_->fetched_;
            }
            if (fetched_) return sign(*fetched_);
            walk_.emplace(self_->client_, self_->region_, self_->run_helper_);
        }
        auto found = walk_->poll(wake);
        if (!found) return std::nullopt;
        // The result is already held in found, so the walk can go. After a failure fetched_ stays
        // empty, and another poll would start a new walk.
        walk_.reset();
        if (!*found)
            return std::unexpected(AiError::transport("bedrock: failed to construct request: " + found->error()));
        // Credentials without an expiry are not stored on the provider, so the next call walks the
        // chain again. With one, keys that expire at 12:00 are reused by new calls until 11:55.
        if (found->value().expires) {
            std::lock_guard lock(self_->fetched_mu_);
            self_->fetched_ = found->value().credentials;
            // Renewed a few minutes early, so a call never signs with keys about to lapse.
            self_->fetched_until_ = *found->value().expires - std::chrono::minutes(5);
        }
        // Moved only after the copy for the provider has been made above; swapping the two would
        // store emptied keys.
        fetched_ = std::move(found->value().credentials);
        return sign(*fetched_);
    }

  private:
    // Builds the request afresh each time, so one that is sent again carries a new signing time
    // instead of the old one.
    std::expected<http::Request, AiError> sign(const aws::Credentials& creds) const {
        http::Request r;
        r.url = self_->endpoint_ + "/model/" + aws::uri_encode(model_id_, false) +
                (stream_ ? "/converse-stream" : "/converse");
        r.headers.emplace_back("content-type", "application/json");
        r.headers.emplace_back("accept", stream_ ? "application/vnd.amazon.eventstream" : "application/json");
        r.body = body_;
        // Comes last because the signature covers the URL, the headers passed in and the body;
        // changing the URL or body afterwards would make the service reject the request.
        aws::sign("POST", r.url, r.headers, r.body, creds, {self_->region_, std::string(bedrock::kSigningName)},
                  std::chrono::system_clock::now());
        return r;
    }

    std::shared_ptr<const BedrockProvider> self_;
    std::string model_id_;
    std::string body_;
    bool stream_;
    std::optional<aws::ChainWalk> walk_;
    std::optional<aws::Credentials> fetched_;
};

ChatCall BedrockProvider::chat(ChatRequest request) const {
    // Deadline and model id are taken out first, because the closure below moves the whole request
    // away.
    auto deadline = request.deadline;
    std::string model_id = request.model ? *request.model : config_.model;
    // Captures the provider itself, so it outlives the call even if the caller lets go of it. The
    // signer is made on the first poll and kept between polls, so a walk goes on where it stopped;
    // an input that cannot be built comes back as the result of that poll.
    auto prepare = [self = shared_from_this(), request = std::move(request), model_id,
                    signer = std::shared_ptr<BedrockPrepare>()](
                       const Waker& wake) mutable -> std::optional<std::expected<http::Request, AiError>> {
        if (!signer) {
            auto input = bedrock::build_input(self->config_.default_max_tokens, request);
            if (!input) return std::unexpected(input.error());
            signer = std::make_shared<BedrockPrepare>(self, model_id, detail::compact(input->get()), false);
        }
        return signer->poll(wake);
    };
    detail::Exchange ex{client_,      "bedrock",
                        "bedrock: ",  bedrock::error_from_answer,
                        send_failure, [](std::string_view) { return AiError::transport("bedrock: response error"); },
                        deadline};
    return detail::http_call(std::move(ex), detail::PollPrepare(std::move(prepare)), "bedrock: ",
                             [model_id](std::string body) { return bedrock::parse_reply(body, model_id); });
}

// Unlike chat, the input is built at once, so a bad request gives a failed stream before any
// credentials are looked for.
EventStream BedrockProvider::chat_stream(ChatRequest request) const {
    std::string model_id = request.model ? *request.model : config_.model;
    auto input = bedrock::build_input(config_.default_max_tokens, request);
    if (!input) return EventStream::failed(input.error());
    auto prepare = [signer = std::make_shared<BedrockPrepare>(shared_from_this(), model_id,
                                                              detail::compact(input->get()), true)](const Waker& wake) {
        return signer->poll(wake);
    };
    // No read-failure function is given here, where chat has one; the decoder supplies the event
    // for a broken read through read_error.
    detail::Exchange ex{client_,      "bedrock", "bedrock: ",     bedrock::stream_error_from_answer,
                        send_failure, nullptr,   request.deadline};
    return detail::http_stream(std::move(ex), detail::PollPrepare(std::move(prepare)),
                               std::make_unique<EventDecoder>(bedrock::StreamMapper(model_id, new_uuid())));
}

namespace bedrock {

// Converse takes system text apart from the conversation, so to_messages skips the same messages.
// A cache point follows the text it belongs to, since it marks everything before it as cacheable.
JsonValue system_blocks(const std::vector<RequestMessage>& messages) {
    json out = json::array();
    for (const auto& m : messages) {
        if (m.role != Role::System) continue;
        out.push_back({{"text", m.text()}});
        if (m.cache_mark()) out.push_back({{"cachePoint", {{"type", "default"}}}});
    }
    return out;
}

// Used for both forms a tool result can take: a message of role Tool and a ToolResult part inside
// a user message.
JsonValue tool_result_block(const std::string& id, const std::string& content, bool is_error) {
    return json{{"toolResult",
                 {{"toolUseId", id}, {"content", json::array({{{"text", content}}})}, {"status", is_error ? "error" : "success"}}}};
}

// Converse expects user and assistant turns to alternate, so neighbours with the same role are
// joined into one message. Tool results count as user: Tool, Tool, User, Assistant becomes one
// user message holding the blocks of three, then one assistant message.
std::expected<JsonValue, AiError> to_messages(const std::vector<RequestMessage>& messages) {
    json out = json::array();
    std::string pending_role;
    json pending = json::array();
    // Writes out the run gathered so far and clears it. It runs at each change of role and once
    // after the loop, without which the last run would be lost.
    auto flush = [&] {
        if (!pending_role.empty() && !pending.empty()) out.push_back({{"role", pending_role}, {"content", pending}});
        pending = json::array();
        pending_role.clear();
    };
    for (const auto& m : messages) {
        if (m.role == Role::System) continue;
        json blocks = json::array();
        std::string role = m.role == Role::Assistant ? "assistant" : "user";
        if (m.role == Role::Tool) {
            blocks.push_back(tool_result_block(m.tool_call_id, m.tool_content, m.is_error).get());
        } else {
            // A part that does not fit the role of its message is left out: images and tool
            // results are taken from user messages only, tool calls from assistant messages only.
            for (const auto& part : m.content) {
                if (const auto* t = part.as<ContentBlock::Text>()) {
                    blocks.push_back({{"text", t->text}});
                } else if (const auto* img = part.as<ContentBlock::Image>(); img && m.role == Role::User) {
                    blocks.push_back({{"image", {{"format", image_format(img->mime_type)}, {"source", {{"bytes", base64_encode(img->data)}}}}}});
                } else if (const auto* r = part.as<ContentBlock::ToolResult>(); r && m.role == Role::User) {
                    blocks.push_back(tool_result_block(r->tool_call_id, r->content, r->is_error).get());
                } else if (const auto* u = part.as<ToolUse>(); u && m.role == Role::Assistant) {
                    blocks.push_back({{"toolUse", {{"toolUseId", u->id}, {"name", u->name}, {"input", tool_use_input(u->arguments)}}}});
                }
            }
        }
        // An empty message vanishes without breaking a run of its neighbours' role.
        if (blocks.empty()) continue;
        if (pending_role != role) {
            flush();
            pending_role = role;
        }
        for (auto& b : blocks) pending.push_back(std::move(b));
    }
    flush();
    return out;
}

JsonValue inference_config(std::uint32_t default_max_tokens, const ChatRequest& request) {
    json c{{"maxTokens", request.max_tokens.value_or(default_max_tokens)}};
    // The service takes single precision; send the value it will see.
    if (request.temperature) c["temperature"] = detail::finite_or_null(static_cast<float>(*request.temperature));
    if (request.top_p) c["topP"] = detail::finite_or_null(static_cast<float>(*request.top_p));
    if (request.stop && !request.stop->empty()) c["stopSequences"] = *request.stop;
    return c;
}

std::expected<JsonValue, AiError> tool_config(const std::vector<ToolDefinition>& tools) {
    json specs = json::array();
    for (const auto& t : tools)
        specs.push_back({{"toolSpec",
                          {{"name", t.name}, {"description", t.description}, {"inputSchema", {{"json", t.parameters.to_json().get()}}}}}});
    return json{{"tools", std::move(specs)}};
}

std::expected<JsonValue, AiError> build_input(std::uint32_t default_max_tokens, const ChatRequest& request) {
    json input = json::object();
    json system = system_blocks(request.messages).get();
    // Optional sections are left out when empty instead of being sent as empty lists; the same
    // holds for "toolConfig" below.
    if (!system.empty()) input["system"] = std::move(system);
    auto messages = to_messages(request.messages);
    if (!messages) return std::unexpected(messages.error());
    input["messages"] = std::move(messages->get());
    input["inferenceConfig"] = std::move(inference_config(default_max_tokens, request).get());
    if (!request.tools.empty()) {
        auto tools = tool_config(request.tools);
        if (!tools) return std::unexpected(tools.error());
        input["toolConfig"] = std::move(tools->get());
    }
    // Caller options are not merged wholesale: just this one member is passed on, and only when it
    // is an object.
    const json* extra = member(request.options.get(), "additionalModelRequestFields");
    if (extra != nullptr && extra->is_object()) input["additionalModelRequestFields"] = *extra;
    return input;
}

FinishReason finish_from(std::string_view s) {
    if (s == "end_turn" || s == "stop_sequence") return FinishReason::Stop;
    if (s == "max_tokens") return FinishReason::Length;
    if (s == "tool_use") return FinishReason::ToolCalls;
    if (s == "content_filtered" || s == "guardrail_intervened") return FinishReason::ContentFilter;
    return FinishReason::Other;
}

// Only a body that cannot be read as JSON is an error. Missing members give a reply with less in
// it, down to empty content with finish reason Other, and blocks of an unknown kind are skipped.
ChatResult parse_reply(std::string_view body, const std::string& model_id) {
    auto parsed = detail::read_json(body);
    if (!parsed) {
        // Nesting beyond the reader's limit gets its own message, so it can be told from a damaged
        // answer.
        if (parsed.error().too_deep) return std::unexpected(detail::read_failure("bedrock", parsed.error()));
        return std::unexpected(AiError::transport("bedrock: response error"));
    }
    const json& answer = *parsed;
    ChatReply reply;
    reply.id = new_uuid();
    reply.model = model_id;
    const json* output = member(answer, "output");
    const json* message = output != nullptr ? member(*output, "message") : nullptr;
    const json* content = message != nullptr ? member(*message, "content") : nullptr;
    if (content != nullptr && content->is_array()) {
        for (const json& block : *content) {
            if (const auto* t = detail::text_ptr(member(block, "text"))) {
                reply.content.push_back(ContentBlock::text(*t));
            } else if (const json* reasoning = member(block, "reasoningContent")) {
                const json* rt = member(*reasoning, "reasoningText");
                if (const auto* t = rt != nullptr ? detail::text_ptr(member(*rt, "text")) : nullptr)
                    reply.content.push_back(ContentBlock::thinking(*t));
            } else if (const json* use = member(block, "toolUse")) {
                const json* input = member(*use, "input");
                reply.content.push_back(ContentBlock::tool_use(detail::text_or_empty(member(*use, "toolUseId")),
                                                               detail::text_or_empty(member(*use, "name")),
                                                               input != nullptr ? detail::compact(*input) : "null"));
            }
        }
    }
    if (const auto* stop = detail::text_ptr(member(answer, "stopReason"))) reply.finish_reason = finish_from(*stop);
    else reply.finish_reason = FinishReason::Other;
    if (const json* usage = member(answer, "usage"); usage != nullptr && usage->is_object()) reply.usage = bedrock_usage(*usage);
    return reply;
}

// The status number is ignored; the codes 503 and 400 below are fixed per exception. An answer
// without a name ends as "bedrock: unhandled error".
AiError error_from_answer(std::uint16_t, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body) {
    ServiceError e = read_service_error(headers, body);
    if (e.type == "AccessDeniedException") return AiError::authentication_failed("bedrock", "access denied: " + e.message);
    if (e.type == "ModelNotReadyException") return AiError::http("bedrock", 503, "model not ready: " + e.message);
    if (e.type == "ResourceNotFoundException")
        return AiError::model_not_found("bedrock", e.message.empty() ? "unknown model" : e.message);
    if (e.type == "ThrottlingException") return AiError::provider_rate_limited("bedrock");
    if (e.type == "ValidationException") return AiError::http("bedrock", 400, "validation: " + e.message);
    return AiError::provider_error("bedrock: " + describe(e));
}

// Has fewer cases than error_from_answer: a model that is not ready or not found becomes a plain
// provider error here, such as "bedrock: ResourceNotFoundException: no such model".
AiError stream_error_from_answer(std::uint16_t, const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view body) {
    ServiceError e = read_service_error(headers, body);
    if (e.type == "AccessDeniedException") return AiError::authentication_failed("bedrock", "access denied: " + e.message);
    if (e.type == "ThrottlingException") return AiError::provider_rate_limited("bedrock");
    if (e.type == "ValidationException") return AiError::http("bedrock", 400, "validation: " + e.message);
    return AiError::provider_error("bedrock: " + describe(e));
}

// Ends the stream for good. With finished_ set, on_message and on_end return at once, so a stream
// gives at most one Error or Done, and nothing after it.
void StreamMapper::fail(std::string_view what, ItemQueue& out) {
    out.push_back(StreamEvent{StreamEvent::Error{std::string(what), std::nullopt}});
    finished_ = true;
}

void StreamMapper::on_message(const aws::EventMessage& message, ItemQueue& out) {
    if (finished_) return;
    auto type = message.header(":message-type");
    // Exceptions sent inside a stream carry another message type and end it. A frame without the
    // header is treated as an event, and one without an event type is ignored.
    if (type && *type != "event") return fail("service error", out);
    auto event = message.header(":event-type");
    if (!event) return;
    auto parsed = detail::read_json(message.payload);
    if (!parsed)
        return fail(parsed.error().too_deep ? "response error: " + parsed.error().message : "response error", out);
    const json& data = *parsed;

    if (*event == "contentBlockStart") {
        const json* start = member(data, "start");
        const json* use = start != nullptr ? member(*start, "toolUse") : nullptr;
        // Only tool calls need a start; text blocks are recognised by their deltas.
        if (use == nullptr) return;
        Tool tool{detail::text_or_empty(member(*use, "toolUseId")), detail::text_or_empty(member(*use, "name")), {}};
        out.push_back(StreamEvent{StreamEvent::ToolCallStart{tool.id, tool.name}});
        current_ = std::move(tool); // a call still open is dropped
    } else if (*event == "contentBlockDelta") {
        const json* delta = member(data, "delta");
        if (delta == nullptr) return;
        if (const auto* text = detail::text_ptr(member(*delta, "text"))) {
            // Text is both passed on at once and collected, because the Done event carries the
            // complete reply.
            text_ += *text;
            out.push_back(StreamEvent{StreamEvent::TextDelta{*text}});
        } else if (const json* use = member(*delta, "toolUse")) {
            const auto* piece = detail::text_ptr(member(*use, "input"));
            // A piece of input is dropped when no call is open, as it would have no id to be
            // reported under.
            if (!current_ || piece == nullptr) return;
            current_->input += *piece;
            out.push_back(StreamEvent{StreamEvent::ToolCallDelta{current_->id, *piece}});
        }
    } else if (*event == "contentBlockStop") {
        // Text blocks are stopped by the same event but leave current_ empty, so there is nothing
        // to close.
        if (!current_) return;
        Tool tool = std::move(*current_);
        current_.reset();
        out.push_back(StreamEvent{StreamEvent::ToolCallEnd{tool.id}});
        // A tool without parameters may stream no input at all; "{}" keeps the arguments valid
        // JSON.
        std::string args = base::trim(tool.input).empty() ? "{}" : std::move(tool.input);
        content_.push_back(ContentBlock::tool_use(std::move(tool.id), std::move(tool.name), std::move(args)));
    } else if (*event == "messageStop") {
        // Does not finish the stream, because the usage arrives in a "metadata" event after it.
        // The flag tells on_end that the answer was complete.
        stopped_ = true;
        if (const auto* stop = detail::text_ptr(member(data, "stopReason"))) finish_ = finish_from(*stop);
    } else if (*event == "metadata") {
        const json* usage = member(data, "usage");
        if (usage == nullptr || !usage->is_object()) return;
        usage_ = bedrock_usage(*usage);
        out.push_back(StreamEvent{StreamEvent::Usage{*usage_}});
    }
}

// Emits Done only if the body ended on a frame boundary and "messageStop" was seen; anything less
// is reported as an error, and the text collected so far is not sent as a reply.
void StreamMapper::on_end(bool clean, ItemQueue& out) {
    if (finished_) return;
    if (!clean) return fail("response error", out);
    // A stream may close cleanly between two frames and still be cut short.
    if (!stopped_) return fail("the answer ended early", out);
    ChatReply reply;
    reply.id = reply_id_;
    // All text is joined into one block ahead of the tool calls, which keep the order in which
    // they were closed.
    if (!text_.empty()) reply.content.push_back(ContentBlock::text(std::move(text_)));
    for (auto& c : content_) reply.content.push_back(std::move(c));
    reply.model = model_id_;
    reply.usage = usage_;
    reply.finish_reason = finish_;
    out.push_back(StreamEvent{StreamEvent::Done{std::move(reply)}});
    finished_ = true;
}

} // namespace bedrock
} // namespace halvane
