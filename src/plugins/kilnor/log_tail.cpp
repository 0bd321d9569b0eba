/*
 * Follows a build's log for a limited time and returns its last lines with counts, the steps seen
 * and the reason it stopped. log_tail_thread opens the stream, then a named thread runs
 * read_log_stream and sends batches through a bounded channel while the calling thread feeds them
 * to a TailState. TailState keeps a ring of the newest lines that pass the step filter, and finish
 * puts them in order. The wait ends at the deadline, after a silence of options.idle, or when the
 * reader is done.
 */
#include "plugins/kilnor/log_tail.hpp"

#include "base/text.hpp"
#include "base/thread.hpp"
#include "hub/event_stream.hpp"
#include "plugins/kilnor/code/sse.hpp"
#include "plugins/util/text.hpp"
#include "rest/path_encode.hpp"

#include <algorithm>
#include <memory>

namespace tallowin::plugins::kilnor {

namespace {

constexpr std::size_t max_steps = 24;
constexpr std::size_t max_line_chars = 400;
constexpr std::size_t channel_bound = 8; // batches
constexpr std::size_t ring_reserve = 512;
constexpr std::size_t reader_stack = 256 * 1024;

// The text cut after its 400th character, with "…" behind.
void shorten(std::string& text) {
    // 400 bytes can't hold more than 400 characters, so short lines skip the decoding.
    if (text.size() <= max_line_chars) return;
    std::size_t at = 0;
    for (std::size_t count = 0; count < max_line_chars && at < text.size(); ++count)
        at += base::decode_utf8(text, at).length;
    if (at >= text.size()) return;
    text.resize(at);
    text += "…";
}

} // namespace

std::string log_stream_url(const KilnorApi& api, std::string_view slug, std::string_view run_id, std::int64_t after) {
    return api.base_url + "/repos/" + util::encode_path(slug) + "/builds/" + util::encode_segment(run_id) +
           "/logs?afterSequence=" + std::to_string(std::max<std::int64_t>(after, 0));
}

TailState::TailState(const LogTailOptions& options) : tail_(options.tail) {
    if (options.step) {
        const auto trimmed = base::trim(*options.step);
        if (!trimmed.empty()) filter_ = util::unicode_lower(trimmed);
    }
    // Starts at the caller's position, so a run with no lines returns the same place to resume
    // from.
    result_.last_sequence = std::max<std::int64_t>(options.after, 0);
    ring_.reserve(std::min<std::size_t>(tail_, ring_reserve));
}

void TailState::add(LogLine line) {
    ++result_.received;
    // Updated before the filter, as are the steps, so lines filtered out still move the position
    // and show their step names.
    result_.last_sequence = std::max(result_.last_sequence, line.sequence);
    const std::string_view step = line.step ? base::trim(*line.step) : std::string_view{};
    if (!step.empty() && result_.steps.size() < max_steps &&
        std::ranges::find(result_.steps, step) == result_.steps.end())
        result_.steps.emplace_back(step);
    // A substring match: filter "test" keeps step "Unit Tests", while a line with no step is
    // dropped.
    if (filter_ && (step.empty() || util::unicode_lower(step).find(*filter_) == std::string::npos)) return;
    ++result_.kept;
    // With tail 0 lines are counted but not stored; returning here also keeps the modulo below
    // from dividing by zero.
    if (tail_ == 0) return;
    shorten(line.line);
    if (ring_.size() < tail_) {
        ring_.push_back(std::move(line));
        return;
    }
    // With tail 3 and lines a, b, c, d, the last replaces a at index 0 and oldest_ becomes 1;
    // finish then rotates d, b, c into b, c, d.
    ring_[oldest_] = std::move(line);
    oldest_ = (oldest_ + 1) % tail_;
}

LogTail TailState::finish(TailEnd end) && {
    std::ranges::rotate(ring_, ring_.begin() + static_cast<std::ptrdiff_t>(oldest_));
    result_.lines = std::move(ring_);
    result_.end = std::move(end);
    return std::move(result_);
}

std::expected<LogTail, SurfaceError> log_tail_thread(const KilnorApi& api, std::string_view slug,
                                                     std::string_view run_id, const LogTailOptions& options) {
    auto stream = hub::open_event_stream(log_stream_url(api, slug, run_id, options.after), api.token, options.duration);
    if (!stream) return std::unexpected(std::move(stream.error()));

    TailState state(options);
    // The thread may outlive this call, so it shares ownership of the channel and body and
    // captures no reference to the arguments.
    auto channel = std::make_shared<base::Channel<LogMessage>>(channel_bound);
    auto body = std::make_shared<std::unique_ptr<kilnor_code::ByteReader>>(
        kilnor_code::event_stream_reader(std::move(*stream)));
    auto started = base::spawn_named("kilnor-log-tail", reader_stack, [channel, body, budget = options.max_bytes] {
        read_log_stream(std::move(*body), *channel, budget);
        channel->close();
    });
    if (!started)
        return std::move(state).finish(
            {TailEnd::Kind::Failed, "kilnor-log-tail could not start the log reader: " + started.error()});

    const auto deadline = std::chrono::steady_clock::now() + options.duration;
    TailEnd end;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            end = {TailEnd::Kind::Deadline, {}};
            break;
        }
        // Rounds up: with 0.4 ms left it waits 1 ms, where rounding down would wait 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // A wait for the rest of the time ends at the deadline, even when the
        // clock reads a hair before it.
        const bool to_deadline = left <= options.idle;
        // Each message restarts the idle wait. Events other than "log" don't, since the reader
        // sends nothing for them.
        auto message = channel->recv_for(std::min(left, options.idle));
        if (!message) {
            if (channel->closed()) {
                end = {TailEnd::Kind::Closed, {}};
            } else {
                const bool idle = !to_deadline && std::chrono::steady_clock::now() < deadline;
                end = {idle ? TailEnd::Kind::Idle : TailEnd::Kind::Deadline, {}};
            }
            break;
        }
        if (auto* batch = std::get_if<LogBatch>(&*message)) {
            for (LogLine& line : *batch) state.add(std::move(line));
            continue;
        }
        end = std::get<TailEnd>(std::move(*message));
        break;
    }
    // The reader stops at its next send; nobody waits for it.
    channel->close();
    return std::move(state).finish(std::move(end));
}

} // namespace tallowin::plugins::kilnor
