/*
 * Defines the JSON form of the session: tables that pair member names in the file with struct
 * fields, and hand-written codecs where a table does not fit. serialize cleans a copy of the state
 * and hands it to these definitions; deserialize goes the other way. Numbers JSON cannot hold are
 * replaced while writing, partly in serialize and partly in the codec for Origin. The quoted names
 * are the file format, so changing one breaks with files already saved.
 */
#include "session/records.hpp"

#include "base/json.hpp"

#include <algorithm>
#include <cmath>

namespace json = base::json;
using namespace tallowin::session;
using tallowin::deck::CellOrigin;
using tallowin::deck::ColumnOrigin;
using tallowin::deck::Origin;
using tallowin::deck::Side;

namespace base::json {

template <>
struct Enum<Side> {
    static constexpr std::string_view name = "ColumnSide";
    static constexpr std::array values{std::pair{Side::Left, std::string_view("left")},
                                       std::pair{Side::Right, std::string_view("right")}};
};

// Two numbers, [x, y] or [width, height].
template <>
struct Codec<Pair> {
    static constexpr std::string_view expected = "an array of two numbers";
    static bool read(const Value& v, Pair& out, Reader& r) {
        const Array* items = v.as_array();
        if (!items) return r.fail(message::invalid_type(v, expected), v);
        if (items->size() != 2) return r.fail(message::invalid_length(items->size(), expected), v);
        for (std::size_t i = 0; i < 2; ++i) {
            // Adds the item's index to errors raised while this guard lives, so a bad second
            // number is reported at position 1 and not at the whole array.
            auto scope = r.enter(i);
            if (!Codec<float>::read((*items)[i], out[i], r)) return false;
        }
        return true;
    }
    static void write(Writer& w, const Pair& p) {
        w.begin_array();
        w.number(p[0]);
        w.number(p[1]);
        w.end_array();
    }
};

template <>
struct Record<ResumeSnapshot> {
    static constexpr std::string_view name = "ResumeSnapshot";
    static constexpr auto fields = std::tuple{
        field("agent", &ResumeSnapshot::agent),
        field("session_id", &ResumeSnapshot::session_id),
        field("name", &ResumeSnapshot::name, OmitAbsent),
    };
};

// kind is absent from this table and the one for columns, because the Origin codec reads and
// writes the tag itself and uses the tables for the rest.
template <>
struct Record<CellOrigin> {
    static constexpr std::string_view name = "Cell";
    static constexpr auto fields = std::tuple{
        field("row", &CellOrigin::row),
        field("index", &CellOrigin::index),
        field("weight", &CellOrigin::weight),
        field("row_weight", &CellOrigin::row_weight),
        field("alone", &CellOrigin::alone),
    };
};

template <>
struct Record<ColumnOrigin> {
    static constexpr std::string_view name = "Column";
    static constexpr auto fields = std::tuple{
        field("side", &ColumnOrigin::side),
        field("index", &ColumnOrigin::index),
        field("weight", &ColumnOrigin::weight),
    };
};

// An object tagged by `kind` ("cell" or "column"), the tag at any position.
template <>
struct Codec<Origin> {
    static constexpr std::string_view expected = "internally tagged enum Origin";
    static constexpr std::array<std::string_view, 2> kinds{"cell", "column"};

    // Checks the object and its one `kind` member.
    static bool read_tag(const Value& v, Reader& r) {
        const Object* members = v.as_object();
        if (!members) return r.fail(message::invalid_type(v, expected), v);
        const Value* tag = nullptr;
        // Runs on after a match, so a second kind is refused instead of silently losing to the
        // first.
        for (const Member& m : *members) {
            if (m.key != "kind") continue;
            if (tag) return r.fail(message::duplicate_field("kind"), m.value, false);
            tag = &m.value;
        }
        if (!tag) return r.fail_at_end(message::missing_field("kind"), v);
        // From here errors are reported under kind, since they concern its value and not the
        // object.
        auto scope = r.enter("kind");
        const std::string* word = tag->as_string();
        if (!word) return r.fail(message::invalid_type(*tag, "a string"), *tag);
        if (*word != "cell" && *word != "column")
            return r.fail(message::unknown_variant(*word, kinds.data(), kinds.size()), *tag);
        return true;
    }

    static bool read(const Value& v, Origin& out, Reader& r) {
        // Has to succeed first: it proves that kind exists, is a string and is one of the two
        // words. That is why the lookup below is dereferenced unchecked and anything but cell can
        // be taken as a column.
        if (!read_tag(v, r)) return false;
        if (*v.find("kind")->as_string() == "cell") return read_members(v, out.emplace<CellOrigin>(), r);
        return read_members(v, out.emplace<ColumnOrigin>(), r);
    }

    static void write(Writer& w, const Origin& origin) {
        // The object is opened here and not by write_members, so kind and the origin's fields
        // share one flat object.
        w.begin_object();
        w.key("kind");
        if (const auto* cell = std::get_if<CellOrigin>(&origin)) {
            w.string("cell");
            // serialize does not visit the origins of minimized tabs, so their weights are made
            // finite here, on a copy because the origin is const.
            CellOrigin stored = *cell;
            stored.weight = storable_weight(stored.weight);
            stored.row_weight = storable_weight(stored.row_weight);
            write_members(w, stored);
        } else {
            w.string("column");
            ColumnOrigin stored = std::get<ColumnOrigin>(origin);
            stored.weight = storable_weight(stored.weight);
            write_members(w, stored);
        }
        w.end_object();
    }
};

template <>
struct Record<DeckCellSnapshot> {
    static constexpr std::string_view name = "DeckCellSnapshot";
    static constexpr auto fields = std::tuple{
        field("tab", &DeckCellSnapshot::tab),
        field("weight", &DeckCellSnapshot::weight),
    };
};

template <>
struct Record<DeckRowSnapshot> {
    static constexpr std::string_view name = "DeckRowSnapshot";
    static constexpr auto fields = std::tuple{
        field("weight", &DeckRowSnapshot::weight),
        field("cells", &DeckRowSnapshot::cells, Default),
    };
};

template <>
struct Record<DeckColumnSnapshot> {
    static constexpr std::string_view name = "DeckColumnSnapshot";
    static constexpr auto fields = std::tuple{
        field("tab", &DeckColumnSnapshot::tab),
        field("side", &DeckColumnSnapshot::side),
        field("weight", &DeckColumnSnapshot::weight),
    };
};

template <>
struct Record<MinimizedSnapshot> {
    static constexpr std::string_view name = "MinimizedSnapshot";
    static constexpr auto fields = std::tuple{
        field("tab", &MinimizedSnapshot::tab),
        field("origin", &MinimizedSnapshot::origin),
    };
};

// Columns and minimized tabs leave no member behind when empty and read back as empty lists;
// body_weight is left out when unset.
template <>
struct Record<DeckSnapshot> {
    static constexpr std::string_view name = "DeckSnapshot";
    static constexpr auto fields = std::tuple{
        field("rows", &DeckSnapshot::rows, Default),
        field("columns", &DeckSnapshot::columns, Default | OmitEmpty),
        field("minimized", &DeckSnapshot::minimized, Default | OmitEmpty),
        field("body_weight", &DeckSnapshot::body_weight, OmitAbsent),
    };
};

// A kind word; texts this version does not know read as `retired`.
struct KindCodec {
    static constexpr std::string_view expected = "a string";
    // out starts as Retired and is overwritten on a match. A new kind has to be added to this list
    // as well as to kind_word, or its tabs are saved but come back as Retired. A value that is not
    // a string still fails the read.
    static bool read(const Value& v, TabKind& out, Reader& r) {
        const std::string* word = v.as_string();
        if (!word) return r.fail(message::invalid_type(v, "enum TabKind"), v);
        out = TabKind::Retired;
        for (auto kind : {TabKind::Shell, TabKind::Daemon, TabKind::LocalMachine, TabKind::Kestrin, TabKind::Viewer,
                          TabKind::Agent})
            if (kind_word(kind) == *word) out = kind;
        return true;
    }
    static void write(Writer& w, TabKind kind) { w.string(kind_word(kind)); }
};

// kind goes through KindCodec, so one tab of an unknown kind does not make the whole session
// unreadable.
template <>
struct Record<TabSnapshot> {
    static constexpr std::string_view name = "TabSnapshot";
    static constexpr auto fields = std::tuple{
        field_with<KindCodec>("kind", &TabSnapshot::kind, Default),
        field("cwd", &TabSnapshot::cwd),
        field("user_title", &TabSnapshot::user_title),
        field("last_command", &TabSnapshot::last_command),
        field("machine_name", &TabSnapshot::machine_name, OmitAbsent),
        field("kestrin_folder", &TabSnapshot::kestrin_folder, OmitAbsent),
        field("kestrin_module", &TabSnapshot::kestrin_module, OmitAbsent),
        field("kestrin_slug", &TabSnapshot::kestrin_slug, OmitAbsent),
        field("kestrin_room", &TabSnapshot::kestrin_room, OmitAbsent),
        field("key", &TabSnapshot::key, OmitAbsent),
        field("resume", &TabSnapshot::resume, OmitAbsent),
        field("viewer_path", &TabSnapshot::viewer_path, OmitAbsent),
        field("agent_id", &TabSnapshot::agent_id, OmitAbsent),
        field("agent_name", &TabSnapshot::agent_name, OmitAbsent),
        field("agent_tag", &TabSnapshot::agent_tag, OmitAbsent),
        field("agent_session", &TabSnapshot::agent_session, OmitAbsent),
    };
};

// Serves the session for reading only, since WindowCodec writes the members by hand: a field added
// here alone would be read but never saved.
template <>
struct Record<WindowSnapshot> {
    static constexpr std::string_view name = "WindowSnapshot";
    static constexpr auto fields = std::tuple{
        field("size", &WindowSnapshot::size),
        field("pos", &WindowSnapshot::pos),
        field("maximized", &WindowSnapshot::maximized, Default),
        field("fullscreen", &WindowSnapshot::fullscreen, Default),
        field("pixels_per_point", &WindowSnapshot::pixels_per_point),
    };
};

// The table reads the window; writing leaves out flags that are false.
struct WindowCodec {
    static constexpr std::string_view expected = "struct WindowSnapshot";
    static bool read(const Value& v, std::optional<WindowSnapshot>& out, Reader& r) {
        return Codec<std::optional<WindowSnapshot>>::read(v, out, r);
    }
    static void write(Writer& w, const std::optional<WindowSnapshot>& window) {
        if (!window) {
            w.null();
            return;
        }
        w.begin_object();
        w.key("size");
        Codec<Pair>::write(w, window->size);
        if (window->pos) {
            w.key("pos");
            Codec<Pair>::write(w, *window->pos);
        }
        // A flag that is left out reads back as false through Default in the table, so nothing is
        // lost.
        if (window->maximized) w.key("maximized").boolean(true);
        if (window->fullscreen) w.key("fullscreen").boolean(true);
        if (window->pixels_per_point) w.key("pixels_per_point").number(*window->pixels_per_point);
        w.end_object();
    }
};

template <>
struct Record<SessionState> {
    static constexpr std::string_view name = "SessionState";
    static constexpr auto fields = std::tuple{
        field("version", &SessionState::version, Default),
        field("tabs", &SessionState::tabs, Default),
        field("deck", &SessionState::deck),
        field("active", &SessionState::active, OmitAbsent),
        field_with<WindowCodec>("window", &SessionState::window, OmitAbsent),
        field("saved_at", &SessionState::saved_at, OmitAbsent),
    };
};

} // namespace base::json

namespace tallowin::session {

// These words are stored in session.json and compared by KindCodec, so changing one turns tabs
// saved earlier into Retired. The switch has no default, which lets a compiler warn about a kind
// left out; the last return covers values outside the enumeration.
std::string_view kind_word(TabKind kind) {
    switch (kind) {
    case TabKind::Shell: return "shell";
    case TabKind::Daemon: return "daemon";
    case TabKind::LocalMachine: return "local_machine";
    case TabKind::Kestrin: return "kestrin";
    case TabKind::Viewer: return "viewer";
    case TabKind::Agent: return "agent";
    case TabKind::Retired: return "retired";
    }
    return "retired";
}

// JSON has no number for NaN or infinity, so both become 0.05; finite weights pass unchanged, zero
// and negative ones too.
float storable_weight(float weight) { return std::isfinite(weight) ? weight : 0.05f; }

std::string SessionState::serialize(const SessionState& state) {
    // Works on a copy, so the caller's state keeps its values. checked_window may drop the window
    // altogether, and the file then has none.
    SessionState stored = state;
    stored.window = checked_window(stored.window);
    if (stored.deck) {
        for (auto& row : stored.deck->rows) {
            row.weight = storable_weight(row.weight);
            for (auto& cell : row.cells) cell.weight = storable_weight(cell.weight);
        }
        for (auto& column : stored.deck->columns) column.weight = storable_weight(column.weight);
        if (stored.deck->body_weight) stored.deck->body_weight = storable_weight(*stored.deck->body_weight);
    }
    return json::to_text(stored, json::Style::Pretty);
}

// The window comes back as stored; checked_window is not applied here, and load_window calls it
// itself.
base::Result<SessionState> SessionState::deserialize(std::string_view text) {
    return json::from_text<SessionState>(text);
}

// A bad size rejects the whole window, while a bad position or pixels_per_point is only dropped. A
// size of 300 by 100 is raised to 400 by 240, but 0.5 by 100 gives none.
std::optional<WindowSnapshot> checked_window(const std::optional<WindowSnapshot>& window) {
    if (!window) return std::nullopt;
    const auto [w, h] = window->size;
    // NaN compares false with 1.0, so finiteness needs its own test; otherwise NaN would pass here
    // and through clamp.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1.0f || h < 1.0f) return std::nullopt;
    WindowSnapshot out = *window;
    out.size = {std::clamp(w, 400.0f, 16384.0f), std::clamp(h, 240.0f, 16384.0f)};
    if (out.pos) {
        const auto [x, y] = *out.pos;
        // Negative coordinates are fine, as on a monitor left of the main one; the limit keeps out
        // 1,000,000 and beyond in either direction.
        const bool inside = std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1'000'000.0f &&
                            std::fabs(y) < 1'000'000.0f;
        if (!inside) out.pos.reset();
    }
    if (out.pixels_per_point) {
        const float p = *out.pixels_per_point;
        // Both ends are allowed: 0.25 and 16 stay, 0.2 is removed.
        if (!std::isfinite(p) || p < 0.25f || p > 16.0f) out.pixels_per_point.reset();
    }
    return out;
}

}  // namespace tallowin::session
