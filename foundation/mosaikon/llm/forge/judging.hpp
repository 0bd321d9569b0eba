#pragma once
// The small, pure judgements both generation passes share: whether a take is
// good enough to stop, how two takes rank, which notes go back to the model,
// and how a comparison's verdict is written into the run's log.
//
// Choosing between two takes is always the same rule: the newer one wins when
// its rank is greater than or equal to the other's. The best of a list is the
// highest rank, the last one winning ties.

#include "mosaikon/llm/takes.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mosaikon::forge {

// Compared member by member, in this order; larger is better.
struct TakeRank {
    bool clean = false;          // a drawing with no error finding
    std::int64_t unchanged = 0;  // minus the finished sprites an animation redrew
    std::uint8_t verdict = 0;    // 2 yes; 0 no; unsure or unseen: 0 with an eye, 1 without
    std::uint8_t score = 0;
    std::int64_t soundness = 0;  // minus the badness
    std::int64_t quietness = 0;  // minus the number of measurement notes
    friend auto operator<=>(const TakeRank&, const TakeRank&) = default;
};

[[nodiscard]] TakeRank rank(const Take& take, bool eye);
// The draw loop's stop test.
[[nodiscard]] bool good_enough(const Take& take, bool eye, std::uint8_t min_score);
[[nodiscard]] bool sprites_sound(const DocumentMeasure& measure);
[[nodiscard]] bool motion_sound(const DocumentMeasure& measure);
// The review notes a critique gives.
[[nodiscard]] std::vector<std::string> critique_lines(const Critique& critique);
// Motion advice for the animations that move badly.
[[nodiscard]] std::vector<std::string> motion_advice(const DocumentMeasure& measure);
// Every measurement note of a take.
[[nodiscard]] std::vector<std::string> measure_notes(const DocumentMeasure& measure);

// Gives the newest matching take of the log (same reply, no critique yet) a
// copy of `take`'s critique.
void attach_critique(ForgeLog& log, const Take& take);
// Writes a comparison's outcome into the newest event of that reply that is
// neither a look nor a watch.
void settle(ForgeLog& log, std::string_view reply, bool kept, std::string message);

} // namespace mosaikon::forge
