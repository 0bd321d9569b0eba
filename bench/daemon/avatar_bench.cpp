// The Daemon's face is painted every frame it changes: one 32x32 frame should
// cost at most two filled squares per pixel (the pixel and, at most, a halo
// square) and stay within a few times the yardstick run beside it, mosaikon's
// own rendering of the same frame to RGBA. Baking the seven mood animations of
// a preset happens once per animation and avatar; loading a 1 MiB avatar file
// (the largest accepted) is timed as well.
#include "daemon/face/presets.hpp"
#include "daemon/face/zeln_anims.hpp"
#include "daemon/face/zeln_avatar.hpp"
#include "testing/temp_dir.hpp"

#include "mosaikon/reply.hpp"
#include "mosaikon/render.hpp"
#include "mosaikon/views.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tallowin::daemon;

class CountingPainter final : public face::Painter {
  public:
    [[nodiscard]] float pixels_per_point() const override { return 2.0f; }
    void fill_rect(const face::PaintRect& rect, face::PremulColor color) override {
        ++squares;
        benchmark::DoNotOptimize(rect);
        benchmark::DoNotOptimize(color);
    }
    std::uint64_t squares = 0;
};

mosaikon::ZelnDocument preset_document(const presets::Preset& preset) {
    return mosaikon::zeln::parse_reply(*preset.canonical_text()).document;
}

void PaintFrame(benchmark::State& state) {
    auto document = preset_document(presets::default_preset());
    const auto& grid = document.sprites.front().grid;
    CountingPainter painter;
    for (auto _ : state)
        avatar_paint::paint_grid(painter, {0, 0, 128, 128}, grid, document.palette, {80, 80, 90, 128});
    const auto pixels = static_cast<double>(grid.width) * grid.height;
    state.counters["squares_per_pixel"] = static_cast<double>(painter.squares) / static_cast<double>(state.iterations()) / pixels;
    if (painter.squares > 2 * static_cast<std::uint64_t>(pixels) * state.iterations())
        state.SkipWithError("more than two squares per pixel");
}
BENCHMARK(PaintFrame);

void YardstickRenderRgba(benchmark::State& state) {
    auto document = preset_document(presets::default_preset());
    const auto& grid = document.sprites.front().grid;
    for (auto _ : state) benchmark::DoNotOptimize(mosaikon::render::grid_image(grid, document.palette, {}));
}
BENCHMARK(YardstickRenderRgba);

void BakeMoodAnims(benchmark::State& state) {
    std::vector<mosaikon::ZelnDocument> documents;
    for (const auto& preset : presets::all()) documents.push_back(preset_document(preset));
    for (auto _ : state)
        for (const auto& document : documents)
            for (auto mood : zeln_anims::kMoodAnims)
                for (const auto& anim : document.anims)
                    if (anim.name == mood) benchmark::DoNotOptimize(mosaikon::timeline::bake_anim(document, anim));
    state.counters["anims"] = static_cast<double>(documents.size() * zeln_anims::kMoodAnims.size());
}
BENCHMARK(BakeMoodAnims)->Unit(benchmark::kMillisecond);

// The owl with extra copies of its drawing until the file is 1 MiB.
std::string one_mib_avatar() {
    std::string text = *presets::find("owl")->canonical_text();
    const auto& owl = preset_document(*presets::find("owl"));
    std::string block;
    for (const auto& row : mosaikon::rows_text(owl.sprites.front().grid, owl.palette)) block += row + "\n";
    for (int i = 0; text.size() + block.size() + 32 < kMaxAvatarFileBytes; ++i)
        text += "\nsprite copy" + std::to_string(i) + " 32x32\n" + block;
    text.resize(kMaxAvatarFileBytes, '\n');
    return text;
}

void LoadOneMibAvatar(benchmark::State& state) {
    testing_support::TempDir dir("avatar-bench");
    const auto path = dir.write("avatar.zeln", one_mib_avatar());
    for (auto _ : state) {
        auto avatar = Avatar::load_file(path);
        if (!avatar) state.SkipWithError("the 1 MiB avatar did not load");
        benchmark::DoNotOptimize(avatar);
    }
}
BENCHMARK(LoadOneMibAvatar)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
