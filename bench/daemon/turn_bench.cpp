// The turn loop's own cost per operator line, with a model that answers at
// once, beside that model call alone (aim: under 2 ms a trigger); and a
// transcript push, which stays constant-time at the cap, beside a plain deque push.
#include "base/log.hpp"
#include "daemon/turn/loop.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <deque>
#include <thread>

namespace {

using namespace tallowin;
using namespace tallowin::daemon;

// A model client that answers from memory, without network or waiting, so the time left in a turn
// is the loop's own. It keeps no state between calls.
class Instant final : public ai::LlmClient {
  public:
    ai::ProviderKind kind() const override { return ai::ProviderKind::Ollama; }
    std::string label() const override { return "ollama :: m"; }
    const std::string& model() const override { return model_; }
    ai::LlmResult<ai::LlmResponse> chat(const ai::LlmRequest& request) const override {
        ai::LlmResponse r;
        // The token limit is all this client uses to choose a reply: exactly 2048 gets the "force"
        // object, any other value the "speak" object. One client serves as both brain and gate, so
        // a change to the limits their callers set can change which reply they get.
        r.text = request.max_tokens == 2048 ? R"({"force": true})" : R"({"speak": true, "body": "ok"})";
        return r;
    }
    ai::LlmResult<void> stream(const ai::LlmRequest&, const ai::TextSink&) const override { return {}; }
    ai::LlmResult<void> ping() const override { return {}; }

  private:
    std::string model_ = "m";
};

void TurnPerOperatorLine(benchmark::State& state) {
    base::log::set_filter("error");
    testing_support::TempDir dir{"turn-bench"};
    auto client = std::make_shared<Instant>();
    TurnLoopInputs in;
    in.events = std::make_shared<ObserverChannel>(kChannelCapacity);
    in.turns = std::make_shared<TurnChannel>(kChannelCapacity);
    in.config.reflect_cadence_min = 0;
    in.config.hourly_call_budget = 0;
    in.config.daily_cost_budget_usd = 0;
    in.brain = client;
    in.gate = std::make_shared<Gate>();
    in.gate->client = client;
    in.view = std::make_shared<SharedView>();
    in.persona = std::make_shared<PersonaState>();
    in.knowledge = std::make_shared<KnowledgeView>();
    in.knowledge->recent = [](std::size_t) { return std::vector<RecentMemory>{}; };
    in.knowledge->rapport = [](const UserModel&, const PersonalityVector&) { return std::string{}; };
    in.terminal_context = std::make_shared<Guarded<std::string>>();
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.last_turn = std::make_shared<LastTurn>();
    // The qualified name is needed: inside this namespace plain Instant means the client above.
    in.last_reflection = std::make_shared<Guarded<std::optional<daemon::Instant>>>();
    in.chat_log = *ChatLog::open(dir.path());
    in.tab_requests = std::make_shared<Guarded<std::vector<DaemonRequest>>>();
    in.working_folder = std::make_shared<Guarded<std::optional<std::string>>>();
    in.loaded_files = std::make_shared<LoadedFiles>();
    in.plugins = std::make_shared<const plugins::PluginSet>(std::vector<std::unique_ptr<plugins::Plugin>>{});
    in.budget = Budget::open(dir.path(), 0, 0);
    in.wait = std::chrono::milliseconds(1);
    // The thread gets a copy of the inputs, but their shared pointers lead to the same channel,
    // view and stop flag as here. That is how the loop below sends lines and sees the results.
    std::jthread loop([inputs = in] { turn_loop(inputs); });
    for (auto _ : state) {
        std::size_t before = 0;
        {
            // The size must be read before the line is sent; read later, it might already include
            // the new line, and the wait below would miss the growth.
            std::lock_guard lock(in.view->mutex);
            before = in.view->data.transcript.lines.size();
        }
        (void)in.turns->try_send(TurnMsg{TurnMsg::OperatorLine{"hi"}});
        // Polls the transcript, letting go of the lock between looks so that the loop thread can
        // write. Below the cap a new line shows as growth, say from 10 to 11. At the cap the size
        // stands still, so a last line that carries a trigger is taken as the sign instead.
        for (;;) {
            std::lock_guard lock(in.view->mutex);
            const auto& t = in.view->data.transcript.lines;
            if (t.size() > before || (t.size() == kTranscriptCap && t.back().trigger)) break;
        }
        {
            // Clears the trigger that was just seen. Without this, the next iteration at the cap
            // would find the old line and stop waiting at once.
            std::lock_guard lock(in.view->mutex);
            in.view->data.transcript.lines.back().trigger.reset();
        }
    }
    // The lambda takes no stop token, so this flag is what tells the loop to end. It must be set
    // before the jthread is destroyed, because the destructor waits for the thread.
    in.stop->store(true);
}
BENCHMARK(TurnPerOperatorLine)->Unit(benchmark::kMicrosecond);

// The same chat() call with a default request and no loop, channel or lock around it.
void ModelCallYardstick(benchmark::State& state) {
    Instant client;
    ai::LlmRequest request;
    for (auto _ : state) benchmark::DoNotOptimize(client.chat(request));
}
BENCHMARK(ModelCallYardstick)->Unit(benchmark::kMicrosecond);

// The transcript is kept across iterations, so apart from the first filling, the pushes run at the
// cap, which is the case of interest.
void TranscriptPush(benchmark::State& state) {
    Transcript t;
    const ChatMessage line = new_line(Speaker::User, "x");
    for (auto _ : state)
        for (int i = 0; i < 1'000'000; ++i) t.push(line);
}
BENCHMARK(TranscriptPush)->Unit(benchmark::kMillisecond);

void DequePushYardstick(benchmark::State& state) {
    std::deque<ChatMessage> d;
    const ChatMessage line = new_line(Speaker::User, "x");
    for (auto _ : state)
        for (int i = 0; i < 1'000'000; ++i) {
            d.push_back(line);
            // Pushing first and then dropping lets the deque hold one line over the cap for a
            // moment; after each step it is back at the cap or below.
            if (d.size() > kTranscriptCap) d.pop_front();
        }
}
BENCHMARK(DequePushYardstick)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
