#pragma once
// What the Daemon asks of the window: its threads queue these in
// `Daemon::tab_requests` and the window thread carries them out each frame.

#include <optional>
#include <string>
#include <variant>

namespace tallowin::daemon {

struct DaemonRequest {
    // A viewer tile of a file, or of text when `contents` is given (the path
    // then only tells Markdown from plain text).
    struct OpenTab {
        std::optional<std::string> path;
        std::optional<std::string> contents;
        std::optional<std::string> title; // none: the file's name or a plain one
        bool focus = false; // the new tile becomes the active one
        friend bool operator==(const OpenTab&, const OpenTab&) = default;
    };
    // Text typed at the prompt of the terminal tile the user last worked in;
    // it carries its own carriage return when it should run. `purpose` only
    // feeds the activity line; `label` names the call in its result.
    struct TypeIntoTerminal {
        std::string text;
        std::optional<std::string> purpose;
        std::string label;
        friend bool operator==(const TypeIntoTerminal&, const TypeIntoTerminal&) = default;
    };

    std::variant<OpenTab, TypeIntoTerminal> request;
    friend bool operator==(const DaemonRequest&, const DaemonRequest&) = default;
};

} // namespace tallowin::daemon
