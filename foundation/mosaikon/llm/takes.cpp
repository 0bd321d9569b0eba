/*
 * Judges takes by their findings and turns each round into an event that can be logged and
 * printed. Two signals drive the judging: error severity, and the reader's repair mark on a
 * structural code. The repair decision and the badness score read both, while `clean` looks at
 * severity alone.
 */
#include "mosaikon/llm/takes.hpp"

#include <algorithm>
#include <limits>

namespace mosaikon::forge {

namespace {

// These codes still count after the reader has repaired them. A new code falls to the default and
// is not structural until it is listed here.
bool structural(LintCode code) {
    switch (code) {
    case LintCode::E101:
    case LintCode::E102:
    case LintCode::E103:
    case LintCode::E104:
    case LintCode::E105:
    case LintCode::E106:
    case LintCode::E505:
    case LintCode::E507: return true;
    default: return false;
    }
}

bool is_error(const LintIssue& f) { return f.severity == Severity::Error; }

} // namespace

std::string_view as_str(Verdict v) {
    switch (v) {
    case Verdict::No: return "no";
    case Verdict::Yes: return "yes";
    case Verdict::Unsure: return "unsure";
    }
    return "unsure";
}

std::string_view as_str(Stage s) {
    switch (s) {
    case Stage::Draft: return "draft";
    case Stage::Restart: return "restart";
    case Stage::Repair: return "repair";
    case Stage::Revise: return "revise";
    case Stage::Envision: return "envision";
    case Stage::Look: return "look";
    case Stage::Animate: return "animate";
    case Stage::Watch: return "watch";
    }
    return "draft";
}

bool reader_marked(const LintIssue& finding) { return finding.repaired; }

// A repaired finding of lower severity asks for another round just when its code is structural.
bool needs_repair(const Issues& findings) {
    return std::ranges::any_of(findings,
                               [](const LintIssue& f) { return is_error(f) || (reader_marked(f) && structural(f.code)); });
}

// Repair marks are ignored, so a take with a repaired E101 of warning severity is clean and yet
// needs repair.
bool Take::clean() const { return has_drawing() && std::ranges::none_of(findings, is_error); }

std::uint64_t Take::badness() const {
    if (!has_drawing()) return std::numeric_limits<std::uint64_t>::max();
    std::uint64_t marked = 0, errors = 0;
    for (const auto& f : findings) {
        if (reader_marked(f) && structural(f.code)) ++marked;
        if (is_error(f)) ++errors;
    }
    // Two errors and three other marked structural findings give 23; one finding that is both adds
    // 11. The maximum returned without a drawing ranks such a take behind real ones.
    return marked + 10 * errors;
}

RoundEvent RoundEvent::make(std::uint32_t round, Stage stage, const ChatReply& reply, const Issues& findings,
                            std::vector<std::string> notes, bool kept, std::string message) {
    RoundEvent e;
    e.stage = stage;
    e.round = round;
    e.kept = kept;
    e.message = std::move(message);
    e.notes = std::move(notes);
    for (const auto& f : findings) {
        if (f.severity == Severity::Error) ++e.errors;
        else if (f.severity == Severity::Warning) ++e.warnings;
    }
    e.reply = reply.content;
    e.stop = reply.stop;
    e.eval_count = reply.eval_count;
    e.total_ms = reply.total_ms;
    return e;
}

std::string RoundEvent::fmt() const {
    // A look or watch event without a critique falls through to the general line with its counts.
    if (critique && (stage == Stage::Look || stage == Stage::Watch)) {
        std::string out = stage == Stage::Look ? "look — reads as" : "watch — moves as";
        out += " \"" + critique->reads_as + "\" (" + std::string(as_str(critique->verdict));
        if (critique->score) out += ", " + std::to_string(*critique->score) + "/10";
        return out + ")";
    }
    std::string counts = errors == 0 && warnings == 0
                             ? std::string("clean")
                             : std::to_string(errors) + " error(s), " + std::to_string(warnings) + " warning(s)";
    return std::string(as_str(stage)) + " — round " + std::to_string(round) + " (" + counts + ") — " + message;
}

void ForgeLog::publish(RoundEvent event) {
    // The listener is optional and runs before the move, which would leave it a hollowed-out
    // event. During the call, `events` does not hold this one yet.
    if (on_event) on_event(event);
    events.push_back(std::move(event));
}

std::string EarlierTry::text() const {
    if (const auto* m = std::get_if<Misread>(&value)) return "not " + m->reads_as;
    const auto& s = std::get<Stuck>(value);
    return "stuck at " + std::to_string(s.score) + "/10 as " + s.reads_as;
}

} // namespace mosaikon::forge
