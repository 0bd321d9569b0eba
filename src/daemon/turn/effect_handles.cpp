#include "daemon/turn/effect_handles.hpp"

#include "base/thread.hpp"

#include <system_error>
#include <thread>

namespace tallowin::daemon {

base::Result<void> spawn_detached_thread(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            base::set_current_thread_name(name);
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return base::fail(e.what());
    }
    return {};
}

CheckoutLookup checkout_lookup() {
    return [](std::string_view) -> std::optional<Checkout> { return std::nullopt; };
}

std::optional<std::string> EffectHandles::folder() const {
    if (!working_folder) return std::nullopt;
    std::lock_guard lock(working_folder->mutex);
    return working_folder->value;
}

EffectHandles effect_handles(const TurnLoopInputs& in) {
    EffectHandles h;
    h.events = in.events;
    h.view = in.view;
    h.chat_log = in.chat_log;
    h.repaint = in.repaint;
    h.gate = in.gate;
    h.persona = in.persona;
    h.terminal_context = in.terminal_context;
    h.tab_requests = in.tab_requests;
    h.working_folder = in.working_folder;
    h.last_reflection = in.last_reflection;
    h.loaded_files = in.loaded_files;
    h.schedule = in.schedule;
    h.plugins = in.plugins;
    h.daemon_folder = in.config.data_dir;
    h.memory_salience_floor = in.config.memory_salience_floor;
    h.memory = in.memory;
    return h;
}

ToolContext EffectHandles::tool_context(Requester who, std::optional<std::string> cwd) const {
    ToolContext context;
    context.cwd = std::move(cwd);
    context.gate = gate ? gate->destructive.get() : nullptr;
    context.who = who;
    context.loaded_files = loaded_files.get();
    context.schedule = schedule.get();
    context.plugins = plugins.get();
    context.knowledge = memory.get();
    context.persona = persona.get();
    context.by_operator = who == Requester::Operator;
    return context;
}

EffectHandles effect_handles(const Daemon& d) {
    EffectHandles h;
    h.events = d.events;
    h.view = d.view;
    h.chat_log = d.chat_log;
    h.repaint = d.repaint;
    h.gate = d.gate;
    h.persona = d.persona;
    h.terminal_context = d.terminal_context;
    h.tab_requests = d.tab_requests;
    h.working_folder = d.working_folder;
    h.last_reflection = d.last_reflection;
    h.loaded_files = d.loaded_files;
    h.schedule = d.schedule;
    h.plugins = d.plugins;
    h.daemon_folder = d.config.data_dir;
    h.memory_salience_floor = d.config.memory_salience_floor;
    h.memory = d.memory;
    return h;
}

} // namespace tallowin::daemon
