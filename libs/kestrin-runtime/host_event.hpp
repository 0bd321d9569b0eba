#pragma once
// What a kestrin's thread reports to its tile, in the order it happened. The
// imports put their entries in the HostState's outbox; the thread adds frames,
// statuses, build outcomes and snapshots. The alternatives' order is the kind.

#include "kestrin-runtime/canvas/canvas.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrin_runtime {

namespace instance_status {
struct Starting {
    friend bool operator==(const Starting&, const Starting&) = default;
};
struct Running {
    friend bool operator==(const Running&, const Running&) = default;
};
struct Paused {
    friend bool operator==(const Paused&, const Paused&) = default;
};
struct Failed {
    std::string sentence;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Waiting {
    std::string sentence;
    friend bool operator==(const Waiting&, const Waiting&) = default;
};
} // namespace instance_status

// What the tile shows about its kestrin.
using InstanceStatus = std::variant<instance_status::Starting, instance_status::Running, instance_status::Paused,
                                    instance_status::Failed, instance_status::Waiting>;

namespace host_event {
struct Frame {
    FramePatch patch;
    friend bool operator==(const Frame& a, const Frame& b) {
        return a.patch.x == b.patch.x && a.patch.y == b.patch.y && a.patch.width == b.patch.width &&
               a.patch.height == b.patch.height && a.patch.pixels == b.patch.pixels;
    }
};
struct Status {
    InstanceStatus status;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Log {
    std::string line;
    friend bool operator==(const Log&, const Log&) = default;
};
struct TextPrompt {
    std::uint32_t id = 0;
    std::string title;
    std::string initial;
    friend bool operator==(const TextPrompt&, const TextPrompt&) = default;
};
struct HostCall {
    std::uint32_t id = 0;
    std::string method;
    std::string payload;
    friend bool operator==(const HostCall&, const HostCall&) = default;
};
struct AiQuestion {
    std::uint32_t id = 0;
    std::string question;
    friend bool operator==(const AiQuestion&, const AiQuestion&) = default;
};
struct Notify {
    std::string text;
    friend bool operator==(const Notify&, const Notify&) = default;
};
struct OpenUrl {
    std::string url;
    friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};
struct SetEmbed {
    std::string text;
    friend bool operator==(const SetEmbed&, const SetEmbed&) = default;
};
// No reason: the new build was taken.
struct BuildRejected {
    std::optional<std::string> reason;
    friend bool operator==(const BuildRejected&, const BuildRejected&) = default;
};
struct Snapshot {
    std::vector<std::uint8_t> state;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
} // namespace host_event

using HostEvent = std::variant<host_event::Frame, host_event::Status, host_event::Log, host_event::TextPrompt,
                               host_event::HostCall, host_event::AiQuestion, host_event::Notify, host_event::OpenUrl,
                               host_event::SetEmbed, host_event::BuildRejected, host_event::Snapshot>;

// Log, Notify, OpenUrl and SetEmbed: the kinds a tile that stops reading may lose.
[[nodiscard]] inline bool is_counted(const HostEvent& event) {
    return std::holds_alternative<host_event::Log>(event) || std::holds_alternative<host_event::Notify>(event) ||
           std::holds_alternative<host_event::OpenUrl>(event) || std::holds_alternative<host_event::SetEmbed>(event);
}

} // namespace kestrin_runtime
