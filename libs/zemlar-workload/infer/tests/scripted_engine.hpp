/*
 * Stands in for a real engine in tests and answers through completers. A call first notes its
 * question and takes a copy of the script under one lock, then builds its answer from that copy,
 * so a later set() changes later questions and not pending ones. With no delay the answer arrives
 * before the call returns; otherwise the runtime delivers it. Session numbers and the count of
 * tokens given live in the engine and carry on across scripts.
 */
#pragma once
// An inference engine that answers as its script says: after a delay, with
// an error, with no tokens, or never. It notes every question it is asked.

#include "zemlar-workload/infer/engine.hpp"

#include "base/rt.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zemlar_workload::testing {

// What a scripted engine answers.
struct EngineScript {
    std::vector<ModelInfo> models;
    std::optional<InferError> fails; // every question that can fail fails so
    uint64_t prompt_tokens = 7;
    // The total spans every session and every script of this engine: with 3 in all, a step for 256
    // gets 3 and the next gets an empty list.
    std::optional<uint64_t> tokens_in_all; // none: every step gets all it asks for
    bool vision = false;                   // false: the contract's own answers for images
    std::chrono::milliseconds delay{0};
    // Wins over fails and delay, as reply() tests it first.
    bool silent = false; // never answers
};

class ScriptedEngine final : public InferenceEngine {
  public:
    using Script = EngineScript;
    // A question as the engine got it: its name and what it was asked for.
    struct Asked {
        std::string op;
        uint64_t session = 0;
        uint64_t n = 0; // tokens asked, images handed over, texts to embed
        friend bool operator==(const Asked&, const Asked&) = default;
        friend void PrintTo(const Asked& a, std::ostream* os) { *os << a.op << "(" << a.session << ", " << a.n << ")"; }
    };

    explicit ScriptedEngine(Script script = {}) : script_(std::move(script)) {}

    std::vector<Asked> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    size_t count(const std::string& op) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& a : asked_)
            n += a.op == op ? 1 : 0;
        return n;
    }
    // Replaces the whole script: a field left out falls back to its default, while sessions_,
    // given_ and asked_ keep their values.
    void set(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    void list_models(Completer<EngineAnswer<std::vector<ModelInfo>>> answer) override {
        const Script s = note({"list_models"});
        reply(std::move(answer), s, [s]() -> EngineAnswer<std::vector<ModelInfo>> {
            if (s.fails) return std::unexpected(*s.fails);
            return s.models;
        });
    }
    GenParams last_params() const {
        std::lock_guard lock(mutex_);
        return params_;
    }

    void open(std::string digest, GenParams params, Completer<EngineAnswer<uint64_t>> answer) override {
        const Script s = note({"open"});
        {
            std::lock_guard lock(mutex_);
            params_ = params;
        }
        // A number is used up even when the open then fails, so after one refused open the next
        // session is 2.
        const uint64_t number = next_session();
        reply(std::move(answer), s, [s, number, digest]() -> EngineAnswer<uint64_t> {
            if (s.fails) {
                // The error is built again with the digest asked for, so a script need not know
                // it: opening m1 yields an error about m1.
                if (s.fails->kind == InferError::Kind::UnknownModel) return std::unexpected(InferError::unknown_model(digest));
                return std::unexpected(*s.fails);
            }
            return number;
        });
    }
    void prompt(uint64_t session, std::string, Completer<EngineAnswer<uint64_t>> answer) override {
        const Script s = note({"prompt", session});
        reply(std::move(answer), s, [s]() -> EngineAnswer<uint64_t> {
            if (s.fails) return std::unexpected(*s.fails);
            return s.prompt_tokens;
        });
    }
    void prompt_media(uint64_t session, std::string text, Images images,
                      Completer<EngineAnswer<uint64_t>> answer) override {
        const Script s = note({"prompt_media", session, images.size()});
        // The question is already noted, so a test sees it even when the base class gives the
        // answer.
        if (!s.vision) return InferenceEngine::prompt_media(session, std::move(text), std::move(images), std::move(answer));
        reply(std::move(answer), s, [s]() -> EngineAnswer<uint64_t> {
            if (s.fails) return std::unexpected(*s.fails);
            return s.prompt_tokens;
        });
    }
    void supports_vision(std::string digest, Completer<bool> answer) override {
        const Script s = note({"supports_vision"});
        if (!s.vision) return InferenceEngine::supports_vision(std::move(digest), std::move(answer));
        // Yes even when the script fails, since this answer has no error to carry; silent and
        // delay still apply.
        reply(std::move(answer), s, [] { return true; });
    }
    void next_tokens(uint64_t session, uint32_t n, Completer<EngineAnswer<Tokens>> answer) override {
        const Script s = note({"next_tokens", session, n});
        size_t give = n;
        {
            std::lock_guard lock(mutex_);
            if (s.tokens_in_all) {
                // set() can lower the total below what was already given; the comparison keeps the
                // unsigned subtraction from wrapping round.
                const uint64_t left = *s.tokens_in_all > given_ ? *s.tokens_in_all - given_ : 0;
                give = size_t(std::min<uint64_t>(left, n));
            }
            // Counted when asked, not when a delayed answer arrives, so two steps in flight can't
            // share the same tokens. A failing or silent step uses up none.
            if (!s.fails && !s.silent) given_ += give;
        }
        reply(std::move(answer), s, [s, give]() -> EngineAnswer<Tokens> {
            if (s.fails) return std::unexpected(*s.fails);
            return Tokens(give, "tok");
        });
    }
    void embed(std::string, std::vector<std::string> texts, Completer<EngineAnswer<Embeddings>> answer) override {
        const Script s = note({"embed", 0, texts.size()});
        reply(std::move(answer), s, [s, n = texts.size()]() -> EngineAnswer<Embeddings> {
            if (s.fails) return std::unexpected(*s.fails);
            return Embeddings(n, std::vector<float>{0.5F, -1.0F});
        });
    }
    void close(uint64_t session, Completer<EngineAnswer<void>> answer) override {
        const Script s = note({"close", session});
        // Succeeds even when the script fails.
        reply(std::move(answer), s, []() -> EngineAnswer<void> { return {}; });
    }

  private:
    Script note(Asked a) {
        std::lock_guard lock(mutex_);
        asked_.push_back(std::move(a));
        return script_;
    }
    uint64_t next_session() {
        std::lock_guard lock(mutex_);
        return ++sessions_;
    }
    template <class T, class Make> void reply(Completer<T> answer, const Script& s, Make make) {
        if (s.silent) {
            std::lock_guard lock(mutex_);
            // shared_ptr<void> lets completers of different types share one list and still be
            // destroyed correctly.
            held_.push_back(std::make_shared<Completer<T>>(std::move(answer)));
            return;
        }
        if (s.delay.count() == 0) {
            answer.complete(make());
            return;
        }
        auto kept = std::make_shared<Completer<T>>(std::move(answer));
        // The lambda holds no pointer to the engine, so the answer can still be given after the
        // engine is gone.
        base::rt::runtime().post_after(s.delay, [kept, make] { kept->complete(make()); });
    }

    mutable std::mutex mutex_;
    Script script_;
    std::vector<Asked> asked_;
    std::vector<std::shared_ptr<void>> held_; // the answers of a silent engine, never given
    uint64_t sessions_ = 0;
    uint64_t given_ = 0;
    GenParams params_;
};

} // namespace zemlar_workload::testing
