#pragma once
// How a machine's model chats are opened: the grant's say, the turn's
// checks, the host's own caps on chats held, running and opened a minute,
// the model looked up (from the last list, else asked for anew), the
// computer's token cap for its own models, then the turn started and its
// pump spawned. The guest's call waits at most 3 s, and never past its own
// deadline, for the backend's list and start.

#include "zemlar-workload/model/pump.hpp"
#include "zemlar-workload/model_chats.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemlar_workload::model {

inline constexpr size_t kHeldChats = 16;
inline constexpr size_t kRunningChats = 2;
inline constexpr uint64_t kOpensAMinute = 30;

struct BackendChatsSetup {
    std::shared_ptr<ModelBackend> backend;
    uint64_t device_token_cap = 0;         // tokens a minute this computer's models allow one machine; positive
    bool has_backend = true;               // false: this computer offers this machine no model
    RunClocks clock;                       // the minute logs'
    std::shared_ptr<MinuteLog> device_log; // none: the machine's own, made here
    std::chrono::steady_clock::duration answer_limit = kAnswerLimit;
};

// "infer_refused: …" and "infer_token_budget: …" in this interface's words.
[[nodiscard]] std::string model_refusal_text(std::string_view grant_refusal);

class BackendChats final : public ModelChatOpener {
  public:
    explicit BackendChats(BackendChatsSetup setup);

    [[nodiscard]] std::expected<std::unique_ptr<ModelChat>, obrixnet::Refusal>
    open(const ChatOpening& opening, std::string model, std::vector<ChatMessage> messages,
         std::vector<ChatToolSpec> tools, ChatParams params) override;
    [[nodiscard]] std::vector<ChatModelEntry> models(std::optional<MonotonicInstant> deadline) override;

  private:
    // The backend's list when it answers within `wait`, else the last one.
    [[nodiscard]] std::vector<ChatModelEntry> list_within(std::chrono::steady_clock::duration wait);

    BackendChatsSetup m_setup;
    MinuteLog m_opens;
    std::map<std::string, ChatModelEntry, std::less<>> m_cache;
    std::vector<ChatModelEntry> m_last_list;
};

} // namespace zemlar_workload::model
