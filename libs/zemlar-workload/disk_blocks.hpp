#pragma once
// The blocks of a machine disk file, read from the file a piece at a time:
// a disk is opened within memory near the size of what it holds, whatever
// the size of the file, and what damage lost is counted in a few passes.

#include "base/files.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace zemlar_workload::disk_blocks {

inline constexpr std::uint64_t kHead = 40;

// A failed read of the file; the system's sentence.
using Read = std::expected<void, std::string>;

// Whether the `length` bytes at `at` hash to `digest`, read a piece at a time.
[[nodiscard]] std::expected<bool, std::string> digest_matches(const base::ReadableFile& file, std::uint64_t at,
                                                              std::uint64_t length, const std::uint8_t* digest);

// Whether the block at `at`, whose head says `length` and which the file ends
// inside, is what a torn append leaves: its body so far is records a writer
// makes (keys in ascending order, none longer than `quota`) up to one cut
// short, or nothing at all.
[[nodiscard]] std::expected<bool, std::string> torn_append(const base::ReadableFile& file, std::uint64_t at,
                                                           std::uint64_t length, std::uint64_t quota);

// The saves lost from the damage at `at` to the end of the file: every block
// from there on, sound or not; `at_least` where damage hides how many blocks
// a stretch held, where zeros or a cut end the file, or where the count
// stopped after a few passes over the file. Bytes that begin no record, with
// nothing sound after them, are `stray`: no save was lost.
struct Lost {
    std::uint64_t changes = 0;
    bool at_least = false;
    std::uint64_t stray = 0;
};
[[nodiscard]] Lost changes_lost(const base::ReadableFile& file, std::uint64_t at, std::uint64_t quota,
                                std::uint64_t longest_body);

// Copies the whole file to `copy`, which is created new and flushed; a copy
// that could not be written whole is removed again.
struct CopyFailure {
    enum class Step : std::uint8_t { create, read, write, sync } step;
    std::string cause;
};
[[nodiscard]] std::expected<void, CopyFailure> copy_to_new(const base::ReadableFile& file,
                                                           const std::filesystem::path& copy);
// Whether the file at `other` holds exactly the bytes of `file`.
[[nodiscard]] bool same_bytes(const base::ReadableFile& file, const std::filesystem::path& other);

} // namespace zemlar_workload::disk_blocks
