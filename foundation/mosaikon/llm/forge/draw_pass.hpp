#pragma once
// The draw pass: the first drawing of a subject (or a fresh start), the repair
// rounds that show the model what the checker found, and the look round that
// asks the vision model what a drawing reads as. Each round is one model call
// and leaves one event in the run's log.
//
// The rounds run on the caller's thread, one after another, and block it while
// the model answers.

#include "mosaikon/llm/calls.hpp"
#include "mosaikon/llm/takes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosaikon::forge {

// Findings that block a drawing are listed at most this many at a time.
inline constexpr std::size_t kProblemLimit = 8;

// Reads a reply into a take; never fails (what is wrong becomes findings).
[[nodiscard]] Take read_take(const ForgeOptions& options, std::string_view reply);

// The errors and warnings of `findings`, numbered, at most `limit` of them,
// each on its own line ("3. (line 7) message — hint"), then one line saying
// how many more there are. Advice is left out; none gives an empty text.
[[nodiscard]] std::string problem_list(const Issues& findings, std::size_t limit = kProblemLimit);

// The picture of a drawing's first idle frame (or first sprite), enlarged to
// about 512 pixels over a checkerboard; none without anything to show.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> preview_png(const ZelnDocument& document);
// The scale of that picture for a grid of this size.
[[nodiscard]] std::uint32_t preview_scale(std::uint32_t width, std::uint32_t height);

[[nodiscard]] std::string system_prompt(const ForgeOptions& options);
[[nodiscard]] std::vector<PromptMessage> first_messages(const ForgeOptions& options, std::string_view subject,
                                                        const std::vector<EarlierTry>& tries);

// A drawing with no error finding, or none when the round gave none.
[[nodiscard]] Outcome<std::optional<Take>> draft_round(const ForgeOptions& options, std::string_view subject,
                                                       const std::vector<EarlierTry>& tries, bool restart, ForgeLog& log);
// The best take reached.
[[nodiscard]] Outcome<Take> repair_rounds(const ForgeOptions& options, Take take, std::string_view subject, ForgeLog& log);
// None without a vision model or a picture.
[[nodiscard]] Outcome<std::optional<Critique>> look_round(const ForgeOptions& options, std::string_view subject,
                                                          const Take& take, ForgeLog& log);

// A vision request: one user message with one picture, temperature 0.1.
[[nodiscard]] ChatRequest vision_request(const ForgeOptions& options, std::string prompt,
                                         const std::vector<std::uint8_t>& png);
[[nodiscard]] std::string base64(const std::vector<std::uint8_t>& bytes);

} // namespace mosaikon::forge
