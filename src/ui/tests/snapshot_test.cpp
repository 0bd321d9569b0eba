/*
 * Checks which image format a file name stands for and what save_image leaves on disk. A generated
 * checker picture is saved into a temporary directory that goes away with the test, and the result
 * is judged by its first bytes, size, permissions or absence. One test watches the path from a
 * second thread while the picture is being saved.
 */
#include "ui/snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tallowin::app {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel test runs apart and the object's address keeps two living objects
// in one process apart.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("tallowin-snapshot-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Opaque RGBA, row by row from the top. Red and green climb by 4 a pixel and wrap at 64 pixels;
// blue flips every 8, so (0,0) has 0, (8,0) has 255 and (8,8) has 0 again.
Image checker(int w, int h) {
    Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = ((x / 8 + y / 8) % 2) ? 255 : 0;
            p[3] = 255;
        }
    return image;
}

// Gives fewer than n bytes when the file is shorter and an empty string when it cannot be opened,
// so a comparison fails instead of reading past the data.
std::string head(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

TEST(Snapshot, FormatByEnding) {
    // nullopt marks a name that must be refused; a name that is nothing but an ending is among
    // them.
    const std::pair<const char*, std::optional<ImageFormat>> cases[] = {
        {"a.png", ImageFormat::Png},   {"a.APNG", ImageFormat::Png},   {"a.jpeg", ImageFormat::Jpeg},
        {"a.JPG", ImageFormat::Jpeg},  {"a.jfif", ImageFormat::Jpeg},  {"a.gif", ImageFormat::Gif},
        {"a.webp", ImageFormat::WebP}, {"a.tif", ImageFormat::Tiff},   {"a.bmp", ImageFormat::Bmp},
        {"a.tga", std::nullopt},       {"a", std::nullopt},            {".png", std::nullopt},
        {"a.txt", std::nullopt},
    };
    for (auto [name, want] : cases) {
        auto got = image_format_for(name);
        if (want) {
            ASSERT_TRUE(got.has_value()) << name;
            EXPECT_EQ(*got, *want) << name;
        } else {
            EXPECT_FALSE(got.has_value()) << name;
        }
    }
    EXPECT_NE(image_format_for("x.tga").error().message.find("not supported"), std::string::npos);
}

TEST(Snapshot, WritesEverySupportedFormat) {
    TempDir dir;
    const Image image = checker(40, 30);
    const std::pair<const char*, std::string> cases[] = {
        {"shot.png", "\x89PNG"}, {"shot.JPG", "\xff\xd8\xff"}, {"shot.bmp", "BM"},
        {"shot.gif", "GIF8"},     {"shot.webp", "RIFF"},          {"shot.tiff", "II*"}};
    for (auto [name, magic] : cases) {
        const fs::path p = dir.path / name;
        auto saved = save_image(p, image);
        ASSERT_TRUE(saved.has_value()) << name << ": " << saved.error().message;
        EXPECT_EQ(head(p, magic.size()), magic) << name;
    }
    // 54 bytes of headers, then 30 rows of 40 * 3 = 120 bytes. 120 is a multiple of 4, so the rows
    // need no padding: 3,654 in all.
    EXPECT_EQ(fs::file_size(dir.path / "shot.bmp"), 54u + 40u * 3u * 30u);
}

TEST(Snapshot, FailuresWriteNothing) {
    TempDir dir;
    const Image image = checker(4, 4);
    // An unsupported ending, no ending, and a directory that does not exist, the last with three
    // different formats.
    for (const char* name : {"shot.tga", "shot", "missing/shot.png", "missing/shot.gif", "missing/shot.tif"}) {
        auto saved = save_image(dir.path / name, image);
        EXPECT_FALSE(saved.has_value()) << name;
        EXPECT_FALSE(fs::exists(dir.path / name)) << name;
    }
}

// Whoever waits for the picture (a script, the window tests) reads it whole
// the moment it appears; a picture saved over another keeps that one's mode.
TEST(Snapshot, APictureAppearsWhole) {
    TempDir dir;
    const fs::path p = dir.path / "shot.bmp";
    const Image image = checker(1500, 1500);
    std::atomic<bool> done = false;
    std::uintmax_t first_seen = 0;
    std::thread watcher([&] {
        std::error_code ec;
        // The flag ends the loop when the save fails and no file ever appears.
        while (!done && !fs::exists(p, ec)) {
        }
        // With an error code this does not throw; for a missing file it gives the largest value,
        // which matches no real size.
        first_seen = fs::file_size(p, ec);
    });
    auto saved = save_image(p, image);
    // The flag and the join come before the first ASSERT: that returns from the test on failure,
    // and destroying a thread still joinable ends the process.
    done = true;
    watcher.join();
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    // A file seen half written would have shown less than its final size.
    EXPECT_EQ(first_seen, fs::file_size(p));

    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(save_image(p, checker(4, 4)).has_value());
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The new picture is far smaller, 54 + 48 = 102 bytes, so nothing of the old one may trail
    // behind it.
    EXPECT_EQ(fs::file_size(p), 54u + 4u * 3u * 4u);
    EXPECT_FALSE(fs::exists(dir.path / "shot.bmp.part"));
}

} // namespace
} // namespace tallowin::app
