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
    // Text typed at the active terminal's prompt; it carries its own carriage
    // return when it should run. `purpose` only feeds the activity line.
    struct TypeIntoActive {
        std::string text;
        std::optional<std::string> purpose;
        friend bool operator==(const TypeIntoActive&, const TypeIntoActive&) = default;
    };

    std::variant<OpenTab, TypeIntoActive> request;
    friend bool operator==(const DaemonRequest&, const DaemonRequest&) = default;
};

} // namespace tallowin::daemon
