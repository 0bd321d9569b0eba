/*
 * Gives tests a short way from plain text to a parse result: the text is split into numbered
 * lines, parsed as a document, and returned with its issues, which can then be searched by message
 * or code.
 */
#pragma once
// Shared fixtures for the mosaikon tests.

#include "mosaikon/parse.hpp"
#include "mosaikon/parser.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace mosaikon::testing {

inline std::vector<SourceLine> lines_of(std::string_view text) {
    std::vector<SourceLine> out;
    std::uint32_t n = 0;
    // Line numbers start at 1, and a final newline adds no extra line: "a\n" gives one line,
    // "a\n\nb" gives three with the second empty.
    while (!text.empty()) {
        auto nl = text.find('\n');
        out.push_back({std::string(text.substr(0, nl)), ++n});
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

struct Parsed {
    ZelnDocument doc;
    Issues issues;
};

inline Parsed parse_text(std::string_view text) {
    ParseContext ctx(lines_of(text), {});
    auto doc = parse::parse_document(ctx);
    // The issues collect in the context during the parse, so they are moved out only after it,
    // before the context goes away.
    return {std::move(doc), std::move(ctx.issues)};
}

inline std::vector<std::string> messages(const Issues& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.message);
    return out;
}

// Returns the first match as a pointer into `issues`, so the list must outlive it; nullptr means
// the code was not reported.
inline const LintIssue* find_code(const Issues& issues, LintCode code) {
    for (const auto& i : issues)
        if (i.code == code) return &i;
    return nullptr;
}

} // namespace mosaikon::testing
