// One settings save (`settings::apply`) into a config.toml of 100 KiB, the
// [ai] step included. Aim: under 20 ms. Yardstick in the same run: one parse,
// render and write of that file with the same TOML library.

#include "settings/save.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/toml.hpp"

#include "../support/ratio.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tallowin;

// The least an app must offer for a save: it keeps the adopted configuration in memory, so the
// next round sees the last one adopted, and it reports no running Daemon.
class Running final : public settings::RunningApp {
public:
    AppConfig config;
    const AppConfig& running_config() const override { return config; }
    void adopt_app_config(AppConfig next, const toml::table&) override { config = std::move(next); }
    bool daemon_running() const override { return false; }
    void daemon_saved() override {}
};

// The size is tested before each entry is added, so the text ends at or just past 102,400 bytes
// and always with a whole entry. The index keeps table names apart, since TOML forbids defining a
// table twice: entry 7 is plugins.p7 with limit = 7.
std::string big_config() {
    std::string text = "theme = \"obrix\"\n";
    for (int i = 0; text.size() < 100 * 1024; ++i)
        text += fmt::format("[plugins.p{}]\nbase_url = \"https://example.com/{}\"\nenabled = true\nlimit = {}\n", i, i, i);
    return text;
}

// Members are initialised in the order they are declared, so dir must stay above file, which is
// built from it.
struct Folder {
    fs::path dir = fs::temp_directory_path() / ("tallowin-save-bench-" + std::to_string(::getpid()));
    fs::path file = dir / "config.toml";
    std::string text = big_config();
    Folder() {
        base::log::set_filter("warn");
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
};

void BM_SettingsApply(benchmark::State& state) {
    Folder f;
    Running running;
    // Fixed answers stand in for the machine's update settings: automatic updates on, a clock that
    // stays at 0 and no CA file.
    machines::UpdatesState status(machines::VortelLock{},
                                  machines::UpdatesSources{.auto_update = [] { return true; },
                                                           .now = [] { return std::uint64_t(0); },
                                                           .ca_file = {}});
    int round = 0;
    for (auto _ : state) {
        // Restoring the file is left out of the timing. Without it each save would start from the
        // previous round's result instead of the same 100 KiB text.
        state.PauseTiming();
        (void)base::write_file_atomic(f.file, f.text);
        // A fresh draft each round, so a notice left by an earlier save cannot pass the check
        // below.
        settings::SettingsDraft draft;
        draft.theme = "obrix";
        draft.provider.model = fmt::format("model-{}", ++round); // the [ai] step writes every round
        state.ResumeTiming();
        // The outcome comes back through draft.notice, which is why the draft is inspected
        // afterwards and compared with the exact success text.
        settings::apply(draft, running, {.config_dir = f.dir, .machines = &status, .machine_dirs = {"/i", "/m"}});
        if (draft.notice != "✓ saved") state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_SettingsApply)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file is written from the generated text once, before the loop. From the second round on, the
// input is what the previous round rendered.
void BM_YardstickParseAndWrite(benchmark::State& state) {
    Folder f;
    (void)base::write_file_atomic(f.file, f.text);
    for (auto _ : state) {
        auto text = base::read_file(f.file);
        auto doc = base::toml::parse(*text);
        auto out = base::toml::render(*doc);
        (void)base::write_file_atomic(f.file, *out);
    }
}
// Measured in real time like the save, so waiting on the disk counts in both.
BENCHMARK(BM_YardstickParseAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_SettingsApply", "BM_YardstickParseAndWrite", 20);
}
