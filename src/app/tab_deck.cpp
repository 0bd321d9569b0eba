// The tab list's operations and the invariants they keep.

#include "app/tab_deck.hpp"
#include "app/log_targets.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>
#include <utility>

namespace tallowin::app {
namespace {


// The tile of `id` taken out of the deck, and where it was.
ClosedPlace take_tile(deck::Deck& deck, TabId id, std::size_t& tray_index) {
    ClosedPlace place;
    bool taken = false;
    if (deck.locate(id)) {
        deck.remove_empty_rows();
        if (auto where = deck.locate(id)) {
            if (auto origin = deck.remove_tab(*where)) {
                place = InDeck{*origin};
                taken = true;
            }
        }
    } else {
        const auto it = std::find_if(deck.minimized.begin(), deck.minimized.end(),
                                     [id](const deck::MinimizedTile& m) { return m.tab == id; });
        if (it != deck.minimized.end()) {
            tray_index = static_cast<std::size_t>(it - deck.minimized.begin());
            place = InTray{it->origin};
            deck.minimized.erase(it);
            taken = true;
        }
    }
    if (!taken) return place;
    for (auto& row : deck.rows) std::erase_if(row.cells, [id](const deck::DeckCell& c) { return c.tab == id; });
    std::erase_if(deck.columns, [id](const deck::DeckColumn& c) { return c.tab == id; });
    std::erase_if(deck.minimized, [id](const deck::MinimizedTile& m) { return m.tab == id; });
    deck.remove_empty_rows();
    if (deck.columns.empty() && deck.rows.empty()) (void)deck.unminimize_newest();
    return place;
}

bool in_deck(const deck::Deck& deck, TabId id) {
    return deck.locate(id) || std::any_of(deck.minimized.begin(), deck.minimized.end(),
                                          [id](const deck::MinimizedTile& m) { return m.tab == id; });
}

void put_tile_back(deck::Deck& deck, TabId id, const ClosedPlace& place, std::size_t tray_index) {
    if (std::holds_alternative<std::monostate>(place) || in_deck(deck, id)) return;
    deck.remove_empty_rows();
    if (const auto* cell = std::get_if<InDeck>(&place)) {
        deck.insert_at_origin(id, cell->origin);
        return;
    }
    const auto& tray = std::get<InTray>(place);
    // A tab is never minimized into an empty deck.
    if (deck.columns.empty() && deck.rows.empty()) {
        deck.insert_at_origin(id, tray.origin);
        return;
    }
    const std::size_t at = std::min(tray_index, deck.minimized.size());
    deck.minimized.insert(deck.minimized.begin() + static_cast<std::ptrdiff_t>(at), {tray.origin, id});
}

// Every tile on the deck, in the grid and in the tray, repeats included.
std::vector<TabId> tiles_of(const deck::Deck& deck) {
    std::vector<TabId> out;
    for (const auto& row : deck.rows)
        for (const auto& cell : row.cells) out.push_back(cell.tab);
    for (const auto& column : deck.columns) out.push_back(column.tab);
    for (const auto& m : deck.minimized) out.push_back(m.tab);
    return out;
}

std::string words(const std::vector<TabId>& ids) {
    std::string out;
    for (const TabId id : ids) {
        if (!out.empty()) out += ' ';
        out += std::to_string(id);
    }
    return out;
}

} // namespace

const deck::Deck& TabDeck::deck() const {
    settle();
    return deck_;
}

std::optional<TabId> TabDeck::active_id() const {
    if (const tab::Tab* t = active_tab()) return t->id;
    return std::nullopt;
}

tab::Tab* TabDeck::active_tab() { return active_ < tabs_.size() ? &tabs_[active_] : nullptr; }

const tab::Tab* TabDeck::active_tab() const { return active_ < tabs_.size() ? &tabs_[active_] : nullptr; }

tab::Tab* TabDeck::find_tab(TabId id) {
    for (auto& t : tabs_)
        if (t.id == id) return &t;
    return nullptr;
}

const tab::Tab* TabDeck::find_tab(TabId id) const {
    for (const auto& t : tabs_)
        if (t.id == id) return &t;
    return nullptr;
}

std::optional<std::size_t> TabDeck::index_of(TabId id) const {
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].id == id) return i;
    return std::nullopt;
}

tab::Tab* TabDeck::find_open_or_held(TabId id) {
    if (tab::Tab* t = find_tab(id)) return t;
    for (auto& c : closed.entries)
        if (c.tab.id == id) return &c.tab;
    return nullptr;
}

std::optional<std::size_t> TabDeck::open(tab::Tab t, Focus focus) {
    // Ids are never used twice in a run, so one below `next_id` is taken.
    if (t.id < next_id_) {
        base::log::error(kTabsLog, "tab id {} was given before — the new tab is not opened", t.id);
        return std::nullopt;
    }
    next_id_ = t.id + 1;
    const TabId id = t.id;
    tabs_.push_back(std::move(t));
    stale_ = true;
    const std::size_t index = tabs_.size() - 1;
    if (focus != Focus::Stay) active_ = index;
    if (focus == Focus::TakeWithZoom && zoom_) zoom_ = id;
    return index;
}

std::optional<tab::Tab> TabDeck::close(std::size_t index, bool hold) {
    if (index >= tabs_.size()) return std::nullopt;
    settle();
    const TabId id = tabs_[index].id;
    if (zoom_ == id) zoom_.reset();
    std::optional<tab::Tab> gone;
    if (hold) {
        ClosedTab entry{std::move(tabs_[index]), {}, 0, index, {}, id};
        tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(index));
        entry.place = take_tile(deck_, id, entry.tray_index);
        closed.hold(std::move(entry));
    } else {
        gone.emplace(std::move(tabs_[index]));
        tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    stale_ = true;
    if (tabs_.empty())
        active_ = 0;
    else {
        if (index < active_) --active_;
        active_ = std::min(active_, tabs_.size() - 1);
    }
    return gone;
}

tab::Tab* TabDeck::reopen(TabId id) {
    if (find_tab(id)) return nullptr;
    auto entry = closed.take_live(id);
    if (!entry) return nullptr;
    settle();
    const std::size_t at = std::min(entry->index, tabs_.size());
    tabs_.insert(tabs_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry->tab));
    put_tile_back(deck_, id, entry->place, entry->tray_index);
    stale_ = true;
    (void)focus(at);
    return &tabs_[at];
}

bool TabDeck::activate(std::size_t index) {
    if (index >= tabs_.size()) return false;
    active_ = index;
    return true;
}

bool TabDeck::focus(std::size_t index) {
    if (!activate(index)) return false;
    if (zoom_) zoom_ = tabs_[index].id;
    return true;
}

bool TabDeck::set_zoom(std::optional<TabId> id) {
    if (id && !find_tab(*id)) return false;
    zoom_ = id;
    return true;
}

void TabDeck::toggle_zoom() {
    if (auto id = active_id()) zoom_ = deck::toggled_zoom(zoom_, *id);
}

void TabDeck::apply_preset(std::uint8_t preset) {
    preset_ = preset;
    deck_ = deck::Deck::preset_layout(preset, ids());
    stale_ = false;
}

void TabDeck::replace_layout(deck::Deck layout) {
    deck_ = std::move(layout);
    stale_ = true;
}

void TabDeck::settle() const {
    if (!stale_) return;
    stale_ = false;
    // Without tabs the deck is emptied, not dealt: the next tab is dealt from the preset.
    if (tabs_.empty())
        deck_.sync_with_tabs({});
    else
        deck_.sync_or_build(preset_, ids());
}

std::vector<TabId> TabDeck::ids() const {
    std::vector<TabId> out;
    out.reserve(tabs_.size());
    for (const auto& t : tabs_) out.push_back(t.id);
    return out;
}

std::string TabDeck::check() const {
    if (tabs_.empty() ? active_ != 0 : active_ >= tabs_.size())
        return fmt::format("the active index {} is out of range for {} tab(s)", active_, tabs_.size());
    if (zoom_ && !find_tab(*zoom_)) return fmt::format("the zoom names tab {}, which is not open", *zoom_);
    std::unordered_set<TabId> seen;
    for (const auto& t : tabs_) {
        if (!seen.insert(t.id).second) return fmt::format("tab id {} is open twice", t.id);
        if (t.id >= next_id_) return fmt::format("open tab {} is not below the next id {}", t.id, next_id_);
    }
    for (const auto& c : closed.entries) {
        if (!seen.insert(c.tab.id).second)
            return fmt::format("tab id {} is both held and open, or held twice", c.tab.id);
        if (c.tab.id >= next_id_) return fmt::format("held tab {} is not below the next id {}", c.tab.id, next_id_);
    }
    std::vector<TabId> tiles = tiles_of(deck());
    std::vector<TabId> open = ids();
    std::ranges::sort(tiles);
    std::ranges::sort(open);
    if (tiles != open)
        return fmt::format("the deck's tiles [{}] are not the open tabs [{}]", words(tiles), words(open));
    return {};
}

} // namespace tallowin::app
