#pragma once
// The agent-service client every caller of the torvane service holds. Calls
// block the calling thread (never the window's) for at most the client's
// time-out. Each REST call sends the bearer token, and on a 401 refreshes the
// token pair once and sends the call once more; every failure is one
// TorvaneError. Copies share one state: the base URL and the token pair.
//
// Tokens never travel in the clear: with a token (or the refresh token) to
// send, a plain http:// base URL must name this computer, else the call fails
// before anything is sent.

#include "torvane-sdk/error.hpp"
#include "torvane-sdk/event_stream.hpp"
#include "torvane-sdk/knowledge.hpp"
#include "torvane-sdk/records.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace torvane_sdk {

struct TorvaneConfig {
    std::string base_url = "http://localhost:8080"; // the REST base, without "/api"
    std::optional<std::string> token;               // the bearer (access) token
    std::optional<std::string> refresh_token;
    std::optional<std::string> grpc_url;
    std::uint64_t timeout_secs = 30; // the whole of one request
};

class TorvaneClient {
public:
    // Config "base_url must not be empty" for an empty base URL; every
    // trailing "/" is removed.
    [[nodiscard]] static TorvaneResult<TorvaneClient> create(TorvaneConfig config);

    [[nodiscard]] const std::string& base_url() const;
    // A copy that shares the tokens, whose REST calls each end after `limit`
    // (their error then `timed_out`) instead of the configured time-out.
    [[nodiscard]] TorvaneClient limited_to(std::chrono::milliseconds limit) const;
    [[nodiscard]] const std::optional<std::string>& grpc_url() const { return grpc_url_; }
    // The gRPC address a bearer may be sent to: Config when it is plain http
    // to another computer, or when none is configured.
    [[nodiscard]] TorvaneResult<std::string> grpc_target() const;

    [[nodiscard]] std::optional<std::string> current_token() const;
    // Trades the refresh token for a new pair; true when both were stored.
    // Never fails: each failure is one warning of the log.
    [[nodiscard]] bool refresh_token() const;

    [[nodiscard]] TorvaneResult<std::vector<Agent>> list_agents() const;
    [[nodiscard]] TorvaneResult<std::vector<AgentRunWithTurnsResponse>> list_agent_runs(const Uuid& agent,
                                                                                      std::uint32_t limit) const;
    // Nothing when the agent runs nothing in that session.
    [[nodiscard]] TorvaneResult<std::optional<ActiveRunResponse>> active_run(const Uuid& agent,
                                                                            std::string_view session_id) const;
    [[nodiscard]] TorvaneResult<AgentRuntime> agent_runtime(const Uuid& agent) const;
    [[nodiscard]] TorvaneResult<std::vector<ChatSession>> list_sessions(const Uuid& agent) const;
    [[nodiscard]] TorvaneResult<ChatSession> create_session(const Uuid& agent,
                                                            const CreateSessionRequest& request) const;

    // Knowledge stores. A delete answered 2xx succeeds without its body read.
    [[nodiscard]] TorvaneResult<std::vector<KnowledgeStore>> list_stores() const;
    [[nodiscard]] TorvaneResult<KnowledgeStore> create_store(const CreateKnowledgeStoreRequest& request) const;
    [[nodiscard]] TorvaneResult<std::vector<KnowledgeDocument>> list_documents(const Uuid& store) const;
    [[nodiscard]] TorvaneResult<KnowledgeDocumentDetail> document_detail(const Uuid& store, const Uuid& document) const;
    [[nodiscard]] TorvaneResult<void> delete_document(const Uuid& store, const Uuid& document) const;
    [[nodiscard]] TorvaneResult<KnowledgeDocument> ingest_text(const Uuid& store,
                                                               const IngestTextRequest& request) const;
    [[nodiscard]] TorvaneResult<KnowledgeSearchResponse> search(const KnowledgeSearchRequest& request) const;

    // POST of a JSON body below the base URL, answered with server-sent
    // events. Sent once, without a refresh: a status outside 200 to 299 is
    // HTTP {status, body} (empty when the body cannot be read), 401 too.
    // A stop ends the request, or the stream at once with one Network error.
    [[nodiscard]] TorvaneResult<EventStream> stream_events(std::string_view path, std::string json_body,
                                                           std::stop_token stop = {}) const;

    struct State;

private:
    explicit TorvaneClient(std::shared_ptr<State> state, std::optional<std::string> grpc_url)
        : state_(std::move(state)), grpc_url_(std::move(grpc_url)) {}
    enum class Method : std::uint8_t { Get, Post, Delete };
    // The reply text of a REST call ("null" for an empty 2xx body) or its error.
    [[nodiscard]] TorvaneResult<std::string> call(Method method, const std::string& path,
                                                  std::optional<std::string> json_body) const;
    // A call whose 2xx reply is not read.
    [[nodiscard]] TorvaneResult<void> call_without_reply(Method method, const std::string& path) const;

    std::shared_ptr<State> state_;
    std::optional<std::string> grpc_url_;
    std::optional<std::chrono::milliseconds> limit_;
};

} // namespace torvane_sdk
