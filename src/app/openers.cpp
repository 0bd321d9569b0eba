// Opening tabs of every kind. Tiles with an identity (an agent, a machine's
// console, a kestrin source) are unique: an open one is focused, a held one
// comes back, and only then is a new one made. The deck view gives a new tab
// its tile on its next frame.

#include "app/openers.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "machines/local_machine.hpp"
#include "machines/remote/remote_console.hpp"
#include "paths.hpp"
#include "platform/random.hpp"
#include "viewer/doc.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::app {
namespace {


// The components that count: no empty ones, no "." after the first.
std::vector<std::string> components(const std::filesystem::path& p) {
    // Works on the text alone and never asks the disk. Where "/" separates names, `/a/b/` and
    // `/a/./b` both give "/", "a", "b": the trailing separator shows up as an empty name and is
    // dropped.
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string name = part.string();
        // The test for "." looks at what has been kept so far, so `./a` keeps its dot and differs
        // from `a`, and a path of "." alone yields one component instead of none.
        if (name.empty() || (name == "." && !out.empty())) continue;
        out.push_back(std::move(name));
    }
    return out;
}

// A tab without a terminal, or a terminal without a console link, is simply no match, so callers
// may pass a tab of any kind. `local` has to agree as well as the name: a local machine and a
// remote one may bear the same name and are different tiles.
bool is_console(const tab::Tab& t, std::string_view name, bool local) {
    const pty::Pty* term = t.terminal();
    const pty::ConsoleLink* link = term ? term->console() : nullptr;
    return link && link->is_local_machine() == local && link->machine_name() == name;
}

// A tile of local machine `name` that has not been refused or ended: opening
// the machine again goes to it, where a refused one would only repeat why.
bool local_machine_runs(const tab::Tab& t, std::string_view name) {
    // Once this has passed, the terminal and its link are known to exist, which is what lets the
    // next line follow both pointers unchecked.
    if (!is_console(t, name, true)) return false;
    const auto state = t.terminal()->console()->status().state;
    return state != pty::LinkState::Refused && state != pty::LinkState::Ended;
}

tab::ViewerState viewer_state(const std::filesystem::path& path, viewer::ViewerDoc doc) {
    tab::ViewerState state;
    state.path = path;
    // The kind comes from what the loaded document holds, not from the file's ending; whatever is
    // neither a picture nor markdown counts as text.
    state.content = std::holds_alternative<viewer::PictureContent>(doc.content)    ? tab::ViewerState::Content::Image
                    : std::holds_alternative<viewer::MarkdownContent>(doc.content) ? tab::ViewerState::Content::Markdown
                                                                                   : tab::ViewerState::Content::Text;
    // Moved only now, because the choice of content above still reads `doc`.
    state.doc = std::make_shared<viewer::ViewerDoc>(std::move(doc));
    return state;
}

} // namespace

base::Result<tab::ViewerState> load_viewer(const std::filesystem::path& path, std::function<void()> decoded) {
    auto doc = viewer::load_viewer_doc_in_background(path, std::move(decoded));
    // The loader's error goes on unchanged and no state is made; a caller that wants a tile all
    // the same can pass the message to unreadable_viewer.
    if (!doc) return std::unexpected(doc.error());
    return viewer_state(path, std::move(*doc));
}

tab::ViewerState unreadable_viewer(const std::filesystem::path& path, std::string why) {
    return viewer_state(path, viewer::ViewerDoc::unreadable_file(path, std::move(why)));
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // A symbolic link and its target differ here, and so do `/a/b` and `/a/x/../b`, since ".." is
    // compared like a name.
    return components(a) == components(b);
}

bool KestrinSource::matches_tab(const tab::Tab& t) const {
    const auto* view = std::get_if<tab::KestrinView>(&t.payload);
    if (!view || !same_path(view->folder, folder)) return false;
    // A source without a module matches just a tile without one, so a folder run by its manifest
    // and the same folder run with a named module are two tiles. With presence known to be equal,
    // testing `module` alone covers both dereferences below.
    if (view->module.has_value() != module.has_value()) return false;
    return !module || same_path(*view->module, *module);
}

std::string new_room() { return "tile-" + base::uuid_text(platform::random_uuid_v4()); }

void App::focus_index(std::size_t index) {
    (void)tab_deck.focus(index);
    // The ways to a tab that takes the focus all clear this flag, here or in the opener itself; a
    // new opener that skips focus_index has to do it too.
    command_bar.live = false;
}

// Open tabs are searched first, in deck order, and the first match wins. True tells the caller not
// to make another tab. False leaves that to the caller: either nothing matched, or the held tab
// could not be brought back.
bool App::focus_or_reopen(const std::function<bool(const tab::Tab&)>& matches) {
    for (std::size_t i = 0; i < tab_deck.tabs().size(); ++i) {
        if (!matches(tab_deck.tabs()[i])) continue;
        focus_index(i);
        return true;
    }
    // Copied from the settings before the lookup, so that a changed reopen window already holds
    // for this search.
    tab_deck.closed.window_min = prefs.config.reopen_window_min;
    if (const auto held = tab_deck.closed.newest_live(matches); held && reopen_closed(*held)) {
        // Only the success of reopen_closed is looked at, so this relies on it leaving the
        // reopened tab active.
        focus_index(tab_deck.active());
        return true;
    }
    return false;
}

// False means that the deck has no new tab: the shell did not start, or the deck did not take it.
// Replay text, event sink and announcement are all set before the tab is moved into the deck, as
// `made` is spent after that.
bool App::spawn_shell_tab(const std::optional<std::string>& folder, const std::optional<std::string>& first_input,
                          bool run_first_input) {
    auto made = workers.spawn_shell(tab_deck.next_id(), folder, prefs.font_size);
    if (!made) {
        base::log::error(kTabsLog, "failed to spawn tab: {}", made.error().message);
        return false;
    }
    // An absent first input and an empty one are alike: no replay is set up. Any other text is not
    // written to the shell here but left on the terminal with a due time, kReplayDelay from now.
    if (first_input && !first_input->empty()) {
        pty::Pty& term = *made->terminal();
        term.replay_command = *first_input;
        term.replay_due = SteadyClock::now() + pty::kReplayDelay;
        term.replay_runs = run_first_input;
    }
    made->terminal()->event_sink = workers.tab_events;
    announce_opened(workers, *made);
    if (!tab_deck.open(std::move(*made), TabDeck::Focus::Take)) return false;
    // The tile is placed now instead of on the next frame; new_shell_tab needs that, as it evens
    // out the new tab's row straight after this returns.
    tab_deck.place_tiles();
    command_bar.live = false;
    return true;
}

void App::new_shell_tab() {
    std::optional<std::string> folder;
    // The new shell starts in the active tab's folder. With no active tab, no folder is passed and
    // the choice is left to spawn_shell.
    if (const tab::Tab* active = tab_deck.active_tab()) folder = active->cwd;
    if (!spawn_shell_tab(folder, std::nullopt)) return;
    // Shells opened one after another share their row evenly, whatever weight a preset gave the first.
    if (const auto id = tab_deck.active_id())
        (void)tab_deck.edit_layout([&](deck::Deck& d) { return d.share_row_evenly(*id); });
}

void App::push_viewer_tab(tab::ViewerState viewer, std::optional<std::string> title, std::optional<std::string> folder,
                          bool focus) {
    tab::Tab t = tab::Tab::new_viewer(tab_deck.next_id(), prefs.font_size, std::move(viewer), std::move(title),
                                      std::move(folder));
    // Without the focus the new tab flashes in its place instead.
    if (!focus) t.bell_at = SteadyClock::now();
    // Announced while `t` still holds the tab; the next line moves it away.
    announce_opened(workers, t);
    (void)tab_deck.open(std::move(t), focus ? TabDeck::Focus::Take : TabDeck::Focus::Stay);
    if (focus) {
        command_bar.live = false;
    } else {
        base::log::info(kTabsLog, "spawn_viewer :: opened viewer tab id={} idx={} focus=false (active stays at {})",
                        tab_deck.tabs().back().id, tab_deck.tabs().size() - 1, tab_deck.active());
    }
}

std::shared_ptr<torvane::TorvaneTab> conversation_for(const tab::AgentChat& chat,
                                                      std::shared_ptr<torvane::TorvaneShared> shared) {
    return std::make_shared<torvane::TorvaneTab>(
        torvane::AgentSummary{.name = chat.name, .tag = chat.tag, .id = chat.agent_id}, chat.session_id,
        std::move(shared));
}

void App::add_agent_tab(tab::AgentChat chat) {
    // A chat may arrive with its fields alone and gets its conversation here. One the caller has
    // already made, as open_agent_tab does, is kept.
    if (!chat.chat) chat.chat = conversation_for(chat, workers.torvane);
    (void)tab_deck.open(tab::Tab::new_agent(tab_deck.next_id(), prefs.font_size, std::move(chat)),
                        TabDeck::Focus::Take);
    command_bar.live = false;
}

void App::open_agent_tab(std::string_view id_text, std::string name) {
    const auto id = base::parse_uuid(id_text);
    // Text that is no UUID leads to the agent picker instead of an error, and `name` is then not
    // used.
    if (!id) {
        views.agent_picker.start(*workers.torvane);
        return;
    }
    open_agent_tab(torvane::AgentSummary{.name = std::move(name), .id = *id});
}

void App::open_agent_tab(const torvane::AgentSummary& agent) {
    // The id alone decides, so an agent whose name or tag has changed still leads to its open tab.
    const auto same_agent = [&](const tab::Tab& t) {
        const auto* chat = std::get_if<tab::AgentChat>(&t.payload);
        return chat && chat->agent_id == agent.id;
    };
    if (focus_or_reopen(same_agent)) {
        // A tab opened from a run row learns its agent's tag when the agent is picked by name.
        tab::Tab* open = tab_deck.active_tab();
        auto* chat = open ? std::get_if<tab::AgentChat>(&open->payload) : nullptr;
        // Filled in only while it is empty, so a known tag is not replaced. Title, saved field and
        // live conversation each hold the tag and have to change together.
        if (chat && chat->tag.empty() && !agent.tag.empty()) {
            open->title = torvane::agent_title(chat->name, agent.tag);
            chat->tag = agent.tag;
            if (chat->chat) chat->chat->agent.tag = agent.tag;
        }
        return;
    }
    tab::AgentChat chat;
    chat.name = agent.name;
    chat.tag = agent.tag;
    chat.agent_id = agent.id;
    // Without a session id the tab begins a new conversation, unlike one made by conversation_for,
    // which hands on the saved session.
    chat.chat = std::make_shared<torvane::TorvaneTab>(agent, std::nullopt, workers.torvane);
    base::log::info(kTabsLog, "torvane :: opened an agent tab for {}#{}", agent.name, agent.tag);
    add_agent_tab(std::move(chat));
}

void App::open_console_tab(const std::string& name) {
    // The state of the link is not asked about, so a console whose link has ended is focused too;
    // open_local_machine_tab passes over such tiles.
    if (focus_or_reopen([&](const tab::Tab& t) { return is_console(t, name, false); })) return;
    const pty::Repaint repaint = repaint_hooks();
    auto link = machines::RemoteConsole::open(name, workers.hub_client, repaint.now);
    tab::Tab t = tab::Tab::attach_console(tab_deck.next_id(), repaint, prefs.font_size, std::move(link));
    base::log::info(kTabsLog, "machines :: opened the console of `{}` (tab id={})", name, t.id);
    announce_opened(workers, t);
    if (!tab_deck.open(std::move(t), TabDeck::Focus::Take)) return;
    tab_deck.place_tiles();
    command_bar.live = false;
}

void App::watch_machine_requests() { workers.machine_requests.watch(paths::machines_dir(), wake_hook()); }

void App::answer_machine_requests() {
    for (const std::string& name : workers.machine_requests.take()) {
        // A closed tab that is still held gives way to the other window, while an open tile whose
        // machine runs declines the request. A name that matches neither gets no answer here.
        const auto held = std::ranges::find_if(tab_deck.closed.entries,
                                               [&](const ClosedTab& e) { return is_console(e.tab, name, true); });
        if (held != tab_deck.closed.entries.end()) {
            base::log::info(kTabsLog, "machines :: another window opens the local machine `{}`: its closed tab lets go of it",
                            name);
            // `held` points into the list that this call works on, so it is not used again
            // afterwards.
            tab_deck.closed.end_early(held->id);
            continue;
        }
        // Only a tile whose machine runs holds the disk: a refused one is no reason to say no.
        if (std::ranges::any_of(tab_deck.tabs(), [&](const tab::Tab& t) { return local_machine_runs(t, name); })) {
            base::log::info(kTabsLog, "machines :: another window asked for the local machine `{}`, shown here", name);
            workers.machine_requests.decline(name);
        }
    }
}

void App::open_local_machine_tab(const std::string& name) {
    if (focus_or_reopen([&](const tab::Tab& t) { return local_machine_runs(t, name); })) return;
    // Watching starts before the machine does, so that a request from another window can be
    // noticed from the moment this one has the disk.
    watch_machine_requests();
    tab::Tab t = machines::LocalMachine::spawn_driver(tab_deck.next_id(), repaint_hooks(), prefs.font_size, name,
                                                      prefs.config.machine_image, false);
    base::log::info(kTabsLog, "machines :: opened the local machine `{}` (tab id={})", name, t.id);
    announce_opened(workers, t);
    if (!tab_deck.open(std::move(t), TabDeck::Focus::Take)) return;
    tab_deck.place_tiles();
    command_bar.live = false;
}

void App::open_kestrin_tab(KestrinSource source, std::optional<std::string> room) {
    // A named room is a new tile even beside one of the same kestrin: that is how two tiles share a room.
    if (!room && focus_or_reopen([&](const tab::Tab& t) { return source.matches_tab(t); })) return;
    // Must be taken before the new tile joins the deck: afterwards the tile would match its own
    // source and this would be true every time.
    const bool watched = std::ranges::any_of(tab_deck.tabs(), [&](const tab::Tab& t) { return source.matches_tab(t); });
    auto& service = workers.services.kestrins;
    tab::KestrinView view;
    view.folder = source.folder;
    view.module = source.module;
    // The room is the named one, else the last one used for this folder, else a new one; without
    // the service there is no last room to ask for.
    if (room) view.room = std::move(*room);
    else view.room = (service ? service->last_room(source.folder) : std::nullopt).value_or(new_room());
    // A named room becomes the folder's last one as well, so the next opening without a name gets
    // it. A failure is only logged and the tile still opens.
    if (service)
        if (auto kept = service->keep_last_room(source.folder, view.room); !kept)
            base::log::warn("tallowin::app::kestrins", "kestrins :: couldn't keep the room of {}: {}",
                            source.folder.string(), kept.error().message);
    // The plug-in names its tile once it runs; until then the folder does.
    view.title = source.folder.filename().string();
    const TabId id = tab_deck.next_id();
    base::log::info("tallowin::app::kestrins", "kestrins :: opened {} (tab id={})", source.folder.string(), id);
    const auto index = tab_deck.open(tab::Tab::new_kestrin(id, prefs.font_size, std::move(view)), TabDeck::Focus::Stay);
    // The folder is watched already, so its build is asked for again for the new tile alone.
    if (watched && service) (void)service->open_folder(source.folder, source.module);
    // Written at once instead of waiting for the debounced save. The tile is in the deck by now
    // but was opened without the focus, which moves only afterwards.
    save_session();
    if (index) focus_index(*index);
}

} // namespace tallowin::app
