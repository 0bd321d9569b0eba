#pragma once
// Follows what the user types into a terminal to know the line completed at
// the prompt: printable bytes build the line, backspace and Ctrl+U edit it,
// escape sequences (arrows and the like) add nothing.

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::tab {

class LineScanner {
  public:
    enum class Escape { None, AfterEsc, InCsi, AfterEscO };

    // Scans typed bytes; the last line they complete that is valid UTF-8, if any.
    [[nodiscard]] std::optional<std::string> scan(std::string_view bytes);
    // Forgets the line being typed (it was typed with echo off: a password).
    void discard_line() { line_.clear(); }

    [[nodiscard]] const std::string& line() const { return line_; }
    [[nodiscard]] Escape escape() const { return escape_; }

  private:
    std::string line_;
    Escape escape_ = Escape::None;
};

} // namespace tallowin::tab
