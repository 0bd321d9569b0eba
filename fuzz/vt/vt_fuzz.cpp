// libFuzzer target: any byte stream, plus resizes, selections and scrolling driven by the
// first bytes, must leave the terminal sound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vt/terminal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    vt::Terminal t(vt::Config{.cols = static_cast<std::uint16_t>(1 + data[0] % 160),
                              .rows = static_cast<std::uint16_t>(1 + data[1] % 60),
                              .history = 500});
    const std::uint8_t ops = data[2];
    std::span<const std::uint8_t> rest(data + 3, size - 3);
    // Feed in pieces so sequences are split across calls.
    std::size_t piece = 1 + data[3] % 64;
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        t.feed(rest.first(n));
        rest = rest.subspan(n);
        piece = piece * 7 % 251 + 1;
    }
    if (ops & 1) t.resize(static_cast<std::uint16_t>(1 + data[1] % 200), static_cast<std::uint16_t>(1 + data[0] % 80));
    if (ops & 2) t.scroll_display(static_cast<int>(data[3]) - 128);
    if (ops & 4) {
        t.start_selection(static_cast<vt::SelectionKind>(ops >> 6), vt::Point{-static_cast<int>(data[3]), data[0], vt::Side::Left});
        t.update_selection(vt::Point{data[1] % 60, data[2], vt::Side::Right});
        (void)t.selection_text();
    }
    if (ops & 8) t.flush_sync();
    (void)t.take_events();
    if (t.cursor().row >= t.rows() || t.cursor().col >= t.cols()) __builtin_trap();
    for (std::uint16_t r = 0; r < t.rows(); ++r) (void)t.visible_row(r).blank();
    return 0;
}
