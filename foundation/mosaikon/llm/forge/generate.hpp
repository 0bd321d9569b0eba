#pragma once
// The one entry of the pixel-art generator: a still drawing made and improved
// over several model rounds, then, when the options ask for a motion, an
// animation of it that keeps the drawing pixel for pixel.
//
// Runs on the caller's thread and blocks it until done; `on_event` hears of
// every round, in order, on that thread, before the event is stored.

#include "mosaikon/llm/calls.hpp"
#include "mosaikon/llm/takes.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosaikon::forge {

struct Forged {
    ZelnDocument document;
    std::string text; // the document as ZELN text; empty when nothing was drawn
    Issues findings;
    DocumentMeasure measure;
    std::vector<RoundEvent> events;
    std::optional<Critique> critique;        // of the drawing
    std::optional<Critique> motion_critique; // of the adopted animation
    std::optional<std::string> motion_note;  // why no animation was adopted
    std::optional<std::string> error_note;   // the model error that cut the run short
};

// Fails only when a model error came before any clean drawing.
[[nodiscard]] Outcome<Forged> generate(std::function<void(const RoundEvent&)> on_event, const ForgeOptions& options,
                                       std::string_view subject);

} // namespace mosaikon::forge
