#pragma once
// A local machine's `infer` engine: the one model it is offered is this
// computer's brain role. Each prompt runs on a worker thread of its own
// through the brain role's client and hands the answer text back piece by
// piece; the workload's host side keeps the interface's rules and budgets.

#include "zemlar-workload/infer/engine.hpp"
#include "zemlar-workload/infer/session.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tallowin::ai {
class LlmClient;
}

namespace tallowin::machines {

namespace zw = ::zemlar_workload;

// The brain role's client as the settings say now, or the sentence why
// there is none ("config: the brain role has no provider — configure one in settings").
using BrainClient = std::expected<std::shared_ptr<const ai::LlmClient>, std::string>;
using BrainResolver = std::function<BrainClient()>;
[[nodiscard]] BrainClient brain_client();

// Starts a named detached thread, or says why the system would not.
using InferThreads = std::function<std::expected<void, std::string>(std::string name, std::function<void()> body)>;

// The one model a client offers: its family, its name and the SHA-256 of
// "<family>:<name>" as the digest; the context length is not known (0).
[[nodiscard]] zw::ModelInfo model_info_for(const ai::LlmClient& client);

class ModelBridge final : public zw::InferenceEngine {
public:
    // A silent provider keeps its worker; more than this many answers on
    // the way are refused instead of piling threads up.
    static constexpr std::size_t kLiveWorkers = 2;
    static constexpr std::chrono::seconds kStreamLimit{600};

    // None when the brain role gives no client now: the machine then runs
    // without a model until its next boot.
    [[nodiscard]] static std::shared_ptr<ModelBridge> make(BrainResolver resolver = brain_client,
                                                           InferThreads threads = {});
    ModelBridge(BrainResolver resolver, InferThreads threads);
    ~ModelBridge() override;
    ModelBridge(const ModelBridge&) = delete;
    ModelBridge& operator=(const ModelBridge&) = delete;

    // The brain model as the settings say now; none when they give none.
    [[nodiscard]] std::optional<zw::ModelInfo> current_model() const;
    // Workers whose chat has not returned yet.
    [[nodiscard]] std::size_t live_workers() const { return live_->load(); }

    void list_models(zw::Completer<zw::EngineAnswer<std::vector<zw::ModelInfo>>> answer) override;
    void open(std::string digest, zw::GenParams params, zw::Completer<zw::EngineAnswer<uint64_t>> answer) override;
    void prompt(uint64_t session, std::string text, zw::Completer<zw::EngineAnswer<uint64_t>> answer) override;
    void next_tokens(uint64_t session, uint32_t n, zw::Completer<zw::EngineAnswer<zw::Tokens>> answer) override;
    void embed(std::string digest, std::vector<std::string> texts,
               zw::Completer<zw::EngineAnswer<zw::Embeddings>> answer) override;
    void close(uint64_t session, zw::Completer<zw::EngineAnswer<void>> answer) override;

    struct Answer;

private:
    struct Session {
        std::shared_ptr<const ai::LlmClient> client;
        zw::GenParams params;
        std::shared_ptr<Answer> answer; // the newest prompt's; none before the first
    };
    BrainResolver resolver_;
    InferThreads threads_;
    std::mutex mutex_; // the map only; never held while waiting
    std::map<uint64_t, Session> sessions_;
    std::atomic<uint64_t> next_id_{1};
    std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The model a machine boots with: a fresh bridge to the brain role, or none.
[[nodiscard]] std::shared_ptr<zw::InferenceEngine> machine_model();

} // namespace tallowin::machines
