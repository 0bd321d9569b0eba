/*
 * Maps the kind of a failed start to its code and joins code and detail into one string. The codes
 * are indexed by the kind's number, so their order must follow the enum; a number past the end
 * gives "exec_io".
 */
#include "obrixnet-wire/exec_error.hpp"

#include <array>

namespace obrixnet {

std::string_view ExecError::code_of(Kind kind) {
    static constexpr std::array<std::string_view, kind_count> codes{
        "exec_unknown_image", "exec_bad_signature", "exec_unsupported_world", "exec_trap",        "exec_over_budget",
        "exec_deadline",      "exec_too_large",     "exec_call_cap",          "exec_unreachable", "exec_io",
    };
    auto i = size_t(kind);
    return i < codes.size() ? codes[i] : "exec_io";
}

std::string ExecError::text() const {
    std::string_view c = code();
    std::string out;
    out.reserve(c.size() + 2 + m_detail.size());
    out.append(c).append(": ").append(m_detail);
    return out;
}

} // namespace obrixnet
