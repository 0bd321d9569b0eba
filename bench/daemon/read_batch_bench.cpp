// One read batch of 12 plug-in reads that answer at once, from the start of
// the batch to the follow-up on the Daemon's event channel (aim: the
// bookkeeping under 1 ms), beside the same 12 calls made in a plain loop.
#include "base/log.hpp"
#include "daemon/turn/read_batch.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tallowin;
using namespace tallowin::daemon;

// A plug-in stub with one verb that ignores its arguments and returns 400 bytes at once, so the
// time measured is that of the machinery around the call.
class Instant final : public plugins::Plugin {
  public:
    std::string_view name() const override { return "kilnor"; }
    bool enabled() const override { return true; }
    std::vector<plugins::VerbSpec> verbs() const override { return {{"kilnor.repo", "reads", "{repo?}", false}}; }
    std::optional<std::string> surface_check() const override { return std::nullopt; }
    std::expected<std::string, std::string> call(std::string_view, const base::json::Value&,
                                                 std::optional<std::string>) const override {
        return std::string(400, 'r');
    }
};

plugins::SharedPlugins instant_set() {
    std::vector<std::unique_ptr<plugins::Plugin>> list;
    // Pushed in rather than listed in braces: an initializer list would have to copy the
    // unique_ptr.
    list.push_back(std::make_unique<Instant>());
    return std::make_shared<const plugins::PluginSet>(std::move(list));
}

std::vector<ToolCall> twelve_reads() {
    // The count comes from kReadsPerTurn, which the yardstick loops over too, so both sides make
    // equally many calls. Plugin here is the tool call's payload, not the abstract
    // plugins::Plugin.
    return std::vector<ToolCall>(kReadsPerTurn, ToolCall{Plugin{"kilnor.repo", base::json::Value::object()}});
}

void BatchOfTwelveReads(benchmark::State& state) {
    // Keeps log lines below error level out of the measured time. The filter is set before any
    // batch starts.
    base::log::set_filter("error");
    EffectHandles h;
    h.events = std::make_shared<ObserverChannel>(kChannelCapacity);
    h.view = std::make_shared<SharedView>();
    h.working_folder = std::make_shared<Guarded<std::optional<std::string>>>();
    h.plugins = instant_set();
    for (auto _ : state) {
        start_plugin_batch(h, twelve_reads(), TurnOrigin{});
        // Each start is paired with one receive, so an iteration ends with its follow-up and
        // results do not pile up in the channel.
        auto result = h.events->recv();
        benchmark::DoNotOptimize(result);
    }
}
// Wall time is used because waiting for the follow-up does not show in this thread's CPU time.
BENCHMARK(BatchOfTwelveReads)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Plug-in set and arguments are made once; the loop dispatches directly, with no batch or channel.
void TwelveCallsYardstick(benchmark::State& state) {
    const auto set = instant_set();
    const auto args = base::json::Value::object();
    for (auto _ : state)
        for (std::size_t i = 0; i < kReadsPerTurn; ++i)
            benchmark::DoNotOptimize(plugins::dispatch(set.get(), "kilnor.repo", args, std::nullopt));
}
BENCHMARK(TwelveCallsYardstick)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
