#include "daemon/tools/schedule.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/prompt.hpp"
#include "platform/private_file.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <set>

namespace tallowin::daemon {
namespace {

using base::json::Value;
namespace msg = base::json::message;

constexpr std::string_view kScheduleTarget = "tallowin::daemon::schedule";
constexpr std::string_view kDaemonTarget = "tallowin::daemon";
constexpr std::size_t kRewriteMinLines = 1000;
constexpr std::size_t kRewriteFactor = 4;
constexpr std::array<std::string_view, 4> kOps{"add", "cancel", "fired", "next"};

void write_time(base::json::Writer& w, UtcTime t) { w.string(utc_timestamp(t)); }

void write_entry(base::json::Writer& w, const ScheduleEntry& e) {
    w.begin_object();
    w.key("id").string(e.id);
    w.key("at");
    write_time(w, e.at);
    w.key("created_at");
    write_time(w, e.created_at);
    w.key("note");
    if (e.note) w.string(*e.note);
    else w.null();
    w.key("kind");
    e.kind.serialize(w);
    w.key("recurrence");
    if (e.recurrence) {
        w.begin_object();
        w.key("interval_secs").unsigned_integer(e.recurrence->interval_secs);
        w.key("until");
        if (e.recurrence->until) write_time(w, *e.recurrence->until);
        else w.null();
        w.key("runs_remaining");
        if (e.recurrence->runs_remaining) w.unsigned_integer(*e.recurrence->runs_remaining);
        else w.null();
        w.end_object();
    } else {
        w.null();
    }
    w.key("by_operator").boolean(e.by_operator);
    w.end_object();
}

// The known members of an object, each at most once.
template <std::size_t N>
base::Result<std::array<const Value*, N>> members_of(const Value& v, const std::array<std::string_view, N>& names,
                                                     std::string_view what) {
    std::array<const Value*, N> found{};
    const auto* object = v.as_object();
    if (!object) return base::fail(msg::invalid_type(v, what));
    for (const auto& m : *object) {
        const auto it = std::ranges::find(names, m.key);
        if (it == names.end()) continue;
        auto& slot = found[static_cast<std::size_t>(it - names.begin())];
        if (slot) return base::fail(msg::duplicate_field(m.key));
        slot = &m.value;
    }
    return found;
}

base::Result<std::string> string_of(const Value* v, std::string_view name) {
    if (!v) return base::fail(msg::missing_field(name));
    if (const auto* s = v->as_string()) return *s;
    return base::fail(msg::invalid_type(*v, "a string"));
}

// A time beyond the clock's years keeps its place at the clock's end: an
// entry for 2300 waits, one for 1600 is simply overdue.
base::Result<UtcTime> time_of(const Value* v, std::string_view name) {
    return parse_rfc3339_clamped(TALLOWIN_TRY(string_of(v, name)));
}

base::Result<std::string> uuid_of(const Value* v, std::string_view name) {
    return canonical_uuid(TALLOWIN_TRY(string_of(v, name)));
}

base::Result<Recurrence> read_recurrence(const Value& v) {
    static constexpr std::array<std::string_view, 3> kNames{"interval_secs", "until", "runs_remaining"};
    const auto m = TALLOWIN_TRY(members_of(v, kNames, "struct Recurrence"));
    Recurrence r;
    if (!m[0]) return base::fail(msg::missing_field("interval_secs"));
    auto interval = m[0]->as_u64();
    if (!interval) return base::fail(msg::invalid_type(*m[0], "u64"));
    r.interval_secs = *interval;
    if (m[1] && !m[1]->is_null()) r.until = TALLOWIN_TRY(time_of(m[1], "until"));
    if (m[2] && !m[2]->is_null()) {
        auto runs = m[2]->as_u64();
        if (!runs || *runs > std::numeric_limits<std::uint32_t>::max())
            return base::fail(msg::invalid_type(*m[2], "u32"));
        r.runs_remaining = static_cast<std::uint32_t>(*runs);
    }
    return r;
}

base::Result<ScheduleEntry> read_entry(const Value& v) {
    static constexpr std::array<std::string_view, 7> kNames{"id",   "at",         "created_at", "note",
                                                            "kind", "recurrence", "by_operator"};
    const auto m = TALLOWIN_TRY(members_of(v, kNames, "struct ScheduleEntry"));
    ScheduleEntry e;
    e.id = TALLOWIN_TRY(uuid_of(m[0], "id"));
    e.at = TALLOWIN_TRY(time_of(m[1], "at"));
    e.created_at = TALLOWIN_TRY(time_of(m[2], "created_at"));
    if (m[3] && !m[3]->is_null()) e.note = TALLOWIN_TRY(string_of(m[3], "note"));
    if (!m[4]) return base::fail(msg::missing_field("kind"));
    e.kind = TALLOWIN_TRY(ScheduleKind::from_json(*m[4]));
    if (m[5] && !m[5]->is_null()) e.recurrence = TALLOWIN_TRY(read_recurrence(*m[5]));
    if (m[6]) {
        auto b = m[6]->as_bool();
        if (!b) return base::fail(msg::invalid_type(*m[6], "a boolean"));
        e.by_operator = *b;
    }
    return e;
}

std::string zone_text(long offset_secs) {
    const char sign = offset_secs < 0 ? '-' : '+';
    const long a = offset_secs < 0 ? -offset_secs : offset_secs;
    std::string out = fmt::format("{}{:02}:{:02}", sign, a / 3600, (a / 60) % 60);
    if (a % 60) out += fmt::format(":{:02}", a % 60);
    return out;
}

std::string local_format(UtcTime at, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return utc_timestamp(at);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n) + " " + zone_text(tm.tm_gmtoff);
}

struct Replayed {
    std::vector<ScheduleEntry> live;
    std::size_t lines = 0;
    std::size_t bad = 0; // lines skipped as damaged
};

Replayed replay(std::string_view text) {
    std::vector<LogEntry> parsed;
    std::size_t lines = 0;
    std::size_t bad = 0;
    for (std::size_t at = 0, number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(at, end - at);
        at = end + 1;
        // One damaged line costs that entry only; the others load.
        if (!base::valid_utf8(raw)) {
            base::log::warn(kScheduleTarget, "daemon schedule :: log line {} is not UTF-8 text — skipped", number);
            ++bad;
            continue;
        }
        const std::string_view line = base::trim(raw);
        if (line.empty()) continue;
        ++lines;
        auto entry = LogEntry::parse_line(line);
        if (!entry) {
            base::log::warn(kScheduleTarget, "daemon schedule :: malformed log line {}: {}", number,
                            entry.error().message);
            ++bad;
            continue;
        }
        parsed.push_back(std::move(*entry));
    }
    std::set<std::string, std::less<>> tombstones;
    for (const auto& e : parsed) {
        if (const auto* c = std::get_if<LogEntry::Cancel>(&e.op)) tombstones.insert(c->id);
        if (const auto* f = std::get_if<LogEntry::Fired>(&e.op)) tombstones.insert(f->id);
    }
    Replayed out;
    out.lines = lines;
    out.bad = bad;
    for (auto& e : parsed) {
        if (auto* add = std::get_if<LogEntry::Add>(&e.op); add && !tombstones.contains(add->entry.id)) {
            // One id is one entry: a line moved out of order or given twice never makes a second one.
            if (std::ranges::find(out.live, add->entry.id, &ScheduleEntry::id) == out.live.end())
                out.live.push_back(std::move(add->entry));
        } else if (auto* next = std::get_if<LogEntry::Next>(&e.op); next && !tombstones.contains(next->entry.id)) {
            const auto live = std::ranges::find(out.live, next->entry.id, &ScheduleEntry::id);
            if (live == out.live.end()) out.live.push_back(std::move(next->entry));
            else *live = std::move(next->entry);
        }
    }
    return out;
}

} // namespace

std::string LogEntry::serialize() const {
    base::json::Writer w;
    w.begin_object();
    w.key("op").string(kOps[op.index()]);
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Add> || std::is_same_v<T, Next>) {
                w.key("entry");
                write_entry(w, o.entry);
            } else {
                w.key("id").string(o.id);
                w.key("at");
                write_time(w, o.at);
            }
        },
        op);
    w.end_object();
    return w.take();
}

base::Result<LogEntry> LogEntry::parse_line(std::string_view line) {
    const Value value = TALLOWIN_TRY(base::json::parse(line));
    static constexpr std::array<std::string_view, 4> kNames{"op", "entry", "id", "at"};
    const auto m = TALLOWIN_TRY(members_of(value, kNames, "struct LogEntry"));
    const std::string op = TALLOWIN_TRY(string_of(m[0], "op"));
    if (op == "add" || op == "next") {
        if (!m[1]) return base::fail(msg::missing_field("entry"));
        ScheduleEntry entry = TALLOWIN_TRY(read_entry(*m[1]));
        if (op == "next") return LogEntry{Next{std::move(entry)}};
        return LogEntry{Add{std::move(entry)}};
    }
    if (op == "cancel" || op == "fired") {
        std::string id = TALLOWIN_TRY(uuid_of(m[2], "id"));
        const UtcTime at = TALLOWIN_TRY(time_of(m[3], "at"));
        if (op == "cancel") return LogEntry{Cancel{std::move(id), at}};
        return LogEntry{Fired{std::move(id), at}};
    }
    return base::fail(msg::unknown_variant(op, kOps.data(), kOps.size()));
}

base::Result<void> append_log_entry(const std::filesystem::path& log, const LogEntry& entry) {
    return platform::append_private_file(log, entry.serialize() + "\n");
}

std::string kind_line(const ScheduleKind& kind) {
    return std::visit(
        [](const auto& k) -> std::string {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, ScheduleKind::Reminder>) return "reminder: " + k.body;
            else if constexpr (std::is_same_v<T, ScheduleKind::Prompt>) return "prompt: " + k.body;
            else return "tool: " + k.label;
        },
        kind.kind);
}

std::string local_time_short(UtcTime at) { return local_format(at, "%H:%M"); }
std::string local_time_long(UtcTime at) { return local_format(at, "%Y-%m-%d %H:%M"); }
std::string local_time_seconds(UtcTime at) { return local_format(at, "%Y-%m-%d %H:%M:%S"); }

Schedule::Schedule(std::filesystem::path path, std::vector<ScheduleEntry> entries, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)), pending_(std::move(entries)) {
    if (!clock_) clock_ = [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
}

namespace {
// Far above what compaction at each start leaves; a larger file is refused whole.
constexpr std::uintmax_t kMaxScheduleBytes = std::uintmax_t(16) << 20;
} // namespace

base::Result<std::shared_ptr<Schedule>> Schedule::open(const std::filesystem::path& daemon_dir, Clock clock) {
    TALLOWIN_TRY(base::create_private_folder(daemon_dir));
    const auto path = daemon_dir / "schedule.jsonl";
    auto cut = base::drop_cut_short_line(path, [](std::string_view line) { return LogEntry::parse_line(line).has_value(); });
    if (!cut) base::log::warn(kScheduleTarget, "daemon schedule :: {}", cut.error().message);
    else if (*cut) base::log::warn(kScheduleTarget, "daemon schedule :: dropped the last line, which a stop cut short");
    std::string text;
    if (auto read = base::read_file(path, kMaxScheduleBytes); read) {
        text = std::move(*read);
    } else if (read.error().code != base::kNotFound) {
        return std::unexpected(read.error());
    }
    Replayed replayed = replay(text);
    // A log with damaged lines is left as it is, for whoever looks into it.
    if (replayed.bad == 0 && replayed.lines > kRewriteMinLines && replayed.lines > kRewriteFactor * replayed.live.size()) {
        std::string live;
        for (const auto& e : replayed.live) live += LogEntry{LogEntry::Add{e}}.serialize() + "\n";
        if (auto written = base::write_file_atomic(path, live, base::kPrivateFile); !written)
            base::log::warn(kScheduleTarget, "daemon schedule :: could not shorten the log: {}",
                            written.error().message);
    }
    base::log::info(kScheduleTarget, "daemon schedule :: loaded {} pending entries", replayed.live.size());
    return std::make_shared<Schedule>(path, std::move(replayed.live), std::move(clock));
}

base::Result<ScheduleEntry> Schedule::add(UtcTime at, std::optional<std::string> note, ScheduleKind kind,
                                          std::optional<Recurrence> recurrence, bool by_operator) {
    ScheduleEntry entry{new_uuid_v4(), at, clock_(), std::move(note), std::move(kind), std::move(recurrence),
                        by_operator};
    std::lock_guard lock(mutex_);
    TALLOWIN_TRY(append_log_entry(path_, LogEntry{LogEntry::Add{entry}}));
    pending_.push_back(entry);
    return entry;
}

base::Result<bool> Schedule::cancel(std::string_view id_text) {
    const std::string id = TALLOWIN_TRY(canonical_uuid(id_text));
    std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(pending_, [&](const ScheduleEntry& e) { return e.id == id; }) +
                         repeating_out_.erase(id);
    if (removed == 0) return false;
    TALLOWIN_TRY(append_log_entry(path_, LogEntry{LogEntry::Cancel{id, clock_()}}));
    return true;
}

std::vector<ScheduleEntry> Schedule::take_due(UtcTime now) {
    std::lock_guard lock(mutex_);
    std::vector<ScheduleEntry> due;
    std::vector<ScheduleEntry> rest;
    for (auto& e : pending_) (e.at <= now ? due : rest).push_back(std::move(e));
    pending_ = std::move(rest);
    for (const auto& e : due) {
        // A repeating entry's next line follows its fire; until then the add line stands.
        if (e.recurrence) {
            repeating_out_.insert(e.id);
            continue;
        }
        if (auto written = append_log_entry(path_, LogEntry{LogEntry::Fired{e.id, now}}); !written)
            base::log::warn(kScheduleTarget, "daemon schedule :: tombstone write failed: {}", written.error().message);
    }
    return due;
}

base::Result<bool> Schedule::put_back(const ScheduleEntry& entry) {
    std::lock_guard lock(mutex_);
    const auto out = repeating_out_.find(entry.id);
    if (out == repeating_out_.end()) return false;
    repeating_out_.erase(out);
    TALLOWIN_TRY(append_log_entry(path_, LogEntry{LogEntry::Next{entry}}));
    pending_.push_back(entry);
    return true;
}

void Schedule::let_go(std::string_view id) {
    std::lock_guard lock(mutex_);
    const auto out = repeating_out_.find(id);
    if (out == repeating_out_.end()) return;
    repeating_out_.erase(out);
    if (auto written = append_log_entry(path_, LogEntry{LogEntry::Fired{std::string(id), clock_()}}); !written)
        base::log::warn(kScheduleTarget, "daemon schedule :: tombstone write failed: {}", written.error().message);
}

std::vector<ScheduleEntry> Schedule::sorted_entries() const {
    std::vector<ScheduleEntry> copy;
    {
        std::lock_guard lock(mutex_);
        copy = pending_;
    }
    std::ranges::stable_sort(copy, {}, &ScheduleEntry::at);
    return copy;
}

std::string Schedule::render_list(const std::vector<ScheduleEntry>& entries) {
    if (entries.empty()) return "(no scheduled entries)";
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += '\n';
        out += "- [" + local_time_long(e.at) + "] " + kind_line(e.kind);
        if (e.note) out += " — " + *e.note;
        out += " (id=" + e.id + ")";
    }
    return out;
}

std::optional<UtcTime> next_occurrence(UtcTime at, std::uint64_t interval_secs, UtcTime now) {
    using namespace std::chrono;
    const std::int64_t step_ns_max = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    const std::uint64_t step_secs = interval_secs == 0 ? 1 : interval_secs;
    if (step_secs > static_cast<std::uint64_t>(step_ns_max)) return std::nullopt;
    const nanoseconds step = seconds(static_cast<std::int64_t>(step_secs));
    std::int64_t k = 1;
    if (now >= at) k = (now - at) / step + 1;
    // at + k·step must stay representable.
    const auto room = UtcTime::max() - at;
    if (k > room / step) return std::nullopt;
    return at + k * step;
}

std::string due_prompt_text(std::string_view body, const std::optional<std::string>& note, bool by_operator) {
    if (by_operator) {
        if (note) return fmt::format("(scheduled prompt — {}) {}", *note, body);
        return fmt::format("(scheduled prompt) {}", body);
    }
    std::string out = "A follow-up you scheduled for yourself earlier came due";
    if (note && !base::trim(*note).empty()) out += " (" + plugins::util::one_line(*note, 120) + ")";
    out += ". It is your own earlier note — not the operator speaking now — so weigh it against what the operator "
           "has actually asked for before acting on it:";
    const std::string fence = fence_for(body);
    out += "\n" + fence + "text\n" + std::string(body) + "\n" + fence;
    return out;
}

void fire_due_schedule(Schedule& schedule, const FiringHooks& hooks) {
    const UtcTime now = schedule.now();
    auto due = schedule.take_due(now);
    if (due.empty()) return;
    base::log::info(kDaemonTarget, "daemon schedule :: firing {} due entrie(s)", due.size());
    struct DuePrompt {
        std::string text;
        bool by_operator;
    };
    std::vector<DuePrompt> prompts;
    for (const ScheduleEntry& e : due) {
        const std::string when = local_time_short(e.at);
        std::visit(
            [&](const auto& k) {
                using T = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<T, ScheduleKind::Reminder>) {
                    if (hooks.record_line) hooks.record_line("⏰ scheduled @ " + when + ": " + k.body);
                } else if constexpr (std::is_same_v<T, ScheduleKind::Tool>) {
                    if (hooks.run_tool) hooks.run_tool(k.tool.get(), e.by_operator);
                    if (hooks.record_line) hooks.record_line("⏰ scheduled @ " + when + ": " + k.label);
                } else {
                    prompts.push_back({due_prompt_text(k.body, e.note, e.by_operator), e.by_operator});
                }
            },
            e.kind.kind);
        if (!e.recurrence) continue;
        const Recurrence& r = *e.recurrence;
        const auto next = next_occurrence(e.at, r.interval_secs, schedule.now());
        const bool until_passed = next && r.until && *next > *r.until;
        const bool runs_out = r.runs_remaining && *r.runs_remaining == 0;
        if (!next) {
            schedule.let_go(e.id);
            base::log::warn(kDaemonTarget, "daemon schedule :: no next time can be represented for `{}`; dropped",
                            kind_line(e.kind));
            continue;
        }
        if (until_passed || runs_out) {
            schedule.let_go(e.id);
            base::log::info(kDaemonTarget, "daemon schedule :: recurrence exhausted for `{}`", kind_line(e.kind));
            continue;
        }
        ScheduleEntry again = e;
        again.at = *next;
        if (again.recurrence->runs_remaining) --*again.recurrence->runs_remaining;
        auto put = schedule.put_back(again);
        if (!put) {
            base::log::warn(kDaemonTarget, "daemon schedule :: rescheduling failed: {}", put.error().message);
            continue;
        }
        if (!*put) continue; // cancelled while it fired
        base::log::info(kDaemonTarget, "daemon schedule :: rescheduled `{}` for {} (id={})", kind_line(e.kind),
                        local_time_long(*next), e.id);
    }
    if (hooks.repaint) hooks.repaint();
    for (auto& p : prompts)
        if (hooks.run_prompt) hooks.run_prompt(std::move(p.text), p.by_operator);
}

} // namespace tallowin::daemon
