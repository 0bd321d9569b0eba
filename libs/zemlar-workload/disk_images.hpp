#pragma once
// Program images a machine holds on its own disk: read through a view with
// the run's rights, checked for the kind of guest asked for, and the names
// a run is shown and keeps secrets under. Every refusal is the text the
// machine gets back, beginning with its `exec_` code.

#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/qv_images.hpp"

#include "obrixnet-wire/exec_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

// 64 MiB + 64 KiB + 64 bytes: room for the largest program with its header.
inline constexpr uint64_t kMaxImageBytes = 67'174'464;

// The kind of guest an image of `world` is; none for a world no guest has.
[[nodiscard]] std::optional<ImageKind> kind_of_world(std::string_view world);
// "a program", "an app", "a service".
[[nodiscard]] std::string_view kind_words(ImageKind kind);

// Control characters made "?", more than 120 characters cut to 119 and "…".
[[nodiscard]] std::string display_path(std::string_view path);
// The last part of `name` (or of `path` without one), "?" when empty, at most 64 characters.
[[nodiscard]] std::string program_display_name(std::optional<std::string_view> name, std::string_view path);
[[nodiscard]] std::string hex_lower(std::span<const uint8_t> bytes);

// The exec refusal a `program-fs` answer met while reading an image becomes.
[[nodiscard]] std::string image_read_error(std::string_view shown, std::string_view answer);
// The parsed image when `bytes` are an image of `kind`; the refusal text otherwise.
[[nodiscard]] std::expected<std::unique_ptr<QvImage>, std::string>
check_image_kind(const QvImages& images, std::span<const uint8_t> bytes, ImageKind kind, std::string_view path);

namespace exec_local {
// The bytes of the image at `path` (from `cwd`), read through a view of its
// own: what it is refused never reaches the run's list of denials.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string>
read_image(FsOpener& disk, std::shared_ptr<const vortel_kernel::FsScope> scope, std::optional<uint64_t> fixed_clock_ms,
           std::string_view cwd, std::string_view path);
} // namespace exec_local

} // namespace zemlar_workload
