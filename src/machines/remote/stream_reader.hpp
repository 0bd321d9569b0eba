#pragma once
// The reader of a machine console's event stream: lines cut at line feeds
// (a trailing "\r\n" or "\n", then one more "\r", removed), fields, and the
// "frame", "state" and "end" events turned into what the link acts on.

#include "hub/console_link.hpp"
#include "pty/types.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::hub {
class EventStreamBody;
}

namespace tallowin::machines {

struct LinkShared;

class ConsoleEventParser {
  public:
    struct Event {
        std::string name; // "message" when the stream named none
        std::string data; // the data lines joined with "\n"
    };
    // Takes one event; false stops the reading.
    using Sink = std::function<bool(Event&&)>;
    enum class Fed : std::uint8_t { More, Stopped, BadText };

    // Reads what arrived; a line of bytes that are not UTF-8 ends it.
    [[nodiscard]] Fed feed(std::string_view bytes, const Sink& sink);
    // The body ended: the last line and the event being collected go out.
    [[nodiscard]] Fed finish(const Sink& sink);

  private:
    Fed line(std::string_view text, const Sink& sink);
    bool dispatch(const Sink& sink);

    std::string partial_;
    std::optional<std::string> name_;
    std::string data_;
    bool has_data_ = false;
};

// What one event of the stream asks of the link.
struct StreamFrame {
    hub::ConsoleFrame frame;
    bool keeps_cursor = false; // a "state" event: no output, the stored cursor
};
struct StreamEnd {
    bool fallback = false;
};
using StreamItem = std::variant<std::monostate, StreamFrame, StreamEnd>;
// An event that is not JSON, of another name, or whose output is not base64 is nothing.
[[nodiscard]] StreamItem stream_item_of(const ConsoleEventParser::Event& event);

struct ReaderJob {
    std::string machine;
    std::shared_ptr<hub::EventStreamBody> body;
    std::shared_ptr<LinkShared> shared;
    std::shared_ptr<std::atomic<bool>> stop;
    std::uint64_t session = 0;
    std::function<void()> repaint;
};
// The body of "tallowin-console-read-<machine>".
void read_console_stream(const ReaderJob& job);

} // namespace tallowin::machines
