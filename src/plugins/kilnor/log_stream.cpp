#include "plugins/kilnor/log_stream.hpp"

#include "halvane/sse.hpp"
#include "hub/event_stream.hpp"

#include <nlohmann/json.hpp>

namespace tallowin::plugins::kilnor {

namespace {

// A "log" event's data, or nothing when it is not a log line.
std::optional<LogLine> parse_line(std::string_view data) {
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
