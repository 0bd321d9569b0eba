/*
 * Turns a chat client's pushed stream into an engine that is pulled for tokens. `open` checks the
 * digest and keeps a client with the new session, `prompt` starts a worker that pushes pieces into
 * a fresh Answer, and `next_tokens` leaves a completer there for `serve` to fill. Session and
 * worker share the Answer, so either may let go of it first. The session map and each Answer have
 * their own mutex, and the map's is released before an Answer is waited on or stopped.
 */
#include "machines/model_bridge.hpp"

#include "ai/llm.hpp"
#include "ai/roles.hpp"
#include "ai/settings.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"
#include "hub/workers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

namespace tallowin::machines {

namespace {

constexpr std::string_view kNoBrainProvider = "the brain role has no provider — configure one in settings";
constexpr std::string_view kBridgeLog = "tallowin::machines::infer";

} // namespace

// One prompt's answer: the pieces the worker streamed, read by next_tokens.
// A next_tokens that finds nothing waits here, without holding a thread,
// until a piece, a failure or the end comes.
struct ModelBridge::Answer {
    // One queue entry: a piece of text or, with `failed` set, the error's sentence. One queue for
    // both keeps a failure behind the pieces that came before it.
    struct Item {
        bool failed = false;
        std::string text;
    };
    struct Waiter {
        uint32_t max = 0;
        zw::Completer<zw::EngineAnswer<zw::Tokens>> completer;
    };

    std::mutex mutex;
    std::deque<Item> items;
    std::optional<std::string> pending_error; // met while draining; handed back by the next call
    std::deque<Waiter> waiters;
    bool ended = false; // the worker finished, or the prompt was replaced or closed
    std::atomic<bool> stopped{false};

    // Hands out what is there to the waiters in order; under `mutex`. A
    // waiter whose wait ended just now takes nothing: it stays for the next.
    // GCC 12 takes the moved answer's vector for maybe uninitialised once this
    // is inlined beside other files of its unit; it is always constructed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    void serve() {
        // For example, with "a", "b" and a failure queued, a call for 8 gets "a" and "b", the next
        // call gets the failure, and once the worker has finished, later calls get an empty
        // answer.
        while (!waiters.empty()) {
            Waiter& w = waiters.front();
            if (w.completer.stopped()) {
                waiters.pop_front();
                continue;
            }
            std::size_t taken = 0;                  // items used up once answered
            std::optional<std::string> drain_error; // kept for the next call once answered
            const bool had_pending = pending_error.has_value();
            // Nothing to hand out yet, but more may come, so the waiter stays queued. Once `ended`
            // is set this no longer holds, and the waiter gets the empty answer that marks the
            // end.
            if (!had_pending && items.empty() && !ended) return;
            auto reply = [&]() -> zw::EngineAnswer<zw::Tokens> {
                if (had_pending) return std::unexpected(zw::InferError::backend(*pending_error));
                if (items.empty()) return zw::Tokens{};
                if (items.front().failed) {
                    taken = 1;
                    return std::unexpected(zw::InferError::backend(items.front().text));
                }
                zw::Tokens pieces;
                // A call for 0 pieces is treated as a call for 1, because an empty answer would
                // read as the end of the stream.
                const std::size_t most = std::max<uint32_t>(w.max, 1);
                while (taken < items.size() && pieces.size() < most) {
                    const Item& item = items[taken++];
                    // The pieces already gathered go out first. The failure counts as taken, so it
                    // leaves the queue and lives on only in `pending_error`.
                    if (item.failed) {
                        drain_error = item.text;
                        break;
                    }
                    pieces.push_back(item.text);
                }
                return pieces;
            }();
            // The queue changes only when the completer took the reply. If its wait ended in the
            // meantime, the items and any pending error stay for the next waiter.
            if (w.completer.complete(std::move(reply))) {
                if (had_pending) pending_error.reset();
                items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(taken));
                if (drain_error) pending_error = std::move(drain_error);
            }
            waiters.pop_front();
        }
    }
#pragma GCC diagnostic pop

    bool push(Item item) {
        const std::scoped_lock lock(mutex);
        // False tells the streaming worker to stop, since nobody will read further pieces of this
        // answer.
        if (ended) return false;
        items.push_back(std::move(item));
        serve();
        return true;
    }
    void finish() {
        const std::scoped_lock lock(mutex);
        // Set before serving, so that parked waiters are released with an empty answer. Pieces
        // still queued can be read afterwards.
        ended = true;
        serve();
    }
    void stop() {
        // The atomic flag lets the worker's callback see the stop without taking the mutex.
        stopped = true;
        finish();
    }
    void wait(uint32_t max, zw::Completer<zw::EngineAnswer<zw::Tokens>> completer) {
        const std::scoped_lock lock(mutex);
        // Queued first and then served, so a new call cannot overtake an older one and is still
        // answered at once when pieces are there.
        waiters.push_back({max, std::move(completer)});
        serve();
    }
};

BrainClient brain_client() {
    // Two layers to unwrap: the outer one fails when the client cannot be made, the inner one is
    // empty when the role has no provider. Both become a sentence for the caller.
    auto client = ai::roles::client_for(ai::AiSettings::load(), ai::AiRole::Brain);
    if (!client) return std::unexpected(std::move(client.error()));
    if (!*client) return std::unexpected(ai::LlmError::config(std::string(kNoBrainProvider)).text());
    return std::shared_ptr<const ai::LlmClient>(std::move(**client));
}

zw::ModelInfo model_info_for(const ai::LlmClient& client) {
    // The digest covers family and name together, so changing either one gives a new digest, and
    // an `open` with the old one is refused.
    const std::string family(ai::provider_kind_name(client.kind()));
    std::string named = family;
    named += ':';
    named += client.model();
    return {base::hex(base::sha256(named)), client.model(), family, 0};
}

std::shared_ptr<ModelBridge> ModelBridge::make(BrainResolver resolver, InferThreads threads) {
    auto bridge = std::make_shared<ModelBridge>(std::move(resolver), std::move(threads));
    if (!bridge->current_model()) return nullptr;
    return bridge;
}

// An empty `threads` falls back to the hub's detached threads.
ModelBridge::ModelBridge(BrainResolver resolver, InferThreads threads)
    : resolver_(std::move(resolver)), threads_(threads ? std::move(threads) : InferThreads(hub::detached_threads())) {}

ModelBridge::~ModelBridge() {
    // The machine instance is gone: every worker stops at its next piece.
    for (auto& [id, session] : sessions_)
        if (session.answer) session.answer->stop();
}

std::optional<zw::ModelInfo> ModelBridge::current_model() const {
    // Resolved anew on each call, so the result can differ from the client that an open session
    // holds.
    const BrainClient client = resolver_();
    if (!client) return std::nullopt;
    return model_info_for(**client);
}

void ModelBridge::list_models(zw::Completer<zw::EngineAnswer<std::vector<zw::ModelInfo>>> answer) {
    std::vector<zw::ModelInfo> models;
    // Without a client the list is empty; that is not reported as an error.
    if (auto model = current_model()) models.push_back(std::move(*model));
    answer.complete(std::move(models));
}

void ModelBridge::open(std::string digest, zw::GenParams params, zw::Completer<zw::EngineAnswer<uint64_t>> answer) {
    BrainClient client = resolver_();
    if (!client) {
        answer.complete(std::unexpected(zw::InferError::unavailable("no model is configured: " + client.error())));
        return;
    }
    // Exact: a digest in capitals names no model here.
    if (model_info_for(**client).digest != digest) {
        answer.complete(std::unexpected(zw::InferError::unknown_model(std::move(digest))));
        return;
    }
    const uint64_t id = next_id_.fetch_add(1);
    {
        const std::scoped_lock lock(mutex_);
        // The session keeps this client, so a later change of settings affects new sessions and
        // leaves this one alone.
        sessions_.insert_or_assign(id, Session{std::move(*client), params, nullptr});
    }
    answer.complete(id);
}

void ModelBridge::prompt(uint64_t session, std::string text, zw::Completer<zw::EngineAnswer<uint64_t>> answer) {
    std::shared_ptr<const ai::LlmClient> client;
    zw::GenParams params;
    {
        const std::scoped_lock lock(mutex_);
        const auto found = sessions_.find(session);
        if (found == sessions_.end()) {
            answer.complete(std::unexpected(zw::InferError::backend(fmt::format("unknown session {}", session))));
            return;
        }
        client = found->second.client;
        params = found->second.params;
    }
    // A slot for the worker, taken before it starts and given back when its chat returns.
    std::size_t live = live_->load();
    // A failed exchange reloads `live`, so the limit is checked again before the next try. Two
    // prompts racing for the last slot cannot both get it.
    do {
        if (live >= kLiveWorkers) {
            answer.complete(std::unexpected(zw::InferError::unavailable(
                fmt::format("this machine already has {} answers from the brain model on the way; wait for one "
                            "to end",
                            kLiveWorkers))));
            return;
        }
    } while (!live_->compare_exchange_weak(live, live + 1));

    ai::LlmRequest request;
    request.model = client->model();
    // Copied, not moved: the length of `text` is still needed for the final answer.
    request.messages.push_back({text, false, ai::LlmRequestMessage::Role::User});
    request.max_tokens =
        static_cast<std::int32_t>(std::min<uint32_t>(params.max_tokens, std::numeric_limits<std::int32_t>::max()));
    request.temperature = params.temperature;
    request.no_thinking = true;
    request.stream_limit = kStreamLimit;
    auto fresh = std::make_shared<Answer>();
    // The worker owns all it uses, the counter included, and holds no pointer to the bridge, so it
    // may outlive it.
    auto body = [client, request = std::move(request), fresh, live = live_] {
        auto streamed = client->stream(request, [&](std::string_view piece) {
            if (fresh->stopped) return false;
            return fresh->push({false, std::string(piece)});
        });
        // If the prompt was replaced or closed, `ended` is already set and this push is refused,
        // so a stop does not show up as a failure.
        if (!streamed) (void)fresh->push({true, streamed.error().text()});
        fresh->finish();
        live->fetch_sub(1);
    };
    // On failure the worker's slot is given back here, and the session keeps its earlier answer
    // because the exchange below has not happened.
    if (auto started = threads_(fmt::format("tallowin-machine-infer-{}", session), std::move(body)); !started) {
        live_->fetch_sub(1);
        answer.complete(std::unexpected(
            zw::InferError::unavailable("could not start the inference worker: " + started.error())));
        return;
    }
    std::shared_ptr<Answer> earlier;
    bool gone = false;
    {
        // Looked up a second time because `close` may have removed the session while the lock was
        // free.
        const std::scoped_lock lock(mutex_);
        const auto found = sessions_.find(session);
        if (found != sessions_.end())
            earlier = std::exchange(found->second.answer, fresh);
        else
            gone = true;
    }
    // The earlier prompt's worker stops at its next piece; so does this one
    // when the session was closed while it started.
    if (earlier) earlier->stop();
    if (gone) fresh->stop();
    // The prompt's length in bytes divided by four, rounded down: 10 bytes give 2, 3 bytes give 0.
    answer.complete(static_cast<uint64_t>(text.size() / 4));
}

void ModelBridge::next_tokens(uint64_t session, uint32_t n, zw::Completer<zw::EngineAnswer<zw::Tokens>> answer) {
    std::shared_ptr<Answer> stream;
    {
        const std::scoped_lock lock(mutex_);
        if (const auto found = sessions_.find(session); found != sessions_.end()) stream = found->second.answer;
    }
    // An unknown session and one without a prompt both read as an answer that has already ended.
    if (!stream) {
        answer.complete(zw::Tokens{});
        return;
    }
    stream->wait(n, std::move(answer));
}

void ModelBridge::embed(std::string, std::vector<std::string>, zw::Completer<zw::EngineAnswer<zw::Embeddings>> answer) {
    answer.complete(std::unexpected(zw::InferError::backend("this machine's model is chat-only and cannot embed")));
}

void ModelBridge::close(uint64_t session, zw::Completer<zw::EngineAnswer<void>> answer) {
    std::shared_ptr<Answer> stream;
    {
        const std::scoped_lock lock(mutex_);
        // Closing an unknown or already closed session changes nothing and still succeeds.
        if (auto node = sessions_.extract(session)) stream = std::move(node.mapped().answer);
    }
    if (stream) stream->stop();
    answer.complete({});
}

std::shared_ptr<zw::InferenceEngine> machine_model() {
    auto bridge = ModelBridge::make();
    if (!bridge) base::log::info(kBridgeLog, "infer :: the brain role gives no model, so the machine runs without one");
    return bridge;
}

} // namespace tallowin::machines
