// What the `secrets.get` body adds to the store's own get. Both run in the
// same process on the same in-memory store, so compare the pair:
// - secrets::get through the body (call cap, identities, name check) beside
//   the store's get with the same identities and name; aim: at most 1.5 times.

#include "zemlar-workload/secrets.hpp"

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace zemlar_workload;

// One program's secrets in a map, as small as a store can be.
struct BenchStore final : SecretStore {
    std::map<std::string, std::vector<uint8_t>, std::less<>> values;
    std::expected<std::optional<SecretValue>, SecretError> get(const MachineIdentity&, const ProgramIdentity&,
                                                               std::string_view name) override {
        auto it = values.find(name);
        if (it == values.end()) return std::optional<SecretValue>{};
        return std::optional<SecretValue>(SecretValue(it->second));
    }
    std::expected<void, SecretError> set(const MachineIdentity&, const ProgramIdentity&, std::string_view name,
                                         std::span<const uint8_t> value, SetFrom) override {
        values[std::string(name)].assign(value.begin(), value.end());
        return {};
    }
    std::expected<bool, SecretError> remove(const MachineIdentity&, const ProgramIdentity&,
                                            std::string_view name) override {
        return values.erase(std::string(name)) > 0;
    }
    std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity&, const ProgramIdentity&) override {
        return std::vector<KeptSecret>{};
    }
    std::expected<std::vector<ProgramIdentity>, SecretError> programs(const MachineIdentity&) override { return {}; }
    std::expected<uint32_t, SecretError> forget(const MachineIdentity&, const ProgramIdentity&) override { return 0u; }
    SecretStoreInfo store() override {
        return {.description = "memory", .console_through_hub = false, .available = true};
    }
    std::optional<MachineIdentity> owner() override { return MachineIdentity{.owner = "ann@m", .machine = "box"}; }
};

std::shared_ptr<BenchStore> filled_store() {
    auto store = std::make_shared<BenchStore>();
    for (int i = 0; i < 32; ++i)
        store->values["api.token." + std::to_string(i)] = std::vector<uint8_t>(64, uint8_t(i));
    return store;
}

const ProgramIdentity kBenchProgram{.publisher = std::array<uint8_t, 16>{7}, .name = "notes"};

void SecretGetThroughTheBody(benchmark::State& state) {
    auto store = filled_store();
    auto context = secrets::identity_for_run(store, kBenchProgram);
    for (auto _ : state) {
        context->calls.store(0, std::memory_order_relaxed); // the run's cap is not what is measured
        auto r = secrets::get(context.get(), nullptr, "api.token.17");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(SecretGetThroughTheBody);

void SecretGetFromTheStore(benchmark::State& state) {
    auto store = filled_store();
    auto context = secrets::identity_for_run(store, kBenchProgram);
    for (auto _ : state) {
        context->calls.store(0, std::memory_order_relaxed);
        auto r = store->get(context->machine, kBenchProgram, "api.token.17");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(SecretGetFromTheStore);

} // namespace

BENCHMARK_MAIN();
