/*
 * Turns the JSON lines of one run's event log into activity entries, keeping its place in a cursor
 * the caller owns. The store is read page by page, and each line goes to a dispatcher that picks
 * an entry builder by the event's "type". Text pieces are the exception: they gather in the
 * cursor, across looks if need be, until a turn, message, tool call or end flushes them as one
 * entry ahead of its own. Dedup and result keys are built from the log's own data, so reading a
 * line again gives the same keys.
 */
#include "agents/vortel/run_events.hpp"

#include "agents/activity/text.hpp"
#include "agents/agent_tool.hpp"
#include "base/json.hpp"
#include "vortel-kernel/agent/store.hpp"

#include <fmt/format.h>

namespace tallowin::vortel {

namespace {

using activity::ActivityEvent;
using activity::ActivityKind;
namespace json = base::json;

// Empty text counts as blank too, since the search then finds nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string summary(std::string_view text) { return activity::summary_line(text, activity::kLineChars); }
std::string title(std::string_view text) { return activity::clip_line(text, activity::kLineChars); }

// A missing key and a value that is not a string both come back empty, so callers cannot tell them
// from a real empty string.
std::string string_of(const json::Value& event, std::string_view key) {
    const json::Value* v = event.find(key);
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? *s : std::string();
}

std::uint64_t count_of(const json::Value& event, std::string_view key) {
    const json::Value* v = event.find(key);
    return v ? v->as_u64().value_or(0) : 0;
}

// Nothing for a missing, non-integer, zero or negative time; `handle` then dates the event by the
// look's own time.
std::optional<activity::Time> time_of(const json::Value& event) {
    const json::Value* v = event.find("at");
    const auto ms = v ? v->as_i64() : std::nullopt;
    // Beyond some 290 years a nanosecond clock overflows.
    constexpr std::int64_t kLatest = 9'000'000'000'000;
    // 9'000'000'000'000 ms is 9e18 ns, just under the signed 64-bit limit of about 9.22e18, so the
    // conversion below cannot overflow.
    if (!ms || *ms < 1 || *ms > kLatest) return std::nullopt;
    return activity::Time(std::chrono::milliseconds(*ms));
}

// The source carries `cursor.name` as it is at this moment, so a name must be stored in the cursor
// before the entry is built.
ActivityEvent::New entry(std::string_view machine, std::string_view run, const RunCursor& cursor, ActivityKind kind,
                         std::string text, activity::Time at, std::string id) {
    ActivityEvent::New e;
    // Callers may put a prefix such as "finished: " before a summary that already fills the line,
    // so the whole is clipped again.
    e.text = title(text);
    e.source = run_source(machine, run, cursor.name);
    e.at = at;
    e.kind = kind;
    e.dedup_key = std::move(id);
    return e;
}

std::string event_id(std::string_view machine, std::string_view run, std::uint64_t seq) {
    return fmt::format("vt/{}/{}/{}", machine, run, seq);
}

// Ties a result to its call: `tool_entry` and `tool_result` must both build the key here, so that
// an overlong id is cut the same way on both sides and still matches.
std::string call_key(std::string_view machine, std::string_view run, std::string_view call) {
    return fmt::format("vt/{}/{}/call/{}", machine, run, activity::clip_line(call, 128));
}

// The first event since the last flush fixes the time and sequence number of the coming entry,
// even if it carries no usable text.
void add_text(RunCursor& cursor, std::uint64_t seq, activity::Time at, const json::Value& event) {
    if (!cursor.narration_time) {
        cursor.narration_time = at;
        cursor.narration_seq = seq;
    }
    const json::Value* v = event.find("text");
    const std::string* piece = v ? v->as_string() : nullptr;
    // Once a piece has been cut, later ones are dropped even if they would fit, or the text would
    // run on across a gap.
    if (!piece || cursor.narration_full) return;
    // Cannot wrap below zero: the narration never grows past `kNarrationBytes`.
    const std::size_t room = kNarrationBytes - cursor.narration.size();
    if (piece->size() <= room) {
        cursor.narration += *piece;
        return;
    }
    cursor.narration.append(*piece, 0, activity::boundary_before(*piece, room));
    cursor.narration_full = true;
}

// Only "stopped" and "failed" are singled out; any other state, or none, reads as a normal end.
// Only "failed" marks the entry as an error.
ActivityEvent::New finished_entry(std::string_view machine, std::string_view run, const RunCursor& cursor,
                                  std::uint64_t seq, activity::Time at, const json::Value& event) {
    const std::string answer = string_of(event, "answer");
    const std::string reason = string_of(event, "reason");
    const std::string state = string_of(event, "state");
    ActivityKind kind = ActivityKind::Finished;
    std::string text;
    if (state == "stopped") {
        kind = ActivityKind::Stopped;
        text = "stopped: " + summary(reason);
    } else if (state == "failed") {
        kind = ActivityKind::Failed;
        text = "failed: " + summary(reason);
    } else {
        text = blank(answer) ? std::string("finished") : "finished: " + summary(answer);
    }
    auto e = entry(machine, run, cursor, kind, std::move(text), at, fmt::format("vt/{}/{}/finished/{}", machine, run, seq));
    e.is_error = kind == ActivityKind::Failed;
    if (!blank(answer)) e.steps.push_back({"answer", activity::Plain{activity::clip_bytes(answer, kRunTextBytes)}});
    if (!blank(reason)) e.steps.push_back({"why it ended", activity::Plain{activity::clip_bytes(reason, kWhyBytes)}});
    e.params.emplace_back("steps", std::to_string(count_of(event, "steps")));
    e.params.emplace_back("tokens",
                          fmt::format("{} in, {} out", count_of(event, "tokens_in"), count_of(event, "tokens_out")));
    return e;
}

// `arguments` is expected to be a string that itself holds JSON. If it does not parse, the title
// is made from an empty value but `details` still gets the raw text; if it is not a string at all,
// both go without.
ActivityEvent::New tool_entry(std::string_view machine, std::string_view run, const RunCursor& cursor,
                              std::uint64_t seq, activity::Time at, const json::Value& event) {
    const std::string name = activity::clip_line(string_of(event, "name"), kRunNameChars);
    const json::Value* raw_value = event.find("arguments");
    const std::string* raw = raw_value ? raw_value->as_string() : nullptr;
    json::Value arguments;
    if (raw)
        if (auto parsed = json::parse(*raw)) arguments = std::move(*parsed);
    auto e = entry(machine, run, cursor, ActivityKind::Tool, agent_tool::title(name, arguments), at,
                   event_id(machine, run, seq));
    e.steps = agent_tool::details(name, arguments, raw ? std::string_view(*raw) : std::string_view());
    e.extra_text = name;
    // Without an id no result key is set, and `tool_result` drops results without an id, so the
    // two sides agree.
    if (const std::string id = string_of(event, "id"); !id.empty()) e.result_key = call_key(machine, run, id);
    return e;
}

std::optional<ActivityEvent::Result> tool_result(std::string_view machine, std::string_view run, activity::Time at,
                                                 const json::Value& event) {
    const std::string id = string_of(event, "id");
    if (id.empty()) return std::nullopt;
    std::string body = activity::clip_bytes(string_of(event, "output"), kRunTextBytes);
    const json::Value* status = event.find("status");
    const std::int64_t exit = status ? status->as_i64().value_or(0) : 0;
    // Added after the clipping, so a long output cannot push the status out. Output "no" with
    // status -1 gives "no", then "(exited with status -1)" on its own line.
    if (exit != 0) body += fmt::format("\n(exited with status {})", exit);
    std::optional<activity::Duration> took;
    if (const json::Value* ms = event.find("ms"))
        if (const auto n = ms->as_u64()) took = std::chrono::milliseconds(*n);
    const json::Value* ok = event.find("ok");
    // A missing `ok` is no failure, and neither is a nonzero status by itself.
    const bool failed = ok && ok->as_bool() == false;
    return ActivityEvent::Result{.key = call_key(machine, run, id),
                                 .result = {.text = std::move(body), .took = took, .ended_at = at, .failed = failed}};
}

// Lines that do not parse, are not objects or lack an unsigned whole `seq` are skipped silently,
// as are unknown types. The order of entries in `out` is the order in which they are shown to have
// happened, hence the flush before the entry in several branches.
void handle(std::string_view machine, std::string_view run, RunCursor& cursor, std::string_view line,
            activity::Time now, std::vector<ActivityEvent>& out) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object() || parsed->as_object()->empty()) return;
    const json::Value& event = *parsed;
    const json::Value* seq_value = event.find("seq");
    const auto seq = seq_value ? seq_value->as_u64() : std::nullopt;
    if (!seq) return;
    const activity::Time at = time_of(event).value_or(now);
    const std::string type = string_of(event, "type");
    if (type == "text") {
        add_text(cursor, *seq, at, event);
    } else if (type == "turn") {
        flush_narration(machine, run, cursor, out, now);
    } else if (type == "notice") {
        // A notice does not flush: narration under way goes on gathering and comes out after it.
        const std::string text = string_of(event, "text");
        if (blank(text)) return;
        auto e = entry(machine, run, cursor, ActivityKind::Note, summary(text), at, event_id(machine, run, *seq));
        e.steps.push_back({"note", activity::Plain{activity::clip_bytes(text, kRunTextBytes)}});
        out.emplace_back(std::move(e));
    } else if (type == "message") {
        flush_narration(machine, run, cursor, out, now);
        const std::string content = string_of(event, "content");
        auto e = entry(machine, run, cursor, ActivityKind::You, "you added: " + summary(content), at,
                       event_id(machine, run, *seq));
        e.steps.push_back({"you added", activity::Plain{activity::clip_bytes(content, kRunTextBytes)}});
        out.emplace_back(std::move(e));
    } else if (type == "started") {
        // Stored before the start entry is built and kept for all later entries of the run; an
        // event without a name leaves the earlier one in place.
        if (const std::string name = string_of(event, "name"); !name.empty())
            cursor.name = activity::clip_line(name, kRunNameChars);
        out.emplace_back(started_entry(machine, run, cursor.name, string_of(event, "goal"), string_of(event, "model"), at));
    } else if (type == "finished") {
        flush_narration(machine, run, cursor, out, now);
        out.emplace_back(finished_entry(machine, run, cursor, *seq, at, event));
    } else if (type == "tool_call") {
        flush_narration(machine, run, cursor, out, now);
        out.emplace_back(tool_entry(machine, run, cursor, *seq, at, event));
    } else if (type == "tool_result") {
        if (auto result = tool_result(machine, run, at, event)) out.emplace_back(std::move(*result));
    }
}

} // namespace

activity::ActivitySource run_source(std::string_view machine, std::string_view run, std::string_view name) {
    return activity::ActivitySource{
        activity::MachineSource{.machine = std::string(machine), .run_id = std::string(run), .label = std::string(name)}};
}

// The key holds no sequence number, so a start entry built from the run's record and one built
// from its "started" line share one key.
ActivityEvent::New started_entry(std::string_view machine, std::string_view run, std::string_view name,
                                 std::string_view goal, std::string_view model, activity::Time at) {
    ActivityEvent::New e;
    e.text = title("started: " + summary(goal));
    e.source = run_source(machine, run, name);
    e.at = at;
    e.kind = ActivityKind::Started;
    e.dedup_key = fmt::format("vt/{}/{}/started", machine, run);
    e.steps.push_back({"goal", activity::Plain{activity::clip_bytes(goal, kRunTextBytes)}});
    if (!model.empty()) e.params.emplace_back("model", std::string(model));
    return e;
}

// Empties the cursor even when nothing is shown, so the next text starts with its own time and
// number. Pieces 1, 2 and 3 ended by a turn at 4 give the key ".../said/1".
void flush_narration(std::string_view machine, std::string_view run, RunCursor& cursor,
                     std::vector<ActivityEvent>& out, activity::Time fallback) {
    std::string narration = std::exchange(cursor.narration, {});
    cursor.narration_full = false;
    const auto at = std::exchange(cursor.narration_time, std::nullopt);
    if (blank(narration)) return;
    auto e = entry(machine, run, cursor, ActivityKind::Said, summary(narration), at.value_or(fallback),
                   fmt::format("vt/{}/{}/said/{}", machine, run, cursor.narration_seq));
    e.steps.push_back({"it said", activity::Plain{std::move(narration)}});
    out.emplace_back(std::move(e));
}

// The cursor moves only after a whole page has been handled, so `last_seq` always matches what has
// been put in `out` or gathered as narration.
void read_run_events(std::string_view machine, std::string_view run, vortel_kernel::Vfs& vfs, RunCursor& cursor,
                     activity::Time now, std::vector<ActivityEvent>& out) {
    vortel_kernel::AgentStore store(vfs);
    for (int page_no = 0; page_no < kPagesPerLook; ++page_no) {
        const vortel_kernel::EventPage page = store.events_since(run, cursor.last_seq, vortel_kernel::kEventPageBudget);
        // Nothing was read: the cursor stays, and the next look asks from the same place.
        if (!page.last) return;
        std::string_view text = page.text;
        while (!text.empty()) {
            const std::size_t feed = text.find('\n');
            const std::string_view line = text.substr(0, feed);
            if (!line.empty()) handle(machine, run, cursor, line, now, out);
            // The last line may lack its line feed. Without this break, `npos + 1` would wrap to
            // 0, nothing would be removed and the loop would never end.
            if (feed == std::string_view::npos) break;
            text.remove_prefix(feed + 1);
        }
        // Taken from the page, not from the handled lines, so lines that were skipped are passed
        // over as well.
        cursor.last_seq = *page.last;
        if (!page.more) return;
        // Reached only on the fourth page with more to come; every earlier return leaves the flag
        // as the caller set it.
        if (page_no + 1 == kPagesPerLook) cursor.events_present = false;
    }
}

} // namespace tallowin::vortel
