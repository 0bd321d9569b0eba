#pragma once
// Compiled kestrin modules, kept twice: a process map of at most 32 modules,
// and `.cwasm` files named by module digest and engine fingerprint, each
// sealed with a MAC under the host's cache key. A file is never trusted for
// being there: a wrong seal, a foreign kind of file or bytes the engine won't
// load (another format, build or CPU) are removed and the module is compiled
// again. Only a file the seal vouches for runs its machine code as stored.

#include "base/error.hpp"
#include "kestrin-runtime/engine/settings.hpp"
#include "wasm/engine.hpp"
#include "wasm/vmem.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin_runtime {

class ModuleCache {
  public:
    static constexpr std::size_t kMaxInMemory = 32;
    static constexpr std::size_t kTagBytes = 32;
    // Machine code this long is read straight into pages of its own, where it
    // then runs: huge pages, made in one go, where read with the rest and
    // copied it would take the heap's pages too. Shorter code is read with
    // the rest, into memory the heap mostly has, and copied.
    static constexpr std::size_t kOwnPagesFrom = wasm::vmem::CodeBuffer::kHugeFrom;

    // The module from memory, else from its sealed file in `cache_dir`, else
    // compiled (and its file written). Disk trouble is logged, never fatal;
    // only a module that doesn't compile fails. `digest_hex` is the bytes'
    // SHA-256 in lower-case hex when the caller made it already (a bundle
    // does as it reads its module); empty, it is made here.
    [[nodiscard]] base::Result<wasm::Module> load_or_compile(const wasm::Engine& engine, EngineKind kind,
                                                             std::string_view cache_key,
                                                             const std::optional<std::filesystem::path>& cache_dir,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::string_view digest_hex = {});

    [[nodiscard]] std::size_t in_memory() const;
    [[nodiscard]] bool holds(EngineKind kind, std::string_view digest_hex) const;

    // "<64 hex digest>-<16 hex fingerprint>.cwasm".
    [[nodiscard]] static std::string file_name(const wasm::Config& config, std::string_view digest_hex);
    // The seal at a file's end: a nonce, then a MAC of the bytes before it
    // (GHASH under a key drawn from `key` and the digest, masked with a pad
    // drawn from those and the nonce; each drawn by HMAC-SHA-256).
    static constexpr std::size_t kNonceBytes = 16;
    using Nonce = std::array<std::uint8_t, kNonceBytes>;
    using Seal = std::array<std::uint8_t, kTagBytes>;
    [[nodiscard]] static Seal seal(std::string_view digest_hex, std::span<const std::uint8_t> serialized,
                                   std::string_view key, const Nonce& nonce);
    // The same under a fresh random nonce, as every file written gets.
    [[nodiscard]] static base::Result<Seal> seal(std::string_view digest_hex, std::span<const std::uint8_t> serialized,
                                                 std::string_view key);
    // For each digest ("sha256:" optional) in order, its file name under each configuration in order.
    [[nodiscard]] static std::vector<std::string> kept_file_names(std::span<const std::string> digests,
                                                                  std::span<const wasm::Config> configs);
    // Deletes every `.cwasm` file in `dir` that none of `digests` names under
    // the kestrin engine; other files stay. The number deleted.
    static std::size_t prune(const std::filesystem::path& dir, std::span<const std::string> digests);

  private:
    void remember(EngineKind kind, std::string digest_hex, const wasm::Module& module);

    mutable std::mutex m_lock;
    std::map<std::pair<EngineKind, std::string>, wasm::Module, std::less<>> m_modules;
};

} // namespace kestrin_runtime
