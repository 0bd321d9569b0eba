// The built-in machine against the echo machine of the tests, each opened as
// a tile opens it (the driver thread, the engine shared by every machine):
// - open to the shell's prompt on a fresh disk, against open to the echo
//   machine's first words (aim: the built-in machine within 150 ms);
// - a key typed to its echo coming back, against the same for the echo
//   machine (aim: within a frame, 16 ms).

#include "machines/local_machine.hpp"
#include "machines/tests/console_machine.hpp"

#include "../support/ratio.hpp"
#include "console_wait.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tallowin::machines;
namespace fs = std::filesystem;

fs::path bench_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("builtin-boot-bench-" + std::to_string(::getpid()));
    return folder;
}

MachineSource echo_source() {
    static const fs::path image = [] {
        fs::create_directories(bench_folder());
        const auto bytes = console_machine::echo_machine();
        const fs::path path = bench_folder() / "echo.wasm";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }();
    return ImageSource{image};
}

using bench_machines::wait_for;

std::unique_ptr<LocalMachine> open(const MachineSource& source, int serial) {
    DriverConfig config;
    config.name = "lab";
    config.machines_dir = bench_folder() / ("machines-" + std::to_string(serial));
    config.source = source;
    return LocalMachine::open(std::move(config), [] {});
}

void boot(benchmark::State& state, const MachineSource& source, std::string_view up) {
    int serial = 0;
    for (auto _ : state) {
        auto machine = open(source, ++serial);
        std::string seen;
        if (!wait_for(*machine, seen, up)) {
            state.SkipWithError("the machine never came up");
            break;
        }
        state.PauseTiming();
        machine.reset();
        fs::remove_all(bench_folder() / ("machines-" + std::to_string(serial)));
        state.ResumeTiming();
    }
}

void key_echo(benchmark::State& state, const MachineSource& source, std::string_view up) {
    auto machine = open(source, 0);
    std::string seen;
    if (!wait_for(*machine, seen, up)) return state.SkipWithError("the machine never came up");
    for (auto _ : state) {
        seen.clear();
        machine->write("x");
        if (!wait_for(*machine, seen, "x")) {
            state.SkipWithError("the key never came back");
            break;
        }
    }
    machine.reset();
    fs::remove_all(bench_folder() / "machines-0");
}

void BM_BuiltinOpenToPrompt(benchmark::State& state) { boot(state, BuiltinSource::of_this_build(), "lab:/"); }
void BM_EchoOpenToFirstWords(benchmark::State& state) { boot(state, echo_source(), "date -s "); }
void BM_BuiltinKeyToEcho(benchmark::State& state) { key_echo(state, BuiltinSource::of_this_build(), "lab:/"); }
void BM_EchoKeyToEcho(benchmark::State& state) { key_echo(state, echo_source(), "date -s "); }

BENCHMARK(BM_BuiltinOpenToPrompt)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_EchoOpenToFirstWords)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_BuiltinKeyToEcho)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_EchoKeyToEcho)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const int rc = bench_support::run_with_ratios(argc, argv,
                                                  {{"BM_BuiltinOpenToPrompt", "BM_EchoOpenToFirstWords", 2.0},
                                                   {"BM_BuiltinKeyToEcho", "BM_EchoKeyToEcho", 1.5}});
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return rc;
}
