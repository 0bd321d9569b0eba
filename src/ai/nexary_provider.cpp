/*
 * Runs chats against the local nexary gateway, either as one final reply or as a stream of text
 * pieces. The first poll of a call or stream starts a detached worker thread, which connects,
 * settles the model, sends "studio.chat" and then turns the gateway's frames into text, a reply or
 * an error. Caller and worker meet only in RunShared, under its mutex: the worker leaves results
 * there and wakes the caller, and the caller's destructor marks it abandoned. A streaming worker
 * reads on only when the consumer has asked for more. A run left before its done or failed event
 * is cancelled over a second connection.
 */
#include "ai/nexary_provider.hpp"

#include "base/text.hpp"
#include "halvane/json_util.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tallowin::ai {

using ::halvane::AiError;
using ::halvane::ChatReply;
using ::halvane::ChatRequest;
using ::halvane::ChatResult;
using ::halvane::JsonValue;
using ::halvane::StreamEvent;
using ::halvane::StreamItem;
using ::halvane::Waker;
using ::halvane::detail::count;
using ::halvane::detail::member;
using ::halvane::detail::text_ptr;
using nlohmann::json;

namespace nexary {

// Passes a frame only when its event name starts with "studio." and its run_id equals ours
// exactly; a missing field rejects it. event_step relies on this check before it reads "event"
// directly.
std::optional<JsonValue> run_event(const JsonValue& frame, std::string_view run_id) {
    const json& f = frame.get();
    const std::string* event = text_ptr(member(f, "event"));
    if (event == nullptr || !event->starts_with("studio.")) return std::nullopt;
    const std::string* id = text_ptr(member(f, "run_id"));
    if (id == nullptr || *id != run_id) return std::nullopt;
    return frame;
}

// Cuts at the last closing tag, so several thinking blocks, or a tag quoted inside one, all go.
// "<think>a</think>\n\nHi " gives "Hi ": the two line breaks go, the trailing space stays. Text
// without the tag comes back untouched. The result is a view into the argument and must not
// outlive it.
std::string_view strip_think(std::string_view text) {
    constexpr std::string_view kClose = "</think>";
    auto at = text.rfind(kClose);
    if (at == std::string_view::npos) return text;
    std::string_view rest = text.substr(at + kClose.size());
    // Leading white space only: trim() also takes the end, so measure what it kept.
    std::string_view trimmed = base::trim(rest);
    // With only white space left there is no kept character to measure from, so this returns the
    // empty view at the end of rest instead of subtracting pointers.
    if (trimmed.empty()) return rest.substr(rest.size());
    return rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
}

// Builds the reply from the final frame. The frame's own message content wins, even when it is
// empty; text_so_far, the joined tokens, is used only when the frame carries no content text.
// Either way thinking text is stripped here, while streamed deltas are passed on unstripped.
ChatReply reply_from_done(const JsonValue& frame, std::string_view run_id, std::string_view model,
                          std::string_view text_so_far) {
    const json& f = frame.get();
    const json* result = member(f, "result");
    const std::string* content = nullptr;
    if (const json* message = result ? member(*result, "message") : nullptr)
        content = text_ptr(member(*message, "content"));
    ChatReply reply;
    reply.id = std::string(run_id);
    reply.model = std::string(model);
    reply.content.push_back(::halvane::ContentBlock::text(std::string(strip_think(content ? *content : text_so_far))));

    const json* stats = member(f, "stats");
    ::halvane::ChatUsage usage;
    // Without stats both counts are 0. With 12 prompt and 30 generated tokens the total becomes
    // 42; it is summed here, not read from the frame.
    usage.input_tokens = stats ? count(*stats, "prompt_tokens") : 0;
    usage.output_tokens = stats ? count(*stats, "generated_tokens") : 0;
    usage.total_tokens = usage.input_tokens + usage.output_tokens;
    reply.usage = usage;

    // A final frame that gives no reason counts as a normal stop; only a reason that is present
    // but unknown becomes Other.
    reply.finish_reason = ::halvane::FinishReason::Stop;
    if (const std::string* reason = result ? text_ptr(member(*result, "done_reason")) : nullptr) {
        if (*reason == "stop") reply.finish_reason = ::halvane::FinishReason::Stop;
        else if (*reason == "length") reply.finish_reason = ::halvane::FinishReason::Length;
        else reply.finish_reason = ::halvane::FinishReason::Other;
    }
    return reply;
}

// Sorts one frame into a piece of text, the final reply, a failure or Ignore. Only "studio.done"
// and "studio.failed" end a run; frames of other runs and unknown "studio." events are ignored, so
// new event kinds do not break a running chat.
EventOutcome event_step(const JsonValue& frame, std::string_view run_id, std::string_view model,
                        std::string_view text_so_far) {
    if (!run_event(frame, run_id)) return Ignore{};
    const json& f = frame.get();
    // Indexing a const object needs the key to exist, and get_ref needs a string; run_event has
    // just established both.
    const std::string& event = f["event"].get_ref<const std::string&>();
    if (event == "studio.token") {
        if (const std::string* text = text_ptr(member(f, "text"))) return *text;
        return Ignore{};
    }
    if (event == "studio.done") return reply_from_done(frame, run_id, model, text_so_far);
    if (event == "studio.failed") {
        const std::string* code = text_ptr(member(f, "code"));
        const std::string* message = text_ptr(member(f, "message"));
        return failure_error(code ? *code : "failed", message ? *message : "the run failed");
    }
    return Ignore{};
}

// Translates a request into the arguments of "studio.chat". System messages leave the list and
// travel as one "system" text, whatever their position; the other messages keep their order.
// Optional settings are added only when the request has them.
JsonValue chat_params(const ChatRequest& request, std::string_view model) {
    json messages = json::array();
    std::string system;
    bool has_system = false;
    for (const auto& m : request.messages) {
        switch (m.role) {
        case ::halvane::Role::System:
            // Two system messages "A" and "B" become "A\n\nB". The flag, not the text's length,
            // decides on the separator and on sending the field, so an empty system message still
            // counts as one.
            if (has_system) system += "\n\n";
            system += m.text();
            has_system = true;
            break;
        case ::halvane::Role::User:
        case ::halvane::Role::Assistant: {
            json msg = {{"role", m.role == ::halvane::Role::User ? "user" : "assistant"}, {"content", m.text()}};
            json images = json::array();
            for (const auto& part : m.content)
                if (const auto* image = part.as<::halvane::ContentBlock::Image>())
                    images.push_back(::halvane::base64_encode(image->data));
            if (!images.empty()) msg["images"] = std::move(images);
            messages.push_back(std::move(msg));
            break;
        }
        // Tool results go out as user messages, carrying tool_content rather than the message's
        // text.
        case ::halvane::Role::Tool: messages.push_back({{"role", "user"}, {"content", m.tool_content}}); break;
        }
    }
    json params = {{"model", std::string(model)}, {"messages", std::move(messages)}};
    if (has_system) params["system"] = system;
    if (request.temperature) params["sampling"] = {{"temperature", ::halvane::detail::finite_or_null(*request.temperature)}};
    if (request.max_tokens) params["max_tokens"] = *request.max_tokens;
    // Only a true or false value is passed on; a "think" option of another type is left out
    // without an error.
    if (const json* think = member(request.options.get(), "think"); think != nullptr && think->is_boolean())
        params["think"] = think->get<bool>();
    return JsonValue(std::move(params));
}

// Uses its own connection, because the run's may already be shut down. The clock starts before
// connecting, so time spent there shortens what is left for the exchange. Nobody waits for the
// outcome, so failures are dropped.
void cancel_run(const std::filesystem::path& path, const std::string& run_id, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto conn = Nexary::connect(path);
    if (!conn) return;
    (void)conn->exchange("studio.cancel", JsonValue(json{{"run_id", run_id}}), deadline);
}

} // namespace nexary

namespace {

AiError not_running() { return AiError::transport(NexaryStatus{NexaryStatus::Kind::NotRunning, {}}.message()); }

// One started run. Let go of before its final event, it sends "studio.cancel"
// from a fresh thread; the dropping thread does not wait for it.
class RunGuard {
public:
    RunGuard(std::string run_id, std::string model, const NexaryProvider::Options& options)
        : run_id_(std::move(run_id)), model_(std::move(model)), path_(options.socket_path),
          cancel_limit_(options.cancel_limit) {}
    // A copy would send a second cancel for the same run. Deleting these also rules out moving, so
    // RunState, which holds a guard, has to be built in place.
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard() {
        if (finished) return;
        // The detached thread outlives the guard, so it owns the path, the id and the limit and
        // touches no member.
        std::thread([path = std::move(path_), id = std::move(run_id_), limit = cancel_limit_] {
            nexary::cancel_run(path, id, limit);
        }).detach();
    }

    [[nodiscard]] const std::string& run_id() const { return run_id_; }
    [[nodiscard]] const std::string& model() const { return model_; }
    // Set by next_outcome once the gateway itself has ended the run. A timeout or read error
    // leaves it false, so the destructor still cancels.
    bool finished = false;

private:
    std::string run_id_;
    std::string model_;
    std::filesystem::path path_;
    std::chrono::milliseconds cancel_limit_;
};

// Everything that belongs to a run the gateway has accepted. Its destruction is what triggers the
// cancel, so the workers keep it in an inner scope. The run limit counts from construction, after
// "studio.chat" was answered.
struct RunState {
    RunState(Nexary c, std::string run_id, std::string model, const NexaryProvider::Options& options)
        : conn(std::move(c)), guard(std::move(run_id), std::move(model), options),
          deadline(std::chrono::steady_clock::now() + options.run_limit) {}
    Nexary conn;
    RunGuard guard;
    // All tokens so far, kept as the reply's text in case the final frame has none.
    std::string text;
    std::chrono::steady_clock::time_point deadline;
};

// What the caller's side and the run's worker thread share.
struct RunShared {
    // Guards every other field here except cv, which is waited on with this mutex.
    std::mutex mu;
    std::condition_variable cv;
    Waker waker;
    bool abandoned = false;
    bool wanted = false; // the stream's consumer waits for an item
    bool ended = false;  // no item follows
    bool idle = false;   // the worker waits for the consumer, not on the socket
    std::shared_ptr<platform::LocalStream> socket;
    std::deque<StreamItem> items;
    std::optional<ChatResult> result;

    // The waker is copied and called after unlocking: it may poll at once, and poll takes the same
    // mutex, which is not recursive.
    void wake() {
        Waker w;
        {
            std::lock_guard lock(mu);
            if (abandoned) return;
            w = waker;
        }
        if (w) w();
    }
    // Lets a drop end the worker's blocked reads; false when already dropped.
    bool attach(const std::shared_ptr<platform::LocalStream>& s) {
        // Storing the socket and reading the flag under one lock closes the race with abandon():
        // either the drop came first and this returns false, or it comes later and finds the
        // socket to shut down.
        std::lock_guard lock(mu);
        socket = s;
        return !abandoned;
    }
    // Ends the worker wherever it waits: the notify wakes it from wait_wanted, the shutdown ends a
    // blocked socket read. It does not wait for the worker to finish.
    void abandon() {
        std::shared_ptr<platform::LocalStream> s;
        {
            std::lock_guard lock(mu);
            abandoned = true;
            waker = nullptr;
            // An idle worker closes the connection itself once woken.
            if (!idle) s = socket;
        }
        cv.notify_all();
        if (s) s->shutdown();
    }
    // The stream's worker waits for the consumer to ask; false once dropped.
    bool wait_wanted() {
        // The flag is checked as well as the signal, so a request made before the worker got here
        // is not lost.
        std::unique_lock lock(mu);
        idle = true;
        cv.wait(lock, [&] { return wanted || abandoned; });
        idle = false;
        return !abandoned;
    }
    void push(StreamItem item, bool last) {
        {
            std::lock_guard lock(mu);
            items.push_back(std::move(item));
            // The request is used up in the same locked step that delivers the item. As wanted is
            // set again only when the queue is empty, and the worker waits for it after each text
            // piece, the queue holds at most one item.
            wanted = false;
            ended = last;
        }
        wake();
    }
};

struct Started {
    Nexary conn;
    std::string run_id;
    std::string model;
};

// Connects, chooses the model and starts the chat, blocking the worker. The model is the
// request's, else the provider's, else the gateway's own pick; a blank name counts as absent, but
// a chosen name is sent untrimmed. On success the run is live, and the caller must put it under a
// RunGuard.
std::expected<Started, AiError> start_run(const NexaryProvider& provider, const ChatRequest& request,
                                          RunShared& shared) {
    auto conn = Nexary::connect(provider.options().socket_path);
    if (!conn) {
        // A refused socket keeps its own message, so the user learns the reason; other connection
        // failures read as the gateway not running.
        if (conn.error().code == platform::kSocketRefused)
            return std::unexpected(AiError::transport("nexary: " + conn.error().message));
        return std::unexpected(not_running());
    }
    // Comes before the first exchange, so that a drop can interrupt the requests below too.
    if (!shared.attach(conn->stream())) return std::unexpected(AiError::transport("the run was dropped"));

    std::string model;
    if (request.model && !base::trim(*request.model).empty()) model = *request.model;
    else if (!base::trim(provider.model()).empty()) model = provider.model();
    else {
        auto listed = conn->exchange("studio.models", JsonValue::object());
        if (!listed) return std::unexpected(listed.error());
        auto pick = nexary::default_model(nexary::read_models(*listed));
        if (!pick) return std::unexpected(AiError::transport(NexaryStatus{NexaryStatus::Kind::NoModel, {}}.message()));
        model = std::move(*pick);
    }

    auto reply = conn->exchange("studio.chat", nexary::chat_params(request, model));
    if (!reply) return std::unexpected(reply.error());
    const std::string* run_id = text_ptr(member(reply->get(), "run_id"));
    // Without an id, frames could not be matched to this run, nor could it be cancelled.
    if (run_id == nullptr) return std::unexpected(AiError::transport("nexary started a chat but named no run"));
    return Started{std::move(*conn), *run_id, std::move(model)};
}

using Outcome = std::variant<std::string, ChatReply, AiError>;

// Reads frames until the run says something: a token's text, its reply or its failure.
Outcome next_outcome(RunState& run) {
    for (;;) {
        // A frame already waiting is not handed out once the deadline has passed.
        if (std::chrono::steady_clock::now() >= run.deadline)
            return AiError::transport("nexary did not finish in time");
        auto frame = run.conn.read_message(run.deadline);
        if (!frame) return frame.error();
        if (!*frame) return AiError::transport("nexary did not finish in time");
        // An Ignore result matches none of the branches below and leads to the next frame.
        auto step = nexary::event_step(**frame, run.guard.run_id(), run.guard.model(), run.text);
        if (auto* text = std::get_if<std::string>(&step)) {
            run.text += *text;
            return std::move(*text);
        }
        if (auto* reply = std::get_if<ChatReply>(&step)) {
            run.guard.finished = true;
            return std::move(*reply);
        }
        if (auto* error = std::get_if<AiError>(&step)) {
            run.guard.finished = true;
            return std::move(*error);
        }
    }
}

// Runs a chat to its end and publishes one result, skipping the token pieces. Its shared pointers
// keep the provider and the shared state alive when the caller is gone.
void one_shot_worker(std::shared_ptr<const NexaryProvider> provider, ChatRequest request,
                     std::shared_ptr<RunShared> shared) {
    // Only a starting value, since the type must hold something; every path below replaces it.
    ChatResult result = std::unexpected(not_running());
    {
        auto started = start_run(*provider, request, *shared);
        if (!started) {
            result = std::unexpected(std::move(started.error()));
        } else {
            RunState run(std::move(started->conn), std::move(started->run_id), std::move(started->model),
                         provider->options());
            for (;;) {
                Outcome o = next_outcome(run);
                if (std::holds_alternative<std::string>(o)) continue;
                if (auto* reply = std::get_if<ChatReply>(&o)) result = std::move(*reply);
                else result = std::unexpected(std::move(std::get<AiError>(o)));
                break;
            }
        } // the run state goes here: an unfinished run is cancelled
    }
    {
        std::lock_guard lock(shared->mu);
        shared->result = std::move(result);
    }
    shared->wake();
}

// Hands over one piece of text at a time, then a Done event or an error as the last item. The
// final item is pushed after the run state is gone, so any cancel has already been started by
// then.
void stream_worker(std::shared_ptr<const NexaryProvider> provider, ChatRequest request,
                   std::shared_ptr<RunShared> shared) {
    std::optional<StreamItem> last;
    {
        auto started = start_run(*provider, request, *shared);
        if (!started) {
            last = std::unexpected(std::move(started.error()));
        } else {
            RunState run(std::move(started->conn), std::move(started->run_id), std::move(started->model),
                         provider->options());
            while (!last) {
                Outcome o = next_outcome(run);
                if (auto* text = std::get_if<std::string>(&o)) {
                    // An empty piece would use up the consumer's request without giving it
                    // anything.
                    if (text->empty()) continue;
                    shared->push(StreamEvent{StreamEvent::TextDelta{std::move(*text)}}, false);
                    // Nothing more is read until the consumer asks for it.
                    if (!shared->wait_wanted()) return;
                } else if (auto* reply = std::get_if<ChatReply>(&o)) {
                    last = StreamEvent{StreamEvent::Done{std::move(*reply)}};
                } else {
                    last = std::unexpected(std::move(std::get<AiError>(o)));
                }
            }
        }
    }
    shared->push(std::move(*last), true);
}

class NexaryCall final : public ::halvane::ChatCall::Body {
public:
    NexaryCall(std::shared_ptr<const NexaryProvider> provider, ChatRequest request)
        : provider_(std::move(provider)), request_(std::move(request)), shared_(std::make_shared<RunShared>()) {}
    ~NexaryCall() override { shared_->abandon(); }

    std::optional<ChatResult> poll(const Waker& wake) override {
        {
            std::lock_guard lock(shared_->mu);
            if (shared_->result) return std::move(*shared_->result);
            // Checking for a result and storing the waker happen under one lock, so a result
            // arriving in between cannot go unannounced. Each poll replaces the previous waker.
            shared_->waker = wake;
        }
        // Nothing connects before the first poll, so a call dropped unpolled never reaches the
        // gateway. The flag also ensures request_ is moved from just once.
        if (!started_) {
            started_ = true;
            std::thread(one_shot_worker, provider_, std::move(request_), shared_).detach();
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<const NexaryProvider> provider_;
    ChatRequest request_;
    std::shared_ptr<RunShared> shared_;
    bool started_ = false;
};

class NexaryStream final : public ::halvane::EventStream::Source {
public:
    NexaryStream(std::shared_ptr<const NexaryProvider> provider, ChatRequest request)
        : provider_(std::move(provider)), request_(std::move(request)), shared_(std::make_shared<RunShared>()) {}
    ~NexaryStream() override { shared_->abandon(); }

    ::halvane::EventStream::Poll poll_next(const Waker& wake) override {
        using Poll = ::halvane::EventStream::Poll;
        {
            std::lock_guard lock(shared_->mu);
            // Queued items come before the end check, because the last item and ended are set
            // together.
            if (!shared_->items.empty()) {
                StreamItem item = std::move(shared_->items.front());
                shared_->items.pop_front();
                return Poll::ready(std::move(item));
            }
            if (shared_->ended) return Poll::end();
            shared_->waker = wake;
            // Asking is tied to finding the queue empty: taking an item does not make the worker
            // read on, the next poll after it does.
            shared_->wanted = true;
        }
        shared_->cv.notify_all();
        if (!started_) {
            started_ = true;
            std::thread(stream_worker, provider_, std::move(request_), shared_).detach();
        }
        return Poll::pending();
    }

private:
    std::shared_ptr<const NexaryProvider> provider_;
    ChatRequest request_;
    std::shared_ptr<RunShared> shared_;
    bool started_ = false;
};

} // namespace

std::shared_ptr<NexaryProvider> NexaryProvider::create(std::string model) {
    return create(std::move(model), Options{});
}

std::shared_ptr<NexaryProvider> NexaryProvider::create(std::string model, Options options) {
    return std::shared_ptr<NexaryProvider>(new NexaryProvider(std::move(model), std::move(options)));
}

std::span<const std::uint8_t> NexaryProvider::capabilities() const {
    // Static, because the returned span only points at the array.
    static constexpr std::array<std::uint8_t, 2> kCodes{0, 5};
    return kCodes;
}

::halvane::ChatCall NexaryProvider::chat(ChatRequest request) const {
    // shared_from_this needs the provider to be held by a shared_ptr, which create() ensures. The
    // call and its worker then keep the provider alive by themselves.
    return ::halvane::ChatCall(std::make_unique<NexaryCall>(shared_from_this(), std::move(request)));
}

::halvane::EventStream NexaryProvider::chat_stream(ChatRequest request) const {
    return ::halvane::EventStream(std::make_unique<NexaryStream>(shared_from_this(), std::move(request)));
}

} // namespace tallowin::ai
