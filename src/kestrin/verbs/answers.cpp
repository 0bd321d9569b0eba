/*
 * Builds the JSON answers of the read-only verbs from what `VerbSource` reports at the moment of
 * the call. `answer` picks a builder by verb name; the builder reads the source, passes names and
 * titles through `clean`, and returns an object that `answer_text` turns into text. Members are
 * appended by `put` and nothing here sorts them, so the order of the `put` calls is the order in
 * the object. A missing reading becomes an absent key, a null or a short message rather than an
 * error, and nothing is kept between calls.
 */
#include "kestrin/verbs/answers.hpp"

#include "kestrin/host/records.hpp"
#include "kestrin/verbs/catalog.hpp"

#include "metrics/meter_state.hpp"
#include "platform/helpers.hpp"
#include "theme.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tallowin::verbs {
namespace {

using base::json::Member;
using base::json::Object;
using base::json::Value;

// A waiting session counts this long after it finished its turn.
constexpr auto kWaitingCounts = std::chrono::seconds(10'800);

std::string clean(std::string_view text) { return clean_text(text, kAnswerTextChars); }

// "~" for the home folder, hiding and control characters removed, and a long
// folder shown by its end, where its own name is.
std::string shown_folder(std::string_view folder) {
    // Replaces bytes that aren't UTF-8 as well, which the counting and the walk back below rely
    // on.
    std::string kept = without_hiding(platform::tilde_path(folder), false);
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "é" is 0xC3 0xA9 and
    // only the first byte adds one.
    std::size_t chars = 0;
    for (const char c : kept) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars <= kMaxFolderChars) return kept;
    // Back over the last 299 characters: `kept` is UTF-8 throughout.
    std::size_t from = kept.size();
    // Each round ends on the first byte of a character, so the cut never splits one. One place of
    // the 300 is left for the "…": a folder of 450 characters loses its first 151. The early
    // return above guarantees that `from` can't run below zero.
    for (std::size_t left = kMaxFolderChars - 1; left > 0; --left)
        do --from;
        while ((static_cast<unsigned char>(kept[from]) & 0xC0) == 0x80);
    return "…" + kept.substr(from);
}

// The position in the table is the status number, so the words can't be reordered:
// `answer_agents_list` also takes 1 to mean working. A status of 5 or more gives "unknown" instead
// of reading past the table.
std::string_view torvane_word(std::uint8_t status) {
    static constexpr std::string_view kWords[] = {"queued", "working", "done", "failed", "stopped"};
    return status < std::size(kWords) ? kWords[status] : "unknown";
}

// Bears on the "waiting" count only; the session keeps its line however long ago it finished.
// Exactly three hours still counts, a second more doesn't, and a session with no known start
// counts.
bool counts_as_waiting(const ClaudeSession& s, Clock::time_point now) {
    return s.status == SessionStatus::WaitingOnUser && (!s.status_since || now - *s.status_since <= kWaitingCounts);
}

// Member by member: GCC 12 misreads braced lists of members as uninitialised.
void put(Object& o, std::string_view key, Value value) { o.push_back(Member{std::string(key), std::move(value)}); }

// An unknown tile leaves its key out instead of giving null.
Value line_value(const AgentLine& line) {
    Object o;
    o.reserve(6);
    put(o, "doing", line.doing);
    put(o, "kind", line.kind);
    put(o, "name", line.name);
    put(o, "state", line.state);
    if (line.tile) put(o, "tile", *line.tile);
    put(o, "where", line.where);
    return o;
}

// The last sample rounded to a whole number, halves away from zero.
std::optional<double> last_rounded(const std::vector<metrics::HistoryPoint>& history) {
    // Empty history and a NaN or infinite last sample both give none. Otherwise 2.5 becomes 3 and
    // -2.5 becomes -3. The caller decides what none looks like: the processor's key is left out,
    // while rates and the memory percentage become null.
    if (history.empty()) return std::nullopt;
    const double v = static_cast<double>(history.back().value);
    if (!std::isfinite(v)) return std::nullopt;
    return std::round(v);
}

Value number_or_null(std::optional<double> v) {
    Value out; // null
    if (v) out = Value(*v);
    return out;
}

// JSON has no form for NaN or infinity, so they turn into null here.
Value rounded_or_null(double v) { return number_or_null(std::isfinite(v) ? std::optional(std::round(v)) : std::nullopt); }

// Both keys are present even without a sample. `first` takes the read side and `second` the write
// side, which for the network means "in" and "out".
Value rates(const metrics::RateView& view, std::string_view first, std::string_view second) {
    Object o;
    put(o, first, number_or_null(last_rounded(view.read)));
    put(o, second, number_or_null(last_rounded(view.write)));
    return o;
}

// Two lower-case digits for each channel: 10, 0, 255 gives "#0a00ff".
std::string hex(const theme::Color& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

} // namespace

// Used for sessions on this computer and on others. `tile` stays empty, to be filled in by
// `answer_agents_list` where it applies, and `where` goes in as given, so that function cleans a
// computer's name before passing it.
AgentLine claude_agent_line(const ClaudeSession& session, std::string where) {
    AgentLine line{.tile = std::nullopt, .name = clean(session.name), .where = std::move(where), .state = {},
                   .doing = {}, .kind = "claude code"};
    // Asking outranks the status, which isn't looked at in that case.
    if (session.asking) {
        line.state = "asking you";
        line.doing = "waiting for your answer";
        return line;
    }
    switch (session.status) {
    case SessionStatus::Working: {
        line.state = "working";
        // A tool in use wins. "thinking" is claimed only once the transcript was read; without
        // either, `doing` stays empty.
        if (session.tool) line.doing = fmt::format("using {}", clean(*session.tool));
        else if (session.transcript_read) line.doing = "thinking";
        // Counts the helpers marked true. The comma is added only when something stands before it:
        // "using Bash, with 2 helpers", but "with 2 helpers" alone.
        const auto running = std::count(session.helpers.begin(), session.helpers.end(), true);
        const std::string_view comma = line.doing.empty() ? "" : ", ";
        if (running == 1) line.doing = fmt::format("{}{}with a helper", line.doing, comma);
        else if (running > 1) line.doing = fmt::format("{}{}with {} helpers", line.doing, comma, running);
        break;
    }
    case SessionStatus::WaitingOnUser:
        line.state = "waiting on you";
        line.doing = "finished its turn";
        break;
    case SessionStatus::Other: line.state = clean(session.other_status); break;
    }
    return line;
}

Value answer_tiles_list(const VerbSource& source) {
    const std::vector<TileInfo> tiles = source.tiles();
    base::json::Array list;
    list.reserve(std::min(tiles.size(), kMaxListedTiles));
    for (const TileInfo& t : tiles) {
        // The first 64 tiles in the source's order are listed; the rest are dropped without a note
        // in the answer.
        if (list.size() == kMaxListedTiles) break;
        Object o;
        o.reserve(6);
        // Only a shell tile shows a folder, and only when its folder is known.
        if (t.kind == "shell" && t.cwd) put(o, "cwd", shown_folder(*t.cwd));
        put(o, "hot", t.hot);
        put(o, "id", t.id);
        put(o, "kind", t.kind);
        put(o, "minimized", t.minimized);
        put(o, "title", clean(t.title));
        list.emplace_back(std::move(o));
    }
    Object o;
    put(o, "tiles", std::move(list));
    return o;
}

// Lines come in a fixed order: this computer's sessions, then torvane's agents, then the sessions
// of other computers. The time is read once, so each session is measured against the same moment.
Value answer_agents_list(const VerbSource& source) {
    const AgentsState& agents = source.agents();
    const Clock::time_point now = source.now();
    std::uint64_t working = 0;
    std::uint64_t waiting = 0;
    std::vector<AgentLine> lines;
    lines.reserve(kMaxAgentLines);
    // Lines past the cut are counted, never made.
    const auto add = [&](const auto& make) {
        // Once 64 lines exist `make` isn't run, which also spares the `session_place` look-up. The
        // counts are raised outside it: 70 working sessions give 64 lines and a "working" of 70.
        if (lines.size() < kMaxAgentLines) lines.push_back(make());
    };
    // These must be added first, because the tile look-up below matches lines to sessions by
    // index.
    for (const ClaudeSession& s : agents.sessions) {
        working += s.status == SessionStatus::Working;
        waiting += counts_as_waiting(s, now);
        add([&] { return claude_agent_line(s, source.session_place(s.pid)); });
    }
    if (agents.torvane)
        for (const TorvaneAgent& a : *agents.torvane) {
            working += a.status == 1;
            add([&] {
                // The turn is given only while working, and a turn below 1 reads as "on turn 1".
                return AgentLine{.tile = std::nullopt, .name = clean(a.name), .where = "torvane",
                                 .state = std::string(torvane_word(a.status)),
                                 .doing = a.status == 1 ? fmt::format("on turn {}", std::max(a.turn, 1)) : std::string(),
                                 .kind = "torvane"};
            });
        }
    for (const FleetComputer& c : agents.computers) {
        // A computer left out adds neither lines nor counts.
        if (c.left_out) continue;
        const std::string where = fmt::format("on {}", clean(c.name));
        for (const ClaudeSession& s : c.sessions) {
            working += s.status == SessionStatus::Working;
            waiting += counts_as_waiting(s, now);
            add([&] { return claude_agent_line(s, where); });
        }
    }
    base::json::Array list;
    list.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < agents.sessions.size()) lines[i].tile = source.tile_of_process(agents.sessions[i].pid);
        list.push_back(line_value(lines[i]));
    }
    Object o;
    put(o, "agents", std::move(list));
    put(o, "ready", agents.ready);
    put(o, "waiting", waiting);
    put(o, "working", working);
    return o;
}

Value answer_activity_recent(const VerbSource& source) {
    const auto entries = source.recent_activity();
    Object o;
    // No entries object means the stream is off. A stream that is on but empty takes the path
    // below instead and gives an empty list with "on" true.
    if (!entries) {
        put(o, "entries", base::json::Array{});
        put(o, "message", "the activity stream is off");
        put(o, "on", false);
        return o;
    }
    base::json::Array list;
    std::size_t shown = 0;
    // Walks from the back, so the last entry recorded comes first: of 50 entries, the 50th down to
    // the 21st are given.
    for (auto it = entries->rbegin(); it != entries->rend() && shown < kMaxActivityEntries; ++it, ++shown) {
        using activity::ActivityKind;
        std::string what;
        // The entry's own text is used only in the default case. A new kind lands there and would
        // show its text, so one that carries a prompt, a reply or a note needs its own case with a
        // fixed word.
        switch (it->kind) {
        case ActivityKind::You: what = "your prompt"; break;
        case ActivityKind::Said: what = "what it said"; break;
        case ActivityKind::Started: what = "a run started"; break;
        case ActivityKind::Finished: what = "a run finished"; break;
        case ActivityKind::Failed: what = "a run failed"; break;
        case ActivityKind::Stopped: what = "a run stopped"; break;
        case ActivityKind::Note: what = "a note"; break;
        default: what = clean(it->text); break;
        }
        Object entry;
        put(entry, "agent", clean(it->agent));
        put(entry, "at", kestrin::time_text(it->at));
        put(entry, "what", std::move(what));
        put(entry, "where", it->where.empty() ? std::string("here") : clean(it->where));
        list.emplace_back(std::move(entry));
    }
    put(o, "entries", std::move(list));
    put(o, "on", true);
    return o;
}

Value answer_meters_read(const VerbSource& source) {
    const auto meters = source.meters();
    Object o;
    // No meters object means they are off; meters without a sample are on but have nothing to
    // tell, so only the message and "on" differ. Past this point the pointer can be followed.
    if (!meters || meters->samples == 0) {
        put(o, "message", meters ? "no reading yet" : "the meters are off");
        put(o, "on", meters != nullptr);
        return o;
    }
    const metrics::MeterState& m = *meters;
    if (m.cpu)
        if (const auto cpu = last_rounded(m.cpu->history)) put(o, "cpu_percent", *cpu);
    if (m.disk) put(o, "disk_bytes_per_second", rates(*m.disk, "read", "write"));
    // An unreadable adapter gives its message under "gpu", a readable one a number under
    // "gpu_percent", and any other state neither key.
    if (const auto* unreadable = std::get_if<metrics::GpuUnreadable>(&m.gpu)) put(o, "gpu", clean(unreadable->message));
    else if (const auto* gpu = std::get_if<metrics::GpuBusiest>(&m.gpu))
        put(o, "gpu_percent", rounded_or_null(gpu->adapter.utilisation));
    if (m.load_average) {
        base::json::Array load;
        for (const float v : *m.load_average) {
            const double d = static_cast<double>(v);
            // Kept to one decimal, 0.46 becoming 0.5. A value that isn't finite becomes null
            // rather than being skipped, so the others keep their places.
            load.push_back(number_or_null(std::isfinite(d) ? std::optional(std::round(d * 10) / 10) : std::nullopt));
        }
        put(o, "load", std::move(load));
    }
    if (m.memory) {
        Object memory;
        put(memory, "percent", number_or_null(last_rounded(m.memory->history)));
        put(memory, "total_bytes", m.memory->total);
        put(memory, "used_bytes", m.memory->used);
        put(o, "memory", std::move(memory));
    }
    if (m.network) put(o, "network_bytes_per_second", rates(*m.network, "in", "out"));
    put(o, "on", true);
    return o;
}

// The keys name roles and are chosen apart from the theme's own field names, such as "accent" for
// `neon`. Renaming a field needs no change to the answer, but renaming a key does change what a
// kestrin reads. The "ansi" list keeps the palette's order.
Value answer_theme_read(const VerbSource& source) {
    const theme::Theme& t = source.theme();
    base::json::Array ansi;
    ansi.reserve(t.terminal.palette.size());
    for (const theme::Color& c : t.terminal.palette) ansi.emplace_back(hex(c));
    Object terminal;
    terminal.reserve(4);
    put(terminal, "ansi", std::move(ansi));
    put(terminal, "background", hex(t.terminal.bg));
    put(terminal, "cursor", hex(t.terminal.cursor));
    put(terminal, "foreground", hex(t.terminal.fg));
    Object o;
    o.reserve(12);
    put(o, "accent", hex(t.accents.neon));
    put(o, "accent2", hex(t.accents.magenta));
    put(o, "amber", hex(t.accents.amber));
    put(o, "background", hex(t.surfaces.bg_deep));
    put(o, "cyan", hex(t.accents.cyan));
    put(o, "danger", hex(t.accents.danger));
    put(o, "faint", hex(t.text.fg_ghost));
    put(o, "muted", hex(t.text.fg_muted));
    put(o, "name", clean(t.name));
    put(o, "panel", hex(t.surfaces.bg_panel));
    put(o, "terminal", std::move(terminal));
    put(o, "text", hex(t.text.fg_bright));
    return o;
}

// Takes the verb without its surface and compares exactly, so "tallowin:tiles.list" matches
// nothing.
std::optional<Value> answer(std::string_view verb, const VerbSource& source) {
    if (verb == "tiles.list") return answer_tiles_list(source);
    if (verb == "agents.list") return answer_agents_list(source);
    if (verb == "activity.recent") return answer_activity_recent(source);
    if (verb == "meters.read") return answer_meters_read(source);
    if (verb == "theme.read") return answer_theme_read(source);
    return std::nullopt;
}

std::string answer_text(const Value& answer) { return base::json::write(answer, base::json::Style::Compact); }

} // namespace tallowin::verbs
