/*
 * Asks the model for an animation of a finished drawing, then improves it over feedback rounds.
 * Each reply is read into a take, recorded in the log, repaired if needed and watched; `current`
 * holds the best-ranked one so far, and the next prompt is built from it. The result is chosen at
 * the end from the takes this pass recorded, not simply taken from `current`. A failed model call
 * ends the pass with its error, while a reply without a drawing or a failed repair does not.
 */
#include "mosaikon/llm/forge/animate/animate.hpp"

#include "mosaikon/llm/critique.hpp"
#include "mosaikon/llm/forge/animate/watch.hpp"
#include "mosaikon/llm/forge/draw_pass.hpp"
#include "mosaikon/llm/forge/judging.hpp"
#include "mosaikon/llm/prompts.hpp"
#include "mosaikon/llm/texts.hpp"
#include "mosaikon/views.hpp"

namespace mosaikon::forge::animate {

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view sep, std::string_view before = {},
                   std::string_view after = {}) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += before;
        out += items[i];
        out += after;
    }
    return out;
}

// Sprite changes or unsound motion rule a take out whatever the eye said. With an eye, a Yes is
// needed too, and a score, if given, must reach min_score: at 7, Yes with 6 fails while Yes
// without a score passes. A take that has no critique fails.
bool accepted(const Take& t, bool eye, std::uint8_t min_score) {
    if (t.changed_sprites != 0 || !motion_sound(t.measure)) return false;
    if (!eye) return true;
    return t.critique && t.critique->verdict == Verdict::Yes && (!t.critique->score || *t.critique->score >= min_score);
}

// The take itself, or what its repair made of it; none when it stays unusable.
Outcome<std::optional<Take>> usable(const ForgeOptions& options, Take take, std::string_view subject, ForgeLog& log) {
    if (!needs_repair(take.findings)) return std::optional<Take>(std::move(take));
    auto repaired = repair_rounds(options, std::move(take), subject, log);
    if (!repaired) return std::unexpected(std::move(repaired.error()));
    if (!repaired->clean()) return std::optional<Take>{};
    return std::optional<Take>(std::move(*repaired));
}

} // namespace

Outcome<std::optional<Take>> run(const Take& drawing, std::string_view subject, std::string_view motion,
                                 const ForgeOptions& options, ForgeLog& log) {
    // The log may already hold takes from earlier passes, so this index marks where the pass
    // begins. An index stays valid when push_back reallocates the vector, which an iterator would
    // not.
    const std::size_t start = log.takes.size();
    const bool eye = options.vision_model.has_value();
    std::vector<std::string> finished_names;
    for (const auto& s : drawing.document.sprites) finished_names.push_back(s.name);
    const std::string names = joined(finished_names, ", ", "`", "`");
    // Runs when called, so it sees the takes recorded up to that moment.
    auto final_pick = [&]() -> Outcome<std::optional<Take>> {
        std::vector<Take> recorded(log.takes.begin() + static_cast<std::ptrdiff_t>(start), log.takes.end());
        return best_take(recorded, eye);
    };

    std::string aim = options.frames_hint
                          ? " Aim for about " + std::to_string(*options.frames_hint) + " frames in the main animation."
                          : "";
    PromptMessage first{PromptRole::User,
                        prompt::fill(prompt::text::kAnimate, {{"subject", subject},
                                                              {"text", drawing.document.to_text()},
                                                              {"motion", motion},
                                                              {"aim", aim},
                                                              {"names", names}}),
                        {}};
    if (options.send_images)
        if (auto png = preview_png(drawing.document)) first.images.push_back(base64(*png));
    auto reply = ask(options, {{PromptRole::System, system_prompt(options), {}}, std::move(first)});
    if (!reply) return std::unexpected(std::move(reply.error()));
    Take take = read_take(options, reply->content);
    const bool drawn = take.has_drawing();
    // Published before the early return, so a reply without a drawing still shows up as a round.
    log.publish(RoundEvent::make(log.next_round(), Stage::Animate, *reply, take.findings, {std::string(motion)}, drawn,
                                 drawn ? "kept" : "no drawing in the reply"));
    if (!drawn) return std::optional<Take>{};
    // Records a copy, because `take` is moved into usable on the next step.
    log.takes.push_back(take);
    auto first_usable = usable(options, std::move(take), subject, log);
    if (!first_usable) return std::unexpected(std::move(first_usable.error()));
    if (!*first_usable) return final_pick();
    auto watched = watch_round(options, std::move(**first_usable), drawing.document, subject, motion, log);
    if (!watched) return std::unexpected(std::move(watched.error()));
    Take current = std::move(*watched);

    // Sprite changes found in the latest usable candidate, kept across rounds so that the next
    // prompt can mention them even if that candidate was rejected.
    std::vector<std::string> thrown_away;
    for (std::uint32_t round = 0; round < options.revise_rounds;) {
        // Counted at the top so that each `continue` below still spends a round; otherwise a model
        // that keeps answering without a drawing would be asked forever.
        ++round;
        if (accepted(current, eye, options.min_score)) break;
        std::vector<std::string> feedback = sprite_changes(drawing.document, current.document);
        // Used just when `current` left the sprites alone but the latest usable candidate did not.
        if (feedback.empty() && !thrown_away.empty())
            feedback.push_back(prompt::fill(prompt::text::kThrownAway, {{"lines", joined(thrown_away, " ")}}));
        for (auto& line : motion_advice(current.measure)) feedback.push_back(std::move(line));
        if (current.critique && (current.critique->verdict != Verdict::Yes ||
                                 (current.critique->score && *current.critique->score < options.min_score)))
            for (auto& line : critique_lines(*current.critique)) feedback.push_back(std::move(line));
        // Nothing left to tell the model. This can happen to a take that was not accepted, for
        // example one without a critique whose motion brings no advice.
        if (feedback.empty()) break;

        std::string text = prompt::fill(prompt::text::kAnimateFeedback, {{"subject", subject},
                                                                         {"text", current.document.to_text()},
                                                                         {"notes", joined(feedback, "\n", "- ")},
                                                                         {"motion", motion},
                                                                         {"names", names}});
        // Each round is a fresh conversation: the system prompt and one message holding the
        // current text and notes, with no earlier replies and no picture.
        auto answer = ask(options, {{PromptRole::System, system_prompt(options), {}}, {PromptRole::User, text, {}}});
        if (!answer) return std::unexpected(std::move(answer.error()));
        Take next = read_take(options, answer->content);
        const bool has = next.has_drawing();
        log.publish(RoundEvent::make(log.next_round(), Stage::Animate, *answer, next.findings, feedback, has,
                                     has ? "kept" : "rejected — no drawing in the reply"));
        if (!has) continue;
        log.takes.push_back(next);
        auto candidate = usable(options, std::move(next), subject, log);
        if (!candidate) return std::unexpected(std::move(candidate.error()));
        if (!*candidate) continue;
        Take before = current;
        // Must come before watch_round, which receives the candidate by move.
        thrown_away = sprite_changes(drawing.document, (*candidate)->document);
        auto seen = watch_round(options, std::move(**candidate), drawing.document, subject, motion, log);
        if (!seen) return std::unexpected(std::move(seen.error()));
        // A tie goes to the newer take.
        if (rank(*seen, eye) >= rank(before, eye)) {
            // Settled before the move, since it still reads seen->reply.
            settle(log, seen->reply, true, "kept");
            current = std::move(*seen);
        } else {
            settle(log, seen->reply, false, "the earlier animation ranks higher (" + rank_reason(before, *seen) + ")");
        }
    }
    return final_pick();
}

} // namespace mosaikon::forge::animate
