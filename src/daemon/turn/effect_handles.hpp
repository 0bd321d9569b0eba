#pragma once
// The shared parts of the Daemon that its effects, approved calls and read
// batches work on, gathered once from the turn loop's inputs or from the
// Daemon record. Every member is a shared handle, so a copy moves into a
// worker thread whole.

#include "base/error.hpp"
#include "daemon/daemon.hpp"
#include "daemon/tools/toolbelt.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// The forge checkout that holds a folder.
struct Checkout {
    std::string repo;                  // owner/name
    std::optional<std::string> branch; // the current one; none on a detached HEAD
    std::optional<std::string> head;   // the commit of the branch asked about, else of HEAD
    std::string forge_base;            // the Meridel's web address a `repo` URL is read against
};
// The checkout of `folder`, with the head of `branch` when one is named.
using CheckoutLookup =
    std::function<std::optional<Checkout>(std::string_view folder, const std::optional<std::string>& branch)>;
// The forge checkout of a folder, read from git confined to that folder;
// none while no hub session is signed in or the folder is no checkout of
// this Meridel's forge.
[[nodiscard]] CheckoutLookup checkout_lookup(std::shared_ptr<const Confinement> confinement);

// Starts a detached thread under a name; the error is the system's sentence.
using SpawnThread = std::function<base::Result<void>(std::string name, std::function<void()> body)>;
[[nodiscard]] base::Result<void> spawn_detached_thread(std::string name, std::function<void()> body);

// The read batch's deadline and clock; tests shorten time by moving the clock.
struct BatchTiming {
    std::chrono::seconds deadline{300};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

struct EffectHandles {
    std::shared_ptr<ObserverChannel> events;
    std::shared_ptr<SharedView> view;
    std::shared_ptr<ChatLog> chat_log; // none: the chat stays in memory
    Repaint repaint;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<PersonaState> persona;
    std::shared_ptr<Guarded<std::string>> terminal_context;
    std::shared_ptr<Guarded<std::vector<DaemonRequest>>> tab_requests;
    std::shared_ptr<Guarded<std::optional<std::string>>> working_folder;
    std::shared_ptr<Guarded<std::optional<Instant>>> last_reflection;
    std::shared_ptr<LoadedFiles> loaded_files;
    std::shared_ptr<Schedule> schedule; // none: no schedule this run
    plugins::SharedPlugins plugins;     // none: no plug-in set loaded
    std::filesystem::path daemon_folder;
    float memory_salience_floor = 0.35f;
    std::shared_ptr<Knowledge> memory; // none: approved memories are not kept
    SpawnThread spawn = spawn_detached_thread;
    std::shared_ptr<const Confinement> confinement =
        std::make_shared<const Confinement>(std::vector<std::filesystem::path>{});
    CheckoutLookup checkout_of = checkout_lookup(confinement);
    BatchTiming batch_timing;

    [[nodiscard]] WorkerHandles workers() const { return {events, view, chat_log, repaint}; }
    [[nodiscard]] std::optional<std::string> folder() const;
    // What the toolbelt works with for the operator or for the Daemon itself;
    // the handles must outlive the context.
    [[nodiscard]] ToolContext tool_context(Requester who, std::optional<std::string> cwd) const;
};

[[nodiscard]] EffectHandles effect_handles(const TurnLoopInputs& inputs);
[[nodiscard]] EffectHandles effect_handles(const Daemon& daemon);

} // namespace tallowin::daemon
