// Two costs of the kestrin host's start, each beside its yardstick in the same run:
// - KestrinHost::start on a warm disk (the built-ins placed, a key kept)
//   against reading config.toml and grants.json alone (aim: start at most 20 ms);
// - placing the built-ins into an unchanged folder against their first placing.

#include "bench_helpers.hpp"
#include "kestrin/host/builtins.hpp"
#include "kestrin/host/host.hpp"
#include "kestrin/host/records.hpp"
#include "kestrin/host/settings.hpp"

#include "base/log.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace tallowin::kestrin;
namespace fs = std::filesystem;

using kestrin_bench::best_ms;

void compare_start(const testing_support::TempDir& dir) {
    const fs::path config = dir / "config";
    const fs::path data = dir / "data";
    dir.write("config/config.toml", "[app]\nonboarded = true\n[kestrins]\nmax_running = 4\nfolders = [\"/opt/k\"]\n");
    std::string grants = "{\"version\": 1, \"grants\": [";
    for (int i = 0; i < 50; ++i)
        grants += fmt::format(R"({}{{"source": "folder:/k/{}", "slug": "k{}", "digest": "sha256:{:064}", "capabilities": ["CANVAS"]}})",
                              i ? "," : "", i, i, i);
    grants += "]}";
    dir.write("data/kestrins/grants.json", grants);
    { // warm: built-ins placed and the key kept
        (void)place_builtins(data / "kestrins" / "bundled", builtin_table());
        (void)KestrinHost::start({.config_dir = config, .data_dir = data});
    }
    const double start_ms = best_ms(20, [&] {
        KestrinHost host = KestrinHost::start({.config_dir = config, .data_dir = data});
        if (host.grants().size() != 50) std::abort();
    });
    const double read_ms = best_ms(20, [&] {
        const auto settings = read_kestrin_settings(config);
        const auto loaded = load_grants(data / "kestrins" / "grants.json");
        if (loaded.grants.size() != 50 || settings.max_running != 4) std::abort();
    });
    fmt::print("KestrinHost::start (warm)      {:8.3f} ms   (aim <= 20 ms)\n", start_ms);
    fmt::print("config.toml + grants.json read {:8.3f} ms   ratio {:.1f}x\n", read_ms, start_ms / read_ms);
}

void compare_placing(const testing_support::TempDir& dir) {
    int folder = 0;
    const double first_ms = best_ms(10, [&] {
        (void)place_builtins(dir / ("first-" + std::to_string(folder++)), builtin_table());
    });
    const fs::path warm = dir / "warm";
    (void)place_builtins(warm, builtin_table());
    const double unchanged_ms = best_ms(20, [&] {
        if (place_builtins(warm, builtin_table()) != std::expected<std::size_t, std::string>(0)) std::abort();
    });
    fmt::print("place_builtins, first run      {:8.3f} ms\n", first_ms);
    fmt::print("place_builtins, unchanged      {:8.3f} ms   ratio {:.2f}x of the first\n", unchanged_ms,
               unchanged_ms / first_ms);
}

} // namespace

int main() {
    base::log::set_filter("error");
    testing_support::TempDir dir("kestrin-host-bench");
    compare_start(dir);
    compare_placing(dir);
}
