#include "tab/tile_list.hpp"

#include "tab/titles.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace tallowin::tab {
namespace {

std::string kind_of(const Tab& t) {
    switch (t.kind()) {
    case TabKind::Terminal: return t.terminal()->console() ? "machine" : "shell";
    case TabKind::Viewer: return "viewer";
    case TabKind::Agent: return "agent";
    case TabKind::Daemon: return "daemon";
    case TabKind::Kestrin: return "kestrin";
    }
    return "shell";
}

std::string title_of(const Tab& t) {
    const pty::Pty* term = t.terminal();
    if (!term) return display_title(t.user_title, t.title, t.cwd);
    if (t.user_title && !base::trim(*t.user_title).empty()) return *t.user_title;
    if (const auto* console = term->console()) {
        if (auto name = console->machine_name(); !name.empty()) return name;
    }
    if (t.cwd) return short_cwd_label(*t.cwd);
    return "shell";
}

bool on_deck(const deck::Deck& deck, std::uint64_t id) {
    for (const auto& row : deck.rows)
        if (std::ranges::any_of(row.cells, [&](const auto& c) { return c.tab == id; })) return true;
    return std::ranges::any_of(deck.columns, [&](const auto& c) { return c.tab == id; });
}

} // namespace

std::vector<TileSummary> tile_list(std::span<const Tab> tabs, std::size_t active, const deck::Deck& deck) {
    std::vector<TileSummary> out;
    out.reserve(tabs.size());
    const bool any_active = active < tabs.size();
    const std::uint64_t active_id = any_active ? tabs[active].id : 0;
    for (const Tab& t : tabs) {
        TileSummary s;
        s.title = title_of(t);
        if (const pty::Pty* term = t.terminal(); term && !term->console()) s.folder = t.cwd;
        s.kind = kind_of(t);
        s.id = t.id;
        s.focused = any_active && active_id == t.id;
        s.in_tray = !on_deck(deck, t.id) &&
                    std::ranges::any_of(deck.minimized, [&](const auto& m) { return m.tab == t.id; });
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::string> tile_title(std::span<const Tab> tabs, std::uint64_t id) {
    const auto it = std::ranges::find(tabs, id, &Tab::id);
    if (it == tabs.end()) return std::nullopt;
    return title_of(*it);
}

} // namespace tallowin::tab
