/*
 * Gives findings their printed form and their severity. The text of a code comes from a table
 * indexed by the enum value, and the default severity is read off the first letter of that text,
 * so both depend on the table matching the enum.
 */
#include "mosaikon/lint.hpp"

#include <array>

namespace mosaikon {

namespace {
// Must keep the order of LintCode: E101 has value 11 and so reads the twelfth string. A string
// left out would shift the later ones and leave an empty view at the end, which default_severity
// would then index.
constexpr std::array<std::string_view, kLintCodeCount> kCodeText = {
    "E001", "E002", "E003", "E004", "E005", "E006", "E007", "E008", "E009", "E010", "E011",
    "E101", "E102", "E103", "E104", "E105", "E106",
    "E201", "E202", "E203", "E204", "E205", "E206", "E207", "E208", "E209",
    "W301", "W302", "W303", "W304", "W305", "W306", "W307", "W308",
    "A401", "A402", "A403", "A404", "A405", "A406", "A407",
    "E501", "E502", "E503", "E504", "E505", "E506", "E507", "E508", "E510", "E511", "E512",
    "W601", "W602", "W603", "W604", "W605", "W606", "W607", "W608",
    "A701", "A702", "A703",
};
} // namespace

std::string_view as_str(Severity s) {
    switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Advice: return "advice";
    }
    // Reached just for a value outside the three enumerators.
    return "error";
}

std::string_view as_str(LintCode c) { return kCodeText[static_cast<std::size_t>(c)]; }

Severity default_severity(LintCode c) {
    switch (as_str(c)[0]) {
    case 'E': return Severity::Error;
    case 'W': return Severity::Warning;
    default: return Severity::Advice;
    }
}

std::string to_string(const LintIssue& issue) {
    std::string out;
    out += as_str(issue.severity);
    out += " [";
    out += as_str(issue.code);
    out += "] ";
    if (issue.span.line != 0) {
        out += "line ";
        out += std::to_string(issue.span.line);
        out += ": ";
    }
    out += issue.message;
    if (issue.fix) {
        out += "\n  fix: ";
        out += *issue.fix;
    }
    return out;
}

LintIssue make_issue(LintCode code, Severity severity, SourceSpan span, std::string message,
                     std::optional<std::string> fix, bool repaired) {
    // The braces follow the member order of LintIssue, which differs from the parameter order.
    return LintIssue{std::move(message), std::move(fix), span, repaired, severity, code};
}

std::size_t error_count(const Issues& issues) {
    std::size_t n = 0;
    for (const auto& i : issues) n += i.severity == Severity::Error;
    return n;
}

} // namespace mosaikon
