#include "halvane/sse.hpp"

#include "halvane/provider.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <cstring>

namespace halvane {

void LineSplitter::feed(std::string_view bytes) {
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
        buf_.erase(0, pos_);
        scan_ -= pos_;
        pos_ = 0;
    }
    buf_.append(bytes);
}

std::string LineSplitter::overlong_error() {
    return fmt::format("a line of the stream is longer than the limit of {} MiB", kMaxReadBytes >> 20);
}

std::optional<std::string_view> LineSplitter::next_line() {
    if (overlong_) return std::nullopt;
    if (skip_lf_ && pos_ < buf_.size()) {
        if (buf_[pos_] == '\n') ++pos_;
        skip_lf_ = false;
        if (scan_ < pos_) scan_ = pos_;
    }
    const char* base = buf_.data();
    std::size_t end = buf_.size();
    std::size_t i = scan_ < pos_ ? pos_ : scan_;
    if (endings_ == Endings::LineFeed) {
        const void* hit = i < end ? std::memchr(base + i, '\n', end - i) : nullptr;
        if (hit != nullptr) {
            std::size_t at = static_cast<const char*>(hit) - base;
            std::string_view line(base + pos_, at - pos_);
            pos_ = scan_ = at + 1;
            return checked(line);
        }
    } else {
        // The first LF, then any CR before it: two memchr passes beat a byte loop.
        const void* lf = i < end ? std::memchr(base + i, '\n', end - i) : nullptr;
        std::size_t stop = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : end;
        const void* cr = i < stop ? std::memchr(base + i, '\r', stop - i) : nullptr;
        if (cr != nullptr || lf != nullptr) {
            std::size_t at = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : stop;
            std::string_view line(base + pos_, at - pos_);
            pos_ = scan_ = at + 1;
            if (line.size() > kMaxReadBytes) return checked(line);
            if (base[at] == '\r') {
                if (pos_ < end) {
                    if (base[pos_] == '\n') pos_ = scan_ = pos_ + 1;
                } else {
                    skip_lf_ = true; // the LF may come in the next piece
                }
            }
            return line;
        }
    }
    scan_ = end;
    if (finished_ && pos_ < end) {
        std::string_view line(base + pos_, end - pos_);
        pos_ = scan_ = end;
        return checked(line);
    }
    overlong_ = end - pos_ > kMaxReadBytes;
    return std::nullopt;
}

std::optional<std::string_view> LineSplitter::checked(std::string_view line) {
    if (line.size() <= kMaxReadBytes) return line;
    overlong_ = true;
    return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
    if (base::valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + len <= s.size() && base::valid_utf8(s.substr(i, len))) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD"; // U+FFFD for each byte that starts no sequence
            ++i;
        }
    }
    return out;
}

namespace {
using base::trim;

std::optional<std::uint32_t> parse_retry(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}
} // namespace

bool SseReader::dispatch() {
    if (!has_data_) {
        pending_ = {};
        return false;
    }
    while (!pending_.data.empty() && pending_.data.back() == '\n') pending_.data.pop_back();
    std::swap(event_, pending_);
    pending_.event.reset();
    pending_.id.reset();
    pending_.retry.reset();
    pending_.data.clear(); // keeps the capacity of the buffer swapped in
    has_data_ = false;
    return true;
}

std::string SseReader::error() const {
    return lines_.overlong() ? LineSplitter::overlong_error() : std::string(utf8_error());
}

SseReader::Step SseReader::next() {
    if (failed_) return Step::Error;
    while (auto line = lines_.next_line()) {
        if (!base::valid_utf8(*line)) {
            failed_ = true;
            return Step::Error;
        }
        std::string_view l = *line;
        if (l.empty()) {
            if (dispatch()) return Step::Event;
            continue;
        }
        if (l.starts_with("data:")) {
            std::string_view v = l.substr(5);
            if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            if (has_data_) pending_.data += '\n';
            pending_.data.append(v);
            has_data_ = true;
        } else if (l.starts_with("event:")) {
            pending_.event = std::string(trim(l.substr(6)));
        } else if (l.starts_with("id:")) {
            pending_.id = std::string(trim(l.substr(3)));
        } else if (l.starts_with("retry:")) {
            if (auto r = parse_retry(trim(l.substr(6)))) pending_.retry = r;
        }
        // Comments (":"), unknown fields and lines without a colon are ignored.
    }
    if (lines_.overlong()) {
        failed_ = true;
        return Step::Error;
    }
    if (lines_.drained()) {
        // The body ended: data still collected is a last event.
        if (dispatch()) return Step::Event;
        return Step::End;
    }
    return Step::NeedMore;
}

} // namespace halvane
