#pragma once
// One chat message as one line of chat.jsonl: a compact object with id, at,
// speaker, body, trigger and resolved always, then consent when it is not
// empty and untrusted when it is set.

#include "base/error.hpp"
#include "base/rfc3339.hpp"
#include "daemon/brain/envelope.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

enum class Speaker { User, Daemon, System, Tool };
inline constexpr std::array<std::string_view, 4> kSpeakerWords{"User", "Daemon", "System", "Tool"};

// The trigger of a line answering the operator's own words, and of a
// scheduled reflection's line.
inline constexpr std::string_view kOperatorTrigger = "user";
inline constexpr std::string_view kReflectTrigger = "reflect";
// What starts the line that tells the user what a call used and cost.
inline constexpr std::string_view kUsageMark = "📊 ";

struct ChatMessage {
    std::string id; // hyphenated lower-case UUID
    std::chrono::sys_time<std::chrono::nanoseconds> at;
    Speaker speaker = Speaker::System;
    std::string body;
    std::optional<std::string> trigger;
    bool resolved = false;
    std::string consent;                 // preview of the proposed actions that need the operator's consent
    bool untrusted = false;              // holds text from outside the computer
    bool web_page = false;               // in memory only: that text came from a web page
    std::vector<ProposedAction> actions; // in memory only, never written to chat.jsonl
};

// The chat line, without a line break.
[[nodiscard]] base::Result<std::string> chat_line(const ChatMessage& message);

// A fresh random version-4 UUID, lower case with hyphens.
[[nodiscard]] std::string new_uuid_v4();

// Reads one chat line strictly: id, at, speaker, body and resolved required,
// a key given twice or text after the object refused, unknown keys ignored.
[[nodiscard]] base::Result<ChatMessage> read_chat_line(std::string_view line);

using base::parse_rfc3339;
using base::parse_rfc3339_clamped;
using base::read_rfc3339;
using base::Rfc3339Time;
using base::utc_timestamp;

// A UUID in any standard text form (hyphens or not, braces, "urn:uuid:"), as
// 36 lower-case characters with hyphens.
[[nodiscard]] base::Result<std::string> canonical_uuid(std::string_view text);

} // namespace tallowin::daemon
