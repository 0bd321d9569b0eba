#pragma once
// The machine's list of the program images built on it, kept under
// `programs.built` in its store: only programs built here read the secrets
// kept for their names, and one publisher's build tool owns the list.

#include "vortel-kernel/built/build_note.hpp"
#include "vortel-kernel/vfs/store.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel::built {

using Digest = std::array<std::uint8_t, 32>;
using NameHash = std::array<std::uint8_t, 16>;
using PublisherId = std::array<std::uint8_t, 16>;

inline constexpr std::string_view kBuiltKey = "programs.built";
// Present while a disk copied from another computer is not settled.
inline constexpr std::string_view kCopiedKey = "host.copied";
inline constexpr std::size_t kMaxBuiltEntries = 4096;

[[nodiscard]] Digest entry_digest(std::string_view name, const Digest& image_digest);
[[nodiscard]] NameHash name_hash(std::string_view name);

struct BuiltEntry {
    NameHash name{};
    Digest digest{};
    friend bool operator==(const BuiltEntry&, const BuiltEntry&) = default;
};

struct NoteOutcome {
    enum class Kind : std::uint8_t { Noted, DiskUnsettled, DiskFull, OtherPublisher, Failed };
    Kind kind = Kind::Noted;
    std::string error; // the store's words, for Failed
};

struct BuiltCheck {
    enum class Kind : std::uint8_t { BuiltHere, NotBuiltHere, DiskUnsettled, Failed };
    Kind kind = Kind::NotBuiltHere;
    std::string error;
};

struct BuiltList {
    std::optional<PublisherId> publisher;
    std::vector<BuiltEntry> entries; // oldest first

    // No value reads as an empty list; a store failure is its text.
    [[nodiscard]] static std::expected<BuiltList, std::string> read(MachineKv& kv);
    // Never fails: older versions and short values read as empty.
    [[nodiscard]] static BuiltList parse(std::span<const std::uint8_t> stored);
    [[nodiscard]] Bytes encode() const;
    // Drops the oldest build of the most-built name until `kMaxBuiltEntries` remain.
    void trim();

    [[nodiscard]] static NoteOutcome note_build(MachineKv& kv, std::string_view name, const Digest& image_digest,
                                                const PublisherId& publisher);
    friend bool operator==(const BuiltList&, const BuiltList&) = default;
};

[[nodiscard]] BuiltCheck was_built_here(MachineKv& kv, std::string_view name, const Digest& image_digest);

// The name a written file is noted under; none when it is no image that reads,
// or when only the generic "program" would name it.
[[nodiscard]] std::optional<std::string> image_name(std::span<const std::uint8_t> bytes, std::string_view path);

// The list in a machine's store, noting for one publisher's build tool.
class StoreBuiltList final : public BuiltListHandle {
  public:
    StoreBuiltList(std::shared_ptr<MachineKv> kv, const PublisherId& publisher);
    [[nodiscard]] std::expected<void, NoteRefusal> note_image(std::span<const std::uint8_t> bytes,
                                                              std::string_view disk_path) override;

  private:
    std::shared_ptr<MachineKv> kv_;
    PublisherId publisher_;
};

} // namespace vortel_kernel::built
