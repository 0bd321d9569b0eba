#pragma once
// Runs the helper program a Bedrock profile names in `credential_process`:
// started directly (never through a shell) on a thread of its own, its output
// capped and the whole program group stopped at the time limit.

#include "halvane/aws_sources.hpp"

namespace tallowin::ai {

[[nodiscard]] ::halvane::aws::HelperRunner credential_helper_runner();

} // namespace tallowin::ai
