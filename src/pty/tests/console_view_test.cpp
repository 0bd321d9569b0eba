/*
 * Checks the console filter, which takes framebuffer sequences out of a console's byte stream,
 * passes the other bytes on and reports frames and closes as events. The helpers build payloads
 * and whole sequences by hand, so the expected pixels do not come from the decoder under test.
 * Most tests stop at the events `filter` produces; the last one feeds events to `apply` and
 * follows the shown image and its texture ids.
 */
#include "pty/console_view.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tallowin::tab {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `EVP_EncodeBlock` writes a terminating NUL that its return value leaves out, hence the extra
// byte and the final resize. Six input bytes need 4 * 2 + 1 = 9 bytes of room and leave 8
// characters.
std::string base64(const Bytes& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A run-length frame of one colour.
Bytes solid(std::size_t pixels, std::uint8_t shade) {
    // The leading 1 selects the run-length encoding, as the 3 in `one_pixel_change` selects the
    // other one.
    Bytes out{1};
    for (std::size_t left = pixels; left > 0;) {
        // A run's count is stored as n - 2 + 128, so 129 pixels give 255, the most one byte holds.
        // A single pixel cannot be a run and is written after a 0 byte. For 641 pixels this makes
        // four runs of 129 and one of 125, whose count byte is 251.
        const std::size_t n = std::min<std::size_t>(left, 129);
        if (n == 1)
            out.insert(out.end(), {0, shade, shade, shade, 255});
        else
            out.insert(out.end(), {static_cast<std::uint8_t>(n - 2 + 128), shade, shade, shade, 255});
        left -= n;
    }
    return out;
}

// The decoded form of `solid`: four bytes per pixel, the last always 255.
framebuffer::Pixels solid_pixels(std::size_t pixels, std::uint8_t shade) {
    framebuffer::Pixels out;
    for (std::size_t i = 0; i < pixels; ++i)
        out.insert(out.end(), {shade, shade, shade, 255});
    return out;
}

// Width and height are text so that the table can pass empty, signed or oversized numbers.
std::string fb(std::string_view w, std::string_view h, const Bytes& payload, std::string_view end = "\a") {
    return "\x1b]7777;fb;" + std::string(w) + ";" + std::string(h) + ";" + base64(payload) + std::string(end);
}

// Changed rectangle (0,0,1,1) in colour 9 over the previous frame, in one
// stored (uncompressed) DEFLATE block.
Bytes one_pixel_change() {
    // The 14 stored bytes are 1 for the rectangle count, 8 for its place and size, 4 for the
    // palette and 1 for the index. A different rectangle or palette count must also change the
    // length and its complement, 0xFFF1 for 14. Both count bytes hold 0 for one, and coordinates
    // are high byte first.
    return {3, 0x01, 14, 0, 0xF1, 0xFF,       // encoding, stored final block of 14 bytes
            0,                                // one rectangle
            0, 0,    0,  0, 0,    1,    0, 1, // x 0, y 0, width 1, height 1
            0, 9,    9,  9,                   // one colour
            0};                               // its index
}

struct Filtered {
    std::string passed;
    std::vector<ConsoleView::Event> events;
};

// Runs the chunks through the caller's view, so an unfinished sequence or an earlier frame carries
// over between chunks and between calls.
Filtered filter_all(ConsoleView& view, std::initializer_list<std::string> chunks) {
    Filtered run;
    for (const std::string& c : chunks)
        view.filter(c, run.passed, run.events);
    return run;
}

std::vector<ConsoleView::Event> frame(framebuffer::Pixels px, std::uint32_t w, std::uint32_t h) {
    return {ConsoleView::Frame{std::move(px), w, h}};
}

TEST(ConsoleView, FilterTable) {
    // The split case below cuts this string by position: the introducer fills bytes 0 to 6,
    // `substr(7, 5)` is "fb;2;" and `substr(12)` starts at the height.
    const std::string two = fb("2", "1", solid(2, 5));
    const auto two_frame = frame(solid_pixels(2, 5), 2, 1);
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string passed;
        std::vector<ConsoleView::Event> events;
    };
    // Cases past a limit carry a payload that fits the size they claim, so that only the limit can
    // refuse them: 641 pixels for width 641, 481 for height 481. The width 4294967298 is 2^32 + 2,
    // which would pass as 2 if it wrapped to 32 bits. A refused framebuffer sequence is still
    // swallowed: it yields neither text nor an event.
    const Case cases[] = {
        {"plain text", {"ls -l\r\n"}, "ls -l\r\n", {}},
        {"a frame between text", {"a" + two + "b"}, "ab", two_frame},
        {"fbclose", {"\x1b]7777;fbclose\a"}, "", {ConsoleView::Close{}}},
        {"ended by ESC \\", {fb("2", "1", solid(2, 5), "\x1b\\")}, "", two_frame},
        {"ended by a bare \\", {fb("2", "1", solid(2, 5), "\\")}, "", two_frame},
        {"introducer split over chunks", {"x\x1b]77", "77;", two.substr(7, 5), two.substr(12)}, "x", two_frame},
        {"another sequence passes", {"\x1b]777x"}, "\x1b]777x", {}},
        {"ESC ESC passes the first", {"\x1b\x1b]7777;fbclose\a"}, "\x1b", {ConsoleView::Close{}}},
        {"colour sequence passes", {"\x1b[31mred\x1b]0;t\a"}, "\x1b[31mred\x1b]0;t\a", {}},
        {"only ESC bytes", {"\x1b]7777;\x1b\x1b\\"}, "", {}},
        {"empty body", {"\x1b]7777;\a"}, "", {}},
        {"width 640 height 480",
         {fb("640", "480", solid(640 * 480, 1))},
         "",
         frame(solid_pixels(640 * 480, 1), 640, 480)},
        {"width with a plus", {fb("+2", "1", solid(2, 5))}, "", two_frame},
        {"width 641", {fb("641", "1", solid(641, 5))}, "", {}},
        {"width 0", {fb("0", "1", solid(1, 5))}, "", {}},
        {"height 481", {fb("1", "481", solid(481, 5))}, "", {}},
        {"width not a number", {fb("2x", "1", solid(2, 5))}, "", {}},
        {"width empty", {fb("", "1", solid(2, 5))}, "", {}},
        {"width past 32 bits", {fb("4294967298", "1", solid(2, 5))}, "", {}},
        {"no height field", {"\x1b]7777;fb;2;" + base64(solid(2, 5)) + "\a"}, "", {}},
        {"payload not base64", {"\x1b]7777;fb;2;1;@@@@\a"}, "", {}},
        {"payload the decoder refuses", {fb("3", "1", solid(2, 5))}, "", {}},
        {"unknown command", {"\x1b]7777;fbopen\aok"}, "ok", {}},
    };
    // Each case gets a new view, so a sequence left open by one cannot affect the next.
    for (const Case& c : cases) {
        ConsoleView view;
        Filtered run;
        for (const std::string& chunk : c.chunks)
            view.filter(chunk, run.passed, run.events);
        EXPECT_EQ(run.passed, c.passed) << c.name;
        EXPECT_EQ(run.events, c.events) << c.name;
    }
}

TEST(ConsoleView, OverlongBodyIsDroppedWhole) {
    ConsoleView view;
    // The body is 7 bytes over `kMaxFramebufferBody`, because "fb;2;1;" counts as well as the run
    // of A's.
    Filtered run = filter_all(view, {"\x1b]7777;fb;2;1;", std::string(kMaxFramebufferBody, 'A'), "\a"});
    EXPECT_TRUE(run.events.empty());
    // The same view must recover: a good frame after the dropped one is decoded and the text
    // behind it passes.
    run = filter_all(view, {fb("2", "1", solid(2, 5)) + "after"});
    EXPECT_EQ(run.passed, "after");
    EXPECT_EQ(run.events.size(), 1u);
}

// `apply` is never called here, so the frame being changed is the one the filter last decoded, not
// one already shown.
TEST(ConsoleView, ChangesApplyToTheFrameBeforeOfTheSameSize) {
    ConsoleView view;
    // In one chunk: a 2 × 1 frame, then a change of its first pixel.
    Filtered run = filter_all(view, {fb("2", "1", solid(2, 5)) + fb("2", "1", one_pixel_change())});
    ASSERT_EQ(run.events.size(), 2u);
    // Only the first pixel turns to 9; the second keeps its 5 from the frame before.
    EXPECT_EQ(run.events[1], frame({9, 9, 9, 255, 5, 5, 5, 255}, 2, 1)[0]);
    // Another size has no frame to change.
    EXPECT_TRUE(filter_all(view, {fb("1", "2", one_pixel_change())}).events.empty());
    // After fbclose neither size has one.
    run = filter_all(view, {"\x1b]7777;fbclose\a" + fb("2", "1", one_pixel_change())});
    // The close is the only event: the change that follows it in the chunk finds no frame and
    // gives none.
    EXPECT_EQ(run.events, std::vector<ConsoleView::Event>{ConsoleView::Close{}});
}

TEST(ConsoleView, EventsReplaceTheShownImageAndReleaseItsTexture) {
    ConsoleView view;
    EXPECT_EQ(view.shown(), nullptr);
    view.apply(ConsoleView::Frame{solid_pixels(2, 5), 2, 1});
    ASSERT_NE(view.shown(), nullptr);
    EXPECT_EQ(view.shown()->width, 2u);
    // Sets a nonzero id as if the image had been uploaded, so that replacing it leaves something
    // to release.
    view.shown()->texture = 17;
    view.apply(ConsoleView::Frame{solid_pixels(1, 5), 1, 1});
    // The new image starts at 0, meaning no texture yet, and the old id moves to the stale list.
    EXPECT_EQ(view.shown()->texture, 0u);
    EXPECT_EQ(view.take_stale_textures(), std::vector<std::uint32_t>{17});
    view.shown()->texture = 18;
    view.apply(ConsoleView::Close{});
    EXPECT_EQ(view.shown(), nullptr);
    // Only 18 is listed, as the earlier call already took 17. Taking empties the list, so no id is
    // handed out twice for release.
    EXPECT_EQ(view.take_stale_textures(), std::vector<std::uint32_t>{18});
    EXPECT_TRUE(view.take_stale_textures().empty());
}

} // namespace
} // namespace tallowin::tab
