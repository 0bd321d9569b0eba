#pragma once
// The AWS event-stream framing (application/vnd.amazon.eventstream) read
// incrementally: prelude (total length, headers length, prelude CRC32),
// typed headers, payload and a message CRC32 over everything before it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane::aws {

// A message may not be larger than this, nor its headers, as AWS defines them.
inline constexpr std::uint32_t kMaxMessageBytes = 16u << 20;
inline constexpr std::uint32_t kMaxHeaderBytes = 128u << 10;

struct EventMessage {
    // String and bytes headers by name; other header types are skipped.
    // Like the payload, they point into the decoder's buffer.
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    // Points into the decoder's buffer: valid until its next feed() or next().
    std::string_view payload;

    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

class EventStreamDecoder {
public:
    enum class Step : std::uint8_t { Message, NeedMore, Error };

    void feed(std::string_view bytes);
    [[nodiscard]] Step next();
    [[nodiscard]] const EventMessage& message() const { return message_; }
    // Why the stream cannot be read, once next() said Error.
    [[nodiscard]] const std::string& error() const { return error_; }
    // Bytes that were fed but do not yet make a whole message.
    [[nodiscard]] std::size_t pending() const { return buf_.size() - pos_; }

private:
    Step fail(std::string why);
    std::string buf_;
    std::size_t pos_ = 0;
    EventMessage message_;
    std::string error_;
};

// The CRC-32 of the frames (the polynomial of zlib and Ethernet).
[[nodiscard]] std::uint32_t crc32(std::string_view bytes);

// One frame holding `payload` and string headers (for tests and tools).
[[nodiscard]] std::string encode_event(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view payload);

} // namespace halvane::aws
