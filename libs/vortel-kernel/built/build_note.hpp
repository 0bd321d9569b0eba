#pragma once
// The note a machine keeps of the programs built on it, as a write of a
// program image reaches it, and what a program reads when the note failed.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vortel_kernel::built {

enum class NoteFailure : std::uint8_t { NotSettled, Full, ForeignPublisher, Failed };

struct NoteRefusal {
    NoteFailure failure = NoteFailure::Failed;
    std::string message; // the store's words, for the log
};

struct NoteText {
    std::string_view code;
    std::string_view sentence;
};
[[nodiscard]] NoteText note_error_text(NoteFailure failure);

// The machine's list of built programs together with this computer's
// publisher identity. Bytes that are no image with a name note nothing.
class BuiltListHandle {
  public:
    virtual ~BuiltListHandle() = default;
    [[nodiscard]] virtual std::expected<void, NoteRefusal> note_image(std::span<const std::uint8_t> bytes,
                                                                      std::string_view disk_path) = 0;
};

} // namespace vortel_kernel::built
