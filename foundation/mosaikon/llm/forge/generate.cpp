/*
 * Draws the still, picks the best logged take, then tries an animation of it and assembles the
 * result. One ForgeLog collects takes and events through both halves, and its events are moved
 * into whatever result is returned. The still is the fallback: an animation replaces it only when
 * it is clean and no sprite counts as changed.
 */
#include "mosaikon/llm/forge/generate.hpp"

#include "mosaikon/llm/forge/animate/animate.hpp"
#include "mosaikon/llm/forge/animate/watch.hpp"
#include "mosaikon/llm/forge/draw_loop.hpp"
#include "mosaikon/reply.hpp"

#include <algorithm>

namespace mosaikon::forge {

Outcome<Forged> generate(std::function<void(const RoundEvent&)> on_event, const ForgeOptions& options,
                         std::string_view subject) {
    ForgeLog log;
    log.on_event = std::move(on_event);
    const bool eye = options.vision_model.has_value();
    Forged out;

    if (auto drawn = draw(subject, options, log); !drawn) {
        // An error after a clean take was logged is noted, not returned; the note then keeps the
        // animation from starting.
        if (std::ranges::none_of(log.takes, &Take::clean)) return std::unexpected(std::move(drawn.error()));
        out.error_note = drawn.error().text();
    }

    auto drawing = animate::best_take(log.takes, eye);
    if (!drawing) {
        // No take was logged, so the findings come from parsing an empty reply, and text stays
        // empty.
        auto empty = zeln::parse_reply("");
        out.document = std::move(empty.document);
        out.findings = std::move(empty.issues);
        out.measure = measure_document(out.document);
        out.events = std::move(log.events);
        return out;
    }

    Take final_take = *drawing;
    if (drawing->clean() && options.motion && !out.error_note) {
        auto animated = animate::run(*drawing, subject, *options.motion, options, log);
        if (!animated) {
            out.error_note = animated.error().text();
        } else if (*animated && (*animated)->clean() && (*animated)->changed_sprites == 0) {
            final_take = std::move(**animated);
            // Moved out first, because the next line puts the still's critique in its place.
            out.motion_critique = std::move(final_take.critique);
            final_take.critique = drawing->critique;
        } else if (*animated && (*animated)->clean()) {
            out.motion_note = "every animation redrew the character (" + std::to_string((*animated)->changed_sprites) +
                              " sprite(s) changed), so the still is returned with its own idle";
        } else {
            out.motion_note = "no usable animation came back";
        }
    }

    out.document = std::move(final_take.document);
    out.text = out.document.to_text();
    out.findings = std::move(final_take.findings);
    out.measure = std::move(final_take.measure);
    out.critique = std::move(final_take.critique);
    out.events = std::move(log.events);
    return out;
}

} // namespace mosaikon::forge
