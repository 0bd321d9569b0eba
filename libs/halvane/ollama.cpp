/*
 * Sends chat requests to an Ollama server and turns its answers into a ChatReply or a run of
 * stream items. build_body makes the JSON for both ways of calling. chat hands the complete answer
 * to parse_reply, while chat_stream sets an NdjsonDecoder that splits the bytes into lines and a
 * LineMapper that turns lines into deltas. The mapper also gathers the pieces, because its closing
 * Done item carries the whole reply. Both ways share tool_call, counts and make_reply.
 */
#include "halvane/ollama.hpp"

#include "halvane/http_call.hpp"
#include "base/text.hpp"
#include "halvane/json_scan.hpp"
#include "halvane/json_util.hpp"

namespace halvane {

using detail::json;
using detail::member;

namespace {

constexpr std::uint8_t kOllamaCapabilities[] = {0, 1, 5};

// Provider option (camelCase, as the roles layer writes it) → wire name.
constexpr std::pair<std::string_view, std::string_view> kOptionNames[] = {
    {"num_ctx", "numCtx"}, {"num_predict", "numPredict"}, {"repeat_penalty", "repeatPenalty"},
    {"seed", "seed"},      {"num_gpu", "numGpu"},
};

// Reads one entry of "tool_calls" and cannot fail on its shape: without a text id the call gets a
// fresh UUID, and without a function object its name stays empty.
ToolUse tool_call(const json& element) {
    ToolUse u;
    const auto* id = detail::text_ptr(member(element, "id"));
    u.id = id != nullptr ? *id : new_uuid();
    const json* fn = member(element, "function");
    if (fn != nullptr && fn->is_object()) {
        u.name = detail::text_or_empty(member(*fn, "name"));
        const json* args = member(*fn, "arguments");
        // ToolUse holds arguments as text while the answer has a JSON value, so it is written out
        // again: {"city": "Rome"} is kept as {"city":"Rome"}. Absent arguments become "{}".
        u.arguments = args != nullptr ? detail::compact(*args) : "{}";
    } else {
        u.arguments = "{}";
    }
    return u;
}

// A missing or negative count reads as 0. The total is worked out here: prompt_eval_count 26 and
// eval_count 298 give 324.
ChatUsage counts(const json& doc) {
    ChatUsage u;
    u.input_tokens = detail::count(doc, "prompt_eval_count");
    u.output_tokens = detail::count(doc, "eval_count");
    u.total_tokens = u.input_tokens + u.output_tokens; // wraps, as the counts are 32-bit
    return u;
}

// Block order is fixed: thinking, text, tool calls. Empty thinking or text adds no block, and the
// id is made here, not read from the answer.
ChatReply make_reply(const std::string& thinking, const std::string& text, std::vector<ContentBlock> tools,
                     std::string model, ChatUsage usage) {
    ChatReply r;
    r.id = new_uuid();
    if (!thinking.empty()) r.content.push_back(ContentBlock::thinking(thinking));
    if (!text.empty()) r.content.push_back(ContentBlock::text(text));
    r.finish_reason = tools.empty() ? FinishReason::Stop : FinishReason::ToolCalls;
    for (auto& t : tools) r.content.push_back(std::move(t));
    r.model = std::move(model);
    r.usage = usage;
    return r;
}

// Joins the line splitter to the mapper. feed only hands bytes to the splitter; lines are mapped
// in drain and finish. The decoder is finished once the mapper has seen its last line or failed_
// is set, and no line is mapped after that.
class NdjsonDecoder final : public detail::StreamDecoder {
public:
    explicit NdjsonDecoder(std::string model) : mapper_(std::move(model)) {}
    void feed(std::string_view bytes) override { lines_.feed(bytes); }
    void drain(ItemQueue& out) override {
        // Stops after the first line that yields an item, so later lines wait in the splitter for
        // the next drain. Lines that yield nothing are passed over in the same call.
        while (out.empty() && !finished()) {
            auto line = lines_.next_line();
            if (!line) return unreadable(out);
            take(*line, out);
        }
    }
    // The splitter is told of the end before the remaining lines are read. Unlike drain, this loop
    // does not stop at the first item, since the body has no more to give.
    void finish(ItemQueue& out) override {
        lines_.finish();
        while (!finished()) {
            auto line = lines_.next_line();
            if (!line) break;
            take(*line, out);
        }
        // A splitter error is reported first and sets failed_, which keeps on_end from adding a
        // second error about the cut-off reply.
        unreadable(out);
        if (!finished()) mapper_.on_end(out);
        // With no "done" line seen the decoder counts as failed, so finished() is true after this
        // call in either case.
        failed_ = failed_ || !mapper_.finished();
    }
    [[nodiscard]] bool finished() const override { return failed_ || mapper_.finished(); }
    [[nodiscard]] StreamItem read_error(std::string_view cause) const override {
        return std::unexpected(AiError::transport("ollama ndjson: " + std::string(cause)));
    }

private:
  void unreadable(ItemQueue& out) {
      if (failed_) return;
      if (lines_.overlong()) out.push_back(read_error(LineSplitter::overlong_error()));
      else if (lines_.bad_utf8()) out.push_back(read_error(SseReader::utf8_error()));
      else return;
      failed_ = true;
  }
    void take(std::string_view line, ItemQueue& out) { mapper_.on_line(line, out); }
    LineSplitter lines_{LineSplitter::Endings::LineFeed};
    ollama::LineMapper mapper_;
    bool failed_ = false;
};

} // namespace

OllamaProvider::OllamaProvider(ProviderConfig config, std::string base_url, std::shared_ptr<http::Client> client)
    : config_(std::move(config)), base_url_(std::move(base_url)), client_(std::move(client)) {}

// The constructor is private, so a provider made here is owned by a shared_ptr from the start,
// which shared_from_this in chat needs. If no client can be made, its error is returned.
std::expected<std::shared_ptr<OllamaProvider>, AiError> OllamaProvider::create(ProviderConfig config) {
    auto client = detail::make_client(config);
    if (!client) return std::unexpected(client.error());
    // Copied out before config is moved below. Slashes at the end are dropped because kPath begins
    // with one.
    std::string base = config.base_url ? *config.base_url : std::string(ollama::kDefaultBaseUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return std::shared_ptr<OllamaProvider>(new OllamaProvider(std::move(config), std::move(base), std::move(*client)));
}

std::span<const std::uint8_t> OllamaProvider::capabilities() const { return kOllamaCapabilities; }

JsonValue OllamaProvider::build_body(std::string_view default_model, const ChatRequest& request, bool stream) {
    json body = json::object();
    body["model"] = request.model ? *request.model : std::string(default_model);
    body["stream"] = stream;

    json messages = json::array();
    for (const auto& m : request.messages) {
        switch (m.role) {
        case Role::System: messages.push_back({{"role", "system"}, {"content", m.text()}}); break;
        case Role::User: {
            json entry{{"role", "user"}, {"content", m.text()}};
            json images = json::array();
            for (const auto& b : m.content)
                if (const auto* img = b.as<ContentBlock::Image>()) images.push_back(base64_encode(img->data));
            if (!images.empty()) entry["images"] = std::move(images);
            messages.push_back(std::move(entry));
            break;
        }
        case Role::Assistant: {
            json entry{{"role", "assistant"}, {"content", m.text()}};
            json calls = json::array();
            // The reverse of tool_call: the argument text becomes a JSON value again. Text that
            // does not read as JSON is sent as {}, so one bad call does not block the
            // conversation.
            for (const auto& u : ContentBlock::tool_uses(m.content))
                calls.push_back({{"id", u.id},
                                 {"type", "function"},
                                 {"function", {{"name", u.name}, {"arguments", detail::arguments_value(u.arguments)}}}});
            if (!calls.empty()) entry["tool_calls"] = std::move(calls);
            messages.push_back(std::move(entry));
            break;
        }
        case Role::Tool: messages.push_back({{"role", "tool"}, {"content", m.tool_content}}); break;
        }
    }
    body["messages"] = std::move(messages);

    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& t : request.tools)
            tools.push_back({{"type", "function"},
                             {"function",
                              {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters.to_json().get()}}}});
        body["tools"] = std::move(tools);
    }

    json options = json::object();
    if (request.temperature) options["temperature"] = detail::finite_or_null(*request.temperature);
    if (request.top_p) options["top_p"] = detail::finite_or_null(*request.top_p);
    if (request.max_tokens) options["num_predict"] = *request.max_tokens;
    // Provider options come after the request's own fields and win on a clash: max_tokens 100 with
    // numPredict 50 sends num_predict 50. Values are copied without a type check, and keys outside
    // the table are ignored, apart from "think" below.
    const json& given = request.options.get();
    if (given.is_object() && !given.empty())
        for (auto [wire, key] : kOptionNames)
            if (const json* v = member(given, key)) options[std::string(wire)] = *v;
    if (!options.empty()) body["options"] = std::move(options);
    // This one goes at the top level of the body, not under "options". member gives null if the
    // options are not an object.
    if (const json* think = member(given, "think")) body["think"] = *think;
    return body;
}

namespace {
http::Request make_request(const std::string& base_url, const json& body) {
    http::Request r;
    r.url = base_url + std::string(ollama::kPath);
    r.headers.emplace_back("content-type", "application/json");
    r.body = detail::compact(body);
    return r;
}
} // namespace

ChatCall OllamaProvider::chat(ChatRequest request) const {
    // The deadline and the fallback name are taken before request is moved into prepare, which
    // leaves it unfit to read.
    auto deadline = request.deadline;
    auto self = shared_from_this();
    std::string fallback = request.model ? *request.model : config_.model;
    // The body is built when prepare runs, not here. Holding self keeps the provider alive until
    // then, even if the caller drops it.
    auto prepare = [self, request = std::move(request)]() -> std::expected<http::Request, AiError> {
        return make_request(self->base_url_, build_body(self->config_.model, request, false).get());
    };
    return detail::http_call(
        {.client = client_, .provider = "ollama", .send_prefix = "ollama: ", .deadline = deadline}, std::move(prepare),
        "ollama body: ", [fallback](std::string body) { return ollama::parse_reply(body, fallback); });
}

EventStream OllamaProvider::chat_stream(ChatRequest request) const {
    auto req = make_request(base_url_, build_body(config_.model, request, true).get());
    return detail::http_stream(
        {.client = client_, .provider = "ollama", .send_prefix = "ollama: ", .deadline = request.deadline},
        std::move(req), std::make_unique<NdjsonDecoder>(config_.model));
}

namespace ollama {

AiError error_from_status(std::uint16_t status, std::string body) {
    return AiError::from_http_status("ollama", status, std::move(body));
}

// Bytes that are not UTF-8 are replaced before parsing, so they do not cost the whole reply. An
// answer without a "message" object gives a reply with no content.
ChatResult parse_reply(std::string_view body, const std::string& fallback_model) {
    std::string text = utf8_lossy(body);
    auto parsed = detail::read_json(text);
    if (!parsed) return std::unexpected(detail::read_failure("ollama", parsed.error()));
    json doc = std::move(*parsed);
    std::string thinking, answer;
    std::vector<ContentBlock> tools;
    const json* message = member(doc, "message");
    if (message != nullptr && message->is_object()) {
        if (const auto* t = detail::text_ptr(member(*message, "thinking"))) thinking = *t;
        if (const auto* c = detail::text_ptr(member(*message, "content"))) answer = *c;
        const json* calls = member(*message, "tool_calls");
        if (calls != nullptr && calls->is_array())
            for (const json& call : *calls) tools.push_back({tool_call(call)});
    }
    const auto* model = detail::text_ptr(member(doc, "model"));
    return make_reply(thinking, answer, std::move(tools), model != nullptr ? *model : fallback_model, counts(doc));
}

// Reads a line without building a JSON tree. On false, on_line reads the same line again in full,
// so nothing may reach out, text_ or thinking_ before the last check that can fail; otherwise a
// piece would appear twice.
bool LineMapper::fast_line(std::string_view line, ItemQueue& out) {
    // A line in the middle of the answer: pieces of text or thinking. The last
    // line, tool calls and anything odd take the general path.
    struct Pick {
        bool general = false;
        bool message = false;
        bool has_model = false, has_content = false, has_thinking = false;
        std::string_view model, content, thinking;
    } pick;
    bool ok = detail::json_scan(line, [&](const detail::JsonStep* path, int depth, detail::JsonKind kind,
                                          std::string_view raw) {
        using detail::JsonKind;
        if (depth == 0) {
            pick.general |= kind != JsonKind::Object;
        } else if (depth == 1) {
            std::string_view key = path[0].key;
            if (key == "model") {
                pick.has_model = kind == JsonKind::String;
                pick.model = raw;
            } else if (key == "done") {
                pick.general |= kind == JsonKind::True;
            } else if (key == "message") {
                // A second "message" replaces the first, so what was picked from the first is
                // cleared. This needs the scan to report an object before its members.
                pick.message = kind == JsonKind::Object;
                pick.has_content = pick.has_thinking = false;
            }
        } else if (depth == 2 && path[0].key == "message") {
            std::string_view key = path[1].key;
            if (key == "content") {
                pick.has_content = kind == JsonKind::String;
                pick.content = raw;
            } else if (key == "thinking") {
                pick.has_thinking = kind == JsonKind::String;
                pick.thinking = raw;
            } else if (key == "tool_calls") {
                pick.general = true;
            }
        }
    });
    if (!ok || pick.general) return false;
    if (pick.has_model) {
        std::string model;
        if (!detail::json_unescape(pick.model, model)) return false;
        if (!model_ || *model_ != model) model_ = std::move(model);
    }
    if (!pick.message) return true;
    std::string thinking, content;
    // Both pieces are unescaped before either goes out, so a bad escape in the content cannot
    // follow a thinking piece already sent.
    if ((pick.has_thinking && !detail::json_unescape(pick.thinking, thinking)) ||
        (pick.has_content && !detail::json_unescape(pick.content, content)))
        return false;
    if (!thinking.empty()) {
        thinking_ += thinking;
        out.push_back(StreamEvent{StreamEvent::ThinkingDelta{std::move(thinking)}});
    }
    if (!content.empty()) {
        text_ += content;
        out.push_back(StreamEvent{StreamEvent::TextDelta{std::move(content)}});
    }
    return true;
}

void LineMapper::on_line(std::string_view line, ItemQueue& out) {
    line = base::trim(line); // Unicode white space, a CR before the LF included
    if (line.empty()) return;
    if (fast_line(line, out)) return;
    auto parsed = detail::read_json(line);
    // A line that is not JSON is skipped and the stream goes on; one nested too deep puts an error
    // in the queue.
    if (!parsed) {
        if (parsed.error().too_deep) out.push_back(std::unexpected(detail::read_failure("ollama", parsed.error())));
        return;
    }
    const json& doc = *parsed;
    if (!doc.is_object()) return;
    if (const auto* m = detail::text_ptr(member(doc, "model"))) model_ = *m;
    const json* done = member(doc, "done");
    // Only the boolean true ends the reply; "done": "true" or "done": 1 does not.
    bool last = done != nullptr && done->is_boolean() && done->get<bool>();
    const json* message = member(doc, "message");
    if (message != nullptr && message->is_object()) {
        if (const auto* t = detail::text_ptr(member(*message, "thinking")); t && !t->empty()) {
            thinking_ += *t;
            out.push_back(StreamEvent{StreamEvent::ThinkingDelta{*t}});
        }
        if (const auto* c = detail::text_ptr(member(*message, "content")); c && !c->empty()) {
            text_ += *c;
            out.push_back(StreamEvent{StreamEvent::TextDelta{*c}});
        }
        const json* calls = member(*message, "tool_calls");
        if (calls != nullptr && calls->is_array()) {
            for (const json& call : *calls) {
                // The call arrives whole, so its start, arguments and end go out together under
                // one id. u is moved into the gathered calls last, after the items have copied
                // from it.
                ToolUse u = tool_call(call);
                out.push_back(StreamEvent{StreamEvent::ToolCallStart{u.id, u.name}});
                out.push_back(StreamEvent{StreamEvent::ToolCallDelta{u.id, u.arguments}});
                out.push_back(StreamEvent{StreamEvent::ToolCallEnd{u.id}});
                tool_calls_.push_back({std::move(u)});
            }
        }
    }
    if (!last) return;
    ChatUsage usage = counts(doc);
    out.push_back(StreamEvent{StreamEvent::Usage{usage}});
    std::string model = model_ && !model_->empty() ? *model_ : config_model_;
    // Moves the gathered calls away, so no line may be mapped after this one. The decoder keeps to
    // that by checking finished() before each line. An empty model name was replaced by the
    // configured one above.
    out.push_back(StreamEvent{StreamEvent::Done{make_reply(thinking_, text_, std::move(tool_calls_), std::move(model), usage)}});
    finished_ = true;
}

void LineMapper::on_end(ItemQueue& out) {
    if (!finished_)
        out.push_back(std::unexpected(AiError::transport("ollama ndjson: the stream ended before the reply was complete")));
}

} // namespace ollama
} // namespace halvane
