/*
 * Calls the two text imports directly on a host state and a canvas; the guest is there for the
 * memory that holds the string. Each test builds a TextGuest, passes pointer, length and position
 * as doubles, and checks the canvas's dirty flag, the measured width and the count of bad pointers
 * noted.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/canvas/text.hpp"
#include "kestrin-runtime/engine/settings.hpp"
#include "kestrin-runtime/text_imports.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kestrin_runtime {
namespace {

using kestrin_test::Guest;
using kestrin_test::ManualClock;

constexpr const char* kOnePage = R"((module (memory (export "memory") 1)))";

struct TextGuest {
    // Declared before the guest, whose initialiser uses it.
    wasm::Engine engine{kestrin_engine_config()};
    Guest guest{engine, kOnePage, std::make_shared<ManualClock>()};
    Canvas canvas{64, 64};

    explicit TextGuest(bool with_canvas) {
        if (with_canvas) guest.state().capabilities = {Capability::Canvas};
        canvas.set_fill(255, 255, 255, 1);
        canvas.set_font_size(12);
        // The first three bytes are a UTF-8 byte order mark, so the text is 3 + 5 = 8 bytes long.
        // The width expected is that of "Hello" alone, so the mark must not count.
        const std::string_view hello = "\xEF\xBB\xBFHello";
        guest.write(16, std::vector<std::uint8_t>(hello.begin(), hello.end()));
    }
    HostState& state() { return guest.state(); }
};

TEST(TextImports, DrawAndMeasureTheGuestsText) {
    TextGuest g(true);
    const std::vector<double> at{16, 8, 2, 30};
    EXPECT_DOUBLE_EQ(measure_text_import(g.state(), &g.canvas, at), text_width(FontSet::get(), "Hello", 12));
    fill_text_import(g.state(), &g.canvas, at);
    EXPECT_TRUE(g.canvas.dirty().set);
    EXPECT_EQ(g.state().bad_pointer_notes, 0u);
}

TEST(TextImports, WithoutCanvasNothingIsDrawnAndTheWidthIsZero) {
    TextGuest g(false);
    const std::vector<double> at{16, 8, 2, 30};
    EXPECT_EQ(measure_text_import(g.state(), &g.canvas, at), 0);
    fill_text_import(g.state(), &g.canvas, at);
    EXPECT_FALSE(g.canvas.dirty().set);
    EXPECT_EQ(g.state().bad_pointer_notes, 0u);
}

TEST(TextImports, AnUnreadableTextDrawsNothingAndIsNotedOnce) {
    struct Case {
        const char* what;
        double ptr, len;
    };
    // The page has 65,536 bytes: 65,530 + 16 ends at 65,546, ten bytes past it.
    for (const Case& c : {Case{"outside memory", 65530, 16}, Case{"over the cap", 0, 65537},
                          Case{"negative", -1, 4}}) {
        TextGuest g(true);
        fill_text_import(g.state(), &g.canvas, std::vector<double>{c.ptr, c.len, 2, 30});
        EXPECT_FALSE(g.canvas.dirty().set) << c.what;
        EXPECT_EQ(g.state().bad_pointer_notes, 1u) << c.what;
        // Measuring needs only the pointer and length. It notes the bad pointer again, so the
        // count goes from 1 to 2.
        EXPECT_EQ(measure_text_import(g.state(), &g.canvas, std::vector<double>{c.ptr, c.len}), 0) << c.what;
        EXPECT_EQ(g.state().bad_pointer_notes, 2u) << c.what;
    }
}

} // namespace
} // namespace kestrin_runtime
