#pragma once
// Server-sent-event streams from hosted services: the opener the console
// stream, the forge's build-log tail and the Dunmark's turns share, and the
// console stream itself.

#include "hub/client.hpp"
#include "rest/rest.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::hub {

// The body of an open event stream, read as it comes; blocking. Dropping it
// closes the connection.
class EventStreamBody {
public:
    enum class Read : std::uint8_t { Data, End, Failed };
    struct Transfer;
    explicit EventStreamBody(std::unique_ptr<Transfer> transfer);
    ~EventStreamBody();
    EventStreamBody(const EventStreamBody&) = delete;
    EventStreamBody& operator=(const EventStreamBody&) = delete;

    // Appends what arrived to `out` (Data), or says the stream ended; on
    // Failed, `error` gets the transport's words.
    [[nodiscard]] Read read(std::string& out, std::string* error = nullptr);
    // From any thread: a read waiting now, and every later one, says End, so
    // its reader lets go of the body and the connection closes.
    void cancel();

private:
    std::unique_ptr<Transfer> transfer_;
};

using StreamOutcome = std::expected<std::unique_ptr<EventStreamBody>, plugins::SurfaceError>;

// A GET asking for "text/event-stream" with the bearer token; `limit` covers
// connecting, the answer and the whole body. The body comes back unread.
[[nodiscard]] StreamOutcome open_event_stream(std::string url, std::string_view token,
                                              std::chrono::milliseconds limit);
// The same as a POST of `body` as JSON, for a stream that answers what was sent.
[[nodiscard]] StreamOutcome open_event_stream(std::string url, std::string_view token, const base::json::Value& body,
                                              std::chrono::milliseconds limit);

// The body of "hub-console-stream": opens the machine's console stream (18
// minutes at most), sends the outcome and asks for a repaint.
void open_console_stream(SharedSession session, std::string machine_id, std::int64_t since, std::uint16_t cols,
                         std::uint16_t rows, std::weak_ptr<base::Channel<StreamOutcome>> sender,
                         RepaintRequest repaint);

} // namespace tallowin::hub
