#pragma once
// The computer's inference engine as the `infer` host asks it. The host never
// runs a model: every question goes to the one shared engine, which answers
// through the completer it is handed, once, now or later, from any thread.
// The host may stop waiting at any time (its run's deadline); a question
// nobody waits for any more must leave the engine usable.

#include "zemlar-workload/infer_entry.hpp"
#include "zemlar-workload/wait.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zemlar_workload {

// The record `model-info`: a model is chosen by its digest only.
struct ModelInfo {
    std::string digest;
    std::string name;
    std::string family;
    uint32_t context_len = 0;
    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// What an engine says when it cannot answer a question.
struct InferError {
    enum class Kind : uint8_t { UnknownModel, Unavailable, ModelSingleSession, Backend, NoVision };
    Kind kind = Kind::Backend;
    std::string text; // for UnknownModel, the digest

    [[nodiscard]] static InferError unknown_model(std::string digest) { return {Kind::UnknownModel, std::move(digest)}; }
    [[nodiscard]] static InferError unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
    [[nodiscard]] static InferError single_session(std::string t) { return {Kind::ModelSingleSession, std::move(t)}; }
    [[nodiscard]] static InferError backend(std::string t) { return {Kind::Backend, std::move(t)}; }
    [[nodiscard]] static InferError no_vision(std::string t) { return {Kind::NoVision, std::move(t)}; }

    // The sentence the guest is handed: "infer_backend: ...", "infer_unknown_model: m1 is not cached on this node".
    [[nodiscard]] std::string refusal_text() const;
    friend bool operator==(const InferError&, const InferError&) = default;
};

template <class T> using EngineAnswer = std::expected<T, InferError>;
using Images = std::vector<std::vector<uint8_t>>; // encoded image files, never pixels
using Embeddings = std::vector<std::vector<float>>;
using Tokens = std::vector<std::string>;

class InferenceEngine {
  public:
    virtual ~InferenceEngine() = default;

    virtual void list_models(Completer<EngineAnswer<std::vector<ModelInfo>>> answer) = 0;
    // A new engine session on the model `digest`; its number is unique among the open ones.
    virtual void open(std::string digest, GenParams params, Completer<EngineAnswer<uint64_t>> answer) = 0;
    // The session's one input; the answer is the prompt positions the engine counted.
    virtual void prompt(uint64_t session, std::string text, Completer<EngineAnswer<uint64_t>> answer) = 0;
    // The same with images, whose positions the count includes. An engine
    // that takes no images keeps this one: "this node's inference backend
    // serves text only".
    virtual void prompt_media(uint64_t session, std::string text, Images images,
                              Completer<EngineAnswer<uint64_t>> answer);
    // Whether the model takes images here now; advisory. Kept: false at once.
    virtual void supports_vision(std::string digest, Completer<bool> answer);
    // At most `n` further tokens; an empty list ends the generation for good.
    virtual void next_tokens(uint64_t session, uint32_t n, Completer<EngineAnswer<Tokens>> answer) = 0;
    // One vector per text, in order, or a refusal: never a made-up vector.
    virtual void embed(std::string digest, std::vector<std::string> texts,
                       Completer<EngineAnswer<Embeddings>> answer) = 0;
    // Ends the session; an unknown one is nothing to do.
    virtual void close(uint64_t session, Completer<EngineAnswer<void>> answer) = 0;
};

} // namespace zemlar_workload
