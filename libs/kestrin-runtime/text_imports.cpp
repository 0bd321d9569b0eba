/*
 * Passes a guest's request to draw or measure text on to the canvas: both imports check the Canvas
 * capability, read the string through read_text and then use the canvas.
 */
#include "kestrin-runtime/text_imports.hpp"

#include "kestrin-runtime/canvas/text.hpp"

#include <cmath>

namespace kestrin_runtime {

namespace {

std::optional<std::string> read_text(HostState& state, std::span<const double> args, std::string_view name) {
    // Too few arguments and an unreadable string both end as an empty optional, and so as one
    // note.
    auto text = args.size() >= 2 ? state.read_str(args[0], args[1], kTextCap) : std::nullopt;
    if (!text) state.note_bad_pointer(name);
    return text;
}

} // namespace

void fill_text_import(HostState& state, Canvas* canvas, std::span<const double> args) {
    if (!state.has(Capability::Canvas) || args.size() < 4) return;
    const auto text = read_text(state, args, "fill_text");
    // The text is read before the canvas is tested, so a bad pointer is noted even with a null
    // canvas.
    if (text && canvas) canvas->fill_text(*text, args[2], args[3]);
}

double measure_text_import(HostState& state, const Canvas* canvas, std::span<const double> args) {
    // Needs no count of its own, as read_text turns down fewer than two arguments.
    if (!state.has(Capability::Canvas)) return 0;
    const auto text = read_text(state, args, "measure_text");
    if (!text || !canvas) return 0;
    const double width = text_width(FontSet::get(), *text, canvas->font_size(), canvas->installed_faces());
    return std::isfinite(width) ? width : 0;
}

} // namespace kestrin_runtime
