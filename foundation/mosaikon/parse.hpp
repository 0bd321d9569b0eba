#pragma once
// The state of one parse and the small routines the ZELN readers share.

#include "mosaikon/lint.hpp"
#include "mosaikon/palette.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mosaikon {

inline constexpr std::uint32_t kMaxCanvasSide = 512;
// 2^24 cells summed over every sprite and drawing of one document.
inline constexpr std::uint64_t kPixelBudget = 16'777'216;
// Stray lines quoted one by one before the rest are summed up.
inline constexpr std::uint64_t kMaxQuotedStrays = 5;

struct SourceLine {
    std::string text;
    std::uint32_t number = 0;
};

struct SizeReading {
    enum class Kind { NotASize, ZeroSide, TooBig, Size };
    Kind kind = Kind::NotASize;
    std::uint16_t width = 0, height = 0;
    [[nodiscard]] bool ok() const { return kind == Kind::Size; }
};

struct LeftOut {
    std::string name; // clipped
    SourceSpan span;
};

struct ParseContext {
    std::vector<SourceLine> lines;
    Issues issues;
    std::uint64_t left_out_count = 0;
    std::optional<LeftOut> left_out_first;
    std::uint64_t stray_quoted = 0;
    std::uint64_t stray_more = 0;
    std::uint32_t stray_first_line = 0;
    std::uint32_t stray_last_line = 0;
    bool stray_more_is_error = false;
    std::size_t cursor = 0;
    std::uint64_t pixel_total = 0;
    bool lenient = true;

    ParseContext() = default;
    ParseContext(std::vector<SourceLine> lines_, Issues issues_)
        : lines(std::move(lines_)), issues(std::move(issues_)) {}

    [[nodiscard]] bool at_end() const { return cursor >= lines.size(); }
    [[nodiscard]] const SourceLine& current() const { return lines[cursor]; }
    // True when the caller should quote this stray line itself.
    bool stray(std::uint32_t line, bool counts_as_error);
    // True when a block of width x height still fits the document's pixel budget.
    bool charge_pixels(std::uint32_t width, std::uint32_t height, std::string_view clipped_name,
                       SourceSpan span);
    void add(LintCode code, Severity severity, SourceSpan span, std::string message,
             std::optional<std::string> fix, bool repaired = false) {
        issues.push_back(
            make_issue(code, severity, span, std::move(message), std::move(fix), repaired));
    }
};

namespace parse {

[[nodiscard]] std::string line_keyword(std::string_view line);
[[nodiscard]] std::string_view strip_comment(std::string_view text);
// Trimmed, comment cut, trimmed again.
[[nodiscard]] std::string_view clean(std::string_view line);
[[nodiscard]] bool is_blank(std::string_view line);
[[nodiscard]] bool ends_block(std::string_view word);
[[nodiscard]] SizeReading parse_size(std::string_view text);
struct MessageFix {
    std::string message;
    std::string fix;
};
[[nodiscard]] MessageFix size_issue(std::string_view text, SizeReading::Kind reading,
                                    std::string_view example);
[[nodiscard]] bool is_valid_name(std::string_view name);
// Records E209 when a sprite or drawing name breaks the name rule.
void check_name(ParseContext& ctx, std::string_view name, SourceSpan span);
// E011 for the blocks the pixel budget left out, when there were any.
[[nodiscard]] std::optional<LintIssue> pixel_budget_issue(const ParseContext& ctx);
[[nodiscard]] std::string clip(std::string_view text);

inline constexpr std::string_view kKeywordList =
    "mosaikon, size, palette, meta, sprite, draw, anim, step, tween";

} // namespace parse

[[nodiscard]] std::string group_thousands(std::uint64_t n);

} // namespace mosaikon
