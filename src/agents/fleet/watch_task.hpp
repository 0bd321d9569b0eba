#pragma once
// The watch of the other computers, on a thread of its own: it reconnects with
// back-off and hands every frame and every failure to the worker, tagged with
// the generation it was started under. Dropping it cancels the call and joins.

#include "agents/fleet/worker.hpp"
#include "hub/bridge/client.hpp"

#include <memory>
#include <thread>
#include <string>
#include <variant>

namespace tallowin::fleet {

struct WatchEvent {
    std::uint64_t generation = 0;
    std::variant<hub::bridge::WatchFrame, std::string> body; // a frame, or a failure sentence
};
using WatchEvents = base::ChannelPtr<WatchEvent>;

struct FleetMap;
// Folds one event into the map and the watch status; an event of a watch
// started under another generation changes nothing, not even a snapshot.
void take_watch_event(FleetMap& map, WatchStatus& status, std::uint64_t generation, WatchEvent event,
                      std::int64_t now_ms);

class WatchTask {
public:
    struct Links {
        hub::bridge::BridgeClient client;
        std::string instance_id;
        WatchEvents events;
        FleetInbox wake; // nudged after every event so the worker's wait ends
        std::uint64_t generation = 0;
        FleetTimings timings;
    };
    explicit WatchTask(Links links);
    ~WatchTask();
    WatchTask(const WatchTask&) = delete;
    WatchTask& operator=(const WatchTask&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

} // namespace tallowin::fleet
