/*
 * Turns body pieces into event data texts. EventStream::next pulls pieces and feeds them to the
 * framer, which queues each finished event, so one piece may yield several events or none.
 */
#include "torvane-sdk/event_stream.hpp"

#include "base/text.hpp"

namespace torvane_sdk {
namespace {

// Steps by whole code points, since white space can take several bytes. The result points into
// `text`, which must outlive it.
std::string_view trim_start(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = base::decode_utf8(text, at);
        if (!base::is_white_space(c.cp)) break;
        at += c.length;
    }
    return text.substr(at);
}

} // namespace

void EventFramer::feed(std::string_view piece) {
    lines_.feed(piece);
    take_lines();
}

void EventFramer::take_lines() {
    while (auto line = lines_.next_line()) {
        std::string_view l = *line;
        if (l.ends_with('\r')) l.remove_suffix(1);
        if (l.empty()) {
            // A lone "data:" line leaves the data empty, so its event is not queued.
            if (has_data_ && !data_.empty()) ready_.push_back(std::move(data_));
            data_.clear();
            has_data_ = false;
            continue;
        }
        if (!l.starts_with("data:")) continue; // event:, id:, retry: and comments
        const std::string text = base::lossy_utf8(l.substr(5));
        // Tests the flag, not data_.empty(), so an empty first line still counts: "data:" then
        // "data:b" gives "\nb".
        if (has_data_) data_ += '\n';
        data_ += trim_start(text);
        has_data_ = true;
    }
}

std::optional<std::string> EventFramer::next() {
    if (ready_.empty()) return std::nullopt;
    std::string out = std::move(ready_.front());
    ready_.pop_front();
    return out;
}

std::optional<std::string> EventFramer::error() const {
    if (lines_.overlong()) return halvane::LineSplitter::overlong_error();
    return std::nullopt;
}

std::optional<TorvaneResult<std::string>> EventStream::next() {
    for (;;) {
        // Queued events go out before an end or error is reported.
        if (auto data = framer_.next()) return std::move(*data);
        if (ended_) return std::nullopt;
        if (auto broken = framer_.error()) {
            ended_ = true;
            return std::unexpected(TorvaneError::network(std::move(*broken)));
        }
        auto piece = body_->next_piece();
        if (!piece) {
            ended_ = true; // an unfinished event is dropped
            continue;
        }
        if (!*piece) {
            ended_ = true;
            // body_ is null from here on; the ended_ test above keeps later calls from using it.
            body_.reset();
            return std::unexpected(TorvaneError::network("error decoding response body: " + piece->error()));
        }
        framer_.feed(**piece);
    }
}

} // namespace torvane_sdk
