// The interface drawn once ahead, in an off-screen context of the preloaded
// driver: the driver's shader cache then holds the pipeline the window's first
// draw of the interface needs, and a start after one that kept the interface's
// program draws nothing ahead.

#include "ui/atlas_texture.hpp"
#include "ui/cell_layers.hpp"
#include "ui/gl_programs.hpp"
#include "ui/interface_warmup.hpp"
#include "platform/gl_driver.hpp"
#include "testing/temp_dir.hpp"

#include "offscreen_gl.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallowin::app {
namespace {

namespace fs = std::filesystem;

// Points the driver's shader cache at a folder of the test's while it lives;
// each display the driver sets up reads it then.
class ShaderCacheFolder {
public:
    explicit ShaderCacheFolder(const fs::path& folder) {
        if (const char* was = std::getenv("MESA_SHADER_CACHE_DIR")) was_ = was;
        ::setenv("MESA_SHADER_CACHE_DIR", folder.c_str(), 1);
    }
    ShaderCacheFolder(const ShaderCacheFolder&) = delete;
    ShaderCacheFolder& operator=(const ShaderCacheFolder&) = delete;
    ~ShaderCacheFolder() {
        if (was_) ::setenv("MESA_SHADER_CACHE_DIR", was_->c_str(), 1);
        else ::unsetenv("MESA_SHADER_CACHE_DIR");
    }

private:
    std::optional<std::string> was_;
};

// The entries in the driver's shader cache; its index is none.
int cache_entries(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().filename() != "index") ++n;
    return n;
}

// One frame of the interface as the window draws it: ImGui's backend, the
// atlas as one channel, a filled rectangle and a line of blended pixels.
void draw_interface_frame() {
    ImGuiContext* const gui = ImGui::CreateContext();
    ImGui::GetIO().DisplaySize = {16, 16};
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init(interface_warmup::kGlslVersion));
    // Its own font texture is not the atlas the window draws with.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    AtlasTexture atlas;
    const std::vector<std::uint8_t> coverage(static_cast<std::size_t>(1024) * 300, 0xFF);
    atlas.replace_with_coverage(1024, 300, coverage.data());
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(atlas.id()));
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, {16, 16});
    list.PushTextureID(id);
    list.AddRectFilled({0, 0}, {16, 8}, IM_COL32(30, 60, 90, 255));
    list.AddLine({0, 12}, {16, 13}, IM_COL32(200, 100, 50, 128));
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    data.DisplayPos = {0, 0};
    data.DisplaySize = {16, 16};
    data.FramebufferScale = {1, 1};
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    glFinish();
    atlas.release();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(gui);
}

TEST(InterfaceWarmup, TheInterfacesFirstDrawFindsItsPipelineInTheDriversCache) {
    testing_support::TempDir dir{"interface-warmup"};
    const ShaderCacheFolder cache(dir.path());
    {
        auto driver = platform::GlDriverPreload::load();
        ASSERT_TRUE(driver) << driver.error().message;
        std::thread vertex_side([&driver] {
            auto own = driver->make_current_context();
            ASSERT_TRUE(own) << own.error().message;
            const auto drawn = interface_warmup::draw_vertex_side_once();
            EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error().message);
        });
        auto context = driver->make_current_context();
        ASSERT_TRUE(context) << context.error().message;
        const auto drawn = interface_warmup::draw_once();
        vertex_side.join();
        ASSERT_TRUE(drawn) << drawn.error().message;
    }  // the display ends, its cache written
    const int ahead = cache_entries(dir.path());
    ASSERT_GT(ahead, 0) << "the driver's shader cache is off";

    // Another display of the driver, as the window's is: the interface's draw
    // compiles nothing the cache does not already hold.
    {
        auto driver = platform::GlDriverPreload::load();
        ASSERT_TRUE(driver) << driver.error().message;
        auto context = driver->make_current_context();
        ASSERT_TRUE(context) << context.error().message;
        draw_interface_frame();
    }
    EXPECT_EQ(cache_entries(dir.path()), ahead);
}

// Warm starts skip the draw ahead, and tell so before any GL context: the
// window linked the interface's program at the start before and kept it.
TEST(InterfaceWarmup, AStartAfterOneThatKeptTheInterfacesProgramKnowsIt) {
    testing_support::TempDir dir{"interface-kept"};
    EXPECT_FALSE(interface_warmup::earlier_start_kept(dir.path()));
    auto driver = platform::GlDriverPreload::load();
    ASSERT_TRUE(driver) << driver.error().message;
    auto context = driver->make_current_context();
    ASSERT_TRUE(context) << context.error().message;

    gl_programs::set_cache_folder(dir.path());
    ImGuiContext* const gui = ImGui::CreateContext();
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init(interface_warmup::kGlslVersion));
    ImGui_ImplOpenGL3_SetProgramBuilder([](const char* const* vertex, int vertex_count, const char* const* fragment,
                                           int fragment_count) -> unsigned int {
        auto linked = gl_programs::link({vertex, static_cast<std::size_t>(vertex_count)},
                                        {fragment, static_cast<std::size_t>(fragment_count)});
        return linked ? linked->program : 0u;
    });
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(gui);
    gl_programs::finish_keeping();
    gl_programs::set_cache_folder(std::nullopt);
    EXPECT_TRUE(interface_warmup::earlier_start_kept(dir.path()));
}

// A first start builds the window's programs in the preload's context, which
// goes, so that the window's own context links binaries and compiles nothing.
TEST(InterfaceWarmup, ProgramsKeptAheadAreLinkedByTheWindowsContextWithoutACompile) {
    testing_support::TempDir dir{"interface-ahead"};
    {
        auto driver = platform::GlDriverPreload::load();
        ASSERT_TRUE(driver) << driver.error().message;
        auto context = driver->make_current_context();
        ASSERT_TRUE(context) << context.error().message;
        const auto kept = interface_warmup::keep_programs(dir.path());
        ASSERT_TRUE(kept) << kept.error().message;
    }
    EXPECT_TRUE(interface_warmup::earlier_start_kept(dir.path()));

    OffscreenGl gl;
    ASSERT_TRUE(gl.open("kept ahead", 16, 16));
    gl_programs::set_cache_folder(dir.path());
    const std::string version = std::string(interface_warmup::kGlslVersion) + "\n";
    const char* vertex[2] = {};
    const char* fragment[2] = {};
    ImGui_ImplOpenGL3_ShaderSources(version.c_str(), vertex, fragment);
    auto interface = gl_programs::link(vertex, fragment);
    ASSERT_TRUE(interface) << interface.error().message;
    EXPECT_TRUE(interface->from_cache);
    glDeleteProgram(interface->program);
    {
        cells::Shader cell = cells::Shader::current();
        ASSERT_TRUE(cell.prepare());
        EXPECT_TRUE(cell.from_kept_binary());
        cell.reset();
    }
    gl_programs::finish_keeping();
    // The interface's and the three cell passes', and none written by the window.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "gl")) files += entry.is_regular_file();
    EXPECT_EQ(files, 4);
    gl_programs::set_cache_folder(std::nullopt);
}

} // namespace
} // namespace tallowin::app
