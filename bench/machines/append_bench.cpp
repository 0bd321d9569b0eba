// `echo … >> f` typed into the built-in machine as a tile types it, a line of
// a kilobyte each time: the last hundred of 2,000 appends to one file against
// the first hundred (aim: no slower; an append writes what it adds, not the file).

#include "machines/local_machine.hpp"

#include "interleaved_main.hpp"
#include "repaints.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tallowin::machines;
namespace fs = std::filesystem;

constexpr std::string_view kPrompt = "lab:/home$ ";
constexpr int kTimed = 100;
constexpr int kBefore = 1900;

fs::path bench_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("append-bench-" + std::to_string(::getpid()));
    return folder;
}

using bench_machines::Repaints;

class Lab {
  public:
    Lab() : repaints_(std::make_shared<Repaints>()) {
        DriverConfig config;
        config.name = "lab";
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        config.machines_dir = bench_folder() / std::to_string(ticks);
        config.source = BuiltinSource::of_this_build();
        machine_ = LocalMachine::open(std::move(config), [repaints = repaints_] { repaints->note(); });
    }
    bool up() { return repaints_->wait_for(*machine_, seen_, kPrompt); }
    // A line run to its next prompt; its output, or an error in angle brackets.
    std::string line(const std::string& text) {
        seen_.clear();
        machine_->write(text + "\r");
        if (!repaints_->wait_for(*machine_, seen_, kPrompt)) return "<no prompt after " + text.substr(0, 40) + ">";
        return seen_;
    }
    // `count` appends of a kilobyte to `file`; false when one failed.
    bool append(const std::string& file, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string said =
                line("echo " + std::string(1023, static_cast<char>('a' + i % 26)) + " >> /home/" + file);
            if (said.starts_with("<") || said.find("echo: ") != std::string::npos) return false;
        }
        return true;
    }

  private:
    std::shared_ptr<Repaints> repaints_;
    std::unique_ptr<LocalMachine> machine_;
    std::string seen_;
};

// `before` appends untimed, then a hundred timed, to a file of its own each time.
void appends_after(benchmark::State& state, int before) {
    Lab lab;
    if (!lab.up()) return state.SkipWithError("the machine never came up");
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = "f" + std::to_string(++serial);
        if (!lab.append(file, before)) return state.SkipWithError("an untimed append failed");
        state.ResumeTiming();
        if (!lab.append(file, kTimed)) return state.SkipWithError("an append failed");
        state.PauseTiming();
        // The disk holds no more than one file at a time, whichever the benchmark.
        (void)lab.line("rm /home/" + file);
        state.ResumeTiming();
    }
}

void BM_FirstHundredAppends(benchmark::State& state) { appends_after(state, 0); }
void BM_LastHundredOf2000Appends(benchmark::State& state) { appends_after(state, kBefore); }

BENCHMARK(BM_FirstHundredAppends)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_LastHundredOf2000Appends)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(7)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench_machines::interleaved_main(argc, argv, {"BM_LastHundredOf2000Appends", "BM_FirstHundredAppends", 1.0},
                                            bench_folder());
}
