/*
 * Talks to an Ollama server without blocking: a call builds its request at once, and the returned
 * Pending does the network work as it is polled. Exchange drives one request to a whole status and
 * body; post_json adds parsing and the sorting of refusals, and chat builds on it, while the GET
 * calls use Exchange directly. Polls return nullopt until there is a result, so state that
 * outlives a poll sits in shared objects held by the lambdas. Failures travel as OllamaError
 * values, and the free functions at the end choose a model from a listing.
 */
#include "mosaikon/llm/ollama.hpp"

#include "base/text.hpp"
#include "halvane/http.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace mosaikon::ollama {

namespace {

struct ChatMessageRecord {
    std::string content;
    std::optional<std::string> thinking;
};

// Holds the parts of a chat answer that read_chat_reply carries over into a ChatReply; the
// optional members pass on as absent when the server gave no value.
struct ChatResponse {
    ChatMessageRecord message;
    std::optional<std::string> done_reason;
    std::optional<std::uint32_t> eval_count;
    std::optional<std::uint64_t> total_duration;
};

struct TagDetails {
    std::string format;
    std::string parameter_size;
};

struct TagModel {
    std::string name;
    TagDetails details;
    std::vector<std::string> capabilities;
};

struct TagsResponse {
    std::vector<TagModel> models;
};

} // namespace
} // namespace mosaikon::ollama

namespace json = base::json;
using namespace mosaikon::ollama;

// The record types are closed off above and the namespace is reopened below because these
// specialisations must sit in a scope enclosing base::json. The using-directive also reaches the
// unnamed namespace, which makes the record types nameable here.
template <>
struct base::json::Record<ChatMessageRecord> {
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields = std::tuple{
        json::field("content", &ChatMessageRecord::content, json::Default),
        json::field("thinking", &ChatMessageRecord::thinking),
    };
};
template <>
struct base::json::Record<ChatResponse> {
    static constexpr std::string_view name = "ChatResponse";
    static constexpr auto fields = std::tuple{
        json::field("message", &ChatResponse::message),
        json::field("done_reason", &ChatResponse::done_reason),
        json::field("eval_count", &ChatResponse::eval_count),
        json::field("total_duration", &ChatResponse::total_duration),
    };
};
template <>
struct base::json::Record<TagDetails> {
    static constexpr std::string_view name = "TagDetails";
    static constexpr auto fields = std::tuple{
        json::field("format", &TagDetails::format, json::Default),
        json::field("parameter_size", &TagDetails::parameter_size, json::Default),
    };
};
template <>
struct base::json::Record<TagModel> {
    static constexpr std::string_view name = "TagModel";
    static constexpr auto fields = std::tuple{
        json::field("name", &TagModel::name),
        json::field("details", &TagModel::details, json::Default),
        json::field("capabilities", &TagModel::capabilities, json::Default),
    };
};
template <>
struct base::json::Record<TagsResponse> {
    static constexpr std::string_view name = "TagsResponse";
    static constexpr auto fields = std::tuple{
        json::field("models", &TagsResponse::models, json::Default),
    };
};

namespace mosaikon::ollama {

namespace {

using llm::Pending;
using llm::Waker;

// Starts a new, indented line, so that error texts show the cause first and the advice below it.
const std::string kArrow = "\n  \u2192 ";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Only A to Z change. The bytes of multi-byte UTF-8 characters fall outside that range and pass
// through intact, and the locale plays no part.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Invalid UTF-8 becomes U+FFFD, as a lenient decoder would.
using base::lossy_utf8;

// What libcurl's descriptions say when it gave up waiting or could not connect.
OllamaError transport_failure(std::string text) {
    // The text is copied into the error, not moved, because the matching below still reads it.
    auto e = OllamaError::http(text);
    auto low = lower_ascii(text);
    // These two flags are what lets is_transient tell a passing Http failure from a lasting one.
    // Errors made by OllamaError::http directly leave both false.
    e.timed_out = contains(low, "timed out") || contains(low, "timeout");
    e.connect_failed = contains(low, "failed to connect") || contains(low, "couldn't connect") ||
                       contains(low, "could not connect");
    return e;
}

// Puts exactly one slash between the parts: the client's constructor has removed trailing slashes
// from the base, and leading ones are dropped from the path here. "api/chat" and "/api/chat"
// therefore give the same URL.
std::string join_url(std::string_view base, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string url(base);
    url += '/';
    url += path;
    return url;
}

// One exchange read whole: the status and body, or where it failed.
struct Answer {
    std::uint16_t status = 0;
    std::string body;
};

// A resumable request: each poll goes on from where the last one stopped, first starting, then
// awaiting the head, then collecting the body. It returns nullopt while waiting and a result once.
// The result moves the answer out, so the exchange must not be polled again afterwards.
class Exchange {
public:
    Exchange(std::shared_ptr<halvane::http::Client> client, halvane::http::Request request)
        : client_(std::move(client)), request_(std::move(request)) {}

    std::optional<Outcome<Answer>> poll(const Waker& wake) {
        using Head = halvane::http::Exchange::Head;
        using Body = halvane::http::Exchange::Body;
        if (!started_) {
            // The URL is saved before the request is moved away, since an unreachable error still
            // has to name it.
            url_ = request_.url;
            exchange_ = client_->start(std::move(request_));
            started_ = true;
        }
        if (!head_) {
            auto head = exchange_.poll_head(wake);
            if (head.state == Head::State::Pending) return std::nullopt;
            // A failure before the head counts as Unreachable, while one during the body goes
            // through transport_failure and becomes Http. The difference matters to is_transient,
            // which accepts every Unreachable but only some Http errors.
            if (head.state == Head::State::Failed) return std::unexpected(OllamaError::unreachable(url_, head.error));
            answer_.status = head.status;
            head_ = true;
        }
        // Data loops straight back for more, so one poll takes in whatever is ready and leaves
        // only on Pending, the end or a failure.
        for (;;) {
            auto b = exchange_.poll_body(answer_.body, wake);
            // Checked before the state is looked at, so a body that passes the limit with its very
            // last piece is refused too, and a longer one stops growing soon after crossing it.
            if (answer_.body.size() > halvane::kMaxReadBytes)
                return std::unexpected(OllamaError::http(halvane::http::body_too_large()));
            switch (b.state) {
            case Body::State::Pending: return std::nullopt;
            case Body::State::Data: continue;
            case Body::State::End: return std::move(answer_);
            case Body::State::Failed: return std::unexpected(transport_failure(b.error));
            }
        }
    }

private:
    std::shared_ptr<halvane::http::Client> client_;
    halvane::http::Request request_;
    halvane::http::Exchange exchange_;
    std::string url_;
    Answer answer_;
    // Together with head_ this records the stage reached; without the two, a second poll would
    // send the request again or wait for a head already read.
    bool started_ = false;
    bool head_ = false;
};

halvane::http::Request post_request(const std::string& url, std::string body) {
    halvane::http::Request r;
    r.url = url;
    r.headers = {{"content-type", "application/json"}};
    r.body = std::move(body);
    return r;
}

halvane::http::Request get_request(const std::string& url) {
    halvane::http::Request r;
    r.url = url;
    r.get = true;
    return r;
}

// A POST answer: the parsed value of a success, or the refusal it carries.
Outcome<json::Value> read_post_answer(Answer answer, const std::optional<std::string>& model) {
    std::string text = lossy_utf8(answer.body);
    // Any 2xx status counts as success, and its body must then be JSON; an unparsable one is a
    // Json error, which is not retried.
    if (answer.status >= 200 && answer.status <= 299) {
        auto value = json::parse(text);
        if (!value) return std::unexpected(OllamaError::json(value.error().message));
        return std::move(*value);
    }
    // The whole body serves as the message unless it is an object with a string under "error". A
    // plain-text or HTML error page is thus still reported.
    std::string message = text;
    if (auto value = json::parse(text); value && value->is_object()) {
        if (const auto* error = value->find("error"); error && error->is_string()) message = *error->as_string();
    }
    // All three conditions are needed: a 404 with other wording, or one from a call that named no
    // model, stays an ordinary rejection.
    if (answer.status == 404 && contains(message, "not found") && model) return std::unexpected(OllamaError::model_missing(*model));
    return std::unexpected(OllamaError::rejected(std::move(message)));
}

// Members are written in the order the calls are made, so content, images and role keep the
// ascending order chat_body promises. Without pictures the images key is left out altogether.
void write_message(json::Writer& w, const PromptMessage& m) {
    w.begin_object();
    w.key("content").string(m.content);
    if (!m.images.empty()) {
        w.key("images").begin_array();
        for (const auto& image : m.images) w.string(image);
        w.end_array();
    }
    w.key("role").string(as_str(m.role));
    w.end_object();
}

Outcome<ChatReply> read_chat_reply(const json::Value& value) {
    auto response = json::from_value<ChatResponse>(value);
    // Valid JSON of the wrong shape ends here. The value is written back as text and cut to its
    // first 200 characters, so the error shows a sample and not an entire answer.
    if (!response) {
        auto text = json::write(value);
        return std::unexpected(OllamaError::not_chat_reply(std::string(base::first_chars(text, 200))));
    }
    ChatReply reply;
    reply.content = std::move(response->message.content);
    reply.thinking = std::move(response->message.thinking);
    reply.stop = StopReason::from_done_reason(response->done_reason);
    reply.eval_count = response->eval_count;
    // Ollama reports durations in nanoseconds. The integer division drops the remainder:
    // 2,500,900,000 becomes 2500 ms.
    if (response->total_duration) reply.total_ms = *response->total_duration / 1'000'000;
    return reply;
}

// Adds to what the tag listing already gave and never removes anything. A missing or non-array
// "capabilities" leaves the model as it was, entries that aren't strings are passed over, and a
// capability already known isn't added twice.
void merge_capabilities(LocalModel& model, const json::Value& show) {
    const auto* caps = show.find("capabilities");
    if (!caps || !caps->as_array()) return;
    for (const auto& c : *caps->as_array()) {
        const auto* s = c.as_string();
        if (!s) continue;
        if (std::ranges::find(model.capabilities, *s) == model.capabilities.end()) model.capabilities.push_back(*s);
    }
}

bool has(const std::vector<std::string>& items, std::string_view item) {
    return std::ranges::find(items, item) != items.end();
}

// The colon test keeps similar names apart: "llama3" matches "llama3:8b" but not "llama3.1:8b".
// The length test comes first because it makes the index into candidate valid.
bool tagged_variant(std::string_view candidate, std::string_view name) {
    return candidate.size() > name.size() && candidate.starts_with(name) && candidate[name.size()] == ':';
}

} // namespace

std::string_view as_str(PromptRole role) {
    switch (role) {
    case PromptRole::System: return "system";
    case PromptRole::User: return "user";
    case PromptRole::Assistant: return "assistant";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new role is left out.
    return "user";
}

// An absent or blank reason counts as a complete reply, as do the ordinary end words. Spellings of
// several model servers are folded into one kind, and anything else is kept: " load " becomes
// Other with the text "load".
StopReason StopReason::from_done_reason(const std::optional<std::string>& reason) {
    if (!reason) return {};
    std::string_view r = base::trim(*reason);
    if (r.empty() || r == "stop" || r == "end_turn" || r == "stop_sequence") return {};
    if (r == "length" || r == "max_tokens" || r == "model_length") return {Kind::Length, {}};
    if (r == "refusal" || r == "content_filter") return {Kind::Refused, {}};
    return {Kind::Other, std::string(r)};
}

OllamaError OllamaError::unreachable(std::string url, std::string cause) {
    OllamaError e;
    e.kind = Kind::Unreachable;
    e.url = std::move(url);
    e.backend = std::string(kBackendName);
    e.detail = std::move(cause);
    return e;
}
OllamaError OllamaError::model_missing(std::string model) {
    OllamaError e;
    e.kind = Kind::ModelMissing;
    e.model = std::move(model);
    return e;
}
OllamaError OllamaError::rejected(std::string message) {
    OllamaError e;
    e.kind = Kind::Rejected;
    e.backend = std::string(kBackendName);
    e.detail = std::move(message);
    return e;
}
OllamaError OllamaError::not_chat_reply(std::string text) {
    OllamaError e;
    e.kind = Kind::NotChatReply;
    e.detail = std::move(text);
    return e;
}
OllamaError OllamaError::budget_exhausted(std::string model, std::uint32_t budget) {
    OllamaError e;
    e.kind = Kind::BudgetExhausted;
    e.model = std::move(model);
    e.budget = budget;
    return e;
}
OllamaError OllamaError::http(std::string description) {
    OllamaError e;
    e.kind = Kind::Http;
    e.detail = std::move(description);
    return e;
}
OllamaError OllamaError::json(std::string description) {
    OllamaError e;
    e.kind = Kind::Json;
    e.detail = std::move(description);
    return e;
}

// Which fields are read depends on the kind, so an error should come from the matching factory,
// which fills exactly those. Http and Json show their detail alone.
std::string OllamaError::text() const {
    switch (kind) {
    case Kind::Unreachable:
        return "cannot reach " + backend + " at " + url + ": " + detail + kArrow + "is it running? try `ollama serve`";
    case Kind::ModelMissing:
        return "model `" + model + "` is not available" + kArrow + "pull it with `ollama pull " + model +
               "`, or pick another with --model";
    case Kind::Rejected: return backend + " rejected the request: " + detail;
    case Kind::NotChatReply: return "the backend returned something that isn't a chat reply: " + detail;
    case Kind::BudgetExhausted:
        return "`" + model + "` ran out of its " + std::to_string(budget) +
               "-token budget before finishing a reply, twice" + kArrow +
               "raise max_tokens, or lower the model's reasoning effort";
    case Kind::Http:
    case Kind::Json: return detail;
    }
    return detail;
}

bool OllamaError::is_transient() const {
    switch (kind) {
    case Kind::Unreachable: return true;
    case Kind::Http: return timed_out || connect_failed;
    case Kind::Rejected: {
        // Entries must be lower case, as they are sought in the lowered message. "throttl" is cut
        // short so that it matches both "throttled" and "throttling".
        static constexpr std::string_view kPassing[] = {
            "429", "529", "500", "502", "503", "504", "rate limit", "rate-limit", "overloaded", "throttl",
            "too many requests", "timed out", "timeout", "temporarily unavailable", "service unavailable",
            "connection reset"};
        auto low = lower_ascii(detail);
        return std::ranges::any_of(kPassing, [&](std::string_view p) { return contains(low, p); });
    }
    case Kind::ModelMissing:
    case Kind::NotChatReply:
    case Kind::BudgetExhausted:
    // Repeating the same request would not cure these kinds, so they are final.
    case Kind::Json: return false;
    }
    return false;
}

OllamaClient::OllamaClient(std::string_view base_url, std::chrono::milliseconds request_limit) : base_url_(base_url) {
    while (base_url_.ends_with('/')) base_url_.pop_back();
    halvane::http::ClientOptions options;
    options.request_timeout = request_limit;
    options.connect_timeout = request_limit; // no connect limit of its own: the whole-request one holds
    auto client = halvane::http::Client::create(options);
    if (!client) {
        // Only a broken libcurl gets here; nothing can run without it.
        std::fprintf(stderr, "ollama client: cannot set up HTTP: %s\n", client.error().c_str());
        std::abort();
    }
    transport_ = std::move(*client);
}

std::string chat_body(const ChatRequest& request) {
    // The keys below are written in ascending order by hand, in the options object too. A new
    // member has to be inserted at its alphabetical place, not appended.
    json::Writer w;
    w.begin_object();
    if (request.format) w.key("format").value(*request.format);
    w.key("messages").begin_array();
    for (const auto& m : request.messages) write_message(w, m);
    w.end_array();
    w.key("model").string(request.model);
    w.key("options").begin_object();
    // An unset num_ctx or seed is omitted rather than sent as null, which leaves the choice to the
    // server.
    if (request.num_ctx) w.key("num_ctx").unsigned_integer(*request.num_ctx);
    w.key("num_predict").unsigned_integer(request.num_predict);
    if (request.seed) w.key("seed").integer(*request.seed);
    w.key("temperature");
    // JSON has no notation for infinity or NaN, so such a temperature is sent as null.
    if (std::isfinite(request.temperature)) w.number(static_cast<double>(request.temperature));
    else w.null();
    w.end_object();
    // Asks for a single JSON object. A streamed answer would be a sequence of objects, which the
    // one parse in read_post_answer isn't made for.
    w.key("stream").boolean(false);
    w.key("think").boolean(request.think);
    w.end_object();
    return w.take();
}

Pending<Outcome<json::Value>> OllamaClient::post_json(std::string_view path, std::string body,
                                                      std::optional<std::string> model) const {
    // Nothing is sent yet: the exchange starts at the first poll. The lambda shares ownership of
    // it, so its progress lasts from one poll to the next, and the exchange holds the transport,
    // so the client itself may be gone by then.
    auto exchange = std::make_shared<Exchange>(transport_, post_request(join_url(base_url_, path), std::move(body)));
    return Pending<Outcome<json::Value>>(
        [exchange, model = std::move(model)](const Waker& wake) -> std::optional<Outcome<json::Value>> {
            auto answer = exchange->poll(wake);
            if (!answer) return std::nullopt;
            if (!*answer) return std::unexpected(std::move(answer->error()));
            return read_post_answer(std::move(**answer), model);
        });
}

Pending<Outcome<ChatReply>> OllamaClient::chat(const ChatRequest& request) {
    // The body is serialised and the model name copied before this returns, so the request needn't
    // outlive the call. The name goes along so that a 404 can be reported as a missing model.
    auto post = std::make_shared<Pending<Outcome<json::Value>>>(post_json("api/chat", chat_body(request), request.model));
    return Pending<Outcome<ChatReply>>([post](const Waker& wake) -> std::optional<Outcome<ChatReply>> {
        auto value = post->poll(wake);
        if (!value) return std::nullopt;
        if (!*value) return std::unexpected(std::move(value->error()));
        return read_chat_reply(**value);
    });
}

Pending<Outcome<std::vector<LocalModel>>> OllamaClient::list_models() {
    // The /api/show calls go one after another: at most one exchange is open.
    struct State {
        Exchange tags;
        bool listed = false;
        std::vector<LocalModel> models;
        std::size_t next = 0;
        std::optional<Pending<Outcome<json::Value>>> show;
    };
    auto state = std::make_shared<State>(State{Exchange(transport_, get_request(join_url(base_url_, "api/tags"))),
                                               false, {}, 0, std::nullopt});
    // A copy, because later polls still create requests and this client may no longer exist then.
    // It shares the same transport.
    OllamaClient self = *this;
    return Pending<Outcome<std::vector<LocalModel>>>(
        [state, self](const Waker& wake) -> std::optional<Outcome<std::vector<LocalModel>>> {
            // The listing is handled once; later polls skip to the detail calls. A failure at this
            // stage fails the whole operation.
            if (!state->listed) {
                auto answer = state->tags.poll(wake);
                if (!answer) return std::nullopt;
                if (!*answer) return std::unexpected(std::move(answer->error()));
                auto tags = json::from_text<TagsResponse>(lossy_utf8((*answer)->body));
                if (!tags) return std::unexpected(OllamaError::http(tags.error().message));
                for (auto& t : tags->models)
                    state->models.push_back({std::move(t.name), std::move(t.details.parameter_size),
                                             std::move(t.details.format), std::move(t.capabilities)});
                state->listed = true;
            }
            for (;;) {
                if (!state->show) {
                    // Embedding models stay in the result but get no detail call. With three
                    // models of which the second is one, only indices 0 and 2 are asked about.
                    while (state->next < state->models.size() && has(state->models[state->next].capabilities, "embedding"))
                        ++state->next;
                    // The list is moved out, so this operation must not be polled again once it
                    // has delivered.
                    if (state->next >= state->models.size()) return std::move(state->models);
                    json::Writer w;
                    w.begin_object().key("model").string(state->models[state->next].name).end_object();
                    state->show.emplace(self.post_json("api/show", w.take(), state->models[state->next].name));
                }
                auto shown = state->show->poll(wake);
                if (!shown) return std::nullopt;
                // A failed detail call is ignored on purpose of keeping the list: that model
                // simply retains the capabilities from the tag listing.
                if (*shown) merge_capabilities(state->models[state->next], **shown);
                // Clearing the finished call makes the next round start one for the following
                // model. The loop then polls it at once, so that it is under way before this
                // returns.
                state->show.reset();
                ++state->next;
            }
        });
}

Pending<Outcome<std::string>> OllamaClient::version() {
    auto exchange = std::make_shared<Exchange>(transport_, get_request(join_url(base_url_, "api/version")));
    return Pending<Outcome<std::string>>([exchange](const Waker& wake) -> std::optional<Outcome<std::string>> {
        auto answer = exchange->poll(wake);
        if (!answer) return std::nullopt;
        if (!*answer) return std::unexpected(std::move(answer->error()));
        auto value = json::parse(lossy_utf8((*answer)->body));
        if (!value) return std::unexpected(OllamaError::http(value.error().message));
        if (const auto* v = value->find("version"); v && value->is_object() && v->is_string()) return *v->as_string();
        // An answer that is valid JSON but has no string "version" still proves that a server
        // replied, so it gives this word and not an error.
        return std::string("unknown");
    });
}

std::optional<std::string> find_local_model(const std::vector<LocalModel>& models, std::string_view name) {
    // Two passes, so that an exact name wins even when a tagged variant stands earlier in the
    // list.
    for (const auto& m : models)
        if (m.name == name) return m.name;
    for (const auto& m : models)
        if (tagged_variant(m.name, name)) return m.name;
    return std::nullopt;
}

std::uint64_t size_key(std::string_view parameter_size) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::string_view t = base::trim(parameter_size);
    // The unit is millions. "7.6B" gives 7600 and "270M" gives 270, while a bare "7" is read as
    // billions and gives 7000.
    double multiplier = 1000;
    if (t.ends_with('M')) {
        t.remove_suffix(1);
        multiplier = 1;
    } else if (t.ends_with('B')) {
        t.remove_suffix(1);
    }
    std::string number(t);
    // Catches an empty size as well as a lone "M" or "B". The largest value sorts such models
    // last.
    if (number.empty()) return kMax;
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    // strtod also takes hexadecimal, "inf" and "nan": only a plain decimal number counts.
    bool plain = std::ranges::all_of(number, [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    });
    // The end check refuses text made of allowed characters that isn't one number: in "1.2.3"
    // strtod stops at the second dot. A lower-case suffix or an inner space already fails the
    // character test.
    if (!plain || end != number.c_str() + number.size()) return kMax;
    double scaled = value * multiplier;
    if (std::isnan(scaled) || scaled <= 0) return 0;
    // The constant is two to the power 64. Converting a double that large to the 64-bit type would
    // be undefined, so it is capped first.
    if (scaled >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(scaled);
}

std::optional<std::string> pick_vision_model(const std::vector<LocalModel>& models,
                                             const std::optional<std::string>& requested) {
    // An explicit request is matched by name only, without asking for the vision capability, and a
    // miss gives nothing instead of falling back to another model.
    if (requested) {
        for (const auto& m : models)
            if (m.name == *requested || tagged_variant(m.name, *requested)) return m.name;
        return std::nullopt;
    }
    // The pointers refer into the caller's list, which stays unchanged during the call; the sort
    // moves pointers and copies no models.
    std::vector<const LocalModel*> seeing;
    for (const auto& m : models)
        if (has(m.capabilities, "vision")) seeing.push_back(&m);
    if (seeing.empty()) return std::nullopt;
    // Stable, so models of equal size keep the server's order. Those with an unreadable size come
    // last and are picked only when no vision model has a readable one.
    std::ranges::stable_sort(seeing, {}, [](const LocalModel* m) { return size_key(m->parameter_size); });
    return seeing.front()->name;
}

} // namespace mosaikon::ollama
