#pragma once
// What a program image declares, read by the kernel itself whenever it needs
// it: the name its secrets are kept under, the name it is noted as built
// under, the sites it reaches. Every refusal is one sentence.

#include "vortel-kernel/ice/records.hpp"
#include "vortel-kernel/sites.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel::ice {

inline constexpr std::array<std::uint8_t, 8> kImageMagic{0x89, 0x51, 0x56, 0x31, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint32_t kMaxImageHeaderBytes = 65536;

struct ImageHeader {
    std::string world;
    std::vector<std::string> requirements;
    std::vector<OwnerEntry> owner;
    std::vector<sites::Site> sites;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> summary;
    std::optional<std::string> needs;
    std::optional<std::string> scope;
    std::optional<std::string> command_line;
    std::optional<std::string> minimum_executor;
    std::optional<std::string> rungs;
    std::optional<std::string> actor;
    std::vector<std::string> secrets;
    bool has_program_section = false;
};

[[nodiscard]] bool starts_with_image_magic(std::span<const std::uint8_t> bytes);

// `image` from its first byte; only the header is looked at.
[[nodiscard]] std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> image);

// 1 to 64 of A-Z a-z 0-9 - . _, and neither "." nor "..".
[[nodiscard]] bool is_program_name(std::string_view text);
// The header's name, else the file's name without ".qv", else "program".
[[nodiscard]] std::string program_name(const ImageHeader& header, std::string_view path);

} // namespace vortel_kernel::ice
