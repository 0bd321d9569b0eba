// Typed keys, pastes and copies of a terminal tile, and last-command capture.

#include "tab/tab.hpp"

#include "base/log.hpp"
#include "procs/process_table.hpp"

#include <utility>

namespace tallowin::tab {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

void erase_all(std::string& text, std::string_view what) {
    for (std::size_t at; (at = text.find(what)) != std::string::npos;)
        text.erase(at, what.size());
}

// Lines end in CR on a terminal: CR LF and lone LF both become CR.
std::string with_carriage_returns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\r';
            ++i;
        } else {
            out += text[i] == '\n' ? '\r' : text[i];
        }
    }
    return out;
}

// Whether the shell itself reads the line, rather than a program it started.
bool at_prompt(const pty::Pty& p) {
    if (const pty::ConsoleLink* console = p.console()) return console->captures_commands();
    const auto pid = p.pid();
    if (!pid) return true;
    auto table = procs::ProcessTable::snapshot();
    return !table || !procs::foreground_child(*table, *pid);
}

// Whether the action starts new text (a character or a paste) rather than
// editing or sending the line that stands at the prompt.
bool starts_new_text(const app::TermAction& action) {
    if (action.kind == app::TermAction::Kind::Paste) return true;
    const auto first = static_cast<unsigned char>(action.data.front());
    return first >= 0x20 && first != 0x7f;
}

} // namespace

void Tab::send_text(const app::TermAction& action, const Clipboard& clipboard) {
    pty::Pty* p = terminal();
    if (!p) return;
    using Kind = app::TermAction::Kind;

    const bool types = (action.kind == Kind::Bytes || action.kind == Kind::Paste) && !action.data.empty();
    std::string erase_offered;
    if (types) {
        p->untouched_since_restore = false;
        // Typed before the restored command came: what the user typed wins.
        if (!p->replay_runs) p->replay_command.reset();
        // Ctrl+U clears the offered command; Enter, arrows and editing keys keep
        // it, and then it is part of the line being typed.
        if (const auto offered = std::exchange(p->offered_command, std::nullopt)) {
            if (starts_new_text(action)) erase_offered.push_back('\x15');
            else (void)p->line.scan(*offered);
        }
    }

    std::optional<std::string> captured;
    if (types) {
        captured = p->line.scan(action.data);
        // Typed while the terminal hides input: a password, never kept.
        if (!p->input_shown()) {
            captured.reset();
            p->line.discard_line();
        }
    }
    if (captured) {
        if (!at_prompt(*p)) {
            base::log::trace("tallowin::tab", "tab {} :: skipped last_command capture — child process owns tty", id);
        } else {
            base::log::debug("tallowin::tab", "tab {} :: captured last_command ({} bytes)", id, captured->size());
            emit_event(p->event_sink, TabEvent{TabEvent::Command{*captured, 0}});
            last_command = std::move(captured);
        }
    }

    const auto lock = p->lock();
    p->feed->key_typed();
    vt::Terminal& term = *p->term;
    auto copy = [&] {
        const std::string text = term.selection_text();
        if (text.empty()) return false;
        base::log::debug("tallowin::tab", "tab {} :: copied {} bytes to clipboard", id, text.size());
        if (clipboard) clipboard(text);
        return true;
    };
    switch (action.kind) {
    case Kind::Bytes:
        term.clear_selection();
        p->write(erase_offered + action.data);
        break;
    case Kind::Paste:
        term.clear_selection();
        if (!erase_offered.empty()) p->write(erase_offered);
        if (term.modes().bracketed_paste) {
            std::string body = action.data;
            erase_all(body, kPasteEnd);
            p->write(std::string(kPasteStart) + body + std::string(kPasteEnd));
        } else {
            p->write(with_carriage_returns(action.data));
        }
        break;
    case Kind::Copy:
        copy();
        break;
    case Kind::CopyOrInterrupt:
        if (!copy()) {
            p->write("\x03");
            p->offered_command.reset();
            p->untouched_since_restore = false;
        }
        term.clear_selection();
        break;
    }
}

} // namespace tallowin::tab
