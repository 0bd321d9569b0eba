/*
 * Reads a build-log event stream and sends its lines through a channel in batches, closing with
 * one TailEnd. read_log_stream loops over an SseReader and passes the data of "log" events to
 * parse_log_line, which tries scan_line first and falls back to the full JSON parse in
 * read_document. Batches are flushed when full, before the reader may block, and at the end, so
 * lines keep their order and come before the TailEnd. A refused send means the receiver is gone
 * and stops the loop without a TailEnd.
 */
#include "plugins/kilnor/log_stream.hpp"

#include "halvane/json_scan.hpp"
#include "plugins/kilnor/code/sse.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace tallowin::plugins::kilnor {

namespace {

// The order matters: read_document uses these positions for its values and for the array form, and
// scan_line for its bits.
constexpr std::array<std::string_view, 5> kKeys{"sequence", "stream", "step", "tsMicros", "line"};

// The fast path over the plain object every forge sends; nothing when the
// scanner is unsure, and the document reader decides.
std::optional<LogLine> scan_line(std::string_view data) {
    using halvane::detail::JsonKind;
    LogLine line;
    bool object = false;
    bool unsure = false;
    unsigned seen = 0;
    const auto integer = [&](JsonKind kind, std::string_view raw, std::int64_t& into) {
        if (kind == JsonKind::Null) return;
        // The whole token must be consumed, so "12.0" and "1e3" stop early and turn unsure, as
        // does a number too large for int64.
        const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), into);
        unsure |= kind != JsonKind::Number || error != std::errc{} || end != raw.data() + raw.size();
    };
    const auto text = [&](JsonKind kind, std::string_view raw, std::string& into) {
        if (kind == JsonKind::Null) return;
        unsure |= kind != JsonKind::String || !halvane::detail::json_unescape(raw, into);
    };
    const bool scanned = halvane::detail::json_scan(
        data, [&](const halvane::detail::JsonStep* path, int depth, JsonKind kind, std::string_view raw) {
            if (depth == 0) {
                object = kind == JsonKind::Object;
                return;
            }
            if (depth != 1 || unsure) return;
            const std::string_view key = path[0].key;
            const auto known = std::ranges::find(kKeys, key);
            // Escaped, unknown or repeated keys are the document reader's to judge.
            if (known == kKeys.end()) {
                unsure = true;
                return;
            }
            // One bit per key: "stream" at index 1 has bit 2, and meeting the key again with that
            // bit set turns unsure.
            const unsigned bit = 1U << static_cast<unsigned>(known - kKeys.begin());
            unsure |= (seen & bit) != 0;
            seen |= bit;
            // In the last branch a null step must not reach emplace, or it would read as an empty
            // step instead of none.
            if (key == "sequence") integer(kind, raw, line.sequence);
            else if (key == "tsMicros") integer(kind, raw, line.ts_micros);
            else if (key == "line") text(kind, raw, line.line);
            else if (key == "stream") text(kind, raw, line.stream);
            else if (kind != JsonKind::Null) text(kind, raw, line.step.emplace());
        });
    // An array leaves object false, so it goes to read_document.
    if (!scanned || !object || unsure) return std::nullopt;
    return line;
}

// Reads one value into its field: absent or null keeps the default, a value
// of another type (or an integer with a fraction, or out of range) fails.
bool read_integer(const nlohmann::json* value, std::int64_t& into) {
    if (value == nullptr || value->is_null()) return true;
    // Unsigned comes first because is_number_integer is true for it too, and get<std::int64_t>
    // would turn 9223372036854775808 into a negative number.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        into = static_cast<std::int64_t>(n);
        return true;
    }
    if (!value->is_number_integer()) return false;
    into = value->get<std::int64_t>();
    return true;
}

bool read_text(const nlohmann::json* value, std::string& into) {
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_string()) return false;
    into = value->get<std::string>();
    return true;
}

// An empty string gives a step that is present but empty; null gives none.
bool read_step(const nlohmann::json* value, std::optional<std::string>& into) {
    if (value == nullptr || value->is_null()) return true;
    return read_text(value, into.emplace());
}

std::optional<LogLine> read_document(std::string_view data) {
    // A key given twice at the top makes the event unreadable.
    std::vector<std::string> keys;
    // The parsed object holds one value per key, so repeats have to be caught while parsing runs.
    // Depth 1 means the top object's own keys; {"x":1,"x":2} is refused even though x is not used.
    bool repeated = false;
    const nlohmann::json::parser_callback_t note_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            auto key = parsed.get<std::string>();
            repeated |= std::ranges::find(keys, key) != keys.end();
            keys.push_back(std::move(key));
        }
        return true;
    };
    const auto json = nlohmann::json::parse(data, note_keys, false);
    if (json.is_discarded() || repeated) return std::nullopt;
    // These point into json; a null pointer means the key was absent, and the field keeps its
    // default.
    std::array<const nlohmann::json*, kKeys.size()> values{};
    if (json.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i)
            if (const auto it = json.find(kKeys[i]); it != json.end()) values[i] = &*it;
    } else if (json.is_array()) {
        // [7,"stdout",null,12,"ok"] supplies all five values in order; a shorter array leaves the
        // rest at their defaults, and extra elements are ignored.
        for (std::size_t i = 0; i < kKeys.size() && i < json.size(); ++i) values[i] = &json[i];
    } else {
        return std::nullopt;
    }
    LogLine line;
    if (!read_integer(values[0], line.sequence) || !read_text(values[1], line.stream) ||
        !read_step(values[2], line.step) || !read_integer(values[3], line.ts_micros) ||
        !read_text(values[4], line.line))
        return std::nullopt;
    return line;
}

} // namespace

std::optional<LogLine> parse_log_line(std::string_view data) {
    if (auto fast = scan_line(data)) return fast;
    return read_document(data);
}

void read_log_stream(std::unique_ptr<kilnor_code::ByteReader> body, base::Channel<LogMessage>& out,
                     std::uint64_t max_bytes) {
    constexpr std::size_t batch_lines = 256;
    kilnor_code::SseReader events(std::move(body), max_bytes);
    LogBatch batch;
    bool receiver_gone = false;
    const auto hand_on = [&] {
        if (batch.empty() || receiver_gone) return;
        receiver_gone = !out.send(std::exchange(batch, {}));
    };
    events.before_read(hand_on);
    const auto finish = [&](TailEnd end) {
        hand_on();
        if (!receiver_gone) out.send(std::move(end));
    };
    for (;;) {
        auto event = events.next_event();
        // The hook may have found the channel closed during next_event, so its result is dropped
        // unread.
        if (receiver_gone) return;
        if (!event) {
            if (kilnor_code::error_is_timeout(event.error())) finish(TailEnd{TailEnd::Kind::Deadline, {}});
            else finish(TailEnd{TailEnd::Kind::Failed, std::move(event.error().message)});
            return;
        }
        if (!*event) {
            finish(TailEnd{events.cut() ? TailEnd::Kind::BudgetSpent : TailEnd::Kind::Closed, {}});
            return;
        }
        if ((*event)->event != "log") continue;
        // A log event that doesn't read is skipped without ending the stream.
        if (auto line = parse_log_line((*event)->data)) {
            batch.push_back(std::move(*line));
            if (batch.size() >= batch_lines) hand_on();
        }
    }
}

} // namespace tallowin::plugins::kilnor
