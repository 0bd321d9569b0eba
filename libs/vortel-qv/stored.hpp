#pragma once
// The checks an image's stored code passes before it runs: each compressed
// content is verified once per host, each module compiled once, each shell
// built once.

#include "vortel-qv/section.hpp"

#include "obrixnet-wire/exec_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <vector>

namespace wasm {
class Engine;
class Module;
} // namespace wasm
namespace wasm::canon {
class Component;
}

namespace qv {

struct ShellKey;

// Compressed contents known to decompress to a digest, most recently used first.
class VerifiedStoredSections {
  public:
    explicit VerifiedStoredSections(std::size_t capacity = 64) : capacity_(capacity == 0 ? 1 : capacity) {}

    struct Entry {
        std::array<std::uint8_t, 32> key{};
        std::array<std::uint8_t, 32> digest{};
    };
    // Moves a found entry to the front; true when it holds `digest`.
    [[nodiscard]] bool known(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 32>& digest);
    void remember(const Entry& entry);
    [[nodiscard]] std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t capacity_;
};

// SHA-256 over a domain text, the raw size and the stored bytes.
[[nodiscard]] std::array<std::uint8_t, 32> stored_content_key(std::uint64_t raw_size,
                                                              std::span<const std::uint8_t> stored);

[[nodiscard]] std::expected<void, obrixnet::ExecError> verify_stored_section(const ProgramImage& image,
                                                                             std::size_t index, SectionCell& cell,
                                                                             VerifiedStoredSections& verified);

[[nodiscard]] std::expected<wasm::Module, obrixnet::ExecError> compile_module_section(SectionCell& cell,
                                                                                      const wasm::Engine& engine);

class ShellHost;
struct ShellBuild {
    std::string_view main_name;
    const wasm::Module* main = nullptr;
    const wasm::Module* second = nullptr;
};
[[nodiscard]] std::expected<wasm::canon::Component, obrixnet::ExecError>
build_shell_component(SectionCell& cell, const ShellKey& key, ShellHost& host, const ShellBuild& build);

} // namespace qv
