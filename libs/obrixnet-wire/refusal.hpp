#pragma once
// The two forms in which a workload host function refuses: the string form
// "code: sentence" and the typed record (kind, code, message). A code is a
// stable word a guest branches on; its kind comes from one fixed table.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace obrixnet {

// The frozen enumeration `refusal-kind`: the value is its wire index.
enum class RefusalKind : uint8_t {
    NotFound,
    Exists,
    NotADirectory,
    IsADirectory,
    NotEmpty,
    QuotaExceeded,
    TooLarge,
    Invalid,
    Denied,
    ReadOnly,
    UnknownTarget,
    Unreachable,
    Timeout,
    CallCap,
    OverBudget,
    Busy,
    Unsupported,
    Trapped,
    Io,
    Other,
};
inline constexpr uint32_t refusal_kind_count = 20;

// The kind's name as the package writes it ("not-found", "over-budget").
[[nodiscard]] std::string_view kind_name(RefusalKind kind);

// How one host call ended, for the call statistics.
enum class CallOutcome : uint8_t { Ok, Refused, Error, Trap };
// "ok", "refused", "error", "trap": the word in counter names.
[[nodiscard]] std::string_view outcome_name(CallOutcome outcome);

struct Refusal {
    RefusalKind kind = RefusalKind::Other;
    std::string code;    // empty when the refusal had none
    std::string message; // the sentence after the code

    // A refusal the host chose the code for; the code is taken as given.
    [[nodiscard]] static Refusal make(std::string code, std::string message);
    // The typed form of a string refusal; any text gives a record.
    [[nodiscard]] static Refusal from_message(std::string_view text);
    // "code: message", or the message alone when there is no code.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

namespace refusal {

// 1 to 64 bytes of a-z, 0-9 and `_`, beginning with a letter, holding a `_`.
[[nodiscard]] bool is_code(std::string_view text);
// The kind the code table gives `code`, taken exactly as it is; `Other` when absent.
[[nodiscard]] RefusalKind kind_of_code(std::string_view code);
// The code to record for a failed call's text, or "error" when it has none.
[[nodiscard]] std::string code_of(std::string_view error_text);
// Whether a failed call counts as refused or as an error.
[[nodiscard]] CallOutcome call_outcome(std::string_view error_text);

// The code table: every known code sorted by its bytes, and at the same
// index of the second span its kind.
[[nodiscard]] std::span<const std::string_view> table_codes();
[[nodiscard]] std::span<const RefusalKind> table_kinds();

} // namespace refusal
} // namespace obrixnet
