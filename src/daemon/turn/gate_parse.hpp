#pragma once
// Readers of the gate model's one-line verdicts. Models wrap the JSON in
// prose, fences or thinking text, answer with several objects and write
// values loosely ("YES", "0.8", 1); each reader gives a typed verdict or none
// and never logs: the caller decides what a missing verdict means.

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// The trimmed "summary" of the latest object that has one; none when blank or not a string.
[[nodiscard]] std::optional<std::string> parse_summary_reply(std::string_view reply);

namespace gate {

struct ForceVerdict {
    bool force = false;
    std::string reason;
    friend bool operator==(const ForceVerdict&, const ForceVerdict&) = default;
};
struct AmbientVerdict {
    bool speak = false;
    std::string reason;
    friend bool operator==(const AmbientVerdict&, const AmbientVerdict&) = default;
};
struct MemoryVerdict {
    std::string reason;
    float salience = 0.4f;
    bool keep = true;
    friend bool operator==(const MemoryVerdict&, const MemoryVerdict&) = default;
};
struct DestructiveVerdict {
    std::string reason;
    float confidence = 0.5f;
    bool destructive = false;
    friend bool operator==(const DestructiveVerdict&, const DestructiveVerdict&) = default;
};

[[nodiscard]] std::optional<ForceVerdict> parse_force_reply(std::string_view reply);
[[nodiscard]] std::optional<AmbientVerdict> parse_ambient_reply(std::string_view reply);
[[nodiscard]] std::optional<MemoryVerdict> parse_memory_reply(std::string_view reply);
[[nodiscard]] std::optional<DestructiveVerdict> parse_destructive_reply(std::string_view reply);

// An object with a boolean "speak" and, when present, a string "reason".
[[nodiscard]] std::optional<AmbientVerdict> read_ambient_verdict(const base::json::Value& value);
// The "destructive" flag of an object: none when missing, null, a list or an object.
[[nodiscard]] std::optional<bool> destructive_flag(const base::json::Value& value);

} // namespace gate
} // namespace tallowin::daemon
