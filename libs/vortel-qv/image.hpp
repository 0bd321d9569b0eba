#pragma once
// A QV program image: the one file a program, app, service or actor system
// reaches a machine in. `ProgramImage::parse` checks it whole, from the bytes
// alone, or answers the first fault; the sections' bytes are checked when
// they are read.

#include "vortel-qv/header_records.hpp"
#include "vortel-qv/list_records.hpp"
#include "vortel-qv/refusal.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv {

inline constexpr std::array<std::uint8_t, 8> kMagic{0x89, 0x51, 0x56, 0x31, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint32_t kMaxHeaderBytes = 65536;
inline constexpr std::uint32_t kMaxSections = 256;
inline constexpr std::uint64_t kMaxProgramBytes = 67108864;

// True when `bytes` start with the image magic.
[[nodiscard]] bool looks_like_image(std::span<const std::uint8_t> bytes);

enum class SectionKind : std::uint8_t { module, component, source_map, notice, asset, unknown };

[[nodiscard]] std::string_view kind_word(SectionKind kind); // "module", "source map", ...

struct SectionEntry {
    SectionKind kind = SectionKind::unknown;
    std::uint8_t kind_byte = 0;
    std::string name;
    std::uint8_t compression = 0; // 0 stored, 1 one zstd frame
    std::uint8_t flags = 0;       // bit 0: lazy
    std::uint64_t size = 0;
    std::uint64_t stored_size = 0;
    std::array<std::uint8_t, 32> digest{};

    [[nodiscard]] bool lazy() const { return (flags & 1U) != 0; }
    friend bool operator==(const SectionEntry&, const SectionEntry&) = default;
};

// Indexes into the section table of the code an image carries.
struct CodeLayout {
    LayoutForm form = LayoutForm::program;
    std::size_t program = 0;   // the "program" module (program, runtime_and_program)
    std::size_t runtime = 0;   // the "runtime" module (runtime_and_program)
    std::size_t component = 0; // the "main" component (component)
    friend bool operator==(const CodeLayout&, const CodeLayout&) = default;
};

struct SectionTable {
    [[nodiscard]] static Read<std::vector<SectionEntry>> read(std::span<const std::uint8_t> body);
    // The table's rules, in table order; answers the code layout.
    [[nodiscard]] static Read<CodeLayout> check(const std::vector<SectionEntry>& entries);
};

struct UnknownRecord {
    std::uint8_t tag = 0;
    std::vector<std::uint8_t> body;
    friend bool operator==(const UnknownRecord&, const UnknownRecord&) = default;
};

struct ImageHeader {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<ProducerRecord> producer;
    std::optional<std::string> summary;
    std::optional<NeedsRecord> needs;
    std::optional<std::string> scope;
    std::optional<std::string> command_line;
    std::optional<std::string> routes;
    std::optional<std::string> minimum_executor;
    std::optional<std::string> rungs;
    std::optional<std::vector<ActorLine>> actor;
    std::optional<std::vector<std::string>> secrets;
    std::vector<OwnerLine> owner;
    std::vector<std::string> sites;
    std::string world;
    std::string interface_version;
    std::vector<std::string> requirements;
    MemoryPlan memory;
    std::vector<SectionEntry> sections;
    std::vector<UnknownRecord> unknown;

    // SHA-256 of the header's canonical form: the same for two images that
    // differ only in how their sections are stored.
    [[nodiscard]] std::array<std::uint8_t, 32> digest() const;
};

class SourceMap;

// A section's verified raw bytes: a view into the image, or a buffer of their
// own when they were stored compressed.
class SectionBytes {
  public:
    struct Owned {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size = 0;
    };
    explicit SectionBytes(std::span<const std::uint8_t> view) : bytes_(view) {}
    explicit SectionBytes(Owned owned) : bytes_(std::move(owned)) {}

    [[nodiscard]] std::span<const std::uint8_t> span() const;
    [[nodiscard]] bool is_view() const { return std::holds_alternative<std::span<const std::uint8_t>>(bytes_); }

  private:
    std::variant<std::span<const std::uint8_t>, Owned> bytes_;
};

class ProgramImage {
  public:
    [[nodiscard]] static Read<ProgramImage> parse(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

    [[nodiscard]] const ImageHeader& header() const { return header_; }
    [[nodiscard]] const CodeLayout& layout() const { return layout_; }
    [[nodiscard]] const std::array<std::uint8_t, 32>& header_digest() const { return header_digest_; }
    [[nodiscard]] std::span<const std::uint8_t> image_bytes() const { return *bytes_; }
    // Where each section's stored bytes begin, in table order.
    [[nodiscard]] const std::vector<std::uint64_t>& offsets() const { return offsets_; }

    // The section's raw bytes, decompressed and checked against their digest.
    // `index` must be one of the table's.
    [[nodiscard]] Read<SectionBytes> section_bytes(std::size_t index) const;
    // The image's source map; nothing when it has none.
    [[nodiscard]] Read<std::optional<SourceMap>> source_map() const;

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    ImageHeader header_;
    CodeLayout layout_;
    std::vector<std::uint64_t> offsets_;
    std::array<std::uint8_t, 32> header_digest_{};
};

} // namespace qv
