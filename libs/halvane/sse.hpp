#pragma once
// Incremental readers of streamed bodies: server-sent events (OpenAI,
// Anthropic) and newline-delimited JSON (Ollama). Bytes go in as they arrive,
// in pieces of any size; a line or a multi-byte character split between two
// pieces is joined before it is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// Whole lines out of a byte stream. SSE lines end at CR, LF or CRLF (a CR at
// the end of one piece and an LF at the start of the next make one ending);
// NDJSON lines end at LF only.
class LineSplitter {
public:
    enum class Endings : std::uint8_t { Sse, LineFeed };
    explicit LineSplitter(Endings endings) : endings_(endings) {}

    void feed(std::string_view bytes);
    // No more bytes will come: a last line without an ending becomes readable.
    void finish() { finished_ = true; }
    // The next whole line without its ending; valid until the next call.
    [[nodiscard]] std::optional<std::string_view> next_line();
    [[nodiscard]] bool drained() const { return finished_ && pos_ >= buf_.size(); }
    // A line grew past kMaxReadBytes; next_line() gives nothing more.
    [[nodiscard]] bool overlong() const { return overlong_; }
    [[nodiscard]] static std::string overlong_error();

  private:
    std::optional<std::string_view> checked(std::string_view line);
    Endings endings_;
    std::string buf_;
    std::size_t pos_ = 0;  // start of the unread part
    std::size_t scan_ = 0; // where the search for an ending resumes
    bool skip_lf_ = false; // the previous line ended at a CR
    bool finished_ = false;
    bool overlong_ = false;
};

// `s` with every byte sequence that is not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view s);

struct SseEvent {
    std::optional<std::string> event;
    std::string data;
    std::optional<std::string> id;
    std::optional<std::uint32_t> retry;
};

class SseReader {
public:
    enum class Step : std::uint8_t { Event, NeedMore, End, Error };

    void feed(std::string_view bytes) { lines_.feed(bytes); }
    void finish() { lines_.finish(); }
    // Reads lines until an event is complete (Event: see event()), the bytes
    // run out (NeedMore), the body has ended (End) or the stream cannot be
    // read (Error: see error()).
    [[nodiscard]] Step next();
    [[nodiscard]] const SseEvent& event() const { return event_; }
    [[nodiscard]] static std::string_view utf8_error() { return "stream did not contain valid UTF-8"; }
    [[nodiscard]] std::string error() const;

  private:
    bool dispatch();
    LineSplitter lines_{LineSplitter::Endings::Sse};
    SseEvent pending_;
    SseEvent event_;
    bool has_data_ = false;
    bool failed_ = false;
};

} // namespace halvane
