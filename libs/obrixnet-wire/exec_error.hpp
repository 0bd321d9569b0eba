#pragma once
// The failure of a program, app or service a machine starts. It crosses to the
// guest as the call's string error, "<code>: <detail>", never as a trap.

#include <cstdint>
#include <string>
#include <string_view>

namespace obrixnet {

class ExecError {
public:
    enum class Kind : uint8_t {
        UnknownImage,
        BadSignature,
        UnsupportedWorld,
        Trap,
        OverBudget,
        Deadline,
        TooLarge,
        CallCap,
        Unreachable,
        Io,
    };
    static constexpr uint32_t kind_count = 10;

    ExecError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    // The refusal code: "exec_unknown_image" … "exec_io".
    [[nodiscard]] std::string_view code() const { return code_of(m_kind); }
    [[nodiscard]] static std::string_view code_of(Kind kind);
    // The code, ": " and the detail, with nothing added or escaped.
    [[nodiscard]] std::string text() const;
    explicit operator std::string() const { return text(); }

    friend bool operator==(const ExecError&, const ExecError&) = default;

private:
    Kind m_kind;
    std::string m_detail;
};

} // namespace obrixnet
