#pragma once
// The agent service's streamed chat over gRPC: one bidirectional ChatStream
// call that carries one request and answers with chat items.

#include "torvane-sdk/chat.hpp"
#include "torvane-sdk/error.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace torvane_sdk {

// The answers of an opened call. It ends by itself after a Complete, after
// its one error item, or at the end of the call; once ended it reads nothing
// more. Dropping it cancels the call.
class ChatChunkStream {
  public:
    struct Call; // the call in flight

    explicit ChatChunkStream(std::shared_ptr<Call> call);
    ~ChatChunkStream();
    ChatChunkStream(ChatChunkStream&&) noexcept;
    ChatChunkStream& operator=(ChatChunkStream&&) noexcept;
    ChatChunkStream(const ChatChunkStream&) = delete;
    ChatChunkStream& operator=(const ChatChunkStream&) = delete;

    // Blocks for the next item: a chunk, or one error (a failed status or a
    // message that does not decode, by from_status); nothing at the end.
    [[nodiscard]] std::optional<TorvaneResult<ChatStreamEvent>> next();
    // Ends the call from any thread; a blocked next() then returns.
    [[nodiscard]] std::function<void()> canceller() const;

  private:
    std::shared_ptr<Call> call_;
    bool ended_ = false;
};

// Opens "/torvane.api.v1.ChatService/ChatStream" at `grpc_url` with the one
// metadata entry "authorization: Bearer {token}", sends the request and waits
// for the call's first answer. Fails with Config "Invalid gRPC endpoint: …",
// HTTP 503 "gRPC connection failed: …", Auth "Invalid token for gRPC
// metadata", or a status the service ended the call with before any answer.
// `started`, when given, gets the call's canceller as soon as the call exists,
// so a caller can end it while it waits for the first answer.
[[nodiscard]] TorvaneResult<ChatChunkStream>
grpc_chat_stream(std::string_view grpc_url, std::string_view token, const ChatSendRequest& request,
                 const std::function<void(std::function<void()>)>& started = {});

} // namespace torvane_sdk
