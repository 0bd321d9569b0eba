#include "app/agent_notices.hpp"

#include "agents/agents_watch.hpp"
#include "agents/fleet/fleet_map.hpp"
#include "app/face_handoff.hpp"
#include "app/view_states.hpp"

#include <algorithm>
#include <mutex>
#include <string>

namespace tallowin::app {

namespace {

AgentEvent face_event(const agents::AgentNotice& n) {
    AgentEvent e;
    e.kind = n.kind;
    e.flag = n.flag;
    if (n.kind == agents::AgentNotice::kRunEnded) {
        e.name = n.name;
        e.text = n.text;
        return e;
    }
    // Another computer's: its label, the session and the session's name.
    if (n.kind == fleet::kRemoteTurnFinished || n.kind == fleet::kRemoteCommitted) {
        e.name = n.session_id;
        e.computer = n.text;
        e.agent = n.name;
        e.text = n.name;
        return e;
    }
    e.name = n.session_id;
    e.text = n.name;
    if (n.count > 0) e.agent = std::to_string(n.count);
    return e;
}

AgentRecord face_agent(const claude::ClaudeSession& s) {
    AgentRecord a;
    a.name = s.session_id;
    a.label = s.name;
    a.waiting = std::holds_alternative<claude::Idle>(s.status);
    if (a.waiting && s.status_updated_at) a.waiting_since = *s.status_updated_at;
    if (s.pid > 0) a.processes.push_back(static_cast<std::uint32_t>(s.pid));
    a.processes.insert(a.processes.end(), s.ancestors.begin(), s.ancestors.end());
    return a;
}

} // namespace

void take_agent_notices(agents::AgentsWatch& watch, FaceHandoff& face, bool face_shown) {
    std::lock_guard lock(watch.mutex);
    if (face_shown)
        for (const auto& n : watch.notices) face.events.push_back(face_event(n));
    watch.notices.clear();
    if (watch.generation == face.agents_generation) return;
    face.agents_generation = watch.generation;
    // Only the sessions' own records are replaced: other watchers keep theirs.
    std::erase_if(face.agents, [&](const AgentRecord& a) {
        return std::ranges::find(face.session_agents, a.name) != face.session_agents.end();
    });
    face.session_agents.clear();
    for (const auto& s : watch.claude_sessions) {
        face.agents.push_back(face_agent(s));
        face.session_agents.push_back(s.session_id);
    }
}

bool take_agents_copy(const agents::AgentsWatch& watch, AgentsPanelCopy& copy, FaceHandoff& face) {
    {
        const std::lock_guard lock(watch.mutex);
        if (copy.generation == watch.generation) return false;
        copy.generation = watch.generation;
        copy.inputs.torvane = watch.torvane_status;
        copy.inputs.sessions = watch.claude_sessions;
        copy.inputs.fleet = watch.fleet_view;
        copy.inputs.claude_note = watch.claude_message;
        copy.inputs.claude_loaded = watch.claude_loaded;
    }
    face.fleet.clear();
    for (const auto& computer : copy.inputs.fleet.computers) {
        FleetComputer& shown = face.fleet.emplace_back();
        shown.name = computer.label;
        shown.hidden = computer.stale;
        for (const auto& s : computer.sessions)
            shown.agents.push_back(face_agent(s));
    }
    return true;
}

} // namespace tallowin::app
