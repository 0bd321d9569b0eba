// A kestrin tile's pump on an off-screen OpenGL context (Mesa's software
// renderer): a full 720 × 420 picture taken and uploaded every frame (aim:
// under 2 ms), beside the yardstick of a bare glTexSubImage2D of the same
// bytes in the same run; and 20 idle tiles pumped in one frame, beside an
// empty loop over 20 tiles. glFinish ends each upload, so the copy is counted.

#include "views/kestrin_tile/textures.hpp"

#include "kestrin/tile/tile.hpp"

#include "../support/ratio.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

namespace kt = tallowin::kestrin::tile;

constexpr std::uint32_t kWidth = 720, kHeight = 420;

// One window and context for the whole run.
struct OffscreenContext {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    OffscreenContext() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("kestrin-bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) gl = SDL_GL_CreateContext(window);
    }
    ~OffscreenContext() {
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

OffscreenContext& context() {
    static OffscreenContext c;
    return c;
}

// A kestrin that has a new whole picture every time it is drained, or nothing.
class BenchRunner final : public kestrin_runtime::KestrinRunner {
public:
    explicit BenchRunner(bool drawing) : m_drawing(drawing) {
        m_patch.pixels.assign(std::size_t(kWidth) * kHeight * 4, 128);
        m_patch.width = kWidth;
        m_patch.height = kHeight;
    }
    bool send(kestrin_runtime::TileInput) override { return true; }
    std::vector<kestrin_runtime::HostEvent> drain() override {
        std::vector<kestrin_runtime::HostEvent> out;
        if (m_drawing) out.emplace_back(kestrin_runtime::host_event::Frame{m_patch});
        return out;
    }

private:
    bool m_drawing;
    kestrin_runtime::FramePatch m_patch;
};

std::unique_ptr<kt::KestrinTile> started_tile(bool drawing) {
    auto tile = std::make_unique<kt::KestrinTile>("/k/bench", std::nullopt, "bench", "tile-bench");
    tile->instance = std::make_unique<BenchRunner>(drawing);
    return tile;
}

void BM_PumpFullPicture(benchmark::State& state) {
    if (!context().gl) return state.SkipWithError("no off-screen OpenGL context");
    auto tile = started_tile(true);
    tallowin::views::kestrin_tile::CanvasGlTexture texture;
    for (auto _ : state) {
        tile->pump(kt::Clock::now(), &texture, true);
        glFinish();
    }
}
BENCHMARK(BM_PumpFullPicture)->Unit(benchmark::kMillisecond);

void BM_BareTexSubImage(benchmark::State& state) {
    if (!context().gl) return state.SkipWithError("no off-screen OpenGL context");
    tallowin::views::kestrin_tile::CanvasGlTexture texture;
    const std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4, 128);
    texture.reset({kWidth, kHeight}, pixels);
    for (auto _ : state) {
        // The copy a picture of this size costs the pump, made here as well.
        kestrin_runtime::FramePatch copy{pixels, 0, 0, kWidth, kHeight};
        benchmark::DoNotOptimize(copy.pixels.data());
        glBindTexture(GL_TEXTURE_2D, texture.id());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight), GL_RGBA, GL_UNSIGNED_BYTE,
                        copy.pixels.data());
        glFinish();
    }
}
BENCHMARK(BM_BareTexSubImage)->Unit(benchmark::kMillisecond);

void BM_TwentyIdleTiles(benchmark::State& state) {
    std::vector<std::unique_ptr<kt::KestrinTile>> tiles;
    for (int i = 0; i < 20; ++i) tiles.push_back(started_tile(false));
    for (auto _ : state)
        for (auto& tile : tiles) tile->pump(kt::Clock::now(), nullptr, false);
}
BENCHMARK(BM_TwentyIdleTiles)->Unit(benchmark::kMicrosecond);

void BM_TwentyEmptyFrames(benchmark::State& state) {
    std::vector<std::unique_ptr<kt::KestrinTile>> tiles;
    for (int i = 0; i < 20; ++i) tiles.push_back(started_tile(false));
    for (auto _ : state)
        for (auto& tile : tiles) benchmark::DoNotOptimize(kt::Clock::now() + std::chrono::nanoseconds(tile->tile_number));
}
BENCHMARK(BM_TwentyEmptyFrames)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_PumpFullPicture", "BM_BareTexSubImage", 1.5},
                                           {"BM_TwentyIdleTiles", "BM_TwentyEmptyFrames", 20.0}});
}
