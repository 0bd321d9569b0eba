/*
 * Builds a set of EffectHandles whose log, folders and shared state belong to one test, and reads
 * back what the effects leave in them. Chat lines and tab requests sit behind mutexes and results
 * come over the event channel, perhaps from other threads, so the helpers lock and return copies,
 * or wait.
 */
#pragma once
// The Daemon's shared parts over a temporary folder, as the effects, the
// approved calls and the read batches see them, with helpers to wait for
// chat lines and follow-ups.

#include "daemon/turn/effect_handles.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace tallowin::daemon::testing {

using test_support::eventually;

struct EffectWorld {
    // Declared before the handles, so it is built first and destroyed after them.
    testing_support::TempDir dir{"daemon-effects"};
    EffectHandles handles;

    // Plug-ins, the spawn hook and the confinement keep what EffectHandles gives them; a test that
    // needs others sets them before it runs a call.
    EffectWorld() {
        handles.events = std::make_shared<ObserverChannel>(kChannelCapacity);
        handles.view = std::make_shared<SharedView>();
        handles.chat_log = *ChatLog::open(dir.path() / "daemon");
        handles.gate = std::make_shared<Gate>();
        handles.persona = std::make_shared<PersonaState>();
        handles.terminal_context = std::make_shared<Guarded<std::string>>();
        handles.tab_requests = std::make_shared<Guarded<std::vector<DaemonRequest>>>();
        handles.working_folder = std::make_shared<Guarded<std::optional<std::string>>>();
        handles.last_reflection = std::make_shared<Guarded<std::optional<Instant>>>();
        handles.loaded_files = std::make_shared<LoadedFiles>();
        handles.daemon_folder = dir.path() / "daemon";
        std::filesystem::create_directories(dir.path() / "work");
    }

    [[nodiscard]] std::filesystem::path work() const { return dir.path() / "work"; }
    void follow(const std::filesystem::path& folder) {
        std::lock_guard lock(handles.working_folder->mutex);
        handles.working_folder->value = folder.string();
    }

    // A copy made under the lock, so a test can look at it while other threads go on adding lines.
    [[nodiscard]] std::vector<ChatMessage> lines() const {
        std::lock_guard lock(handles.view->mutex);
        return {handles.view->data.transcript.lines.begin(), handles.view->data.transcript.lines.end()};
    }
    void push_line(bool untrusted, bool web_page = false) {
        ChatMessage line = new_line(Speaker::System, "x");
        line.untrusted = untrusted;
        line.web_page = web_page;
        std::lock_guard lock(handles.view->mutex);
        handles.view->data.transcript.push(std::move(line));
    }
    [[nodiscard]] std::vector<DaemonRequest> requests() const {
        std::lock_guard lock(handles.tab_requests->mutex);
        return handles.tab_requests->value;
    }

    // The next follow-up on the event channel, waiting up to 30 s.
    [[nodiscard]] std::optional<ToolResultMsg> next_result() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // Short waits let the loop notice the deadline. A message of another kind is taken off
            // the channel and dropped, and a result can be read once, so a test must collect
            // results in turn.
            auto message = handles.events->recv_for(std::chrono::milliseconds(50));
            if (!message) continue;
            if (auto* result = std::get_if<ToolResultMsg>(&message->msg)) return std::move(*result);
        }
        return std::nullopt;
    }
};

} // namespace tallowin::daemon::testing
