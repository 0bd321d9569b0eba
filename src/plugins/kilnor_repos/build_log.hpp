#pragma once
// The end of one build's log for the AI: the run checked, the log's stream
// read for a few seconds, and the newest lines shown by step with a note on
// how to read on.

#include "plugins/kilnor_repos/dispatch.hpp"

#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor {
struct LogTail;
struct LogTailOptions;
} // namespace tallowin::plugins::kilnor

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer read_build_log(const KilnorApi& api, const base::json::Value& args);

// The answer of kilnor.build_log for what was read; cannot fail.
[[nodiscard]] std::string render_build_log(const records::BuildRun& run, const kilnor::LogTail& tail,
                                           const kilnor::LogTailOptions& asked, std::string_view slug,
                                           const util::Clock& clock);

} // namespace tallowin::plugins::kilnor_repos
