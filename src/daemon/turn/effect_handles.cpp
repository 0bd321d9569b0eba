/*
 * Gathers the shared handles that a turn's effects work on, and gives them three services:
 * starting a detached thread, finding the forge checkout of a folder, and building the context the
 * toolbelt runs with. Both `effect_handles` overloads go through one template, so the turn loop
 * and the Daemon record yield the same set. The tool context borrows raw pointers from the
 * handles, and the working folder is read under its lock.
 */
#include "daemon/turn/effect_handles.hpp"
#include "daemon/confinement.hpp"

#include "base/thread.hpp"
#include "hub/client.hpp"
#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor_vibes/git/remote.hpp"

#include <system_error>
#include <thread>

namespace tallowin::daemon {

base::Result<void> spawn_detached_thread(std::string name, std::function<void()> body) {
    // Only a failure to start the thread comes back as an error. Once it runs nothing waits for
    // it, and an exception leaving `body` ends the process, so `body` must handle its own.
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

CheckoutLookup checkout_lookup(std::shared_ptr<const Confinement> confinement) {
    return [confinement = std::move(confinement)](std::string_view folder,
                                                  const std::optional<std::string>& branch) -> std::optional<Checkout> {
        // Asked at each call rather than captured, so one lookup follows a later sign-in or
        // sign-out.
        const auto session = hub::session();
        if (!session || folder.empty()) return std::nullopt;
        auto info = plugins::kilnor::read_checkout(std::filesystem::path(folder), (*session)->base_url,
                                                   plugin_confiner(confinement, std::string(folder)));
        if (!info) return std::nullopt;
        Checkout checkout{std::move(info->repository), info->branch, std::nullopt, (*session)->base_url};
        auto head = branch ? plugins::kilnor_vibes::local_branch_head(*info, *branch) : info->head;
        // A head that is no full commit is dropped, and the checkout is still returned without it.
        if (head && plugins::kilnor::is_full_commit(*head)) checkout.head = std::move(head);
        return checkout;
    };
}

std::optional<std::string> EffectHandles::folder() const {
    if (!working_folder) return std::nullopt;
    std::lock_guard lock(working_folder->mutex);
    return working_folder->value;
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
    // Built from the shared working folder, not from `cwd`, which may differ.
    context.confine = plugin_confiner(confinement, folder());
    context.by_operator = who == Requester::Operator;
    return context;
}

namespace {
// The turn loop's inputs and the Daemon record hold the same handles under
// the same names.
template <class Source>
EffectHandles gather(const Source& from) {
    EffectHandles h;
    h.events = from.events;
    h.view = from.view;
    h.chat_log = from.chat_log;
    h.repaint = from.repaint;
    h.gate = from.gate;
    h.persona = from.persona;
    h.terminal_context = from.terminal_context;
    h.tab_requests = from.tab_requests;
    h.working_folder = from.working_folder;
    h.last_reflection = from.last_reflection;
    h.loaded_files = from.loaded_files;
    h.schedule = from.schedule;
    h.plugins = from.plugins;
    h.daemon_folder = from.config.data_dir;
    h.memory_salience_floor = from.config.memory_salience_floor;
    h.memory = from.memory;
    if (from.confinement) h.confinement = from.confinement;
    // Made again here, since the default lookup holds the empty confinement that `h` started with.
    h.checkout_of = checkout_lookup(h.confinement);
    return h;
}
} // namespace

EffectHandles effect_handles(const TurnLoopInputs& in) { return gather(in); }
EffectHandles effect_handles(const Daemon& d) { return gather(d); }

} // namespace tallowin::daemon
