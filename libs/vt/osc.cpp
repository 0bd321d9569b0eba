// Operating system commands: titles, folder reports, hyperlinks, clipboard and colour queries.
#include <charconv>
#include <optional>

#include "vt/terminal.hpp"

namespace vt {
namespace {

// Succeeds only when the whole field is one number: an empty field, "10x" or a value past int
// gives none. A leading '-' is accepted, so callers check the range themselves.
std::optional<int> number(std::string_view s) {
    int v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits off the text before the first ';'.
std::string_view take_field(std::string_view& s) {
    const auto semi = s.find(';');
    // Taken before `s` moves on; without a ';' the count is npos and the head is all that is left.
    // "4;1;?" gives "4" and leaves "1;?".
    std::string_view head = s.substr(0, semi);
    s = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
    return head;
}

// Strict on letters, lax on padding: a character outside the alphabet, line breaks included,
// rejects the whole text, while missing '=' is accepted and left-over bits are dropped.
std::optional<std::string> base64_decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(in.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t i = 0;
    for (; i < in.size() && in[i] != '='; ++i) {
        const int v = value(in[i]);
        if (v < 0) return std::nullopt;
        // High bits shift out harmlessly, as at most 12 are pending. "TQ==" gives 19 and 16, so
        // 1232 in 12 bits; 1232 >> 4 is 77, 'M'.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    for (; i < in.size(); ++i)
        if (in[i] != '=') return std::nullopt;
    return out;
}

} // namespace

std::shared_ptr<const Hyperlink> Terminal::make_hyperlink(std::string id, std::string uri) {
    // The link shares its owner with a charge that gives the bytes back when it goes.
    struct Charge {
        // Shared, so the count outlives whichever holder goes first.
        std::shared_ptr<std::size_t> ledger;
        std::size_t bytes;
        Charge(std::shared_ptr<std::size_t> l, std::size_t b) : ledger(std::move(l)), bytes(b) { *ledger += bytes; }
        // A copy would give the same bytes back twice.
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        ~Charge() { *ledger -= bytes; }
    };
    struct ChargedLink {
        ChargedLink(Hyperlink l, std::shared_ptr<std::size_t> ledger, std::size_t bytes)
            : link(std::move(l)), charge(std::move(ledger), bytes) {}
        Hyperlink link;
        Charge charge;
    };
    // Text short enough to sit inside the string object costs nothing extra; longer text counts
    // its capacity and the terminator.
    auto heap = [](const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0; };
    constexpr std::size_t kControlBlock = 2 * sizeof(void*);
    // Measured before the strings are moved into the link below.
    const std::size_t bytes = sizeof(ChargedLink) + kControlBlock + heap(id) + heap(uri);
    // With 10,000 history lines and 24 rows this is 2,048 × 10,024 = 20,529,152 bytes.
    const std::size_t budget = limits::kHyperlinkBytesPerLine * (primary_->max_history() + rows_);
    if (*link_bytes_ + bytes > budget && primary_->history() > 0) {
        // Oldest lines first, until the new link fits; each line gives back the links only
        // it held.
        while (*link_bytes_ + bytes > budget && primary_->history() > 0) primary_->drop_oldest_history(1);
        history_trimmed();
    }
    // Links held by the screen or the pen survive the trimming, so even an empty history may not
    // make room.
    if (*link_bytes_ + bytes > budget) return nullptr;
    auto owner = std::make_shared<ChargedLink>(Hyperlink{std::move(id), std::move(uri)}, link_bytes_, bytes);
    // Points at the link but owns the whole `ChargedLink`, so the last reference to go also runs
    // the charge's destructor.
    return {owner, &owner->link};
}

// `data` views the parser's buffer, which is cleared after this returns, so events take copies of
// their text.
void Terminal::osc_dispatch(std::string_view data) {
    std::string_view rest = data;
    const auto command = number(take_field(rest));
    if (!command) return;
    switch (*command) {
    case 0:
    // The rest is not split further, so a title keeps its semicolons.
    case 2: emit(Title{std::string(rest)}); break;
    case 4: // pairs of index and colour; "?" asks for the colour
        while (!rest.empty()) {
            const auto index = number(take_field(rest));
            const std::string_view spec = take_field(rest);
            // Pairs that set a colour, or whose index is invalid, are skipped and the loop goes on
            // to the next pair.
            if (index && *index >= 0 && *index <= 255 && spec == "?") emit(ColorQuery{*index});
        }
        break;
    case 10:
    case 11:
    case 12: {
        // "OSC 10;?;?" asks for the foreground and then the background.
        int which = *command - 10;
        while (!rest.empty() && which <= 2) {
            if (take_field(rest) == "?") emit(ColorQuery{ColorQuery::kForeground + which});
            // Counts fields, not queries: in "10;red;?" only the second colour is asked for.
            ++which;
        }
        break;
    }
    case 7: emit(WorkingDirectory{std::string(rest)}); break;
    case 8: {
        const std::string_view params = take_field(rest);
        // An empty address closes the open link, and so does one too long to keep.
        if (rest.empty() || rest.size() > limits::kMaxHyperlinkBytes || params.size() > limits::kMaxHyperlinkBytes) {
            set_hyperlink(nullptr);
        } else {
            std::string id;
            std::string_view ps = params;
            while (!ps.empty()) {
                const auto colon = ps.find(':');
                const std::string_view kv = ps.substr(0, colon);
                if (kv.starts_with("id=")) id = std::string(kv.substr(3));
                ps = colon == std::string_view::npos ? std::string_view() : ps.substr(colon + 1);
            }
            // Reopening the link already open keeps the existing object and charges nothing new.
            // When the budget refuses a link, null closes the open one.
            if (!hyperlink_ || hyperlink_->id != id || hyperlink_->uri != rest)
                set_hyperlink(make_hyperlink(std::move(id), std::string(rest)));
        }
        break;
    }
    case 52: {
        const std::string_view target = take_field(rest);
        // Only the first letter of the target counts: "pc" gives 'p'.
        const char selection = target.empty() ? 'c' : target[0];
        if (rest == "?") {
            emit(ClipboardLoad{selection});
        } else if (auto decoded = base64_decode(rest)) {
            emit(ClipboardStore{selection, std::move(*decoded)});
        }
        break;
    }
    default: break;
    }
}

} // namespace vt
