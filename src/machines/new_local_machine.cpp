/*
 * Decides what the dialog shows and returns from the typed name and the `exists` flag, which only
 * name_changed works out, so it has to run after each edit before the other answers hold.
 */
#include "machines/new_local_machine.hpp"

#include "base/text.hpp"
#include "machines/saved.hpp"

#include <algorithm>

namespace tallowin::machines::new_local_machine {

void open(NewLocalMachine& dialog) {
    dialog.open = true;
    dialog.name.clear();
    dialog.exists = false;
    dialog.name_focused = false;
}

void name_changed(NewLocalMachine& dialog, const std::filesystem::path& folder) {
    const std::string_view name = base::trim(dialog.name);
    dialog.exists = !name.empty() && std::ranges::any_of(saved_machines(folder),
                                                         [&](const SavedMachine& m) { return m.name == name; });
}

std::optional<std::string_view> message(const NewLocalMachine& dialog) {
    // A blank field gets no complaint.
    if (base::trim(dialog.name).empty()) return std::nullopt;
    // A taken name is reported ahead of the naming rule.
    if (dialog.exists) return kAlreadyHere;
    if (!is_valid_name(dialog.name)) return kNameRule;
    return std::nullopt;
}

bool allowed(const NewLocalMachine& dialog) { return is_valid_name(dialog.name) && !dialog.exists; }

std::optional<std::string> finish(NewLocalMachine& dialog, bool create, bool close) {
    if (close) {
        dialog.open = false;
        return std::nullopt;
    }
    // Enter on a name that became taken or wrong makes nothing.
    if (!create || !allowed(dialog)) return std::nullopt;
    dialog.open = false;
    // Trimmed like the name that was compared: " dev " is checked and returned as "dev".
    return std::string(base::trim(dialog.name));
}

} // namespace tallowin::machines::new_local_machine
