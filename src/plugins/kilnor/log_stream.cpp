#include "plugins/kilnor/log_stream.hpp"

#include "halvane/json_scan.hpp"
#include "halvane/sse.hpp"
#include "hub/event_stream.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tallowin::plugins::kilnor {

namespace {

// The fast path over the plain form every forge sends; nothing when the
// scanner is unsure, and the document reader decides.
std::optional<LogLine> scan_line(std::string_view data) {
    using halvane::detail::JsonKind;
    LogLine line;
    bool object = false;
    bool unsure = false;
    const auto integer = [&](std::string_view raw, std::int64_t& into) {
        const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), into);
        unsure |= error != std::errc{} || end != raw.data() + raw.size();
    };
    const auto text = [&](std::string_view raw, std::string& into) { unsure |= !halvane::detail::json_unescape(raw, into); };
    const bool scanned = halvane::detail::json_scan(
        data, [&](const halvane::detail::JsonStep* path, int depth, JsonKind kind, std::string_view raw) {
            if (depth == 0) {
                object = kind == JsonKind::Object;
                return;
            }
            if (depth != 1) return;
            const std::string_view key = path[0].key;
            if (key == "sequence" && kind == JsonKind::Number) integer(raw, line.sequence);
            else if (key == "tsMicros" && kind == JsonKind::Number) integer(raw, line.ts_micros);
            else if (key == "line" && kind == JsonKind::String) text(raw, line.line);
            else if (key == "stream" && kind == JsonKind::String) text(raw, line.stream);
            else if (key == "step" && kind == JsonKind::String) text(raw, line.step.emplace());
        });
    if (!scanned || !object || unsure) return std::nullopt;
    return line;
}

// A "log" event's data, or nothing when it is not a log line.
std::optional<LogLine> parse_line(std::string_view data) {
    if (auto fast = scan_line(data)) return fast;
    const auto json = nlohmann::json::parse(data, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    LogLine line;
    if (const auto it = json.find("sequence"); it != json.end() && it->is_number_integer())
        line.sequence = it->get<std::int64_t>();
    if (const auto it = json.find("step"); it != json.end() && it->is_string()) line.step = it->get<std::string>();
    if (const auto it = json.find("line"); it != json.end() && it->is_string()) line.line = it->get<std::string>();
    if (const auto it = json.find("stream"); it != json.end() && it->is_string())
        line.stream = it->get<std::string>();
    if (const auto it = json.find("tsMicros"); it != json.end() && it->is_number_integer())
        line.ts_micros = it->get<std::int64_t>();
    return line;
}

TailEnd read_failure(const std::string& words) {
    if (words.find("timed out") != std::string::npos) return {TailEnd::Kind::Deadline, {}};
    return {TailEnd::Kind::Failed, words};
}

} // namespace

void read_log_stream(hub::EventStreamBody& body, base::Channel<LogMessage>& out, std::uint64_t max_bytes) {
    halvane::SseReader events;
    std::string chunk;
    std::uint64_t taken = 0;
    bool spent = false;
    bool ended = false;
    for (;;) {
        for (;;) {
            const auto step = events.next();
            if (step == halvane::SseReader::Step::NeedMore) break;
            if (step == halvane::SseReader::Step::Error) {
                out.send(TailEnd{TailEnd::Kind::Failed, events.error()});
                return;
            }
            if (step == halvane::SseReader::Step::End) {
                out.send(TailEnd{spent ? TailEnd::Kind::BudgetSpent : TailEnd::Kind::Closed, {}});
                return;
            }
            const auto& event = events.event();
            if (event.event.value_or("message") != "log") continue;
            if (auto line = parse_line(event.data); line && !out.send(std::move(*line))) return;
        }
        if (ended) {
            out.send(TailEnd{spent ? TailEnd::Kind::BudgetSpent : TailEnd::Kind::Closed, {}});
            return;
        }
        chunk.clear();
        std::string error;
        switch (body.read(chunk, &error)) {
        case hub::EventStreamBody::Read::Data:
            if (taken + chunk.size() > max_bytes) {
                // The bytes within the budget still count; what lies past it is never read.
                chunk.resize(static_cast<std::size_t>(max_bytes - taken));
                spent = true;
            }
            taken += chunk.size();
            events.feed(chunk);
            if (spent) {
                events.finish();
                ended = true;
            }
            break;
        case hub::EventStreamBody::Read::End:
            events.finish();
            ended = true;
            break;
        case hub::EventStreamBody::Read::Failed: out.send(read_failure(error)); return;
        }
    }
}

} // namespace tallowin::plugins::kilnor
