#pragma once
// Errors are values: a sentence a person reads, and an optional machine code.

#include <expected>
#include <string>
#include <utility>

namespace base {

struct Error {
    std::string message; // complete English sentence; offending values in backticks
    std::string code;    // short machine code ("infer_no_prompt"), empty when none

    Error() = default;
    explicit Error(std::string message_, std::string code_ = {})
        : message(std::move(message_)), code(std::move(code_)) {}

    // "code: message" when a code exists, else the sentence alone.
    [[nodiscard]] std::string text() const {
        return code.empty() ? message : code + ": " + message;
    }
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message, std::string code = {}) {
    return std::unexpected<Error>(Error(std::move(message), std::move(code)));
}

} // namespace base

// Propagates the error of a Result-returning expression; yields its value otherwise.
#define TALLOWIN_TRY(expr)                                                   \
    __extension__({                                                          \
        auto&& tallowin_try_result_ = (expr);                                \
        if (!tallowin_try_result_)                                           \
            return std::unexpected(std::move(tallowin_try_result_).error()); \
        *std::move(tallowin_try_result_);                                    \
    })
