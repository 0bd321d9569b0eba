// A machine's model bridge against a scripted brain client: the one model it
// offers, sessions opened on its digest only, prompts answered piece by piece
// by worker threads, and the limits that keep a silent provider from piling
// threads up.

#include "machines/model_bridge.hpp"

#include "ai/llm.hpp"
#include "base/channel.hpp"
#include "base/sha256.hpp"
#include "paths.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tallowin::machines {
namespace {

using namespace std::chrono_literals;

// One streamed chat as the test plays it: pieces, a failure or the end.
struct BrainStep {
    enum class Kind : std::uint8_t { Piece, Fail, End };
    // End as the default makes an empty BrainStep mean "the answer is over", which is what end()
    // sends.
    Kind kind = Kind::End;
    std::string text;
};
using BrainScript = base::ChannelPtr<BrainStep>;

// ASSERT_EQ returns from this helper only, so a failed send marks the test as failed but does not
// stop it.
void say(const BrainScript& script, std::string piece) {
    ASSERT_EQ(script->try_send({BrainStep::Kind::Piece, std::move(piece)}), base::SendResult::Sent);
}
void end(const BrainScript& script) { ASSERT_EQ(script->try_send({}), base::SendResult::Sent); }

// A brain on Ollama whose every streamed chat follows the next script.
class ScriptedBrain final : public ai::LlmClient {
public:
    ai::ProviderKind kind() const override { return ai::ProviderKind::Ollama; }
    std::string label() const override { return "ollama :: " + model_; }
    const std::string& model() const override { return model_; }
    // Answers with an error, so code that went through chat() instead of stream() would show up as
    // a failure.
    ai::LlmResult<ai::LlmResponse> chat(const ai::LlmRequest&) const override {
        return std::unexpected(ai::LlmError::config("one-shot chats are not scripted"));
    }
    ai::LlmResult<void> ping() const override { return {}; }
    // Runs on the bridge's worker thread and blocks there until the test sends a step. The first
    // stream follows the first script, the second the second, by the order in which they get here.
    ai::LlmResult<void> stream(const ai::LlmRequest& request, const ai::TextSink& on_text) const override {
        BrainScript script;
        {
            // Held just long enough to record the request and pick its script. If it were held
            // through recv(), one silent stream would block the others, and script() and
            // requests() on the test thread too.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // The request just recorded gives the index: with one request stored, size() - 1 is 0.
            // The script must exist by then, or at() throws, so tests call script() before they
            // prompt.
            script = scripts_.at(requests_.size() - 1);
        }
        // recv() gives nothing once the channel is closed and drained; the stream then ends like a
        // normal answer.
        while (auto step = script->recv()) {
            if (step->kind == BrainStep::Kind::End) return {};
            if (step->kind == BrainStep::Kind::Fail) return std::unexpected(ai::LlmError::network(step->text));
            // A false from the sink is the bridge's way to stop a stream. Since the function
            // returns at once, one stream adds at most one to refused_.
            if (!on_text(step->text)) {
                ++refused_;
                return {};
            }
        }
        return {};
    }

    // The script of the next streamed chat.
    BrainScript script() {
        std::lock_guard lock(mutex_);
        // Room for 64 steps lets a test queue a whole answer without waiting for the worker to
        // read it.
        return scripts_.emplace_back(base::make_channel<BrainStep>(64));
    }
    // Returns a copy made under the lock, because a worker may append while the test looks at the
    // list.
    std::vector<ai::LlmRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Pieces the bridge would not take: its worker was told to stop.
    int refused() const { return refused_.load(); }

private:
    std::string model_ = "ornith:35b";
    // Mutable, like the fields below, because stream() is const in the client interface and still
    // has to keep its records.
    mutable std::mutex mutex_;
    mutable std::deque<BrainScript> scripts_;
    mutable std::vector<ai::LlmRequest> requests_;
    mutable std::atomic<int> refused_{0};
};

// One engine question: its completer, and its answer once given.
template <class T>
struct BridgeCall {
    // Shared between the test and the completer, which may answer from a worker thread after the
    // bridge call has returned.
    std::shared_ptr<zw::wait_detail::Shared<T>> shared = std::make_shared<zw::wait_detail::Shared<T>>();
    zw::Completer<T> completer() const { return zw::Completer<T>(shared); }
    bool answered() const {
        std::lock_guard lock(shared->mutex);
        return shared->answered;
    }
    // Waits up to 30 seconds. On a timeout it records a failure and returns an empty T instead of
    // reading a value that is not there. The value is copied out, so get() can be called again on
    // the same call.
    T get() const {
        EXPECT_TRUE(testing_support::eventually([&] { return answered(); }, 30s)) << "the bridge did not answer";
        return answered() ? *shared->value : T{};
    }
};
using TokensCall = BridgeCall<zw::EngineAnswer<zw::Tokens>>;
using IdCall = BridgeCall<zw::EngineAnswer<uint64_t>>;

// The digest is the SHA-256 of "provider:model" in lower-case hex, 64 characters; it must match
// the kind and the model that ScriptedBrain reports.
const std::string kBrainDigest = base::hex(base::sha256(std::string_view("ollama:ornith:35b")));

struct BridgeFixture {
    std::shared_ptr<ScriptedBrain> brain = std::make_shared<ScriptedBrain>();
    // The resolver holds its own pointer to the same brain, so the test can script and inspect the
    // object the bridge streams from.
    std::shared_ptr<ModelBridge> bridge =
        ModelBridge::make([b = brain]() -> BrainClient { return b; });

    // Gives 0 when the bridge refuses. The ids seen here start at 1, so 0 does not pass for an
    // opened session.
    uint64_t open(zw::GenParams params = {}) const {
        IdCall call;
        bridge->open(kBrainDigest, params, call.completer());
        return call.get().value_or(0);
    }
    // Waits for the bridge to accept or refuse the prompt, not for the streamed answer, which
    // next() collects.
    zw::EngineAnswer<uint64_t> prompt(uint64_t session, std::string text) const {
        IdCall call;
        bridge->prompt(session, std::move(text), call.completer());
        return call.get();
    }
    // Blocks until the bridge answers. A test that expects the call to be held uses a TokensCall
    // of its own instead, or it would wait here for a piece it has not yet sent.
    zw::EngineAnswer<zw::Tokens> next(uint64_t session, uint32_t n) const {
        TokensCall call;
        bridge->next_tokens(session, n, call.completer());
        return call.get();
    }
    // Once no worker is live, what was streamed has been handed over, and the next() calls after
    // it give the same pieces on every run.
    bool workers_done() const {
        return testing_support::eventually([&] { return bridge->live_workers() == 0; }, 30s);
    }
};

zw::Tokens pieces(std::initializer_list<const char*> texts) { return zw::Tokens(texts.begin(), texts.end()); }

TEST(ModelBridgeModel, OffersTheBrainModelUnderItsDigestOrNothing) {
    BridgeFixture f;
    ASSERT_TRUE(f.bridge);
    BridgeCall<zw::EngineAnswer<std::vector<zw::ModelInfo>>> listed;
    f.bridge->list_models(listed.completer());
    EXPECT_EQ(listed.get(), (std::vector<zw::ModelInfo>{{kBrainDigest, "ornith:35b", "ollama", 0}}));
    EXPECT_EQ(kBrainDigest.size(), 64u);

    const BrainResolver none = [] () -> BrainClient {
        return std::unexpected(std::string("config: the brain role has no provider — configure one in settings"));
    };
    EXPECT_EQ(ModelBridge::make(none), nullptr) << "no brain provider: no bridge";
    // Built directly, past the check in make(), to show what a bridge without a provider answers:
    // an empty model list, and a refusal of open that carries the resolver's own reason.
    ModelBridge unresolved(none, {});
    BridgeCall<zw::EngineAnswer<std::vector<zw::ModelInfo>>> empty;
    unresolved.list_models(empty.completer());
    EXPECT_EQ(empty.get(), std::vector<zw::ModelInfo>{});
    IdCall refused;
    unresolved.open(kBrainDigest, {}, refused.completer());
    ASSERT_FALSE(refused.get());
    EXPECT_EQ(refused.get().error().refusal_text(), "infer_unavailable: no model is configured: config: the brain "
                                                    "role has no provider — configure one in settings");
}

TEST(ModelBridgeModel, OpensOnlyTheExactDigestWithFreshIds) {
    BridgeFixture f;
    // The right digest in capitals is refused as well: the comparison is exact, not by hex value.
    std::string upper = kBrainDigest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& digest : {std::string(64, 'a'), upper}) {
        IdCall call;
        f.bridge->open(digest, {}, call.completer());
        ASSERT_FALSE(call.get());
        EXPECT_EQ(call.get().error().refusal_text(), "infer_unknown_model: " + digest + " is not cached on this node");
    }
    // The two refused opens above used up no id, so the first session is still 1.
    EXPECT_EQ(f.open(), 1u);
    EXPECT_EQ(f.open(), 2u);
}

TEST(ModelBridgeAnswers, PiecesComeBackInOrderThenTheEndForEver) {
    BridgeFixture f;
    const uint64_t session = f.open({.max_tokens = 32, .temperature = 0.25F});
    const BrainScript script = f.brain->script();
    // The number is the bridge's answer to the prompt itself, 2 for these ten characters, and it
    // arrives while the script is still empty.
    EXPECT_EQ(f.prompt(session, "0123456789"), zw::EngineAnswer<uint64_t>(2));
    say(script, "Hel");
    say(script, "lo");
    end(script);
    // Without this wait next() could run between the two pieces and return "Hel" alone.
    ASSERT_TRUE(f.workers_done());
    EXPECT_EQ(f.next(session, 8), zw::EngineAnswer<zw::Tokens>(pieces({"Hel", "lo"})));
    // An empty list means the end, and asking again must neither wait nor fail.
    EXPECT_EQ(f.next(session, 8), zw::EngineAnswer<zw::Tokens>(zw::Tokens{}));
    EXPECT_EQ(f.next(session, 8), zw::EngineAnswer<zw::Tokens>(zw::Tokens{}));

    // The session's parameters, given at open, have to reach the provider's request along with the
    // prompt as a single user message.
    const auto requests = f.brain->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].model, "ornith:35b");
    ASSERT_EQ(requests[0].messages.size(), 1u);
    EXPECT_EQ(requests[0].messages[0].text, "0123456789");
    EXPECT_EQ(requests[0].messages[0].role, ai::LlmRequestMessage::Role::User);
    EXPECT_EQ(requests[0].max_tokens, 32);
    EXPECT_FLOAT_EQ(requests[0].temperature, 0.25F);
    EXPECT_TRUE(requests[0].no_thinking);
    EXPECT_EQ(requests[0].stream_limit, std::optional<std::chrono::milliseconds>(600s));
}

TEST(ModelBridgeAnswers, AWaitingCallIsAnsweredByTheNextPieceAndDrainsAtMostMax) {
    BridgeFixture f;
    const uint64_t session = f.open();
    const BrainScript script = f.brain->script();
    ASSERT_TRUE(f.prompt(session, "abc"));
    TokensCall waiting;
    f.bridge->next_tokens(session, 0, waiting.completer());
    // The call must be held, not answered with an empty list, because that would read as the end
    // of the answer.
    EXPECT_FALSE(waiting.answered()) << "nothing streamed yet";
    say(script, "first");
    EXPECT_EQ(waiting.get(), zw::EngineAnswer<zw::Tokens>(pieces({"first"})));
    // Twelve pieces, "0" to "11". The calls below take 1, 5, 5 and 1 of them: a call does not wait
    // to fill its maximum once the stream has ended, and the one after that gets the end.
    for (int i = 0; i < 12; ++i) say(script, std::to_string(i));
    end(script);
    ASSERT_TRUE(f.workers_done());
    EXPECT_EQ(f.next(session, 0), zw::EngineAnswer<zw::Tokens>(pieces({"0"}))) << "max 0 still gives one";
    EXPECT_EQ(f.next(session, 5), zw::EngineAnswer<zw::Tokens>(pieces({"1", "2", "3", "4", "5"})));
    EXPECT_EQ(f.next(session, 5), zw::EngineAnswer<zw::Tokens>(pieces({"6", "7", "8", "9", "10"})));
    EXPECT_EQ(f.next(session, 5), zw::EngineAnswer<zw::Tokens>(pieces({"11"})));
    EXPECT_EQ(f.next(session, 5), zw::EngineAnswer<zw::Tokens>(zw::Tokens{}));
}

TEST(ModelBridgeAnswers, AFailureAfterTextComesAfterTheTextOnce) {
    BridgeFixture f;
    const uint64_t session = f.open();
    const BrainScript script = f.brain->script();
    ASSERT_TRUE(f.prompt(session, "hi"));
    say(script, "Hel");
    ASSERT_EQ(script->try_send({BrainStep::Kind::Fail, "connection reset"}), base::SendResult::Sent);
    ASSERT_TRUE(f.workers_done());
    // There is room for eight, yet the text comes alone; the failure is kept for the next call so
    // that no streamed piece is lost to it.
    EXPECT_EQ(f.next(session, 8), zw::EngineAnswer<zw::Tokens>(pieces({"Hel"})));
    const auto failed = f.next(session, 8);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().refusal_text(), "infer_backend: network: connection reset");
    // The error is handed out once. After that the session reads as ended, like one that finished
    // normally.
    EXPECT_EQ(f.next(session, 8), zw::EngineAnswer<zw::Tokens>(zw::Tokens{}));
}

TEST(ModelBridgeAnswers, RefusalsOfWhatTheBridgeCannotDo) {
    BridgeFixture f;
    const auto unknown = f.prompt(9, "hello");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().refusal_text(), "infer_backend: unknown session 9");
    EXPECT_EQ(f.next(9, 4), zw::EngineAnswer<zw::Tokens>(zw::Tokens{})) << "unknown session: the end";
    const uint64_t session = f.open();
    // A session without a prompt has no answer on the way, so the call ends at once instead of
    // waiting for a piece.
    EXPECT_EQ(f.next(session, 4), zw::EngineAnswer<zw::Tokens>(zw::Tokens{})) << "never prompted: the end";

    IdCall media;
    f.bridge->prompt_media(session, "look", {{1, 2, 3}}, media.completer());
    ASSERT_FALSE(media.get());
    EXPECT_EQ(media.get().error().refusal_text(), "infer_no_vision: this node's inference backend serves text only");
    BridgeCall<zw::EngineAnswer<zw::Embeddings>> embedded;
    f.bridge->embed(kBrainDigest, {}, embedded.completer());
    ASSERT_FALSE(embedded.get());
    EXPECT_EQ(embedded.get().error().refusal_text(),
              "infer_backend: this machine's model is chat-only and cannot embed");

    // A system that will not start the worker.
    ModelBridge no_threads([b = f.brain]() -> BrainClient { return b; },
                           [](std::string, std::function<void()>) -> std::expected<void, std::string> {
                               return std::unexpected(std::string("Resource temporarily unavailable"));
                           });
    IdCall opened;
    // Opening needs no thread and succeeds; the failed start shows up when the prompt asks for its
    // worker.
    no_threads.open(kBrainDigest, {}, opened.completer());
    IdCall prompted;
    no_threads.prompt(opened.get().value_or(0), "hi", prompted.completer());
    ASSERT_FALSE(prompted.get());
    EXPECT_EQ(prompted.get().error().refusal_text(),
              "infer_unavailable: could not start the inference worker: Resource temporarily unavailable");
    // A worker that never started must not stay counted, or failed starts would use up the places
    // for answers on the way.
    EXPECT_EQ(no_threads.live_workers(), 0u);
}

TEST(ModelBridgeWorkers, ANewPromptOrCloseStopsTheOldWorkerAtItsNextPiece) {
    BridgeFixture f;
    const uint64_t session = f.open();
    const BrainScript first = f.brain->script();
    const BrainScript second = f.brain->script();
    ASSERT_TRUE(f.prompt(session, "one"));
    say(first, "old");
    // The first stream must have taken its script before the second prompt. Otherwise the second
    // worker could arrive first and follow the wrong one.
    ASSERT_TRUE(testing_support::eventually([&] { return !f.brain->requests().empty(); }, 30s));
    ASSERT_TRUE(f.prompt(session, "two"));
    // The old worker sits in recv() and notices the new prompt only when a piece arrives. Should
    // "old" itself have been refused already, the worker has returned and the count is 1 all the
    // same.
    say(first, "stale");
    ASSERT_TRUE(testing_support::eventually([&] { return f.brain->refused() == 1; }, 30s));
    say(second, "new");
    // Neither "old" nor "stale" may appear: a new prompt starts with nothing left from the answer
    // before it.
    EXPECT_EQ(f.next(session, 8), zw::EngineAnswer<zw::Tokens>(pieces({"new"})));

    // Closed while a call waits: the call ends, the worker stops at its next piece.
    TokensCall waiting;
    // "new" has been taken and the second script is silent, so this call is held until close()
    // ends it.
    f.bridge->next_tokens(session, 8, waiting.completer());
    BridgeCall<zw::EngineAnswer<void>> closed;
    f.bridge->close(session, closed.completer());
    EXPECT_TRUE(closed.get());
    EXPECT_EQ(waiting.get(), zw::EngineAnswer<zw::Tokens>(zw::Tokens{}));
    say(second, "late");
    EXPECT_TRUE(f.workers_done());
    // One refusal for "stale" or "old", one for "late": two workers, each stopped at a piece.
    EXPECT_EQ(f.brain->refused(), 2);
    const auto after = f.prompt(session, "three");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().refusal_text(), "infer_backend: unknown session 1");
}

TEST(ModelBridgeWorkers, TwoAnswersOnTheWayAreTheMost) {
    BridgeFixture f;
    const BrainScript a = f.brain->script();
    const BrainScript b = f.brain->script();
    const BrainScript c = f.brain->script();
    // Open sessions do not count towards the limit; three of them exist while just two answers are
    // on the way.
    const uint64_t s1 = f.open(), s2 = f.open(), s3 = f.open();
    ASSERT_TRUE(f.prompt(s1, "a"));
    ASSERT_TRUE(f.prompt(s2, "b"));
    // Both providers are silent: a third prompt is refused, not queued.
    const auto third = f.prompt(s3, "c");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().refusal_text(), "infer_unavailable: this machine already has 2 answers from the brain "
                                            "model on the way; wait for one to end");
    // The two workers may have taken their scripts in either order. It does not matter, since what
    // follows counts live workers and does not ask which session ended.
    end(a);
    // end() merely queues the step; the place is free once the worker has read it and finished.
    ASSERT_TRUE(testing_support::eventually([&] { return f.bridge->live_workers() == 1; }, 30s));
    // The refused prompt reached no stream, so script c is still the next one and goes to this
    // second try.
    EXPECT_TRUE(f.prompt(s3, "c"));
    end(b);
    end(c);
    EXPECT_TRUE(f.workers_done());
}

// The settings a machine's boot reads, in the suite's own home, put back as
// they were afterwards.
class BridgeSettingsFile {
public:
    BridgeSettingsFile() : path_(*paths::config_dir() / "config.toml") {
        std::filesystem::create_directories(path_.parent_path());
        std::ifstream in(path_, std::ios::binary);
        // was_ stays unset if the file cannot be opened. An existing but empty file gives an empty
        // string instead, and is later written back rather than removed.
        if (in) was_ = std::string(std::istreambuf_iterator<char>(in), {});
    }
    ~BridgeSettingsFile() {
        if (was_) {
            std::ofstream(path_, std::ios::binary | std::ios::trunc) << *was_;
        } else {
            // The error-code form of remove() reports a failure without throwing, which matters
            // inside a destructor.
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    // A copy would restore the file a second time, and possibly too early, while the other
    // object's test still runs.
    BridgeSettingsFile(const BridgeSettingsFile&) = delete;
    BridgeSettingsFile& operator=(const BridgeSettingsFile&) = delete;
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next line reads the settings.
    void write(std::string_view text) const { std::ofstream(path_, std::ios::binary | std::ios::trunc) << text; }

private:
    std::filesystem::path path_;
    std::optional<std::string> was_;
};

TEST(ModelBridgeBoot, AMachineBootsWithTheBrainRoleOfTheSettingsOrWithoutAModel) {
    // Declared first, it is destroyed last, after the model. Its destructor also puts the settings
    // back when an ASSERT leaves the test early.
    const BridgeSettingsFile settings;
    settings.write("[ai]\nprovider = \"ollama\"\nmodel = \"ornith:35b\"\n");
    // The digest checked below is the one the scripted brain has, though this client comes from
    // the settings: it depends on provider and model name alone.
    const auto model = machine_model();
    ASSERT_TRUE(model);
    BridgeCall<zw::EngineAnswer<std::vector<zw::ModelInfo>>> listed;
    model->list_models(listed.completer());
    EXPECT_EQ(listed.get(), (std::vector<zw::ModelInfo>{{kBrainDigest, "ornith:35b", "ollama", 0}}));

    // A brain role whose provider cannot be made: the machine has no model.
    settings.write("[ai]\nprovider = \"nonsense\"\n");
    // The settings are read at the call, not remembered from the first one: the changed provider
    // takes effect within the same process.
    EXPECT_FALSE(brain_client());
    EXPECT_FALSE(machine_model());
}

} // namespace
} // namespace tallowin::machines
