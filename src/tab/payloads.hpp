#pragma once
// The payloads of the tiles that are not terminals. Each belongs to its own
// view (viewer, agent chat, Daemon, kestrin), which fills it in; the tab
// record holds only what it and the session file read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tallowin::viewer {
struct ViewerDoc;
}

namespace tallowin::tab {

struct ViewerState {
    enum class Content : std::uint8_t { Image, Markdown, Text };
    std::optional<std::filesystem::path> path;
    Content content = Content::Text;
    // What the tile shows (viewer/doc.hpp); none until loaded.
    std::shared_ptr<viewer::ViewerDoc> doc;
};

struct AgentChat {
    std::string name;
    std::string tag; // may be empty
    std::array<std::uint8_t, 16> agent_id{};
    std::optional<std::string> session_id;
    // The connection is idle: no turn running, nothing connecting.
    bool idle = true;
};

// The Daemon's state shared with its workers, as the tiles read it.
class DaemonShared {
  public:
    explicit DaemonShared(std::string name) : name_(std::move(name)) {}
    // The persona's name; the lock is held only while it is copied.
    [[nodiscard]] std::string display_name() const {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void set_name(std::string name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }

  private:
    mutable std::mutex mutex_;
    std::string name_;
};

struct DaemonView {
    std::shared_ptr<DaemonShared> daemon;
    std::string avatar_mode;
    bool wispet_unlocked = false;
    bool wispet_active = false;
};

struct KestrinView {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> module;
    std::string slug;
    std::string room;
    // The plug-in's current title.
    std::string title;
    // Raised by the plug-in during a frame when it did something.
    bool activity = false;
};

} // namespace tallowin::tab
