/*
 * Turns memories and reflections into the plain text kept in the knowledge store, and memories
 * back from it. A document is a marker line, "key: value" header lines, a separator and then the
 * body. The writer removes line breaks from tags and trigger so that the reader can split the
 * header by line. The reader is lenient: it gives up only without a marker or separator, and
 * otherwise fills what it can't read with defaults.
 */
#include "daemon/memory/records.hpp"

#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tallowin::daemon {
namespace {

// from_document() searches for this exact text, so changing it would make memories already stored
// unreadable.
constexpr std::string_view kMemoryMarker = "[daemon-memory v1]";
constexpr std::string_view kReflectionMarker = "[daemon-reflection v1]";
// The first match ends the header, so a body may itself contain a "---" line. to_document() spells
// the same text out in its format string, and the two must stay equal.
constexpr std::string_view kSeparator = "\n---\n";

// Indexed by the value of MemoryKind, so the order must be that of the enum.
constexpr std::array<std::string_view, 5> kKindTexts{"project", "preference", "incident", "person", "note"};

// A value that must stay on its own header line: line breaks become blanks,
// and so do commas where the value sits in a comma-separated list.
std::string one_header_value(std::string_view text, bool in_list) {
    // In a list "a,b" becomes "a b", since its comma would otherwise split it into two tags on
    // reading. Outside a list the comma stays.
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r' || (in_list && c == ',')) c = ' ';
    return out;
}

std::optional<float> read_float(std::string_view text) {
    float value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The number must fill the whole text, so "0.5x" is refused. from_chars also accepts "inf" and
    // "nan", which the last test rejects.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

std::string_view kind_text(MemoryKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

// Ignores case for ASCII letters and never fails: "PREF" gives Preference, and an unknown word
// gives Note.
MemoryKind parse_memory_kind(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (lower == "pref") return MemoryKind::Preference;
    for (std::size_t i = 0; i < kKindTexts.size(); ++i)
        if (lower == kKindTexts[i]) return static_cast<MemoryKind>(i);
    return MemoryKind::Note;
}

// Takes the kind as free text and limits salience to 0 to 1, so 1.7 is stored as 1. The trigger is
// not set here.
MemoryRecord MemoryRecord::fresh(std::string_view kind_text, std::vector<std::string> tags, std::string body,
                                 float salience) {
    MemoryRecord record;
    record.id = new_uuid_v4();
    record.at = utc_now();
    record.kind = parse_memory_kind(kind_text);
    record.tags = std::move(tags);
    record.body = std::move(body);
    record.salience = std::clamp(salience, 0.0f, 1.0f);
    return record;
}

UtcTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Writes the UTC offset as "+00:00" where utc_timestamp() ends in "Z"; the time itself is
// unchanged.
std::string document_time(UtcTime at) {
    std::string text = utc_timestamp(at);
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

// warm_recent_cache() and reingest_failed() recognise memories by the "mem-" prefix, so it must
// change in all three places or none.
std::string MemoryRecord::document_name() const { return fmt::format("mem-{}-{}", kind_text(kind), id); }

std::string MemoryRecord::to_document() const {
    std::string tag_text;
    for (const auto& tag : tags) {
        if (!tag_text.empty()) tag_text += ", ";
        tag_text += one_header_value(tag, true);
    }
    // "-" stands for no trigger, and from_document() reads it back as unset. Salience is written
    // with two decimals below, so 0.456 returns as 0.46.
    const std::string trigger_text = trigger ? one_header_value(*trigger, false) : std::string("-");
    return fmt::format("{}\nid: {}\nkind: {}\ntags: {}\nsalience: {:.2f}\nat: {}\ntrigger: {}\n---\n{}", kMemoryMarker,
                       id, kind_text(kind), tag_text, salience, document_time(at), trigger_text, body);
}

std::optional<MemoryRecord> MemoryRecord::from_document(std::string_view text) {
    // The marker may stand anywhere; whatever comes before it is dropped.
    const auto marker = text.find(kMemoryMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    text.remove_prefix(marker);
    const auto separator = text.find(kSeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(0, separator);

    MemoryRecord record;
    // Set before the header is read, so a missing or unreadable id or time leaves a new id and the
    // current time. Such a document gets a different id each time it is parsed.
    record.id = new_uuid_v4();
    record.at = utc_now();
    record.body = std::string(base::trim(text.substr(separator + kSeparator.size())));

    bool first = true;
    while (!head.empty()) {
        const auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first line is the marker itself and holds no field.
        if (std::exchange(first, false)) continue;
        // Splits at the first colon only, so the colons inside a time or a trigger stay in the
        // value.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = base::trim(line.substr(0, colon));
        const std::string_view value = base::trim(line.substr(colon + 1));
        if (key == "id") {
            if (auto id = canonical_uuid(value)) record.id = std::move(*id);
        } else if (key == "at") {
            if (auto at = parse_rfc3339_clamped(value)) record.at = *at;
        } else if (key == "kind") {
            record.kind = parse_memory_kind(value);
        } else if (key == "tags") {
            record.tags.clear();
            std::string_view rest = value;
            // Empty pieces are dropped: "a, ,b" gives a and b, and an empty value gives no tags.
            while (true) {
                const auto comma = rest.find(',');
                const std::string_view piece = base::trim(rest.substr(0, comma));
                if (!piece.empty()) record.tags.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (key == "trigger") {
            if (!value.empty() && value != "-") record.trigger = std::string(value);
        } else if (key == "salience") {
            // An unreadable number leaves the record's default salience; one out of range is
            // brought to the nearest limit.
            if (auto s = read_float(value)) record.salience = std::clamp(*s, 0.0f, 1.0f);
        }
    }
    return record;
}

// reingest_failed() looks for this prefix to tell our reflections from other programs' documents.
std::string ReflectionRecord::document_name() const { return "reflection-" + id; }

std::string ReflectionRecord::to_document() const {
    std::string ids;
    // The comma goes in front of every id but the first, so two ids x and y give "x,y" and an
    // empty list gives an empty value.
    for (const auto& m : memories) ids += (ids.empty() ? "" : ",") + m;
    return fmt::format("{}\nid: {}\nat: {}\ndelta_reason: {}\nmemories: {}\n---\n{}", kReflectionMarker, id,
                       document_time(at), delta_applied.reason, ids, summary);
}

} // namespace tallowin::daemon
