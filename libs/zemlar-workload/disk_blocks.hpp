#pragma once
// The blocks of a machine disk file, read from the file a piece at a time:
// a disk is opened within memory near the size of what it holds, whatever
// the size of the file, and what damage lost is counted within a bound on
// work and time, whatever the damaged bytes hold.

#include "base/files.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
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

// What a count of lost saves may spend before it stops and says "at least":
// heads looked at as possible blocks, time, and a stop asked from outside.
struct CountLimits {
    std::uint64_t candidates = std::uint64_t(1) << 20;
    std::chrono::steady_clock::duration time = std::chrono::milliseconds(1500);
    std::stop_token stop;
};

// The saves lost from the damage at `at` to the end of the file: every block
// from there on, sound or not. A number is exact only where sound saves (or
// the file's end) bound every damaged stretch; `at_least` where damage hides
// how many saves a stretch held, where zeros or a cut end the file, or where
// the count spent its limits. Bytes that begin no record, with nothing sound
// after them, are `stray`: no save was lost.
struct Lost {
    std::uint64_t changes = 0;
    bool at_least = false;
    std::uint64_t stray = 0;
};
[[nodiscard]] Lost changes_lost(const base::ReadableFile& file, std::uint64_t at, std::uint64_t quota,
                                std::uint64_t longest_body, const CountLimits& limits = {});

// Whether the bytes from `at` to the end of the file are what no save leaves
// but a save's end: fewer than a block's head, as a few stray bytes are, or
// zeros, or a line end an editor added, before zeros or not. They lose nothing.
[[nodiscard]] bool nothing_after(const base::ReadableFile& file, std::uint64_t at);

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
// Whether the file at `other` is shorter than `file` and holds exactly its first bytes.
[[nodiscard]] bool begins(const base::ReadableFile& file, const std::filesystem::path& other);

} // namespace zemlar_workload::disk_blocks
