#pragma once
// Read traps: rule paths kept under "ice.traps"; a guest's read of a path one
// of them matches is noted under "ice.tripped". A trap notes, never refuses.

#include "vortel-kernel/vfs/store.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

class Vfs;

class RulePath {
  public:
    static constexpr char32_t kAnyRun = 0x110000;
    static constexpr char32_t kAnyOne = 0x110001;
    // One path part of a rule: `**`, or characters with `*` and `?` in them.
    struct Part {
        bool any_parts = false;
        std::u32string pattern; // kAnyRun for `*`, kAnyOne for `?`, else characters
    };

    [[nodiscard]] static std::expected<RulePath, std::string> parse(std::string_view text);
    [[nodiscard]] bool matches(std::string_view path) const;
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::vector<Part> parts_;
    bool everything_ = false;
};

using TrapList = std::vector<RulePath>;

// The trap list read at one disk generation.
struct TrapCache {
    std::shared_ptr<const TrapList> traps;
    std::uint64_t generation = 0;

    [[nodiscard]] std::shared_ptr<const TrapList> get(MachineKv& store, std::uint64_t at);
};

namespace ice {

inline constexpr std::string_view kTrapsKey = "ice.traps";
inline constexpr std::string_view kTrippedKey = "ice.tripped";

// The first 256 lines that read as rules; the others are skipped.
[[nodiscard]] TrapList read_traps(MachineKv& store);
// After a guest was allowed to read `path` (resolved): notes a trip.
void note_read(Vfs& vfs, std::string_view path);
void note_trip(MachineKv& store, std::string_view name, std::string_view path);

} // namespace ice

namespace text {
// The first n characters, each control character shown as `?`.
[[nodiscard]] std::string clip_marked(std::string_view text, std::size_t n);
// Up to n characters, control characters dropped and not counted.
[[nodiscard]] std::string clip_visible(std::string_view text, std::size_t n);
} // namespace text

} // namespace vortel_kernel
