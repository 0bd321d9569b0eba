// Linked programs kept between runs as the driver's binaries: a kept binary
// is used instead of a compile, and one that is damaged or not the driver's is
// compiled over, never trusted.

#include "ui/gl_programs.hpp"
#include "ui/atlas_cache.hpp"
#include "testing/temp_dir.hpp"

#include "offscreen_gl.hpp"

// SDL_opengl.h declares calls newer than OpenGL 1.x, such as glGenVertexArrays and glUseProgram,
// as functions only while this macro is set, so the define has to stand above that include.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace tallowin::app {
namespace {

namespace fs = std::filesystem;

// A hidden window's OpenGL 3.3 context, current for the test.
class GlPrograms : public ::testing::Test {
protected:
    OffscreenGl gl;
    GLuint vao = 0;
    testing_support::TempDir dir{"gl-programs"};

    // A failed open ends SetUp here, but gtest still runs TearDown: vao then stays 0 and no folder
    // is set.
    void SetUp() override {
        ASSERT_TRUE(gl.open("programs", 16, 16));
        glGenVertexArrays(1, &vao);
        gl_programs::set_cache_folder(dir.path());
    }
    // The cache folder is a setting shared by the whole process, so it is reset here or the next
    // test would inherit this one's. The vertex array goes while its context is still current,
    // hence before close().
    void TearDown() override {
        gl_programs::set_cache_folder(std::nullopt);
        if (vao) glDeleteVertexArrays(1, &vao);
        gl.close();
    }

    // The colour the program paints the whole window in, as bytes.
    std::array<std::uint8_t, 4> painted(GLuint program) {
        glViewport(0, 0, 16, 16);
        // Opaque black is neither wanted colour, so a program that draws nothing fails the
        // comparison.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glBindVertexArray(vao);
        // No buffer feeds this draw; the vertex shader works from the three vertex ids alone. A
        // core profile still demands a bound vertex array, which is why vao exists.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glUseProgram(0);
        std::array<std::uint8_t, 4> pixel{};
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }

    // Links the test's program, checks that it paints what it should, and frees it.
    gl_programs::Linked link_and_check(const char* colour = kOrange) {
        const std::array<const char*, 2> fragment{kFragmentHead, colour};
        auto linked = gl_programs::link(kVertex, fragment);
        EXPECT_TRUE(linked) << (linked ? "" : linked.error().message);
        if (!linked) return {};
        EXPECT_NE(linked->program, 0u);
        // The colour is matched by pointer, not by text: anything but kOrange itself is held to
        // blue. A third colour needs its own branch here.
        const std::array<std::uint8_t, 4> want =
            colour == kOrange ? std::array<std::uint8_t, 4>{255, 128, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 255, 255};
        const auto got = painted(linked->program);
        // Half of 255 is 127.5, which a driver may store as 127 or 128, hence the tolerance of 1.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << "channel " << i;
        glDeleteProgram(linked->program);
        // Callers look at the kept file as soon as this returns, so the keeping has to be over by
        // then. The Linked they get names a program already deleted; they read only from_cache.
        gl_programs::finish_keeping();
        return *linked;
    }

    // Built from the same two fragment parts as in link_and_check, in the same order, so that both
    // arrive at the same file.
    fs::path kept(const char* colour = kOrange) const {
        const std::array<const char*, 2> fragment{kFragmentHead, colour};
        return gl_programs::kept_file(dir.path(), kVertex, fragment);
    }

    // One triangle larger than the window. Ids 0, 1 and 2 give corners (0,0), (2,0) and (0,2),
    // which become (-1,-1), (3,-1) and (-1,3) and so cover the whole -1 to 1 square.
    static constexpr std::array<const char*, 1> kVertex{R"(#version 330 core
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)"};
    static constexpr const char* kFragmentHead = "#version 330 core\nout vec4 Out;\n";
    static constexpr const char* kOrange = "void main() { Out = vec4(1.0, 0.5, 0.0, 1.0); }\n";
    static constexpr const char* kBlue = "void main() { Out = vec4(0.0, 0.0, 1.0, 1.0); }\n";
};

TEST_F(GlPrograms, AKeptBinaryIsLinkedOnTheNextStartInPlaceOfACompile) {
    const gl_programs::Linked first = link_and_check();
    EXPECT_FALSE(first.from_cache);
    ASSERT_TRUE(fs::exists(kept()));
    // Masking with perms::all leaves just the nine read, write and execute bits to compare: 0600
    // for the file, 0700 for its folder.
    EXPECT_EQ(fs::status(kept()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(kept().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    EXPECT_TRUE(link_and_check().from_cache);
    // Other sources are another program, kept apart.
    EXPECT_NE(kept(kBlue), kept());
    EXPECT_FALSE(link_and_check(kBlue).from_cache);
    EXPECT_TRUE(link_and_check(kBlue).from_cache);
    // Orange once more, to show that keeping blue did not displace it.
    EXPECT_TRUE(link_and_check().from_cache);
}

TEST_F(GlPrograms, ADamagedOrForeignBinaryIsCompiledOverAndKeptAnew) {
    // The header: a line of magic, the key's digest (8 bytes), the format (4)
    // and the binary's digest (8); the driver's binary after it.
    constexpr std::size_t kHeader = std::string_view("tallowin gl program 1\n").size() + 20;
    // The magic is 22 bytes, so kHeader is 42: the key's digest starts at 22 (kHeader - 20), the
    // format at 30 (kHeader - 12), the binary's digest at 34 (kHeader - 8) and the binary at 42.
    const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
        {"a byte of the binary changed", [](std::string& f) { f.back() = static_cast<char>(f.back() ^ 0x5a); }},
        {"cut short", [](std::string& f) { f.resize(f.size() / 2); }},
        {"empty", [](std::string& f) { f.clear(); }},
        {"another file's magic", [](std::string& f) { f[0] = 'T'; }},
        {"kept for other sources", [](std::string& f) { f[kHeader - 20] = static_cast<char>(f[kHeader - 20] ^ 1); }},
        // Sound to us, but no binary this driver takes: the driver refuses it.
        {"another driver's binary", [](std::string& f) {
             // The junk is as long as the real binary and gets a matching digest below, so the
             // file's own checks have nothing to object to.
             std::string junk(f.size() - kHeader, 'x');
             const std::uint64_t digest = atlas_cache::digest(std::as_bytes(std::span(junk)));
             f.replace(kHeader - 8, 8, reinterpret_cast<const char*>(&digest), 8);
             f.replace(kHeader, std::string::npos, junk);
             // The length is given because the literal holds zero bytes; without it the
             // replacement would stop after the first byte and shift all that follows.
             f.replace(kHeader - 12, 4, "\x01\x00\x00\x00", 4);
         }},
    };
    (void)link_and_check();
    const std::string sound = dir.read(kept().lexically_relative(dir.path()).string());
    // The damages index into the header and subtract kHeader from the size, so a shorter file
    // would wrap the subtraction or read past the end.
    ASSERT_GT(sound.size(), kHeader);
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        std::string file = sound;
        damage(file);
        dir.write(kept().lexically_relative(dir.path()).string(), file);
        EXPECT_FALSE(link_and_check().from_cache);
        // Compared byte for byte, which counts on the driver giving the same binary for the same
        // sources each time.
        EXPECT_EQ(dir.read(kept().lexically_relative(dir.path()).string()), sound);
        EXPECT_TRUE(link_and_check().from_cache);
    }
}

TEST_F(GlPrograms, KeepingABinaryRemovesThoseNotWrittenForAMonth) {
    (void)link_and_check(kBlue);
    const fs::path blue = kept(kBlue);
    const fs::path stale = blue.parent_path() / "program-00000000000000aa.bin";
    const fs::path other = blue.parent_path() / "notes.txt";
    dir.write(stale.lexically_relative(dir.path()).string(), "old");
    // As old as the stale program but named otherwise: the removal must go by name as well as by
    // age.
    dir.write(other.lexically_relative(dir.path()).string(), "not ours");
    const auto two_months_ago = fs::file_time_type::clock::now() - std::chrono::days(60);
    for (const fs::path& p : {stale, other}) fs::last_write_time(p, two_months_ago);
    fs::last_write_time(blue, two_months_ago);

    // Orange has no kept file yet, so this link compiles and keeps one, and that keeping is what
    // removes the aged files.
    EXPECT_FALSE(link_and_check().from_cache);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(blue));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(kept()));
    EXPECT_TRUE(link_and_check().from_cache);
}

TEST_F(GlPrograms, WithoutAFolderNothingIsKept) {
    gl_programs::set_cache_folder(std::nullopt);
    EXPECT_FALSE(link_and_check().from_cache);
    // The second link would come from the cache had the first one kept anything.
    EXPECT_FALSE(link_and_check().from_cache);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(GlPrograms, ShadersThatDoNotCompileSayWhyAndKeepNothing) {
    const std::array<const char*, 2> fragment{kFragmentHead, "void main() { Out = nonsense; }\n"};
    // Called directly, since link_and_check treats a failed link as a test failure.
    auto linked = gl_programs::link(kVertex, fragment);
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message.find("The fragment shader did not compile"), std::string::npos)
        << linked.error().message;
    // Finished first, so that a file written late could not slip past the check below.
    gl_programs::finish_keeping();
    EXPECT_FALSE(fs::exists(gl_programs::kept_file(dir.path(), kVertex, fragment)));
}

} // namespace
} // namespace tallowin::app
