/*
 * Turns a growing transcript into blocks of whole lines and applies them to a summary, to items or
 * to both. advance picks the byte range, moves offset past what it read and calls the consumer at
 * most once a pass; bytes after the last line feed wait in carry for the next pass. backfill_items
 * reads the same file on its own, up to where carry begins. The feed functions share one splitter
 * and parser, so both routes treat a line alike.
 */
#include "agents/claude/transcript_tail.hpp"

#include "agents/claude/transcript_items.hpp"
#include "agents/claude/transcript_line.hpp"
#include "agents/claude/transcript_summary.hpp"

#include "base/files.hpp"
#include "base/json.hpp"

#include <algorithm>

namespace tallowin::claude {

namespace fs = std::filesystem;

void TranscriptTail::advance(const fs::path& path, std::uint64_t size, const LineConsumer& consume,
                             TranscriptSummary* summary, TranscriptItems* items) {
    // A first read is not a reset, so it leaves the caller's summary as it was.
    const bool reset = has_read && (!last_path || *last_path != path || size < offset);
    if (has_read && !reset && size == offset) return;
    // With a reset ruled out, size is at least offset and the subtraction cannot wrap.
    const bool jump = has_read && !reset && size - offset > kMaxStep;
    const bool fresh = !has_read || reset || jump;
    std::uint64_t start = offset;
    bool skip = skip_partial;
    if (fresh) {
        const std::uint64_t w = window == 0 ? kSessionWindow : window;
        skip = w < size;
        // Starts one byte before the window, so a line that begins exactly at its edge is kept:
        // the skip then ends at the line feed before it. For size 3,000,000 and the default
        // window, start is 1,951,423.
        start = skip ? size - w - 1 : 0;
    }
    // Nothing changes until the bytes are in hand, so a failed read is tried
    // again from the same place next time.
    auto read = base::read_file_range(path, start, size - start);
    if (!read) return;
    if (summary && reset) *summary = TranscriptSummary{};
    // The rest of the summary survives a jump, but the question may have been answered in the
    // bytes passed over.
    if (summary && jump) summary->pending_question.reset();
    if (fresh) {
        carry.clear();
        if (items) {
            items->backfilling = true;
            items->trim();
        }
    }
    skip_partial = skip;
    last_path = path;
    has_read = true;
    // Counts the bytes that came back, not size, so a short read continues from where it stopped.
    offset = start + read->size();

    std::string_view bytes = *read;
    if (skip_partial) {
        const std::size_t newline = bytes.find('\n');
        bytes = newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
        // Without a line feed the flag stays set, and later passes go on dropping bytes until that
        // line ends.
        if (newline != std::string_view::npos) skip_partial = false;
    }
    if (!skip_partial) {
        const std::size_t last = bytes.rfind('\n');
        if (last == std::string_view::npos) {
            carry.append(bytes);
        } else {
            if (carry.empty()) {
                consume(bytes.substr(0, last + 1));
            } else {
                carry.append(bytes.substr(0, last + 1));
                consume(carry);
            }
            carry.assign(bytes.substr(last + 1));
        }
        // An overlong line is given up: its start is freed here and skip_partial discards the
        // rest.
        if (carry.size() > kMaxStep) {
            carry.clear();
            carry.shrink_to_fit();
            skip_partial = true;
        }
    }
    if (items) items->backfilling = false;
}

void backfill_items(const TranscriptTail& tail, const fs::path& path, TranscriptItems& items) {
    const std::uint64_t end = tail.offset - std::min<std::uint64_t>(tail.offset, tail.carry.size());
    // For end 600,000 start is 75,711, again one byte early so that a line at the edge is not
    // lost.
    const std::uint64_t start = end < kBackfillBytes + 1 ? 0 : end - kBackfillBytes - 1;
    auto read = base::read_file_range(path, start, end - start);
    if (!read) return;
    std::string_view bytes = *read;
    if (start > 0) {
        const std::size_t newline = bytes.find('\n');
        bytes = newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
    }
    // While advance is skipping a long line carry is empty and end can fall inside that line, so
    // an unfinished tail is cut here too.
    const std::size_t last = bytes.rfind('\n');
    bytes = last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1);
    items.backfilling = true;
    items.trim();
    feed_items(items, bytes);
    items.backfilling = false;
}

namespace {

std::string_view trim_ascii(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

template <class Apply> void each_line(std::string_view block, Apply&& apply) {
    while (!block.empty()) {
        const std::size_t newline = block.find('\n');
        const std::string_view piece = trim_ascii(block.substr(0, newline));
        block = newline == std::string_view::npos ? std::string_view() : block.substr(newline + 1);
        if (piece.empty()) continue;
        auto parsed = base::json::parse(piece);
        if (parsed) apply(*parsed);
    }
}

} // namespace

void feed_summary(TranscriptSummary& summary, std::string_view block) {
    each_line(block, [&](const base::json::Value& line) { summary.apply_line(line); });
}

void feed_summary_and_items(TranscriptSummary& summary, TranscriptItems& items, std::string_view block) {
    each_line(block, [&](const base::json::Value& line) {
        summary.apply_line(line);
        read_transcript_line(items, line);
    });
}

void feed_items(TranscriptItems& items, std::string_view block) {
    each_line(block, [&](const base::json::Value& line) { read_transcript_line(items, line); });
}

} // namespace tallowin::claude
