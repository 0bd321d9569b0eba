// What kestrins asked of the application this frame, answered: the tiles,
// shells, keyboard focus and clipboard the requests read and change.

#include "app/app.hpp"

#include "kestrin/host_calls/host_calls.hpp"
#include "kestrin/tile/of_view.hpp"
#include "kestrin/verbs/answers.hpp"
#include "kestrin/verbs/source.hpp"
#include "procs/process_table.hpp"
#include "theme.hpp"

#include <algorithm>

namespace tallowin::app {

namespace {

namespace hc = kestrin::host_calls;

// The application as the host-call pass sees it, for one pass.
class AppDesktop final : public hc::Desktop, public verbs::VerbSource {
public:
    AppDesktop(App& app, Frame& frame) : app_(app), frame_(frame), theme_(theme::current()) {}

    const verbs::VerbSource& verb_source() const override { return *this; }

    std::optional<hc::ShellTile> shell_tile() const override {
        const auto& tabs = app_.tab_deck.tabs();
        const tab::Tab* shell = nullptr;
        if (const auto last = app_.tab_deck.last_shell) shell = app_.tab_deck.find_tab(*last);
        if (!shell || !shell->terminal()) {
            const auto first = std::ranges::find_if(tabs, [](const tab::Tab& t) { return t.terminal() != nullptr; });
            shell = first == tabs.end() ? nullptr : &*first;
        }
        if (!shell) return std::nullopt;
        hc::ShellTile found{.id = shell->id, .name = app_.tile_title(shell->id).value_or(""), .folder = std::nullopt};
        if (shell->terminal()->console()) return found;
        for (const tab::TileSummary& s : app_.tile_list())
            if (s.id == shell->id && s.folder) found.folder = std::filesystem::path(*s.folder);
        return found;
    }

    bool terminal_open(std::uint64_t id) const override {
        const tab::Tab* t = app_.tab_deck.find_tab(id);
        return t && t->terminal();
    }

    bool shell_idle(std::uint64_t id) const override {
        const tab::Tab* t = app_.tab_deck.find_tab(id);
        const pty::Pty* term = t ? t->terminal() : nullptr;
        const auto pid = term && !term->console() ? term->pid() : std::nullopt;
        if (!pid) return false;
        auto table = procs::ProcessTable::snapshot();
        return table && !procs::foreground_child(*table, *pid);
    }

    std::optional<std::string> open_tile_name(std::uint64_t id) const override {
        if (!app_.tab_deck.find_tab(id)) return std::nullopt;
        return app_.tile_title(id);
    }

    std::optional<std::uint64_t> open_shell(const std::optional<std::filesystem::path>& cwd,
                                            const std::optional<std::string>& command) override {
        const TabId next = app_.tab_deck.next_id();
        const auto folder = cwd ? std::optional<std::string>(cwd->string()) : std::nullopt;
        if (!app_.spawn_shell_tab(folder, command) || !app_.tab_deck.find_tab(next)) return std::nullopt;
        app_.save_session();
        return next;
    }

    void type_into(std::uint64_t id, std::string_view bytes) override {
        if (tab::Tab* t = app_.tab_deck.find_tab(id); t && t->terminal()) t->terminal()->write(bytes);
    }

    bool focus(std::uint64_t id) override { return app_.focus_tab_by_id(id); }

    void copy(const std::string& text) override { frame_.set_clipboard_text(text); }

    std::vector<verbs::TileInfo> tiles() const override {
        std::vector<verbs::TileInfo> out;
        for (tab::TileSummary& s : app_.tile_list())
            out.push_back({.id = s.id,
                           .kind = std::move(s.kind),
                           .title = std::move(s.title),
                           .hot = s.focused,
                           .minimized = s.in_tray,
                           .cwd = std::move(s.folder)});
        return out;
    }
    // The agents panel and the meters have not come to this window yet.
    const verbs::AgentsState& agents() const override { return agents_; }
    std::optional<std::uint64_t> tile_of_process(std::uint32_t) const override { return std::nullopt; }
    std::optional<std::vector<verbs::ActivityEntry>> recent_activity() const override {
        if (!app_.prefs.config.activity_panel) return std::nullopt;
        const auto& entries = app_.views.activity.entries;
        std::vector<verbs::ActivityEntry> out;
        for (auto it = entries.end() - std::ptrdiff_t(std::min(entries.size(), verbs::kMaxActivityEntries));
             it != entries.end(); ++it) {
            const activity::ActivityEntry& e = **it;
            out.push_back({.agent = activity::source_label(e.source),
                           .where = activity::place_text(e.source),
                           .text = e.text,
                           .at = std::chrono::time_point_cast<verbs::Clock::duration>(e.at),
                           .kind = e.kind});
        }
        return out;
    }
    std::shared_ptr<const metrics::MeterState> meters() const override { return nullptr; }
    const theme::Theme& theme() const override { return *theme_; }
    verbs::Clock::time_point now() const override { return verbs::Clock::now(); }

private:
    App& app_;
    Frame& frame_;
    std::shared_ptr<const theme::Theme> theme_;
    verbs::AgentsState agents_;
};

} // namespace

void App::answer_kestrin_calls(Frame& frame) {
    if (const tab::Tab* active = tab_deck.active_tab(); active && active->terminal()) tab_deck.last_shell = active->id;
    std::vector<hc::CallingTile> calling;
    const auto add = [&](tab::Tab& t) {
        if (auto* view = std::get_if<tab::KestrinView>(&t.payload); view && view->tile)
            calling.push_back({t.id, &kestrin::tile::tile_of(*view)});
    };
    for (tab::Tab& t : tab_deck.tabs()) add(t);
    for (ClosedTab& closed : tab_deck.closed.entries) add(closed.tab);
    if (calling.empty()) return;
    AppDesktop desktop(*this, frame);
    (void)hc::answer_host_calls(calling, desktop, kestrin::tile::Clock::now());
}

} // namespace tallowin::app
