/*
 * Takes an image's stored sections from bytes to runnable code. verify_stored_section checks that
 * a section can be read and skips decompressing contents that VerifiedStoredSections already
 * holds. compile_module_section and build_shell_component read a cell's bytes and turn them into a
 * compiled module or shell component. Failures come back as ExecError values carrying a readable
 * sentence. The list of verified contents is shared state guarded by its own mutex.
 */
#include "vortel-qv/stored.hpp"

#include "vortel-qv/shell_host.hpp"
#include "vortel-qv/shell_rewrite.hpp"

#include "vortel-kernel/programs/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace qv {

using obrixnet::ExecError;

namespace {

// Hashed ahead of the content, so a key differs from a plain SHA-256 of the same bytes. Changing
// this text changes all keys.
constexpr std::string_view kStoredKeyDomain = "sh.halvane.vortel.qv-stored-section.v1";

std::unexpected<ExecError> unreadable_section(const ImageRefusal& refusal) {
    return std::unexpected(ExecError(ExecError::Kind::UnsupportedWorld, refusal.text()));
}

} // namespace

// A key held with a different digest returns false but still moves to the front. The caller then
// reads the section again, and remember replaces the entry.
bool VerifiedStoredSections::known(const std::array<std::uint8_t, 32>& key,
                                   const std::array<std::uint8_t, 32>& digest) {
    const std::lock_guard lock(mutex_);
    auto found = std::ranges::find_if(entries_, [&](const Entry& e) { return e.key == key; });
    if (found == entries_.end()) return false;
    // Shifts the entries before the found one back by one and keeps their order: A B C with C
    // found becomes C A B.
    std::rotate(entries_.begin(), found, found + 1);
    return entries_.front().digest == digest;
}

// The old entry goes first, so a key is held at most once and known cannot meet a stale digest.
// The resize drops entries from the back, the least recently used.
void VerifiedStoredSections::remember(const Entry& entry) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key == entry.key; });
    entries_.insert(entries_.begin(), entry);
    if (entries_.size() > capacity_) entries_.resize(capacity_);
}

std::size_t VerifiedStoredSections::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::array<std::uint8_t, 32> stored_content_key(std::uint64_t raw_size, std::span<const std::uint8_t> stored) {
    // Fed in pieces: a cache hit must not copy the whole section first.
    std::array<std::uint8_t, 10> head{0, 1};
    // Least significant byte first, whatever the machine's own order: 300 becomes 2C 01 and six
    // zeros.
    for (int i = 0; i < 8; ++i)
        head[2 + i] = static_cast<std::uint8_t>(raw_size >> (8 * i));
    vortel_kernel::programs::Sha256 hash;
    hash.update(kStoredKeyDomain).update(head).update(stored);
    return hash.finish();
}

// The cell must belong to the section at index, because the key comes from the image's bytes and
// the content from the cell. An index past the table makes at() throw.
std::expected<void, ExecError> verify_stored_section(const ProgramImage& image, std::size_t index, SectionCell& cell,
                                                     VerifiedStoredSections& verified) {
    const SectionEntry& entry = image.header().sections.at(index);
    // An uncompressed section has no decompression to save, so it bypasses the list.
    if (entry.compression == 0) {
        if (auto read = cell.bytes(); !read) return unreadable_section(read.error());
        return {};
    }
    const auto stored = image.image_bytes().subspan(static_cast<std::size_t>(image.offsets().at(index)),
                                                    static_cast<std::size_t>(entry.stored_size));
    const auto key = stored_content_key(entry.size, stored);
    if (verified.known(key, entry.digest)) return {};
    if (auto read = cell.bytes(); !read) return unreadable_section(read.error());
    // Reached after a successful read, so contents that fail are not remembered and are tried
    // again next time.
    verified.remember({key, entry.digest});
    return {};
}

std::expected<wasm::Module, ExecError> compile_module_section(SectionCell& cell, const wasm::Engine& engine) {
    auto bytes = cell.bytes();
    if (!bytes) return unreadable_section(bytes.error());
    auto module = wasm::Module::compile(engine, *bytes);
    if (!module)
        return std::unexpected(ExecError(ExecError::Kind::UnsupportedWorld,
                                         "a module in this image is not valid: " + module.error().text()));
    return std::move(*module);
}

// Problems with the section's own bytes are reported as unreadable; those of the packages, the
// rewrite or the compile go through the host's fit_error.
std::expected<wasm::canon::Component, ExecError> build_shell_component(SectionCell& cell, const ShellKey& key,
                                                                       ShellHost& host, const ShellBuild& build) {
    auto bytes = cell.bytes();
    if (!bytes) return unreadable_section(bytes.error());
    auto packages = key.network ? shell_package_networked() : shell_package_plain();
    if (!packages) return std::unexpected(host.fit_error(packages.error()));
    auto shell = rewrite_shell({.packages = *packages,
                                .world = key.world,
                                .main_bytes = *bytes,
                                .main_name = build.main_name,
                                .main = build.main,
                                .second = build.second});
    if (!shell) return std::unexpected(host.fit_error(shell.error()));
    // Counted after the rewrite succeeds, so a refused shell does not count, but one that then
    // fails to compile does.
    host.count_compile();
    auto component = wasm::canon::Component::compile(host.engine(), *shell);
    if (!component) return std::unexpected(host.fit_error(component.error().text()));
    return std::move(*component);
}

} // namespace qv
