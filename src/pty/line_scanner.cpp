/*
 * Follows typed bytes one at a time and hands back the last line they complete. `line_` and
 * `escape_` outlive the call, so a line or an escape sequence may be split between scans.
 */
#include "pty/line_scanner.hpp"

#include "base/text.hpp"


namespace tallowin::tab {

std::optional<std::string> LineScanner::scan(std::string_view bytes) {
    std::optional<std::string> captured;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        bool line_end = b == '\r' || b == '\n';
        // A line end breaks off an unfinished escape sequence, so it still completes the line.
        if (escape_ != Escape::None && !line_end) {
            switch (escape_) {
            case Escape::AfterEsc:
                escape_ = b == 0x1B  ? Escape::AfterEsc
                          : b == 'O' ? Escape::AfterEscO
                          : b == '[' ? Escape::InCsi
                                     : Escape::None;
                break;
            case Escape::InCsi:
                // Parameters come before the final byte: in ESC [ 1 ; 5 C only the C ends the
                // sequence.
                if (b >= 0x40 && b <= 0x7E) escape_ = Escape::None;
                break;
            case Escape::AfterEscO:
                escape_ = Escape::None;
                break;
            case Escape::None:
                break;
            }
            continue;
        }
        escape_ = Escape::None;
        if (b == 0x08 || b == 0x7F) {
            if (!line_.empty()) line_.pop_back();
        } else if (line_end) {
            // With CR LF the LF finds an empty line, so it does not replace what the CR captured.
            if (!line_.empty() && base::valid_utf8(line_)) captured = line_;
            line_.clear();
        } else if (b == 0x15) {
            line_.clear();
        } else if (b == 0x1B) {
            escape_ = Escape::AfterEsc;
        } else if (b >= 0x20) {
            line_ += ch;
        }
    }
    return captured;
}

} // namespace tallowin::tab
