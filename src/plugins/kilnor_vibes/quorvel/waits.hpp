#pragma once
// The two waits of a review request, on the calling thread: for a review
// of the push to start, and for a named review to end. They poll every
// interval up to one shared deadline and ride out three passing failures.

#include "plugins/kilnor/api.hpp"
#include "plugins/kilnor/code/records.hpp"
#include "plugins/kilnor_vibes/plugin.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::plugins::kilnor_vibes {

struct ReviewWait {
    Pacing pacing;
    std::chrono::milliseconds poll;
    std::chrono::steady_clock::time_point deadline;
};

// A new review's id, nothing at the deadline, or the sentence that ended the wait.
struct StartStopped {
    std::string text;
};
using ReviewStart = std::variant<std::monostate, std::string, StartStopped>;
[[nodiscard]] ReviewStart wait_review_start(const ReviewWait& wait, const kilnor::KilnorApi& api,
                                            std::string_view vibe_id, const std::optional<std::string>& previous);

struct ReviewEnded {
    kilnor_code::ReviewSummary run;
};
struct StillRunning {
    std::optional<kilnor_code::ReviewSummary> last_seen;
};
struct StoppedAnswering {
    std::string text;
};
using ReviewEnd = std::variant<ReviewEnded, StillRunning, StoppedAnswering>;
[[nodiscard]] ReviewEnd wait_review_end(const ReviewWait& wait, const kilnor::KilnorApi& api, std::string_view vibe_id,
                                        std::string_view review_id);

} // namespace tallowin::plugins::kilnor_vibes
