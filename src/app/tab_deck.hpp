#pragma once
// The tab list and its layout: the open tabs and which one is active, the
// zoom, the deck their tiles sit in, the held (recently closed) tabs and the
// ids still to give. Every change to the list goes through the operations
// below, which keep the invariants `check` names: the active index is in
// range, the zoom names an open tab, ids are unique over open and held tabs,
// and the deck holds one tile for each open tab and none for any other.

#include "app/closed_tabs.hpp"
#include "deck/layout.hpp"
#include "tab/tab.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallowin::app {

using TabId = std::uint64_t;

class TabDeck {
public:
    // How a tab that joins the list takes the focus.
    enum class Focus : std::uint8_t {
        Stay,          // the active tab stays
        Take,          // it becomes active; a zoom stays where it is
        TakeWithZoom,  // it becomes active and a zoom moves to it
    };

    [[nodiscard]] std::span<tab::Tab> tabs() { return tabs_; }
    [[nodiscard]] std::span<const tab::Tab> tabs() const { return tabs_; }
    // Zero when the list is empty.
    [[nodiscard]] std::size_t active() const { return active_; }
    [[nodiscard]] const std::optional<TabId>& zoom() const { return zoom_; }
    // Brought in line with the tabs first when they changed since.
    [[nodiscard]] const deck::Deck& deck() const;
    [[nodiscard]] std::uint8_t preset() const { return preset_; }
    // The id the next new tab takes.
    [[nodiscard]] TabId next_id() const { return next_id_; }

    // None when the list is empty.
    [[nodiscard]] std::optional<TabId> active_id() const;
    [[nodiscard]] tab::Tab* active_tab();
    [[nodiscard]] const tab::Tab* active_tab() const;
    [[nodiscard]] tab::Tab* find_tab(TabId id);
    [[nodiscard]] const tab::Tab* find_tab(TabId id) const;
    [[nodiscard]] std::optional<std::size_t> index_of(TabId id) const;
    // An open or held tab.
    [[nodiscard]] tab::Tab* find_open_or_held(TabId id);

    // Appends the tab and gives it a tile; its index, or none when its id was
    // given before (the tab is then ended): ids are never used twice in a run.
    // The id is `next_id` or larger; `next_id` moves past it.
    std::optional<std::size_t> open(tab::Tab t, Focus focus);
    // Takes the tab at the index out of the list and off the deck: held in
    // `closed` (with its place, to come back to) when `hold`, else handed
    // back for the caller to end. The active index stays on the same place
    // (the next tab), a zoom on it is dropped. None when held or out of range.
    std::optional<tab::Tab> close(std::size_t index, bool hold);
    // Brings a held tab back where it was and focuses it (a zoom follows);
    // none when it is unknown or its wait is over.
    tab::Tab* reopen(TabId id);
    // False for an index out of range.
    bool activate(std::size_t index);
    // Activates the tab; a zoom moves to it.
    bool focus(std::size_t index);
    // False (nothing changes) for a tab that is not open.
    bool set_zoom(std::optional<TabId> id);
    // Zooms the active tab, or back to the grid when it is zoomed.
    void toggle_zoom();
    // The preset an empty deck is dealt from.
    void set_preset(std::uint8_t preset) { preset_ = preset; }
    // Deals the tiles anew from the preset, which it keeps.
    void apply_preset(std::uint8_t preset);
    // A saved layout in place of this one; brought in line with the tabs.
    void replace_layout(deck::Deck layout);
    // Changes the layout, not the tabs in it: afterwards the deck is brought
    // back in line with the tab list, whatever the edit did.
    template <class Edit>
    decltype(auto) edit_layout(Edit&& edit) {
        settle();
        stale_ = true;
        return static_cast<Edit&&>(edit)(deck_);
    }

    // Gives the tabs opened so far their tiles now: the next tab opened joins
    // the layout they make instead of being dealt with them.
    void place_tiles() const { settle(); }

    // The first invariant that does not hold, as a sentence; empty when all do.
    [[nodiscard]] std::string check() const;

    // The held tabs. Only `close` and `reopen` put tabs in and take them
    // out; the frame ticks it, the views read and end entries.
    ClosedTabs closed;
    // The terminal tile the person was last in; a kestrin's shell requests mean it.
    std::optional<TabId> last_shell;

private:
    // Gives each open tab a tile and takes away the tiles of others (an empty
    // deck is dealt from the preset) when the tabs or the layout changed. It
    // waits for the next look at the deck, so tabs opened together are dealt
    // together, as they would be by the frame's deck pass.
    void settle() const;
    [[nodiscard]] std::vector<TabId> ids() const;

    std::vector<tab::Tab> tabs_;
    std::size_t active_ = 0;
    std::optional<TabId> zoom_;
    mutable deck::Deck deck_;
    mutable bool stale_ = false;
    std::uint8_t preset_ = 0;
    TabId next_id_ = 1;
};

} // namespace tallowin::app
