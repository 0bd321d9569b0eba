/*
 * Drives the still drawing: drafts until one is usable, then repeatedly looks, judges, and either
 * stops, starts afresh or revises. Loop holds the state of one run; current is the drawing being
 * worked on, and history tells later drafts how earlier ones failed. revise_round does a single
 * revision plus any repairs it needs. draw hands back only success or an error, since takes and
 * events land in the shared ForgeLog, where critiques and outcomes are written back to entries
 * with the same reply text.
 */
#include "mosaikon/llm/forge/draw_loop.hpp"

#include "mosaikon/llm/critique.hpp"
#include "mosaikon/llm/forge/draw_pass.hpp"
#include "mosaikon/llm/forge/judging.hpp"
#include "mosaikon/llm/prompts.hpp"
#include "mosaikon/llm/texts.hpp"
#include "mosaikon/views.hpp"

namespace mosaikon::forge {

namespace {

std::string dashed(const std::vector<std::string>& notes) {
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) out += '\n';
        out += "- " + notes[i];
    }
    return out;
}

// draw fills these fields by position, so their order must match its initializer list.
// restarts_left is shared by failed first drafts, misreadings and stalls; revisions_left is one
// budget for the whole run, which a restart does not refill.
struct Loop {
    const ForgeOptions& options;
    std::string_view subject;
    ForgeLog& log;
    std::optional<Take> current;
    std::vector<EarlierTry> history;
    std::uint32_t restarts_left;
    std::uint32_t revisions_left = 0;
    std::uint32_t revisions_since_restart = 0;
    std::uint32_t stalled = 0;
    std::optional<std::uint8_t> best_score;
    bool eye;

    // A fresh draft; a take replaces the current one.
    Outcome<void> restart() {
        auto take = draft_round(options, subject, history, true, log);
        if (!take) return std::unexpected(std::move(take.error()));
        if (*take) {
            current = std::move(**take);
            revisions_since_restart = 0;
        }
        return {};
    }

    Outcome<void> run() {
        // Makes up to restarts + 1 drafts, so two restarts allow three. A draft into an empty log
        // counts as the first; the event a failed one leaves behind marks the next as a restart.
        for (;;) {
            auto first = draft_round(options, subject, history, !log.events.empty(), log);
            if (!first) return std::unexpected(std::move(first.error()));
            if (*first) {
                current = std::move(**first);
                break;
            }
            if (restarts_left == 0) break;
            --restarts_left;
        }
        revisions_left = options.revise_rounds;
        // Each pass either returns or spends a restart or a revision, which is what makes the loop
        // end.
        for (;;) {
            if (!current) return {};
            // A fresh draft arrives here without a critique, while a clean revised take was
            // already looked at before it was adopted. The new score replaces best_score, so
            // stalling is measured against this draft and not an abandoned one.
            if (eye && !current->critique) {
                auto critique = look_round(options, subject, *current, log);
                if (!critique) return std::unexpected(std::move(critique.error()));
                current->critique = std::move(*critique);
                attach_critique(log, *current);
                best_score = current->critique ? current->critique->score : std::nullopt;
                stalled = 0;
            }
            if (good_enough(*current, eye, options.min_score)) return {};

            const auto& critique = current->critique;
            // A No with a score of 3 or less restarts only after at least one revision of this
            // draft, which gives it a chance to be corrected. critique refers into current, which
            // restart() may replace, so its text is copied into history first and the pass ends
            // right after.
            if (critique && critique->verdict == Verdict::No && critique->score && *critique->score <= 3 &&
                revisions_since_restart > 0 && restarts_left > 0) {
                --restarts_left;
                history.push_back(EarlierTry{EarlierTry::Misread{critique->reads_as}});
                if (auto r = restart(); !r) return r;
                continue;
            }
            // Two scored Envision rounds since the last gain count as stuck: from a best of 6,
            // scores of 6 and 5 bring stalled to 2.
            if (stalled >= 2 && critique && restarts_left > 0) {
                --restarts_left;
                std::uint8_t score = best_score.value_or(critique->score.value_or(0));
                history.push_back(EarlierTry{EarlierTry::Stuck{critique->reads_as, critique->fixes, score}});
                stalled = 0;
                if (auto r = restart(); !r) return r;
                continue;
            }
            if (revisions_left == 0) return {};

            std::vector<std::string> notes;
            Stage stage = Stage::Revise;
            // Measured faults come first: while sprites or motion are unsound, the critique is
            // added only when its verdict is No, and the round runs as Revise, which leaves
            // stalled alone.
            if (!sprites_sound(current->measure) || !motion_sound(current->measure)) {
                notes = measure_notes(current->measure);
                if (critique && critique->verdict == Verdict::No)
                    for (auto& line : critique_lines(*critique)) notes.push_back(std::move(line));
            } else if (critique && (critique->verdict != Verdict::Yes ||
                                    (critique->score && *critique->score < options.min_score))) {
                notes = critique_lines(*critique);
                stage = Stage::Envision;
            } else {
                return {};
            }
            if (notes.empty()) return {};

            // Spent before the call, so a revision that yields no drawing still counts against the
            // budget.
            --revisions_left;
            ++revisions_since_restart;
            Take before = *current;
            auto revised = revise_round(options, before, std::move(notes), stage, subject, log);
            if (!revised) return std::unexpected(std::move(revised.error()));
            if (!*revised) continue;
            Take next = std::move(**revised);
            // The look has to come before the ranking below, because rank reads the critique.
            if (eye && next.clean()) {
                auto seen = look_round(options, subject, next, log);
                if (!seen) return std::unexpected(std::move(seen.error()));
                next.critique = std::move(*seen);
                attach_critique(log, next);
            }
            if (stage == Stage::Envision && next.critique && next.critique->score) {
                if (!best_score || *best_score < *next.critique->score) {
                    best_score = next.critique->score;
                    stalled = 0;
                } else {
                    ++stalled;
                }
            }
            // A tie goes to the newer drawing. settle needs next.reply, so it runs before the
            // move. A losing take stays in log.takes and can still be picked at the end.
            if (rank(next, eye) >= rank(before, eye)) {
                settle(log, next.reply, true, "kept");
                current = std::move(next);
            } else {
                settle(log, next.reply, false, "the earlier drawing ranks higher (" + rank_reason(before, next) + ")");
            }
        }
    }
};

} // namespace

Outcome<void> draw(std::string_view subject, const ForgeOptions& options, ForgeLog& log) {
    Loop loop{options, subject, log, std::nullopt, {}, options.restarts, 0, 0, 0, std::nullopt,
              options.vision_model.has_value()};
    return loop.run();
}

Outcome<std::optional<Take>> revise_round(const ForgeOptions& options, const Take& before, std::vector<std::string> notes,
                                          Stage stage, std::string_view subject, ForgeLog& log) {
    std::string grids;
    for (const auto& s : before.document.sprites)
        grids += "sprite " + s.name + ":\n" + numbered_text(s.grid, before.document.palette) + "\n";
    PromptMessage message{PromptRole::User,
                          prompt::fill(prompt::text::kRevise,
                                       {{"grids", grids}, {"notes", dashed(notes)}, {"subject", subject}}),
                          {}};
    if (options.send_images)
        if (auto png = preview_png(before.document)) message.images.push_back(base64(*png));
    auto reply = ask(options, {{PromptRole::System, system_prompt(options), {}}, std::move(message)});
    if (!reply) return std::unexpected(std::move(reply.error()));
    Take take = read_take(options, reply->content);
    auto round = log.next_round();
    if (!take.has_drawing()) {
        std::string why = reply->stop.kind == ollama::StopReason::Kind::Length ? "rejected — cut off before any drawing"
                                                                                : "rejected — no drawing in the reply";
        log.publish(RoundEvent::make(round, stage, *reply, take.findings, std::move(notes), false, std::move(why)));
        return std::optional<Take>{};
    }
    log.publish(RoundEvent::make(round, stage, *reply, take.findings, std::move(notes), true, "kept"));
    // Logged before any repair, so this take remains available even when the repairs fail and the
    // caller gets none.
    log.takes.push_back(take);
    if (!needs_repair(take.findings)) return std::optional<Take>(std::move(take));
    auto repaired = repair_rounds(options, std::move(take), subject, log);
    if (!repaired) return std::unexpected(std::move(repaired.error()));
    if (!repaired->clean()) return std::optional<Take>{};
    return std::optional<Take>(std::move(*repaired));
}

} // namespace mosaikon::forge
