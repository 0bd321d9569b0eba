#pragma once
// Findings: the one record every ZELN reader and checker reports in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosaikon {

struct SourceSpan {
    std::uint32_t line = 0;   // 1-based; 0 = the whole document
    std::uint32_t column = 0; // 1-based character column
    std::uint32_t width = 0;  // characters covered; 0 = the whole line
    friend bool operator==(const SourceSpan&, const SourceSpan&) = default;

    static constexpr SourceSpan of_line(std::uint32_t line) { return {line, 1, 0}; }
};

enum class Severity : std::uint8_t { Error = 0, Warning = 1, Advice = 2 };
[[nodiscard]] std::string_view as_str(Severity s);

// The position in this list is the code's value; there is no E509.
enum class LintCode : std::uint8_t {
    E001, E002, E003, E004, E005, E006, E007, E008, E009, E010, E011,
    E101, E102, E103, E104, E105, E106,
    E201, E202, E203, E204, E205, E206, E207, E208, E209,
    W301, W302, W303, W304, W305, W306, W307, W308,
    A401, A402, A403, A404, A405, A406, A407,
    E501, E502, E503, E504, E505, E506, E507, E508, E510, E511, E512,
    W601, W602, W603, W604, W605, W606, W607, W608,
    A701, A702, A703,
};
inline constexpr std::size_t kLintCodeCount = 63;
[[nodiscard]] std::string_view as_str(LintCode c);
// The severity a code's first letter names.
[[nodiscard]] Severity default_severity(LintCode c);

struct LintIssue {
    std::string message;
    std::optional<std::string> fix;
    SourceSpan span;
    bool repaired = false;
    Severity severity = Severity::Error;
    LintCode code = LintCode::E001;
    friend bool operator==(const LintIssue&, const LintIssue&) = default;
};

// "error [E004] line 2: message\n  fix: fix"
[[nodiscard]] std::string to_string(const LintIssue& issue);

using Issues = std::vector<LintIssue>;

[[nodiscard]] LintIssue make_issue(LintCode code, Severity severity, SourceSpan span,
                                   std::string message, std::optional<std::string> fix,
                                   bool repaired = false);
[[nodiscard]] std::size_t error_count(const Issues& issues);

} // namespace mosaikon
