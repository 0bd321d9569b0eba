#pragma once
// The Daemon's one shared record: made once per start, held by the
// application and every Daemon tab, and never changed as a whole. Each part
// that changes sits behind its own lock or flag, so any thread may hold it.
// Dropping the last holder stops the Daemon's threads.

#include "ai/llm.hpp"
#include "ai/settings.hpp"
#include "daemon/brain/context.hpp"
#include "daemon/brain/envelope.hpp"
#include "daemon/brain/reflection.hpp"
#include "daemon/budget.hpp"
#include "daemon/config.hpp"
#include "daemon/confinement.hpp"
#include "daemon/memory/chat_log.hpp"
#include "daemon/memory/knowledge.hpp"
#include "daemon/persona.hpp"
#include "daemon/plugin_set.hpp"
#include "daemon/requests.hpp"
#include "daemon/tools/schedule.hpp"
#include "daemon/tools/trigger.hpp"
#include "daemon/turn/destructive_gate.hpp"
#include "plugins/registry.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::daemon {

using Repaint = std::function<void()>;

inline constexpr std::size_t kTranscriptCap = 200;
inline constexpr std::uint32_t kChainCap = 6;

struct SharedView;

// The newest lines of the chat, oldest first; `summarized` leading lines are
// covered by the running summary.
struct Transcript {
    std::deque<ChatMessage> lines;
    std::size_t summarized = 0;
    // Lines ever dropped from the front: how far a position taken earlier has moved.
    std::uint64_t dropped = 0;

    // Appends and keeps the newest 200; lines dropped from the front leave
    // the summarized count too, so none escapes both summary and tail.
    void push(ChatMessage message);

    // Appends to the chat log (outside the view's lock, outcome not looked
    // at), then pushes onto the transcript. No speech bookkeeping.
    static void record(SharedView& view, const std::shared_ptr<ChatLog>& log, ChatMessage message);
};

// What the views draw.
struct DaemonView {
    Transcript transcript;
    std::string brain_label;
    std::string gate_label;
    std::string persona_name;
    std::string activity = "idle";
    std::string activity_detail;
    std::string summary;
    std::optional<std::string> brain_error;
    std::optional<std::chrono::steady_clock::time_point> last_daemon_at;
    std::uint64_t persona_revision = 0;
    std::uint64_t tokens_in = 0;
    std::uint64_t tokens_out = 0;
    std::uint64_t tokens_cache_read = 0;
    std::uint64_t tokens_cache_write = 0;
    double cost_usd = 0;
    std::uint32_t usage_turns = 0;
    std::uint32_t compactions = 0;
    bool focused = false; // the chat is on screen; the frame sets it
    bool unread = false;  // the Daemon spoke while it was not
    bool summary_untrusted = false;
    std::uint8_t status = 0;
};

struct SharedView {
    mutable std::mutex mutex;
    DaemonView data;
};

// The gate role as start built it.
struct WatcherState;

struct Gate {
    std::string model;
    std::string gate_label;
    std::chrono::milliseconds timeout{20'000};
    std::shared_ptr<ai::LlmClient> client; // none: off, or failed to build
    bool gate_off = false;                 // [ai.roles.gate] provider = "none"
    bool classifier_enabled = true;
    std::unique_ptr<DestructiveGate> destructive;
};

template <class T>
struct Guarded {
    mutable std::mutex mutex;
    T value{};
};

// What a worker holds to hand a result back or record a line.
struct WorkerHandles {
    std::shared_ptr<ObserverChannel> events;
    std::shared_ptr<SharedView> view;
    std::shared_ptr<ChatLog> chat_log; // none: the chat stays in memory
    Repaint repaint;
};

// Everything the turn loop is handed when its thread starts.
struct TurnLoopInputs {
    std::shared_ptr<ObserverChannel> events;
    std::shared_ptr<TurnChannel> turns;
    DaemonConfig config;
    std::shared_ptr<ai::LlmClient> brain;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<SharedView> view;
    std::shared_ptr<PersonaState> persona;
    std::shared_ptr<KnowledgeView> knowledge;
    std::shared_ptr<Guarded<std::string>> terminal_context;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<LastTurn> last_turn;
    std::shared_ptr<Guarded<std::optional<Instant>>> last_reflection;
    Repaint repaint;
    std::shared_ptr<ChatLog> chat_log;
    std::shared_ptr<Budget> budget;
    std::shared_ptr<Guarded<std::vector<DaemonRequest>>> tab_requests;
    std::shared_ptr<Guarded<std::optional<std::string>>> working_folder;
    std::shared_ptr<LoadedFiles> loaded_files;
    std::shared_ptr<Schedule> schedule; // none: no schedule this run
    plugins::SharedPlugins plugins;
    std::chrono::milliseconds wait{30'000};
    // Keeps a memory the gate passed; answers its id.
    std::function<base::Result<std::string>(const WireMemory&, float salience)> save_memory;
    std::shared_ptr<Knowledge> memory; // where reflections go; none: they are not kept
    // Where clicked results waiting for the budget are kept; none: this run only.
    std::optional<std::filesystem::path> held_file;
    // Where what runs without a click runs.
    std::shared_ptr<const Confinement> confinement =
        std::make_shared<const Confinement>(std::vector<std::filesystem::path>{});
};

using TurnLoopBody = std::function<void(TurnLoopInputs)>;

// What start reads besides the files; tests replace each.
struct StartOptions {
    std::function<DaemonConfig()> load_config = [] { return DaemonConfig::load(); };
    std::function<ai::AiSettings()> load_ai = [] { return ai::AiSettings::load(); };
    TurnLoopBody turn_loop; // none: the real turn loop
    // How long the turn loop waits for a message before it looks at `stop`.
    std::chrono::milliseconds loop_wait{30'000};
    // The agent service's knowledge stores; none: memories last this run only.
    std::shared_ptr<KnowledgeService> knowledge_service;
    // Whether [torvane].pat is set, for what the log says without a service.
    bool torvane_token = false;
    // The memories of an earlier start in this session (same folder and
    // store), taken over instead of a new handle.
    std::shared_ptr<Knowledge> memory;
    // Runs a clicked tool call; the toolbelt's runner once it exists.
    std::function<void(const ToolCall&, std::optional<std::string> cwd)> run_approved_call;
    PluginSources plugin_sources;
    // The programs that make the sandbox; tests name ones that are not there.
    std::filesystem::path sandbox_program = std::filesystem::path(platform::kSandboxProgram);
    std::filesystem::path sandbox_runner = platform::sandbox_runner_beside_this_program();
};

class Daemon {
  public:
    // None exactly when [daemon] enabled is false. Never fails otherwise:
    // each failing step is logged and the Daemon starts without it.
    [[nodiscard]] static std::shared_ptr<Daemon> start(Repaint repaint, StartOptions options = {});

    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Records a line from the window thread; a Daemon line moves
    // `last_daemon_at` and, while the chat is off screen, sets `unread`.
    void record_chat(ChatMessage message);
    // Records the trimmed line and hands it to the worker; blanks do nothing.
    void send_operator_line(std::string_view text);
    void reflect_now();
    // Takes or declines one button of one line; unknown ids change nothing.
    void decide_action(std::string_view line_id, std::string_view action_id);
    // The activity word the views show; a blank word changes nothing, a given
    // detail always replaces the current one.
    void show_activity(std::string_view word, std::optional<std::string_view> detail = std::nullopt);
    // The persona's name, copied under the view's lock.
    [[nodiscard]] std::string display_name() const;
    // What a settings save changed that applies without a new start: ambient
    // work and the budget's caps.
    void adopt_settings(const DaemonConfig& saved);

    [[nodiscard]] WorkerHandles handles() const { return {events, view, chat_log, repaint}; }
    // Where memories go, with the count of saves waiting for a retry.
    [[nodiscard]] std::string memory_status() const { return memory ? memory->status_line() : std::string(); }
    // Why every command it would run on its own waits for a click; none while
    // a sandbox can be made, or until that is known. Never waits.
    [[nodiscard]] std::optional<std::string> sandbox_status() const;

    std::shared_ptr<ObserverChannel> events;
    DaemonConfig config;
    std::shared_ptr<SharedView> view;
    std::shared_ptr<PersonaState> persona;
    std::shared_ptr<KnowledgeView> knowledge;
    std::shared_ptr<Knowledge> memory; // long-term memories
    std::shared_ptr<Guarded<std::string>> terminal_context;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<Guarded<std::optional<std::string>>> working_folder;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<LastTurn> last_turn;
    std::shared_ptr<Guarded<std::optional<Instant>>> last_reflection;
    std::shared_ptr<ChatLog> chat_log; // none: the chat stays in memory this run
    std::shared_ptr<Guarded<std::vector<DaemonRequest>>> tab_requests;
    std::shared_ptr<Budget> budget;
    // Ambient work as the settings now say (`config` holds the start's value).
    std::shared_ptr<std::atomic<bool>> ambient = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LoadedFiles> loaded_files;
    std::shared_ptr<Schedule> schedule; // none: could not be read
    std::shared_ptr<WatcherState> watcher; // none: no folder is watched
    plugins::SharedPlugins plugins;
    Repaint repaint;
    // Where what runs without a click runs; asks once whether a sandbox can be made.
    std::shared_ptr<const Confinement> confinement;

  private:
    Daemon() = default;
    std::shared_ptr<TurnChannel> turns_;
    std::function<void(const ToolCall&, std::optional<std::string>)> run_approved_call_;
};

// The Daemon line that holds an action for the operator's click: `consent`
// is "▸ {label}\n{card}", then a Run button and a "Don't run" button.
[[nodiscard]] ChatMessage held_action_message(std::string body, const ToolCall& call, std::string_view card,
                                              const std::optional<std::string>& working_folder);

// Hands a tool's result back as the next step, or, at chain depth 6, stops
// the chain with a chat line. Never blocks.
void forward_result(const WorkerHandles& handles, const TurnOrigin& origin, std::string_view label,
                    std::string output, bool ok, bool untrusted);

// The window's answer to a queued "type it": typed into the terminal tile
// titled `tile`, handed back as the call's result; with no tile, a line that
// says nothing was typed, and no result.
void report_typed(const WorkerHandles& handles, std::string_view label, std::string_view command,
                  const std::optional<std::string>& tile);

// A fresh line: new id, the current UTC time, nothing else set.
[[nodiscard]] ChatMessage new_line(Speaker speaker, std::string body);

} // namespace tallowin::daemon
