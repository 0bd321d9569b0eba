#pragma once
// The Quorvel's runs on a vibe and one page of a run's step log, with the
// cursor that fetches the next page; and the one line on a review request.

#include "plugins/kilnor/code/records.hpp"
#include "plugins/kilnor/vibes/records.hpp"
#include "plugins/util/when.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

[[nodiscard]] std::string quorvel_log_text(std::string_view vibe_id,
                                           const std::vector<kilnor_code::ReviewSummary>& runs, const QuorvelLog& page,
                                           const util::Clock& clock = util::system_clock());

// "vibe {vibe}: {STATUS} — {what that means}", the review and the forge's message.
[[nodiscard]] std::string assay_outcome_line(std::string_view vibe_id, const InsightRun& run);

} // namespace tallowin::plugins::kilnor_vibes
