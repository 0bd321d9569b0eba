// A running run's buffered chunks as activity: said, tool calls and their
// results, errors and requests for permission, each keyed under its run.

#include "agents/torvane/activity.hpp"

#include "agents/activity/feed.hpp"
#include "agents/activity/text.hpp"
#include "agents/claude_text.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "torvane-sdk/records.hpp"

#include <cstdint>
#include <limits>
#include <map>

namespace tallowin::agents::torvane {
namespace {

// Replays a run's chunks in order through a small state machine. Text chunks gather until a chunk
// of another type closes them into one entry, while the other known types become entries or
// results directly. Calls and results are paired by the service's call id or, without one, by tool
// name, so a call must be read before such a result. Nothing is remembered between calls: a later
// call reads the buffer afresh and builds the same keys from the same ids and timestamps.
constexpr std::size_t kChunksRead = 1000;
constexpr std::size_t kToolNameChars = 64;
constexpr std::size_t kMachineChars = 64;
constexpr std::size_t kCallIdChars = 128;

// The pointer leads into the chunk and is good only as long as the chunk is; null means the key is
// absent.
const base::json::Value* chunk_meta(const torvane_sdk::StreamChunk& chunk, std::string_view key) {
    const auto it = chunk.metadata.find(std::string(key));
    return it == chunk.metadata.end() ? nullptr : &it->second;
}

// A non-empty text under `key`.
std::optional<std::string> chunk_meta_text(const torvane_sdk::StreamChunk& chunk, std::string_view key) {
    const base::json::Value* v = chunk_meta(chunk, key);
    if (v == nullptr || v->as_string() == nullptr || v->as_string()->empty()) return std::nullopt;
    return *v->as_string();
}

// Zero is what the reader passes for a missing timestamp, so it falls back to `now`, as do
// negative values and those too large to hold in nanoseconds.
activity::Time chunk_time(std::int64_t ms, activity::Time now) {
    constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    if (ms <= 0 || ms > kLatest) return now;
    return activity::Time(std::chrono::milliseconds(ms));
}

std::string step_summary(std::string_view tool, const base::json::Value& arguments) {
    if (tool.empty()) return "used a tool";
    const std::string label = claude::tool_label(tool, arguments);
    // A label equal to the tool's name adds nothing, so the phrase is then made without one.
    return claude::tool_phrase(tool, label == tool ? std::nullopt : std::optional<std::string>(label));
}

// The text chunks read since the last other chunk.
struct PendingText {
    std::string text;
    std::int64_t ms = 0;
    activity::Time at{};
    bool open = false;

    void add(std::string_view content, std::int64_t chunk_ms, activity::Time chunk_at) {
        // Only the first chunk sets the time. The timestamp becomes part of the entry's key, so it
        // must not move as more text arrives.
        if (!open) {
            open = true;
            ms = chunk_ms;
            at = chunk_at;
        }
        // The inner minimum keeps the unsigned subtraction from wrapping. Once the budget is full
        // the room is 0 and further text is dropped, but the passage stays open.
        const std::size_t room = activity::kTextBudget - std::min(activity::kTextBudget, text.size());
        text += content.substr(0, activity::boundary_before(content, room));
    }
};

// Reads the chunks of one run, oldest first, and collects the events. It holds the run by
// reference, so the run must outlive the reader.
class StepReader {
public:
    StepReader(const TorvaneRun& run, std::optional<std::string> machine, activity::Time now)
        : run_(run), machine_(std::move(machine)), now_(now), prefix_("torvane/" + base::uuid_text(run.run_id)) {}

    void read(const torvane_sdk::StreamChunk& chunk) {
        // Skipped before anything else, so an encrypted chunk between two text chunks does not
        // split the passage.
        if (chunk.encrypted) return;
        const base::json::Value* stamp = chunk_meta(chunk, "timestamp");
        const std::int64_t ms = stamp ? stamp->as_i64().value_or(0) : 0;
        const activity::Time at = chunk_time(ms, now_);
        // Used only when the caller knew no machine. The first chunk that names one settles it for
        // the entries made from then on, including text still pending.
        if (!machine_)
            if (auto machine = chunk_meta_text(chunk, "machine")) machine_ = activity::clip_line(*machine, kMachineChars);
        // Clipped here once for calls and results alike, so that both use the same name when they
        // are matched by tool.
        const std::string tool = activity::clip_line(chunk.tool_name.value_or(""), kToolNameChars);
        if (chunk.type == "text") {
            pending_.add(chunk.content, ms, at);
            return;
        }
        // Closing comes before the new chunk is handled, so what was said stands ahead of the call
        // or error that followed it. A chunk of an unknown type also ends the passage but adds no
        // event.
        close_text();
        if (chunk.type == "error")
            error(chunk, ms, at);
        else if (chunk.type == "tool_call")
            call(chunk, tool, ms, at);
        else if (chunk.type == "tool_result")
            result(chunk, tool, at);
        else if (chunk.type == "tool_approval_required")
            approval(chunk, tool, ms, at);
    }

    // Text still open is left out on purpose of the keys: logged now, half a passage would take
    // the key that the full one needs later.
    std::vector<activity::ActivityEvent> take() { return std::move(out_); }

private:
    activity::ActivitySource source() const {
        return {activity::TorvaneSource{run_.agent_name, machine_, run_.agent_id, run_.run_id}};
    }

    activity::ActivityEvent::New entry(std::string key, std::string text, activity::ActivityKind kind,
                                       activity::Time at) const {
        activity::ActivityEvent::New e;
        e.dedup_key = std::move(key);
        e.text = activity::clip_line(text, activity::kLineChars);
        e.source = source();
        e.at = at;
        e.kind = kind;
        return e;
    }

    void close_text() {
        if (!pending_.open) return;
        if (auto said = activity::said_entry(prefix_ + "/said", source(), pending_.text, std::to_string(pending_.ms),
                                             pending_.at))
            out_.emplace_back(std::move(*said));
        // Reset even when no entry came of the text, so the next passage starts with its own time
        // and an empty buffer.
        pending_ = {};
    }

    void error(const torvane_sdk::StreamChunk& chunk, std::int64_t ms, activity::Time at) {
        // The metadata text is preferred and the chunk's content is the fallback. The line shows a
        // summary, the step below the text up to its budget.
        const std::string what = chunk_meta_text(chunk, "error").value_or(chunk.content);
        auto e = entry(prefix_ + "/error/" + std::to_string(ms),
                       "hit an error: " + activity::summary_line(what, activity::kLineChars),
                       activity::ActivityKind::Note, at);
        e.steps.push_back({"what went wrong", activity::Plain{activity::clip_bytes(what, activity::kTextBudget)}});
        e.is_error = true;
        out_.emplace_back(std::move(e));
    }

    void call(const torvane_sdk::StreamChunk& chunk, const std::string& tool, std::int64_t ms, activity::Time at) {
        base::json::Value arguments = base::json::Value::object();
        if (chunk.tool_input)
            for (const auto& [key, value] : *chunk.tool_input) arguments.set(key, value);
        std::string id;
        // Without a call id, the tool name and the timestamp stand in: "grep" at 1700 gives
        // "grep@1700", so the keys end in "/call/grep@1700" and "/result/grep@1700".
        if (auto call_id = chunk_meta_text(chunk, "toolCallId"))
            id = activity::clip_line(*call_id, kCallIdChars);
        else
            id = tool + "@" + std::to_string(ms);
        std::string result_key = prefix_ + "/result/" + id;
        // One key is held per tool name, that of the latest call without an id.
        if (!chunk_meta_text(chunk, "toolCallId")) calls_[tool] = result_key;

        auto e = entry(prefix_ + "/call/" + id, step_summary(tool, arguments), activity::ActivityKind::Tool, at);
        e.steps = claude::tool_use_details(tool, arguments);
        const base::json::Value* raw = chunk_meta(chunk, "arguments");
        // The raw argument text is shown only when the chunk brought no parsed input, so arguments
        // do not appear twice.
        if (arguments.as_object()->empty() && raw && raw->as_string() && !raw->as_string()->empty())
            e.steps.push_back({"arguments", activity::Code{activity::clip_bytes(*raw->as_string(), activity::kTextBudget)}});
        // Ties the call to its outcome: the result event read later carries this same key.
        e.result_key = std::move(result_key);
        out_.emplace_back(std::move(e));
    }

    void result(const torvane_sdk::StreamChunk& chunk, const std::string& tool, activity::Time at) {
        std::string key;
        if (auto call_id = chunk_meta_text(chunk, "toolCallId")) {
            key = prefix_ + "/result/" + activity::clip_line(*call_id, kCallIdChars);
        } else {
            // Taking the key out of the map lets it serve one result only. A result with neither
            // an id nor a waiting call, perhaps one whose call lies before the chunks read, has
            // nothing to attach to and is dropped.
            auto waiting = calls_.extract(tool);
            if (waiting.empty()) return;
            key = std::move(waiting.mapped());
        }
        activity::ActivityResult r;
        // Structured output wins over the content: a string is used as it is and other values
        // become a JSON preview. Absent or null output falls back to the content.
        if (!chunk.tool_output || chunk.tool_output->is_null())
            r.text = activity::clip_bytes(chunk.content, activity::kTextBudget);
        else if (const std::string* text = chunk.tool_output->as_string())
            r.text = activity::clip_bytes(*text, activity::kTextBudget);
        else
            r.text = claude::json_preview(*chunk.tool_output);
        const base::json::Value* status = chunk_meta(chunk, "status");
        r.failed = status && status->as_string() && *status->as_string() == "failed";
        const base::json::Value* took = chunk_meta(chunk, "executionTimeMs");
        // A missing, non-integer or negative time leaves the duration unset.
        if (const auto ms = took ? took->as_i64() : std::nullopt; ms && *ms >= 0)
            r.took = std::chrono::milliseconds(*ms);
        r.ended_at = at;
        out_.emplace_back(activity::ActivityEvent::Result{std::move(key), std::move(r)});
    }

    void approval(const torvane_sdk::StreamChunk& chunk, const std::string& tool, std::int64_t ms, activity::Time at) {
        // With an approval id the key does not depend on the timestamp; without one the timestamp
        // tells requests apart.
        const std::string id = chunk_meta_text(chunk, "approvalId").value_or(std::to_string(ms));
        out_.emplace_back(entry(prefix_ + "/approval/" + id,
                                "is waiting for you to allow " + (tool.empty() ? std::string("a tool") : tool),
                                activity::ActivityKind::Note, at));
    }

    const TorvaneRun& run_;
    std::optional<std::string> machine_;
    activity::Time now_;
    std::string prefix_;
    PendingText pending_;
    // Result keys of the calls that came without an id, by tool name.
    std::map<std::string, std::string> calls_;
    std::vector<activity::ActivityEvent> out_;
};

} // namespace

std::vector<activity::ActivityEvent> steps_to_activity(const TorvaneRun& run,
                                                       const std::vector<torvane_sdk::StreamChunk>& chunks,
                                                       const std::optional<std::string>& machine, Utc now) {
    StepReader reader(run, machine, std::chrono::time_point_cast<activity::Duration>(now));
    // With 1,200 chunks reading starts at index 200. The comparison comes first because the
    // unsigned difference would wrap for a shorter buffer.
    const std::size_t first = chunks.size() > kChunksRead ? chunks.size() - kChunksRead : 0;
    for (std::size_t i = first; i < chunks.size(); ++i) reader.read(chunks[i]);
    return reader.take();
}

} // namespace tallowin::agents::torvane
