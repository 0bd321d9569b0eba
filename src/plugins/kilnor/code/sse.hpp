#pragma once
// Server-sent events read one at a time from a blocking body, under a cap on
// the body bytes taken. Only a line feed ends a line (a lone CR stays in it),
// every line must be UTF-8, and the first failure or end finishes the reader.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tallowin::hub {
class EventStreamBody;
}

namespace tallowin::plugins::kilnor_code {

struct ReadError {
    enum class Kind : std::uint8_t { TimedOut, InvalidData, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// A blocking body.
class ByteReader {
  public:
    enum class Read : std::uint8_t { Data, End, Failed };
    virtual ~ByteReader() = default;
    // Appends at least one byte to `out` (Data), or says the body ended, or
    // fills `error` (Failed).
    virtual Read read(std::string& out, ReadError& error) = 0;
};

// The body of an open hub event stream; its time limit's expiry is a time-out.
[[nodiscard]] std::unique_ptr<ByteReader> event_stream_reader(std::unique_ptr<hub::EventStreamBody> body);

struct SseEvent {
    std::string event; // "message" when the event named none
    std::string data;  // its data lines joined by "\n"
    friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// Whether a read failure is the stream running out of time.
[[nodiscard]] bool error_is_timeout(const ReadError& error);

class SseReader {
  public:
    // Takes at most `cap` bytes from `body`.
    SseReader(std::unique_ptr<ByteReader> body, std::uint64_t cap);
    ~SseReader();
    SseReader(const SseReader&) = delete;
    SseReader& operator=(const SseReader&) = delete;

    // The next event; none at the end; the failure that ended the stream.
    [[nodiscard]] std::expected<std::optional<SseEvent>, ReadError> next_event();
    // After the end: the cap, not the server, ended the body (a byte beyond
    // the cap arrived; a body of exactly the cap's length is not cut).
    [[nodiscard]] bool cut() const { return cut_; }

    // Called before each read of the body, the only place the reader can
    // block, so a caller that gathers events can hand them on first.
    void before_read(std::function<void()> hook) { before_read_ = std::move(hook); }

  private:
    struct Lines;
    // Bytes into `chunk_` for the splitter; false at the end or on failure.
    bool refill(ReadError& error, bool& failed);

    std::unique_ptr<ByteReader> body_;
    std::unique_ptr<Lines> lines_;
    std::function<void()> before_read_;
    std::string chunk_;
    std::string spill_; // bytes past the cap, held back to tell a longer body
    std::uint64_t remaining_;
    bool cut_ = false;
    bool ended_ = false; // the body said End (the splitter is finished)
    bool done_ = false;
};

} // namespace tallowin::plugins::kilnor_code
