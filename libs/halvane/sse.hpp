#pragma once
// Incremental readers of streamed bodies: server-sent events (OpenAI,
// Anthropic) and newline-delimited JSON (Ollama). Bytes go in as they arrive,
// in pieces of any size; a line or a multi-byte character split between two
// pieces is joined before it is read.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

// Whole lines out of a byte stream. SSE lines end at CR, LF or CRLF (a CR at
// the end of one piece and an LF at the start of the next make one ending);
// NDJSON lines end at LF only. Lines are read in place from the piece fed;
// only a line that spans two pieces is copied.
class LineSplitter {
public:
    enum class Endings : std::uint8_t { Sse, LineFeed };
    // Lines that are not UTF-8 stop the splitter (bad_utf8), or with `Raw`
    // come out as they are, for readers that mend them.
    enum class Check : std::uint8_t { Utf8, Raw };
    explicit LineSplitter(Endings endings, Check check = Check::Utf8) : endings_(endings), check_(check) {}

    // `bytes` must stay valid until next_line() returns nothing or the next
    // feed(), whichever comes first; the unread rest is copied then.
    void feed(std::string_view bytes);
    // No more bytes will come: a last line without an ending becomes readable.
    void finish() { finished_ = true; }
    // The next whole line without its ending; valid until the next call, or
    // until the piece runs out when in_piece() says it lies in the piece.
    [[nodiscard]] std::optional<std::string_view> next_line() {
        // Inline for the common case: a line wholly in the piece, before any
        // CR and within its checked part; an empty line needs no search.
        if (carry_.empty() && !skip_lf_ && ppos_ < piece_.size()) {
            const char* base = piece_.data();
            const char* lf = base[ppos_] == '\n' ? base + ppos_
                             : ppos_ < lf_to_     ? next_lf(ppos_)
                                                  : static_cast<const char*>(
                                                    std::memchr(base + ppos_, '\n', piece_.size() - ppos_));
            if (lf != nullptr) {
                auto at = static_cast<std::size_t>(lf - base);
                if (at < next_cr_ && at < valid_to_) {
                    in_piece_ = true;
                    std::string_view line(base + ppos_, at - ppos_);
                    ppos_ = at + 1;
                    return line;
                }
            }
        }
        return next_line_slow();
    }
    [[nodiscard]] bool in_piece() const { return in_piece_; }
    [[nodiscard]] bool drained() const {
        return finished_ && cpos_ >= carry_.size() && ppos_ >= piece_.size();
    }
    // A line grew past kMaxReadBytes; next_line() gives nothing more.
    [[nodiscard]] bool overlong() const { return overlong_; }
    // A line was not UTF-8; next_line() gives nothing more.
    [[nodiscard]] bool bad_utf8() const { return bad_utf8_; }
    [[nodiscard]] static std::string overlong_error();

  private:
    // The first LF of the piece at or after `from` (< lf_to_), or null.
    [[nodiscard]] const char* next_lf(std::size_t from) const {
        std::size_t w = from / 64;
        std::uint64_t bits = lf_bits_[w] & (~std::uint64_t{0} << (from % 64));
        const std::size_t words = lf_bits_.size();
        while (bits == 0) {
            if (++w == words) return nullptr;
            bits = lf_bits_[w];
        }
        return piece_.data() + w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
    std::optional<std::string_view> next_line_slow();
    std::optional<std::string_view> checked(std::string_view line, bool known_valid);
    std::size_t find_end(std::string_view s, std::size_t from) const;
    std::size_t find_end_in_piece();
    void skip_lf_after_cr();
    void keep_rest();
    Endings endings_;
    Check check_;
    std::string carry_;           // bytes of earlier pieces not yet read
    std::size_t cpos_ = 0;        // start of the unread part of carry_
    std::size_t cscan_ = 0;       // where the search for an ending in carry_ resumes
    std::string_view piece_;      // the piece fed last, read in place
    std::size_t ppos_ = 0;        // start of the unread part of piece_
    std::size_t next_cr_ = 0;     // the first CR at or after ppos_, or the piece's size
    bool skip_lf_ = false;        // the previous line ended at a CR
    bool in_piece_ = false;
    bool finished_ = false;
    std::size_t valid_to_ = 0;    // the piece is UTF-8 (and its lines short enough) up to here
    // A bit for each LF of the piece before lf_to_, found as it was checked.
    std::vector<std::uint64_t> lf_bits_;
    std::size_t lf_to_ = 0;
    bool overlong_ = false;
    bool bad_utf8_ = false;
};

// `s` with every byte sequence that is not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view s);

// Views into the bytes fed or into the reader: valid until the next
// next() or feed().
struct SseEvent {
    std::optional<std::string_view> event;
    std::string_view data;
    std::optional<std::string_view> id;
    std::optional<std::uint32_t> retry;
};

class SseReader {
public:
    enum class Step : std::uint8_t { Event, NeedMore, End, Error };

    // `bytes` must stay valid until next() returns NeedMore or the next
    // feed(): events refer into them.
    void feed(std::string_view bytes) {
        stash();
        lines_.feed(bytes);
    }
    void finish() { lines_.finish(); }
    // Reads lines until an event is complete (Event: see event()), the bytes
    // run out (NeedMore), the body has ended (End) or the stream cannot be
    // read (Error: see error()).
    [[nodiscard]] Step next();
    [[nodiscard]] const SseEvent& event() const { return events_[pending_slot_ ^ 1]; }
    [[nodiscard]] static std::string_view utf8_error() { return "stream did not contain valid UTF-8"; }
    [[nodiscard]] std::string error() const;

  private:
    // Copies of the fields of an event whose bytes could not stay in place.
    struct Owned {
        std::string event, data, id;
        bool data_owned = false;
    };
    bool dispatch();
    void stash();
    void add_data(std::string_view v, bool in_piece);
    LineSplitter lines_{LineSplitter::Endings::Sse};
    // The pending event and the event handed out, each with its copies; they
    // trade places at each event, so nothing is copied and views into them
    // never move.
    std::array<SseEvent, 2> events_;
    std::array<Owned, 2> owned_;
    std::size_t pending_slot_ = 0;
    SseEvent& pending() { return events_[pending_slot_]; }
    Owned& pending_owned() { return owned_[pending_slot_]; }
    bool has_data_ = false;
    bool failed_ = false;
};

} // namespace halvane
