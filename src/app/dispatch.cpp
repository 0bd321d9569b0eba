// App::run_command: every command of the palette and the chords ends here.

#include "torvane/shared.hpp"
#include "app/app.hpp"
#include "app/log_targets.hpp"
#include "app/onboarding.hpp"

#include "machines/local_machines.hpp"
#include "machines/new_local_machine.hpp"
#include "machines/picker.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "paths.hpp"

namespace tallowin::app {
namespace {


// Turns a command id into the App call or view state that carries it out. Dialogs and boxes are
// opened by setting state that the drawing code picks up, while layout commands go to the deck
// methods, which save the session themselves. Commands without what they need, such as an active
// tab or a running Daemon, do nothing or lead to the place where it can be had. The preset cycle
// runs 0, 1, 2 and back to 0, and a number above 2 also goes to 0.
std::uint8_t next_preset(std::uint8_t preset) { return preset >= 2 ? 0 : static_cast<std::uint8_t>(preset + 1); }

} // namespace

void App::run_command([[maybe_unused]] Frame& frame, CommandId id) {
    using C = CommandId;
    // Read once, before a case changes the deck: this is the tile the command was meant for. It is
    // empty when no tab is active.
    const std::optional<TabId> hot = tab_deck.active_id();
    switch (id) {
    case C::NewTab: new_shell_tab(); break;
    case C::CloseTab:
        if (!tab_deck.tabs().empty()) close_tab(tab_deck.active());
        break;
    case C::SwitchTab:
        // The old query and selection would otherwise greet the user again. The generation goes up
        // on each request, even when the switcher is already open.
        views.switcher.query.clear();
        views.switcher.selected = 0;
        ++views.switcher.generation;
        views.switcher.open = true;
        break;
    case C::RenameTab:
        if (hot) begin_rename(*hot);
        break;
    case C::DeckRedeal:
        (void)tab_deck.set_zoom(std::nullopt);
        // Applying the preset already in use deals the tiles anew. The zoom is cleared first
        // because apply_preset() saves the session, which then sees the deck unzoomed.
        apply_preset(tab_deck.preset());
        base::log::info(kDeckLog, "deck :: re-dealt the {} layout", deck::preset_name(tab_deck.preset()));
        break;
    case C::DeckNextLayout:
        (void)tab_deck.set_zoom(std::nullopt);
        apply_preset(next_preset(tab_deck.preset()));
        break;
    case C::ZoomTile: toggle_zoom(); break;
    case C::MinimizeTile: minimize_active(); break;
    case C::RestoreMinimized: restore_minimized_newest(); break;
    case C::WholeColumn:
        (void)tab_deck.set_zoom(std::nullopt);
        // The session is saved only when toggle_column() reports a change.
        if (hot && tab_deck.edit_layout([&](deck::Deck& d) { return d.toggle_column(*hot); })) save_session();
        break;
    case C::TidyDeck: {
        const std::size_t n = tidy_deck();
        // The floating face, if there is one, is told the count even when it is 0.
        if (views.presence) views.presence->after_put_away(n, views.face_handoff.mono_now());
        break;
    }
    case C::ToggleAgentPanel: toggle_agents_panel(); break;
    case C::ToggleActivityStream: toggle_dock_part(DockPart::Activity); break;
    case C::PauseActivityStream:
        // A hidden stream is shown first, so the user sees what the command acts on. A stream that
        // was hidden while paused is thus shown and resumed by one command.
        if (!prefs.config.activity_panel) show_activity_stream();
        if (!views.activity.paused) views.activity.paused = true;
        else views.activity.resume();
        break;
    case C::ToggleMeters: toggle_dock_part(DockPart::Meters); break;
    case C::OpenKestrins: open_kestrins_window(); break;
    case C::OpenKestrinStore: open_kestrin_store(); break;
    case C::ShowKestrinsFolder:
        if (workers.services.kestrins) workers.services.kestrins->show_folder();
        break;
    case C::ReopenClosedTab: reopen_newest(); break;
    // The face floats exactly while presence holds a value, so this asks for the opposite of the
    // present state.
    case C::FloatFace: set_face_floats(!views.presence.has_value()); break;
    case C::TalkToDaemon:
        // One command, three outcomes: without a running Daemon it turns the assistant on, with a
        // floating face it opens the face's talk box, and otherwise it opens the talk view.
        if (!workers.services.daemon || !workers.services.daemon->running()) {
            set_assistant_enabled(true);
        } else if (views.presence) {
            // The floating face's talk box, its field taking the keyboard from now.
            views.presence->talk_open = true;
            views.presence->talk_focus = true;
            views.presence->talk_typing = true;
        } else {
            open_talk();
        }
        break;
    case C::DaemonLookBack:
        if (workers.services.daemon && workers.services.daemon->running()) workers.services.daemon->reflect_now();
        break;
    case C::EditDaemonIdentity:
        if (workers.services.daemon && workers.services.daemon->running() && workers.services.open_path) {
            // A slow editor never holds the window.
            try {
                // The path is worked out here, on the window thread, because identity_file() may
                // take up a start that has just ended. The detached thread gets its own copies of
                // the path and the opener, as it can outlive this call.
                std::thread([open = workers.services.open_path, path = workers.services.daemon->identity_file()] {
                    open(path);
                }).detach();
            } catch (const std::system_error& e) {
                // std::thread throws when no thread can be started; uncaught, that would end the
                // program.
                base::log::warn("tallowin::app::commands", "daemon :: could not open its identity card: {}",
                                e.what());
            }
        }
        break;
    case C::CreatePersona:
        // The reset comes before the two lines below it so that it cannot undo them.
        views.persona_wizard.reset();
        ++views.persona_wizard.instance;
        views.persona_wizard.open = true;
        break;
    case C::ChooseFace: open_avatar_picker(); break;
    case C::SetUpDaemon: open_onboarding(views.onboarding, workers, prefs); break;
    case C::NewTorvaneAgentTab:
        views.agent_picker.start(*workers.torvane);
        break;
    case C::AttachMachine:
        // Attaching or making a hub machine needs a session, so without one the user is taken to
        // the sign-in settings. The commands for local machines ask for none.
        if (workers.hub_client && workers.hub_client->session()) {
            machines::picker::open(views.machine_dialogs.picker, *workers.hub_client);
        } else {
            open_sign_in_settings();
        }
        break;
    case C::NewMachine:
        if (workers.hub_client && workers.hub_client->session()) {
            hub::new_machine::open(views.new_machine, *workers.hub_client);
        } else {
            open_sign_in_settings();
        }
        break;
    case C::NewLocalMachine:
        machines::new_local_machine::open(views.machine_dialogs.new_local);
        break;
    case C::OpenLocalMachine: {
        // Names the local machines that tabs already host, so the dialog can tell them from the
        // others in the machines folder.
        std::vector<std::string> open_in_tabs;
        for (tab::Tab& t : tab_deck.tabs())
            if (pty::Pty* term = t.terminal(); term && term->console() && term->console()->is_local_machine())
                open_in_tabs.push_back(term->console()->machine_name());
        machines::local_machines::open(views.machine_dialogs.open_local, paths::machines_dir(), open_in_tabs);
        break;
    }
    case C::OpenMachinePage: open_machine_page(); break;
    case C::SignIn: open_settings(kSignInPage); break;
    case C::ToggleCommandBar:
        command_bar.shown = !command_bar.shown;
        // A hidden bar has to give up its live flag too, because keyboard_owner() is asked with it
        // and decides whether the tiles get the keys.
        if (!command_bar.shown) command_bar.live = false;
        break;
    case C::OpenSettings: open_settings(); break;
    case C::KeyboardReference: break;  // the palette shows it itself
    case C::Quit:
        // Asked again while the confirmation is up: that is the answer.
        if (views.quit_modal_open) {
            views.quit_chord_again = true;
            break;
        }
        // The same confirmation the window's close button asks for.
        base::log::info("tallowin::app::commands", "quit :: asked; the confirmation is shown");
        open_quit_dialog();
        break;
    case C::None: break;
    }
}

// The active tab wins if it hosts a local machine; otherwise there must be exactly one such tab.
// With a shell active and one local machine in another tab, that machine's page opens and its tab
// gets the focus. With two, a log line asks the user to pick and nothing opens.
void App::open_machine_page() {
    const auto local_console = [](tab::Tab& t) -> pty::ConsoleLink* {
        pty::Pty* term = t.terminal();
        pty::ConsoleLink* link = term ? term->console() : nullptr;
        // Null stands for three cases: no terminal, a terminal without a console, and the console
        // of a machine that is not local.
        return link && link->is_local_machine() ? link : nullptr;
    };
    // A machine that never came up has no page: the user hears why, not nothing.
    const auto open_or_say = [](pty::ConsoleLink& link) {
        const pty::ConsoleStatus status = link.status();
        // Refused and Paused are the two states treated as having no page; a link in another state
        // is asked to open its own. A refusal without a detail gets a general wording in the log.
        if (status.state != pty::LinkState::Refused && status.state != pty::LinkState::Paused) return link.open_page();
        base::log::info("tallowin::app::tabs", "machines :: {} has no page: {}", link.machine_name(),
                        status.state == pty::LinkState::Paused ? std::string("it waits for a key before it starts")
                                                               : "it is not running (" + status.detail.value_or("it did not start") + ")");
    };
    if (tab::Tab* active = tab_deck.active_tab()) {
        if (auto* link = local_console(*active)) {
            open_or_say(*link);
            return;
        }
    }
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < tab_deck.tabs().size(); ++i)
        if (local_console(tab_deck.tabs()[i])) found.push_back(i);
    if (found.empty()) {
        base::log::info("tallowin::app::tabs",
                        "machines :: no local machine is open — ⌘K → \"New local machine…\" makes one");
        return;
    }
    if (found.size() > 1) {
        base::log::info("tallowin::app::tabs",
                        "machines :: {} local machines are open — look at the one whose pages you want", found.size());
        return;
    }
    // The tab gets the focus below even when its machine had no page, so the user lands on the
    // machine the log line speaks of. The command bar then gives up the keyboard.
    open_or_say(*local_console(tab_deck.tabs()[found.front()]));
    (void)tab_deck.focus(found.front());
    command_bar.live = false;
}

} // namespace tallowin::app
