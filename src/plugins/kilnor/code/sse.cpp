/*
 * Turns a blocking byte source into server-sent events, one per call, under a byte cap. next_event
 * drains the splitter line by line; only when it has no line to give does refill take another
 * chunk from the body and feed it. An event's name and data gather in locals across refills, so
 * one event may span several chunks. Once done_ is set, by the end or an error, later calls return
 * nothing, so a failure is reported once.
 */
#include "plugins/kilnor/code/sse.hpp"

#include "halvane/sse.hpp"
#include "hub/event_stream.hpp"
#include "platform/text.hpp"

#include <string_view>

namespace tallowin::plugins::kilnor_code {

namespace {

class EventStreamReader final : public ByteReader {
  public:
    explicit EventStreamReader(std::unique_ptr<hub::EventStreamBody> body) : body_(std::move(body)) {}
    Read read(std::string& out, ReadError& error) override {
        std::string words;
        switch (body_->read(out, &words)) {
        case hub::EventStreamBody::Read::Data:
            return Read::Data;
        case hub::EventStreamBody::Read::End:
            return Read::End;
        case hub::EventStreamBody::Read::Failed:
            break;
        }
        // The hub's words travel under Kind::Other, so error_is_timeout can recognise a time-out
        // from this body only by its text.
        error = {ReadError::Kind::Other, std::move(words)};
        return Read::Failed;
    }

  private:
    std::unique_ptr<hub::EventStreamBody> body_;
};

// Drops the line feed's CR and one more before it: "x\r\r\n" is "x".
std::string_view without_crs(std::string_view line) {
    for (int i = 0; i < 2 && line.ends_with('\r'); ++i)
        line.remove_suffix(1);
    return line;
}

} // namespace

std::unique_ptr<ByteReader> event_stream_reader(std::unique_ptr<hub::EventStreamBody> body) {
    return std::make_unique<EventStreamReader>(std::move(body));
}

bool error_is_timeout(const ReadError& error) {
    if (error.kind == ReadError::Kind::TimedOut) return true;
    const std::string lower = platform::text::ascii_lower(error.message);
    return lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos;
}

struct SseReader::Lines {
    halvane::LineSplitter splitter{halvane::LineSplitter::Endings::LineFeed, halvane::LineSplitter::Check::Utf8};
};

SseReader::SseReader(std::unique_ptr<ByteReader> body, std::uint64_t cap)
    : body_(std::move(body)), lines_(std::make_unique<Lines>()), remaining_(cap) {}

// Defined here because the header only declares Lines, and destroying the unique_ptr needs the
// complete type.
SseReader::~SseReader() = default;

bool SseReader::refill(ReadError& error, bool& failed) {
    chunk_.clear();
    // The hook runs only when a body read follows; held-back bytes need no wait.
    if (before_read_ && spill_.empty()) before_read_();
    if (remaining_ == 0) {
        // One more byte tells a longer body from one of exactly the cap.
        if (spill_.empty()) {
            std::string probe;
            const auto read = body_->read(probe, error);
            failed = read == ByteReader::Read::Failed;
            cut_ = read == ByteReader::Read::Data && !probe.empty();
        } else {
            cut_ = true;
        }
        return false;
    }
    if (!spill_.empty()) {
        chunk_.swap(spill_);
    } else {
        while (chunk_.empty()) {
            const auto read = body_->read(chunk_, error);
            if (read == ByteReader::Read::Failed) failed = true;
            if (read != ByteReader::Read::Data) return false;
        }
    }
    // With 4 bytes of cap left and 10 read, 4 go to the splitter and 6 to spill_; remaining_
    // becomes 0, and the next refill sets cut_ without reading.
    if (chunk_.size() > remaining_) {
        spill_.assign(chunk_, static_cast<std::size_t>(remaining_));
        chunk_.resize(static_cast<std::size_t>(remaining_));
    }
    remaining_ -= chunk_.size();
    lines_->splitter.feed(chunk_);
    return true;
}

std::expected<std::optional<SseEvent>, ReadError> SseReader::next_event() {
    if (done_) return std::nullopt;
    std::optional<std::string> name;
    std::string data;
    bool has_data = false;
    const auto event = [&]() -> std::optional<SseEvent> {
        return SseEvent{name ? std::move(*name) : std::string("message"), std::move(data)};
    };
    halvane::LineSplitter& splitter = lines_->splitter;
    for (;;) {
        const auto line = splitter.next_line();
        if (!line) {
            if (splitter.bad_utf8() || splitter.overlong()) {
                done_ = true;
                return std::unexpected(ReadError{ReadError::Kind::InvalidData,
                                                 splitter.bad_utf8() ? std::string(halvane::SseReader::utf8_error())
                                                                     : halvane::LineSplitter::overlong_error()});
            }
            if (ended_) {
                done_ = true;
                // An event that the end cuts off before its blank line is still delivered if it
                // has a name or data.
                if (has_data || name) return event();
                return std::nullopt;
            }
            ReadError error;
            bool failed = false;
            if (refill(error, failed)) continue;
            if (failed) {
                done_ = true;
                return std::unexpected(std::move(error));
            }
            ended_ = true;
            // The loop asks the splitter once more after finish, so a last line without a line
            // feed can still be read.
            splitter.finish();
            continue;
        }
        const std::string_view text = without_crs(*line);
        if (text.empty()) {
            if (has_data || name) return event();
            continue;
        }
        if (text.front() == ':') continue;
        // A line without a colon is all field name with an empty value, so a bare "data" counts as
        // an empty data line.
        const std::size_t colon = text.find(':');
        const std::string_view field = text.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
        // Only one space goes: "data:  x" keeps " x".
        if (value.starts_with(' ')) value.remove_prefix(1);
        if (field == "data") {
            // Tests has_data, not data.empty(), so an empty first data line still counts: "data:"
            // then "data: x" gives "\nx".
            if (has_data) data.push_back('\n');
            data.append(value);
            has_data = true;
        } else if (field == "event") {
            // The last name wins, and an empty one is kept as "" instead of becoming "message".
            name = std::string(value);
        }
    }
}

} // namespace tallowin::plugins::kilnor_code
