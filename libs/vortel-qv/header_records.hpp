#pragma once
// The single-value records of a program image's header: what each body
// decodes to, the checks on it and its canonical form for the header digest.

#include "vortel-qv/refusal.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ProducerRecord {
    std::string first;
    std::string second;
    std::string third;
    std::array<std::uint8_t, 32> value{};

    [[nodiscard]] static Read<ProducerRecord> parse(std::span<const std::uint8_t> body);
    [[nodiscard]] std::string canonical() const;
    friend bool operator==(const ProducerRecord&, const ProducerRecord&) = default;
};

struct NeedEntry {
    enum class Kind : std::uint8_t { argv, cwd, tmp, read, read_write };
    Kind kind;
    std::string path; // for read and read_write
    friend bool operator==(const NeedEntry&, const NeedEntry&) = default;
};

struct NeedsRecord {
    std::vector<NeedEntry> entries; // at most 64
    bool dynamic = false;

    [[nodiscard]] static Read<NeedsRecord> parse(std::string_view text);
    // Lines sorted in byte order, joined by line feeds: the body as it was.
    [[nodiscard]] std::string text() const;
    friend bool operator==(const NeedsRecord&, const NeedsRecord&) = default;
};

inline constexpr std::size_t kMaxNeedsBytes = 8192;
inline constexpr std::uint32_t kMaxPages = 65536;
inline constexpr std::uint64_t kPageBytes = 65536;

struct MemoryPlan {
    std::uint32_t initial_pages = 0;
    std::uint32_t maximum_pages = 0;
    std::uint32_t stack_bytes = 0;

    [[nodiscard]] static Read<MemoryPlan> parse(std::span<const std::uint8_t> body);
    [[nodiscard]] std::string canonical() const;
    friend bool operator==(const MemoryPlan&, const MemoryPlan&) = default;
};

// The requirements record: 1 to 256 plain tokens in strictly increasing order.
[[nodiscard]] Read<std::vector<std::string>> parse_requirements(std::span<const std::uint8_t> body);
[[nodiscard]] std::string requirements_canonical(const std::vector<std::string>& tokens);

// A path a needs line names: "/..." or "~" or "~/...", no control character, no "..".
[[nodiscard]] Read<void> check_need_path(std::string_view path);

[[nodiscard]] bool is_version_triple(std::string_view text); // "0.6.0"
[[nodiscard]] bool is_world_name(std::string_view text);     // "vortel-program"
[[nodiscard]] bool is_dns_label(std::string_view text);      // "lab-2"
[[nodiscard]] bool is_plain_token(std::string_view text, std::size_t max);
[[nodiscard]] bool is_full_method_name(std::string_view text); // "/pkg.Mail/List"

// The checks of the minimum executor (9), world (129) and interface version (130).
[[nodiscard]] Read<void> check_minimum_executor(std::string_view text);
[[nodiscard]] Read<void> check_world(std::string_view text);
[[nodiscard]] Read<void> check_interface_version(std::string_view text);

enum class LayoutForm : std::uint8_t { program, runtime_and_program, component };

// A program that says it connects to the internet names its sites (a
// component may leave them to its grant); one that does not, names none.
[[nodiscard]] Read<void> check_internet_rule(const std::vector<std::string>& requirements, std::size_t site_count,
                                             LayoutForm layout);

} // namespace qv
