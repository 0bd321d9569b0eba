#pragma once
// The Daemon's long-term memory records: memories and reflections, the names
// their documents carry in the knowledge store and the plain-text form of
// those documents. Older local files hold the same records as JSON; only the
// legacy reader looks at that form.

#include "daemon/brain/persona.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class MemoryKind { Project, Preference, Incident, Person, Note };

// "project", "preference", "incident", "person", "note".
[[nodiscard]] std::string_view kind_text(MemoryKind kind);
// ASCII letters folded; "pref" is preference; anything else is note.
[[nodiscard]] MemoryKind parse_memory_kind(std::string_view text);

struct MemoryRecord {
    std::string id; // hyphenated lower-case UUID
    UtcTime at{};
    MemoryKind kind = MemoryKind::Note;
    std::vector<std::string> tags;
    std::string body;
    std::optional<std::string> trigger;
    float salience = 0;
    std::string salience_reason;
    friend bool operator==(const MemoryRecord&, const MemoryRecord&) = default;

    // A memory made now under a new id; the kind as the brain wrote it,
    // salience kept within 0–1.
    [[nodiscard]] static MemoryRecord fresh(std::string_view kind_text, std::vector<std::string> tags,
                                            std::string body, float salience = 0);

    // "mem-{kind}-{id}".
    [[nodiscard]] std::string document_name() const;
    // The "[daemon-memory v1]" text. Line breaks in tags and trigger, and
    // commas in a tag, become blanks so no value can forge another field.
    [[nodiscard]] std::string to_document() const;
    // Reads a memory document anywhere in `text`; none without the marker
    // and a "\n---\n" after it. Missing fields take a new id, the current
    // time, kind note and salience 0.
    [[nodiscard]] static std::optional<MemoryRecord> from_document(std::string_view text);
};

struct ReflectionRecord {
    std::string id;
    UtcTime at{};
    std::string summary;
    PersonalityDelta delta_applied;
    std::vector<std::string> memories; // ids of the memories it saved
    friend bool operator==(const ReflectionRecord&, const ReflectionRecord&) = default;

    // "reflection-{id}".
    [[nodiscard]] std::string document_name() const;
    // The "[daemon-reflection v1]" text; only the delta's reason is written.
    [[nodiscard]] std::string to_document() const;
};

// RFC 3339 in UTC with "+00:00" and the fewest of 0, 3, 6 or 9 fraction digits.
[[nodiscard]] std::string document_time(UtcTime at);

// The current time as records keep it.
[[nodiscard]] UtcTime utc_now();

} // namespace tallowin::daemon
