#pragma once
// How the program image reader says no, and the cursor every decoder reads
// with. A refusal is one sentence for a person and one of seven codes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qv {

enum class RefusalCode : std::uint8_t {
    not_an_image,
    bad_header,
    bad_section,
    too_large,
    unknown_field,
    corrupt,
    bad_srcmap,
};

[[nodiscard]] std::string_view code_text(RefusalCode code); // "qv_bad_header"

struct ImageRefusal {
    std::string message;
    RefusalCode code = RefusalCode::bad_header;

    // "qv_corrupt: the program image is damaged: ..."
    [[nodiscard]] std::string text() const;
    friend bool operator==(const ImageRefusal&, const ImageRefusal&) = default;
};

template <class T>
using Read = std::expected<T, ImageRefusal>;

// "the program image is damaged: " and the detail.
[[nodiscard]] std::unexpected<ImageRefusal> damaged(std::string_view detail,
                                                    RefusalCode code = RefusalCode::bad_header);
// "the program image was made for a newer system: " and the detail.
[[nodiscard]] std::unexpected<ImageRefusal> newer(std::string_view detail);
// A sentence that stands alone.
[[nodiscard]] std::unexpected<ImageRefusal> refuse(RefusalCode code, std::string message);

// At most the first 40 characters of `text`, control characters left out
// (they still count toward the 40).
[[nodiscard]] std::string excerpt(std::string_view text);

// A record body as text; "its {field} is not UTF-8" otherwise.
[[nodiscard]] Read<std::string_view> text_field(std::span<const std::uint8_t> body, std::string_view field);

[[nodiscard]] inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads bytes, LEB128 numbers and names; each failure names its context
// ("header", "section table", "memory record", ...).
class ImageCursor {
  public:
    ImageCursor(std::span<const std::uint8_t> bytes, std::string_view context) : bytes_(bytes), context_(context) {}

    [[nodiscard]] bool done() const { return at_ == bytes_.size(); }
    [[nodiscard]] std::size_t position() const { return at_; }
    [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }

    [[nodiscard]] Read<std::uint8_t> read_byte();
    [[nodiscard]] Read<std::span<const std::uint8_t>> read_bytes(std::uint64_t count);
    [[nodiscard]] Read<std::uint64_t> read_varint(unsigned max_bits);
    [[nodiscard]] Read<std::string_view> read_name(std::uint64_t max);
    [[nodiscard]] Read<std::span<const std::uint8_t>> read_digest() { return read_bytes(32); }

  private:
    [[nodiscard]] std::unexpected<ImageRefusal> ends_early() const;

    std::span<const std::uint8_t> bytes_;
    std::string_view context_;
    std::size_t at_ = 0;
};

// The LEB128 form of `value`, appended to `out`.
void append_varint(std::string& out, std::uint64_t value);
// The signed LEB128 form of `value`, in its shortest form.
void append_signed_varint(std::string& out, std::int64_t value);

} // namespace qv
