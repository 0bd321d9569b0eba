// The cost of a host call passing a 1 KiB string each way (host -> guest
// export -> host import and back), and of instantiating a pre-instantiated
// small component in a fresh store.

#include "wasm/canon/linker.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace wasm;
using namespace wasm::canon;

// The environment variable wins over the path fixed at build time, so the fixtures can be found
// from another source folder. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> fixture(const std::string& path) {
    const char* s = std::getenv("TALLOWIN_SOURCE_DIR");
    std::filesystem::path root = s ? s : TALLOWIN_SOURCE_DIR_FALLBACK;
    std::ifstream f(root / path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Compiling, linking and instantiating happen once, before the loop. An iteration is one call,
// with 1 KiB going in as the argument and 1 KiB coming back as the result.
void StringEachWay(benchmark::State& state) {
    Engine engine;
    auto component = *Component::compile(engine, fixture("libs/wasm/canon/tests/fixtures/strings.wasm"));
    Linker linker(engine);
    const Val answer = Val::string(std::string(1024, 'a'));
    // Ignores its arguments and returns the prepared string, so the host side adds little work of
    // its own. It holds answer by reference, so answer must outlive the calls.
    auto echo = [&](CallContext&, std::span<Val>, std::span<Val> out) -> Result<void> {
        out[0] = answer;
        return {};
    };
    (void)linker.root().func("echo-string", {{{"v", Type::string()}}, Type::string()}, echo);
    Type list = Type::list(Type::string());
    (void)linker.root().func("echo-strings", {{{"v", list}}, list}, echo);
    auto pre = linker.instantiate_pre(component);
    if (!pre) {
        // SkipWithError only marks the run as failed; the return is what keeps the code below from
        // using an empty result.
        state.SkipWithError(pre.error().text().c_str());
        return;
    }
    // One store and one instance serve all iterations, unlike in InstantiatePre.
    Store store(engine);
    auto inst = *pre->instantiate(store);
    auto f = *inst.func(store, "rt-string");
    const Val arg = Val::string(std::string(1024, 'b'));
    for (auto _ : state) {
        auto r = f.call(store, std::span(&arg, 1));
        benchmark::DoNotOptimize(r);
    }
}

// The reverse split: the component is compiled and its import bound once, while the store and
// instance are made anew each time.
void InstantiatePre(benchmark::State& state) {
    Engine engine;
    auto component = *Component::compile(engine, fixture("libs/wasm/component/tests/fixtures/reactor.wasm"));
    Linker linker(engine);
    (void)linker.root().func("log", {{{"msg", Type::string()}}, std::nullopt},
                             [](CallContext&, std::span<Val>, std::span<Val>) -> Result<void> { return {}; });
    auto pre = *linker.instantiate_pre(component);
    for (auto _ : state) {
        // Declared inside the loop, so tearing down the store is timed as well. The instance is
        // declared after it and is therefore destroyed first.
        Store store(engine);
        auto inst = pre.instantiate(store);
        benchmark::DoNotOptimize(inst);
    }
}

// With no unit set, both report in nanoseconds, the library's default.
BENCHMARK(StringEachWay);
BENCHMARK(InstantiatePre);

} // namespace

BENCHMARK_MAIN();
