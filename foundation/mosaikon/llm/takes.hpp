#pragma once
// The records every round of a generation run makes and reads: takes, the
// vision model's critique, round events and the run's log.

#include "mosaikon/document.hpp"
#include "mosaikon/llm/ollama.hpp"
#include "mosaikon/measure.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mosaikon::forge {

using ollama::ChatReply;
using ollama::StopReason;

enum class Verdict : std::uint8_t { No = 0, Yes = 1, Unsure = 2 };
[[nodiscard]] std::string_view as_str(Verdict v); // "no", "yes", "unsure"

// The vision model's verdict on one picture.
struct Critique {
    std::string reads_as; // empty when the reply gave no READS_AS line
    std::vector<std::string> fixes;
    std::optional<std::uint8_t> score; // 0 to 10
    Verdict verdict = Verdict::Unsure;

    // Reads a free-text reply leniently; never fails.
    [[nodiscard]] static Critique parse(std::string_view reply);
    friend bool operator==(const Critique&, const Critique&) = default;
};

// One model answer read into a document.
struct Take {
    ZelnDocument document;
    Issues findings;
    DocumentMeasure measure;
    std::string reply;
    std::optional<Critique> critique;
    std::int64_t changed_sprites = 0; // finished sprites an animation take redrew or dropped

    [[nodiscard]] bool has_drawing() const { return !document.sprites.empty(); }
    // A drawing with no finding of severity error.
    [[nodiscard]] bool clean() const;
    // Lower is better; the largest value without a drawing.
    [[nodiscard]] std::uint64_t badness() const;
};

// A finding the reader raised counts as its mark: the lenient reader marks
// what it repaired.
[[nodiscard]] bool reader_marked(const LintIssue& finding);
[[nodiscard]] bool needs_repair(const Issues& findings);

enum class Stage : std::uint8_t { Draft, Restart, Repair, Revise, Envision, Look, Animate, Watch };
[[nodiscard]] std::string_view as_str(Stage s);

struct RoundEvent {
    Stage stage = Stage::Draft;
    std::uint32_t round = 0;
    bool kept = false;
    std::string message;
    std::vector<std::string> notes;
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    std::string reply;
    StopReason stop;
    std::optional<std::uint32_t> eval_count;
    std::optional<std::uint64_t> total_ms;
    std::optional<Critique> critique;

    // The reply fields copied, the findings counted by severity, no critique.
    [[nodiscard]] static RoundEvent make(std::uint32_t round, Stage stage, const ChatReply& reply, const Issues& findings,
                                         std::vector<std::string> notes, bool kept, std::string message);
    // The progress line a person reads.
    [[nodiscard]] std::string fmt() const;
};

// The record of one run, lent to every round.
struct ForgeLog {
    std::vector<RoundEvent> events;
    std::vector<Take> takes;
    std::function<void(const RoundEvent&)> on_event;
    std::uint32_t rounds = 0;

    // The reply count before this reply; the count goes up.
    std::uint32_t next_round() { return rounds++; }
    // Tells `on_event`, then keeps the event.
    void publish(RoundEvent event);
};

// An earlier attempt at the same subject that was given up on.
struct EarlierTry {
    struct Misread {
        std::string reads_as;
    };
    struct Stuck {
        std::string reads_as;
        std::vector<std::string> fixes;
        std::uint8_t score = 0;
    };
    std::variant<Misread, Stuck> value;

    [[nodiscard]] std::string text() const; // "not {}" / "stuck at {}/10 as {}"
};

// One row of a frame sheet: an animation and how long each shown frame stays.
struct SheetRow {
    std::string name;
    std::vector<std::uint32_t> durations;
};

} // namespace mosaikon::forge
