#pragma once
// The pixel-art library's own client of a local Ollama server, and the
// interface every model backend of the library implements.
//
// Nothing is cached and nothing is written: each operation asks the server
// anew, with one attempt per request (the drawing passes decide on retries).

#include "base/json.hpp"
#include "mosaikon/llm/pending.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::http {
class Client;
}

namespace mosaikon::ollama {

enum class PromptRole : std::uint8_t { System, User, Assistant };
[[nodiscard]] std::string_view as_str(PromptRole role);

struct PromptMessage {
    PromptRole role = PromptRole::User;
    std::string content;
    std::vector<std::string> images; // each one picture as Base64 text
};

// Every value comes from the caller; the client fixes no default.
struct ChatRequest {
    std::string model;
    std::vector<PromptMessage> messages;
    std::optional<base::json::Value> format; // a JSON Schema, sent verbatim
    float temperature = 0;
    std::optional<std::int64_t> seed;
    std::optional<std::uint32_t> num_ctx;
    std::uint32_t num_predict = 0;
    bool think = false;
};

struct StopReason {
    enum class Kind : std::uint8_t { Complete, Length, Refused, Other };
    Kind kind = Kind::Complete;
    std::string text; // the trimmed reason, for Other

    // The server's "done_reason", trimmed and compared exactly.
    [[nodiscard]] static StopReason from_done_reason(const std::optional<std::string>& reason);
    friend bool operator==(const StopReason&, const StopReason&) = default;
};

struct ChatReply {
    std::string content;
    std::optional<std::string> thinking;
    StopReason stop;
    std::optional<std::uint32_t> eval_count;
    std::optional<std::uint64_t> total_ms;
};

struct LocalModel {
    std::string name;
    std::string parameter_size;
    std::string format;
    std::vector<std::string> capabilities;
    friend bool operator==(const LocalModel&, const LocalModel&) = default;
};

inline constexpr std::string_view kBackendName = "ollama";

// The one error of every operation; `text()` is what the user reads.
struct OllamaError {
    enum class Kind : std::uint8_t { Unreachable, ModelMissing, Rejected, NotChatReply, BudgetExhausted, Http, Json };
    Kind kind = Kind::Http;
    std::string url;     // Unreachable: the full request URL
    std::string backend; // Unreachable, Rejected
    std::string model;   // ModelMissing, BudgetExhausted
    std::string detail;  // the cause, message or text the variant carries
    std::uint32_t budget = 0;
    bool timed_out = false;      // Http: the transport gave up waiting
    bool connect_failed = false; // Http: the connection could not be made

    [[nodiscard]] static OllamaError unreachable(std::string url, std::string cause);
    [[nodiscard]] static OllamaError model_missing(std::string model);
    [[nodiscard]] static OllamaError rejected(std::string message);
    [[nodiscard]] static OllamaError not_chat_reply(std::string text);
    [[nodiscard]] static OllamaError budget_exhausted(std::string model, std::uint32_t budget);
    [[nodiscard]] static OllamaError http(std::string description);
    [[nodiscard]] static OllamaError json(std::string description);

    [[nodiscard]] std::string text() const;
    // Whether asking again later may succeed.
    [[nodiscard]] bool is_transient() const;
};

template <class T>
using Outcome = std::expected<T, OllamaError>;

// A model server as the drawing passes see it. The three last operations
// complete later; a backend is held as an owned object of this type.
class ChatBackend {
public:
    virtual ~ChatBackend() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual llm::Pending<Outcome<ChatReply>> chat(const ChatRequest& request) = 0;
    [[nodiscard]] virtual llm::Pending<Outcome<std::vector<LocalModel>>> list_models() = 0;
    [[nodiscard]] virtual llm::Pending<Outcome<std::string>> version() = 0;
};

class OllamaClient final : public ChatBackend {
public:
    static constexpr std::chrono::milliseconds kRequestLimit{600'000};

    // The URL is not checked: a malformed one fails the first request as
    // Unreachable. `request_limit` bounds each request from connecting to the
    // last byte of the answer.
    explicit OllamaClient(std::string_view base_url, std::chrono::milliseconds request_limit = kRequestLimit);

    [[nodiscard]] const std::string& base_url() const { return base_url_; }

    [[nodiscard]] std::string name() const override { return std::string(kBackendName); }
    [[nodiscard]] llm::Pending<Outcome<ChatReply>> chat(const ChatRequest& request) override;
    [[nodiscard]] llm::Pending<Outcome<std::vector<LocalModel>>> list_models() override;
    [[nodiscard]] llm::Pending<Outcome<std::string>> version() override;

    // POSTs `body` to `path` and reads the answer as one JSON value.
    [[nodiscard]] llm::Pending<Outcome<base::json::Value>> post_json(std::string_view path, std::string body,
                                                                     std::optional<std::string> model) const;

private:
    std::string base_url_;
    std::shared_ptr<halvane::http::Client> transport_;
};

// The request body of a chat call, with every object's members in ascending
// name order.
[[nodiscard]] std::string chat_body(const ChatRequest& request);

// The name of the model called `name`, or else of its first tagged variant ("name:tag").
[[nodiscard]] std::optional<std::string> find_local_model(const std::vector<LocalModel>& models, std::string_view name);
// The requested model (or a tagged variant of it); without a request, the
// smallest model that can see pictures.
[[nodiscard]] std::optional<std::string> pick_vision_model(const std::vector<LocalModel>& models,
                                                           const std::optional<std::string>& requested);
// Millions of parameters from "7.6B" or "270M"; the largest value when unreadable.
[[nodiscard]] std::uint64_t size_key(std::string_view parameter_size);

} // namespace mosaikon::ollama
