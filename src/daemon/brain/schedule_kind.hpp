#pragma once
// What a schedule entry does when it comes due, as stored in schedule.jsonl:
// a compact object whose `kind` is "reminder", "prompt" or "tool" (or, in
// stored lines, the variant's position) and may stand anywhere among its members.

#include "base/json.hpp"
#include "daemon/brain/tool_call.hpp"

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::daemon {

struct ScheduleKind {
    struct Reminder {
        std::string body;
        friend bool operator==(const Reminder&, const Reminder&) = default;
    };
    struct Prompt {
        std::string body;
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };
    struct Tool {
        NestedToolCall tool;
        std::string label;
        friend bool operator==(const Tool&, const Tool&) = default;
    };
    using Variant = std::variant<Reminder, Prompt, Tool>;
    Variant kind;

    static constexpr std::array<std::string_view, 3> kTags{"reminder", "prompt", "tool"};

    [[nodiscard]] static base::Result<ScheduleKind> from_json(const base::json::Value& value);
    [[nodiscard]] std::string serialize() const;
    void serialize(base::json::Writer& writer) const;

    friend bool operator==(const ScheduleKind&, const ScheduleKind&) = default;
};

} // namespace tallowin::daemon

template <>
struct base::json::Codec<tallowin::daemon::ScheduleKind> {
    static constexpr std::string_view expected = "a tagged schedule kind";
    static bool read(const Value& v, tallowin::daemon::ScheduleKind& out, Reader& r);
    static void write(Writer& w, const tallowin::daemon::ScheduleKind& kind) { kind.serialize(w); }
};
