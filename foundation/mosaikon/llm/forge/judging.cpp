/*
 * Turns measures and critiques into decisions: whether a drawing needs no more work, which of two
 * takes is better, and which notes go back to the model. good_enough is an absolute test, while
 * rank builds a value for comparison in which larger means better in each field. attach_critique
 * and settle amend the newest matching log entry, found by its reply text.
 */
#include "mosaikon/llm/forge/judging.hpp"

#include <limits>

namespace mosaikon::forge {

namespace {

// Overlap is judged only from two frames up: a lowest overlap of 0.3 fails there, but not for a
// single frame.
bool moves_badly(const MotionMeasure& m) { return m.identical || (m.frames >= 2 && m.min_overlap < 0.35F); }

void append(std::vector<std::string>& out, std::vector<std::string> more) {
    for (auto& line : more) out.push_back(std::move(line));
}

} // namespace

bool sprites_sound(const DocumentMeasure& measure) {
    for (const auto& s : measure.sprites) {
        // Scattered sprites fail: five pieces with the biggest at 0.5 do, with it at 0.7 they do
        // not. Tiny sprites are exempt from the fill, colour and edge limits that follow.
        if (s.empty || (s.pieces >= 5 && s.biggest < 0.6F)) return false;
        if (!s.tiny && (s.fill < 0.08F || s.fill > 0.85F || s.colors == 1 || s.cut_edges >= 2)) return false;
    }
    return true;
}

bool motion_sound(const DocumentMeasure& measure) {
    for (const auto& m : measure.anims)
        if (moves_badly(m)) return false;
    return true;
}

bool good_enough(const Take& take, bool eye, std::uint8_t min_score) {
    if (!take.clean()) return false;
    if (!sprites_sound(take.measure) || !motion_sound(take.measure)) return false;
    if (!eye) return true;
    // With eye set, a missing critique or a verdict other than Yes fails, while a Yes without a
    // score passes.
    if (!take.critique || take.critique->verdict != Verdict::Yes) return false;
    return !take.critique->score || *take.critique->score >= min_score;
}

TakeRank rank(const Take& take, bool eye) {
    TakeRank r;
    r.clean = take.clean();
    // Negated so that fewer changes rank higher: 0 beats -3.
    r.unchanged = -take.changed_sprites;
    // A take without a Yes or No gets 1 when there is no vision model but 0 when there is one,
    // level with a No.
    if (take.critique && take.critique->verdict == Verdict::Yes) r.verdict = 2;
    else if (take.critique && take.critique->verdict == Verdict::No) r.verdict = 0;
    else r.verdict = eye ? 0 : 1;
    r.score = take.critique && take.critique->score ? *take.critique->score : 0;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The cap keeps the unsigned badness within int64_t, so the cast and the negation cannot
    // overflow; 12 becomes -12.
    r.soundness = -static_cast<std::int64_t>(std::min(take.badness(), kMax));
    r.quietness = -static_cast<std::int64_t>(measure_notes(take.measure).size());
    return r;
}

std::vector<std::string> critique_lines(const Critique& critique) {
    std::vector<std::string> out;
    if (!critique.reads_as.empty()) {
        std::string score = critique.score ? " It scored " + std::to_string(*critique.score) + "/10." : "";
        if (critique.verdict == Verdict::Yes)
            out.push_back("Someone shown this sprite, with no context, recognized it: \"" + critique.reads_as + "\"." +
                          score +
                          " It reads, but it is not yet as good as it can be at this size. Make these changes, even "
                          "where they change the silhouette or the layout; keep what they do not touch.");
        else
            out.push_back("Someone shown this sprite, with no context, said it looks like: \"" + critique.reads_as +
                          "\"." + score + " That is what you actually drew, not what you meant to draw.");
    }
    for (const auto& fix : critique.fixes) out.push_back(fix);
    return out;
}

std::vector<std::string> motion_advice(const DocumentMeasure& measure) {
    std::vector<std::string> out;
    for (const auto& m : measure.anims)
        if (moves_badly(m)) append(out, m.notes());
    return out;
}

std::vector<std::string> measure_notes(const DocumentMeasure& measure) {
    std::vector<std::string> out;
    for (const auto& s : measure.sprites) append(out, s.notes());
    for (const auto& m : measure.anims) append(out, m.notes());
    if (measure.note) out.push_back(*measure.note);
    return out;
}

void attach_critique(ForgeLog& log, const Take& take) {
    for (auto it = log.takes.rbegin(); it != log.takes.rend(); ++it) {
        // Passing over takes that already have a critique keeps an earlier judgement from being
        // overwritten when two replies are identical.
        if (!it->critique && it->reply == take.reply) {
            it->critique = take.critique;
            return;
        }
    }
}

void settle(ForgeLog& log, std::string_view reply, bool kept, std::string message) {
    for (auto it = log.events.rbegin(); it != log.events.rend(); ++it) {
        // Look and Watch events carry the vision model's reply, not a drawing's. Without a match
        // nothing changes.
        if (it->stage == Stage::Look || it->stage == Stage::Watch || it->reply != reply) continue;
        it->kept = kept;
        it->message = std::move(message);
        return;
    }
}

} // namespace mosaikon::forge
