/*
 * Checks document loading, picture sizing, header text and markdown layout. The loading tests
 * write real files into a temporary folder, pass their paths to the direct or the background
 * loader, and inspect the content variant or the error that comes back. A picture loaded in the
 * background needs one more step: wait for the callback, then take the decoded result. The sizing,
 * header and layout tests touch no disk and compare against numbers that can be worked out by
 * hand.
 */
#include "viewer/doc.hpp"
#include "views/viewer/view.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

namespace tallowin::viewer {
namespace {

namespace fs = std::filesystem;

// A scratch directory that lives as long as the object. The process id keeps parallel test
// processes apart, but two of these alive in one process would share a path, and the first
// destroyed would delete the other's files. So each test holds just one.
class Folder {
public:
    Folder() : path_(fs::temp_directory_path() / ("views-doc-" + std::to_string(::getpid()))) {
        fs::create_directories(path_);
    }
    ~Folder() { fs::remove_all(path_); }
    fs::path write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller can read the returned path.
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return path_ / name;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Encodes a w × h RGBA picture with the same value in every channel and returns the PNG bytes, so
// the tests need no picture files on disk.
std::string tiny_png(int w, int h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGBA;
    // Four bytes a pixel: 4 × 3 needs 48. The cast comes first so that the product is computed in
    // size_t rather than int.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 0x7f);
    png_alloc_size_t size = 0;
    // With no output buffer libpng only reports the size it needs; the second call then fills a
    // string of that length.
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
    return out;
}

TEST(ViewerDoc, KindByEndingInAnyCase) {
    struct Case {
        const char* name;
        DocKind kind;
    };
    // Only the part after the last dot counts, so "archive.tar.gz" is text. A leading dot starts a
    // name, not an ending, which makes ".md" text as well.
    const Case cases[] = {
        {"Photo.JPEG", DocKind::Picture}, {"x.Png", DocKind::Picture}, {"notes.MD", DocKind::Markdown},
        {"a.mdx", DocKind::Markdown},     {"README", DocKind::Text},   {".md", DocKind::Text},
        {"archive.tar.gz", DocKind::Text}, {"..", DocKind::Text},
    };
    for (const Case& c : cases) EXPECT_EQ(kind_for_path(c.name), c.kind) << c.name;
    EXPECT_EQ(file_ending("/a/b.TIFF"), "tiff");
    EXPECT_EQ(file_ending("/a/.bashrc"), "");
}

TEST(ViewerDoc, LoadsRealFiles) {
    Folder dir;
    const fs::path png = dir.write("Shot.PNG", tiny_png(4, 3));
    auto picture = load_viewer_doc(png);
    ASSERT_TRUE(picture);
    const auto& p = std::get<PictureContent>(picture->content);
    ASSERT_TRUE(p.pixels);
    EXPECT_EQ(p.pixels->width, 4u);
    EXPECT_TRUE(picture->fit);
    EXPECT_FALSE(picture->texture);

    auto md = load_viewer_doc(dir.write("notes.MD", "# Title\n- a\n"));
    ASSERT_TRUE(md);
    EXPECT_EQ(std::get<MarkdownContent>(md->content).blocks.size(), 2u);
    auto text = load_viewer_doc(dir.write("Makefile", "all:\n"));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<TextContent>(text->content).text, "all:\n");
}

// A picture is read and decoded on a worker; text and files that cannot be
// opened are answered at once.
TEST(ViewerDoc, PicturesDecodeOnAWorker) {
    Folder dir;
    const fs::path png = dir.write("big.png", tiny_png(64, 48));
    std::promise<std::thread::id> finished_on;
    // The callback runs on the worker and refers to a local promise, so the test waits for it
    // before going on. A promise can be set only once, so a second call would throw.
    auto doc = load_viewer_doc_in_background(png, [&] { finished_on.set_value(std::this_thread::get_id()); });
    ASSERT_TRUE(doc);
    auto& p = std::get<PictureContent>(doc->content);
    ASSERT_TRUE(p.decoding);
    // Taking the future after the load has started loses nothing: the promise keeps a value that
    // was set earlier.
    auto done = finished_on.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());
    auto picture = p.decoding->take();
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->pixels);
    EXPECT_EQ(picture->pixels->width, 64u);
    EXPECT_FALSE(picture->decoding);
    EXPECT_FALSE(p.decoding->take());  // handed over once

    const fs::path fake = dir.write("fake.png", "not a picture");
    std::promise<void> fake_done;
    // A decode failure also arrives through the callback and take(), as a picture with an error;
    // the load itself succeeds.
    auto bad = load_viewer_doc_in_background(fake, [&] { fake_done.set_value(); });
    ASSERT_TRUE(bad);
    ASSERT_EQ(fake_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto failed = std::get<PictureContent>(bad->content).decoding->take();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "decode " + fake.string() + ": not a PNG, JPEG, GIF, WebP, BMP or TIFF picture");

    auto text = load_viewer_doc_in_background(dir.write("notes.md", "# a\n"), [] {});
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::holds_alternative<MarkdownContent>(text->content));
    // The ending says picture, yet a file that cannot be opened fails here directly, with no
    // worker result to wait for.
    auto missing = load_viewer_doc_in_background(dir.path() / "gone.png", [] {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("read " + (dir.path() / "gone.png").string() + ": "));
}

TEST(ViewerDoc, Failures) {
    Folder dir;
    const fs::path fake = dir.write("fake.png", "not a picture");
    auto bad = load_viewer_doc(fake);
    ASSERT_TRUE(bad);  // a document that shows the error
    const auto& p = std::get<PictureContent>(bad->content);
    EXPECT_FALSE(p.pixels);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(*p.error, "decode " + fake.string() + ": not a PNG, JPEG, GIF, WebP, BMP or TIFF picture");

    auto missing = load_viewer_doc(dir.path() / "gone.md");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("read " + (dir.path() / "gone.md").string() + ": "));

    // The explicit length keeps all four bytes; without it the string would end at the embedded
    // zero, after two.
    auto binary = load_viewer_doc(dir.write("blob.txt", std::string("\xff\xfe\x00x", 4)));
    ASSERT_FALSE(binary);
    EXPECT_NE(binary.error().message.find("not UTF-8"), std::string::npos);
}

TEST(ViewerDoc, PictureSizes) {
    struct Case {
        std::uint64_t w, h;
        Size2 space;
        bool fit;
        Size2 want;
    };
    // Fitting takes the smaller of the two ratios, limited to between 0.05 and 1. For 100000 × 10
    // in 500 × 400 the width asks for 0.005, which is raised to 0.05 and gives 5000 × 0.5, wider
    // than the space. The empty picture must give zeros, since a NaN from dividing by zero would
    // fail the comparison.
    const Case cases[] = {
        {4000, 3000, {800, 600}, true, {800, 600}},
        {4000, 3000, {800, 600}, false, {4000, 3000}},
        {16, 16, {800, 600}, true, {16, 16}},          // fit never enlarges
        {100000, 10, {500, 400}, true, {5000, 0.5f}},  // never below 5 %
        {0, 0, {500, 400}, true, {0, 0}},
    };
    for (const Case& c : cases) {
        const Size2 got = picture_size(c.w, c.h, c.space, c.fit);
        EXPECT_FLOAT_EQ(got.w, c.want.w) << c.w << "×" << c.h;
        EXPECT_FLOAT_EQ(got.h, c.want.h) << c.w << "×" << c.h;
    }
    EXPECT_EQ(picture_caption(4000, 3000), "4000 × 3000");
}

TEST(ViewerDoc, HeaderText) {
    EXPECT_EQ(header_text(ViewerDoc::markdown("x")), "M↓  (in-memory)");
    EXPECT_EQ(header_text(ViewerDoc::text("x", "/srv/a.txt")), "📄  /srv/a.txt");
    EXPECT_EQ(header_text(ViewerDoc::picture({}, "/srv/p.png")), "🖼  /srv/p.png");
}

// Every character is 10 pixels wide at 10 pixels: easy arithmetic.
float fixed_width(MarkdownPiece::Look, float size, std::string_view text) {
    // size() counts bytes, which equals characters only for ASCII, as in the words whose wrapping
    // is checked below.
    return static_cast<float>(text.size()) * size;
}

TEST(MarkdownLayout, BlocksAndWrapping) {
    // The blank line is a block too, so the heading is block 0, the bullet 2, the paragraph 5 and
    // the code 6.
    const auto blocks = parse_markdown("# Title\n\n\t- item\n1. one\n> q\nword word word\n```\na\nbb\n```\n");
    const MarkdownLayout l = layout_markdown(blocks, 100, 10, 1, fixed_width);
    using L = MarkdownPiece::Look;
    // One extra entry closes the last block: the pieces of block i run from first_piece[i] up to
    // first_piece[i + 1].
    ASSERT_EQ(l.first_piece.size(), blocks.size() + 1);
    // The heading at 1.85 × b, neon, with a rule under it.
    const MarkdownPiece& h = l.pieces[l.first_piece[0]];
    EXPECT_EQ(h.look, L::Heading);
    EXPECT_FLOAT_EQ(h.size, 18.5f);
    EXPECT_EQ(h.text, "Title");
    EXPECT_EQ(l.pieces[l.first_piece[0] + 1].look, L::Rule);
    // The bullet of depth 2: (2 × 14 + 8) points in.
    const MarkdownPiece& bullet = l.pieces[l.first_piece[2]];
    EXPECT_EQ(bullet.look, L::Marker);
    EXPECT_EQ(bullet.text, "•");
    EXPECT_FLOAT_EQ(bullet.x, 36);
    EXPECT_EQ(l.pieces[l.first_piece[3]].text, "1.");
    EXPECT_EQ(l.pieces[l.first_piece[4]].text, "┃");
    // "word word word" in 100 pixels: 50 + 50 fit, the third wraps to x 0.
    const std::uint32_t para = l.first_piece[5];
    EXPECT_EQ(l.first_piece[6] - para, 3u);
    EXPECT_FLOAT_EQ(l.pieces[para + 2].x, 0);
    EXPECT_GT(l.pieces[para + 2].y, l.pieces[para].y);
    // The code block: a frame, then its two lines.
    EXPECT_EQ(l.pieces[l.first_piece[6]].look, L::CodeFrame);
    // The frame is at offset 0 and "a" at 1, which puts "bb" at 2.
    EXPECT_EQ(l.pieces[l.first_piece[6] + 2].text, "bb");
    EXPECT_GT(l.height, 0);
    // Tops never go up.
    for (std::size_t i = 1; i < l.block_top.size(); ++i) EXPECT_GE(l.block_top[i], l.block_top[i - 1]);
}

} // namespace
} // namespace tallowin::viewer
