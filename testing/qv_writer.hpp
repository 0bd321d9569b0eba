#pragma once
// Writes QV program images for tests and benchmarks, record by record, with
// stored or zstd sections and source maps, and in broken forms on request.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_testing {

[[nodiscard]] std::string varint(std::uint64_t value);
[[nodiscard]] std::string signed_varint(std::int64_t value);
[[nodiscard]] std::array<std::uint8_t, 32> digest_of(std::string_view bytes);
[[nodiscard]] std::string zstd_frame(std::string_view raw, int level = 3);

struct SectionSpec {
    std::uint8_t kind = 1; // 1 module, 2 component, 16 source map, 17 notice, 32 asset
    std::string name = "program";
    std::string raw;
    bool compress = false;
    std::uint8_t flags = 0;
    // Overrides for broken images; by default they follow from `raw`.
    std::optional<std::uint8_t> compression;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> stored_size;
    std::optional<std::array<std::uint8_t, 32>> digest;
    std::optional<std::string> stored; // the bytes written in the data area
};

// How the refusal of an image with a damaged header or record starts.
inline const std::string kDamaged = "qv_bad_header: the program image is damaged: ";

// A minimal core module and component, enough for the reader.
inline constexpr std::string_view kCoreModule{"\0asm\x01\0\0\0", 8};
inline constexpr std::string_view kComponent{"\0asm\x0d\0\x01\0", 8};

class ImageWriter {
  public:
    // World "vortel-program", interface version "obrix:net@0.1.0", memory (1, 1, 0)
    // and one stored module "program".
    [[nodiscard]] static ImageWriter program();
    // The same header with one component "main" and world "vortel-app".
    [[nodiscard]] static ImageWriter component();

    // Records are written in the order they are added; the section table
    // goes before the first record with a tag above 133.
    ImageWriter& record(std::uint8_t tag, std::string body);
    ImageWriter& text(std::uint8_t tag, std::string_view body) { return record(tag, std::string(body)); }
    // After every record so far, whatever its tag: for images out of order.
    ImageWriter& append(std::uint8_t tag, std::string body);
    ImageWriter& drop(std::uint8_t tag);
    ImageWriter& replace(std::uint8_t tag, std::string body);
    ImageWriter& memory(std::uint64_t initial, std::uint64_t maximum, std::uint64_t stack);
    ImageWriter& section(SectionSpec spec);
    ImageWriter& clear_sections();
    ImageWriter& table_body(std::string body); // the section table record as given
    ImageWriter& no_table();
    ImageWriter& trailing(std::string bytes); // after the last section
    ImageWriter& cut(std::size_t bytes);      // drops bytes from the end

    [[nodiscard]] std::string table() const;
    [[nodiscard]] std::string header() const;
    [[nodiscard]] std::vector<std::uint8_t> bytes() const;
    [[nodiscard]] std::shared_ptr<const std::vector<std::uint8_t>> shared() const;

  private:
    std::vector<std::pair<std::uint8_t, std::string>> records_;
    std::vector<SectionSpec> sections_;
    std::optional<std::string> table_body_;
    bool table_ = true;
    std::string trailing_;
    std::size_t cut_ = 0;
};

// Writes an image with a magic, a header length and header bytes as given.
[[nodiscard]] std::shared_ptr<const std::vector<std::uint8_t>> raw_image(std::string_view after_magic);

// A source map: version, files, then functions of (index step, entries of
// (offset step, file, line step, column step)).
struct MapEntry {
    std::uint64_t offset_step;
    std::uint64_t file;
    std::int64_t line_step;
    std::int64_t column_step;
};
struct MapFunction {
    std::uint64_t index_step;
    std::vector<MapEntry> entries;
};
[[nodiscard]] std::string source_map(const std::vector<std::string>& files, const std::vector<MapFunction>& functions,
                                     std::uint8_t version = 1);

[[nodiscard]] inline std::vector<std::uint8_t> as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

} // namespace qv_testing
