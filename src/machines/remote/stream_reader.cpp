#include "machines/remote/stream_reader.hpp"

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "hub/event_stream.hpp"
#include "machines/remote/link_status.hpp"

#include <cstring>

namespace tallowin::machines {

ConsoleEventParser::Fed ConsoleEventParser::feed(std::string_view bytes, const Sink& sink) {
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (!found) {
            partial_.append(bytes);
            break;
        }
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        Fed fed;
        if (partial_.empty()) {
            fed = line(bytes.substr(0, end), sink);
        } else {
            partial_.append(bytes.substr(0, end));
            std::string whole = std::move(partial_);
            partial_.clear();
            fed = line(whole, sink);
        }
        if (fed != Fed::More) return fed;
        bytes.remove_prefix(end + 1);
    }
    return Fed::More;
}

ConsoleEventParser::Fed ConsoleEventParser::finish(const Sink& sink) {
    if (!partial_.empty()) {
        std::string last = std::move(partial_);
        partial_.clear();
        if (const Fed fed = line(last, sink); fed != Fed::More) return fed;
    }
    return dispatch(sink) ? Fed::More : Fed::Stopped;
}

ConsoleEventParser::Fed ConsoleEventParser::line(std::string_view text, const Sink& sink) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!base::valid_utf8(text)) return Fed::BadText;
    if (text.empty()) return dispatch(sink) ? Fed::More : Fed::Stopped;
    if (text.front() == ':') return Fed::More;
    std::string_view field = text;
    std::string_view value;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
        name_ = std::string(value);
    } else if (field == "data") {
        if (has_data_) data_ += '\n';
        data_.append(value);
        has_data_ = true;
    }
    return Fed::More;
}

bool ConsoleEventParser::dispatch(const Sink& sink) {
    if (!has_data_ && !name_) return true;
    Event event{name_ ? std::move(*name_) : std::string("message"), std::move(data_)};
    name_.reset();
    data_.clear();
    has_data_ = false;
    return sink(std::move(event));
}

StreamItem stream_item_of(const ConsoleEventParser::Event& event) {
    const bool frame = event.name == "frame";
    if (!frame && event.name != "state" && event.name != "end") return {};
    auto parsed = base::json::parse(event.data);
    if (!parsed) return {};
    const base::json::Value& data = *parsed;
    if (event.name == "end") {
        const base::json::Value* fallback = data.find("fallback");
        return StreamEnd{fallback && fallback->as_bool() == std::optional<bool>(true)};
    }
    StreamFrame out;
    out.keeps_cursor = !frame;
    if (frame) {
        if (const base::json::Value* output = data.find("output"); output && output->as_string()) {
            auto bytes = base::decode_base64(*output->as_string());
            if (!bytes) return {};
            out.frame.output = std::move(*bytes);
        }
        if (const base::json::Value* cursor = data.find("cursor")) out.frame.cursor = cursor->as_i64().value_or(0);
    }
    const base::json::Value* state = data.find("state");
    out.frame.state = pty::parse_link_state(state && state->as_string() ? *state->as_string() : std::string_view());
    if (const base::json::Value* message = data.find("message"); message && message->as_string())
        out.frame.message = *message->as_string();
    return out;
}

namespace {

void tell(const ReaderJob& job, StreamEvent event) {
    (void)job.shared->inbox.push(TaggedEvent{job.session, std::move(event)});
}

// Applies one frame; false ends the reader.
bool take_frame(const ReaderJob& job, StreamFrame& item, bool& attached) {
    ApplyOutcome applied;
    std::uint64_t cursor = 0;
    pty::LinkState state = pty::LinkState::Unknown;
    const bool has_output = !item.frame.output.empty();
    {
        std::lock_guard lock(job.shared->mutex);
        if (job.stop->load()) return false;
        LinkStatus& status = job.shared->status;
        if (item.keeps_cursor) item.frame.cursor = static_cast<std::int64_t>(status.cursor);
        applied = status.apply(item.frame);
        // Handed over under the lock: the tile never sees output before its state.
        if (has_output && !job.shared->send_output_locked(item.frame.output)) return false;
        cursor = status.cursor;
        state = status.state;
    }
    if (applied.rewound)
        base::log::info(kRemoteLinkLog, "machine {} :: ring rewound to {} — the machine restarted", job.machine,
                        cursor);
    if ((has_output || applied.changed) && job.repaint) job.repaint();
    if (applied.give_up) {
        tell(job, {StreamEvent::Kind::GaveUp});
        return false;
    }
    if (!attached && (state == pty::LinkState::Ok || state == pty::LinkState::Rebooted)) {
        attached = true;
        tell(job, {StreamEvent::Kind::Attached});
    }
    return true;
}

} // namespace

void read_console_stream(const ReaderJob& job) {
    ConsoleEventParser parser;
    bool attached = false;
    const ConsoleEventParser::Sink sink = [&](ConsoleEventParser::Event&& event) {
        StreamItem item = stream_item_of(event);
        if (auto* frame = std::get_if<StreamFrame>(&item)) {
            return take_frame(job, *frame, attached);
        }
        if (auto* end = std::get_if<StreamEnd>(&item)) {
            tell(job, {StreamEvent::Kind::End, end->fallback});
            return false;
        }
        return true;
    };
    std::string buffer;
    buffer.reserve(8192);
    for (;;) {
        buffer.clear();
        std::string error;
        const auto read = job.body->read(buffer, &error);
        ConsoleEventParser::Fed fed = ConsoleEventParser::Fed::More;
        if (read == hub::EventStreamBody::Read::Data) {
            fed = parser.feed(buffer, sink);
        } else if (read == hub::EventStreamBody::Read::End) {
            fed = parser.finish(sink);
            if (fed == ConsoleEventParser::Fed::More) {
                tell(job, {StreamEvent::Kind::Ended});
                return;
            }
        } else {
            tell(job, {StreamEvent::Kind::Failed, false, error});
            return;
        }
        if (fed == ConsoleEventParser::Fed::BadText) {
            tell(job, {StreamEvent::Kind::Failed, false, "stream did not contain valid UTF-8"});
            return;
        }
        if (fed == ConsoleEventParser::Fed::Stopped) return;
    }
}

} // namespace tallowin::machines
