#pragma once
// Server-sent events of a streamed answer, as data texts. Lines end in "\n"
// (a "\r" before it is dropped), an empty line ends an event, and the text
// after "data:" (leading white space removed) of an event's data lines is
// joined with "\n"; other fields and comments are ignored, an event without
// data yields nothing, and an unfinished event at the end of the body is
// dropped. Lines are joined across body pieces before they are decoded, so a
// character split between two pieces stays whole; bytes that are not UTF-8
// become U+FFFD.

#include "halvane/sse.hpp"
#include "torvane-sdk/error.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvane_sdk {

// The framing alone: pieces in, data texts out.
class EventFramer {
public:
    void feed(std::string_view piece);
    // The next complete event's data, or nothing until more is fed.
    [[nodiscard]] std::optional<std::string> next();
    // A line grew past the reader's limit; nothing more comes out.
    [[nodiscard]] std::optional<std::string> error() const;

private:
    void take_lines();
    halvane::LineSplitter lines_{halvane::LineSplitter::Endings::LineFeed, halvane::LineSplitter::Check::Raw};
    std::string data_;
    bool has_data_ = false;
    std::deque<std::string> ready_;
};

// The body of one streamed answer. Pieces come from the network as they
// arrive; dropping the stream abandons the answer.
class BodyPieces {
public:
    virtual ~BodyPieces() = default;
    // The next piece, nothing at the end of the body, or the transport's
    // description of why the body broke off.
    [[nodiscard]] virtual std::optional<std::expected<std::string, std::string>> next_piece() = 0;
};

class EventStream {
public:
    explicit EventStream(std::unique_ptr<BodyPieces> body) : body_(std::move(body)) {}
    // Blocks for the next event's data. Nothing at the end of the body; a
    // body that breaks off gives one Network error, then the end.
    [[nodiscard]] std::optional<TorvaneResult<std::string>> next();

private:
    std::unique_ptr<BodyPieces> body_;
    EventFramer framer_;
    bool ended_ = false;
};

} // namespace torvane_sdk
