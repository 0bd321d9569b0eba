#include "kestrin-runtime/engine/module_cache.hpp"

#include "base/files.hpp"
#include "base/ghash.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "kestrin-runtime/bundle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>
#include <vector>

namespace kestrin_runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kestrin_runtime::engine";

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool same_seal(std::span<const std::uint8_t> a, const ModuleCache::Seal& b) {
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        diff |= std::uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

base::Block128 first_half(const base::Sha256& digest) {
    base::Block128 half{};
    std::copy_n(digest.begin(), half.size(), half.begin());
    return half;
}

std::string_view chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A Carter-Wegman MAC: GHASH under a key drawn from the user's key and the
// module's digest, masked with a pad drawn from those and the file's nonce.
// A fresh nonce for every file keeps each pad to one file, so that no file
// tells anything of the hash key.
class Sealer {
  public:
    Sealer(std::string_view digest_hex, std::string_view key)
        : m_digest_hex(digest_hex), m_key(key), m_hash(hash_key(digest_hex, key)) {}

    void update(std::span<const std::uint8_t> bytes) { m_hash.update(bytes); }

    [[nodiscard]] ModuleCache::Seal finish(const ModuleCache::Nonce& nonce) {
        const std::string_view pieces[] = {"cwasm pad ", m_digest_hex, chars(nonce)};
        const base::Block128 pad = first_half(base::hmac_sha256(m_key, pieces));
        const base::Block128 hash = m_hash.finish();
        ModuleCache::Seal seal{};
        std::copy(nonce.begin(), nonce.end(), seal.begin());
        for (std::size_t i = 0; i < hash.size(); ++i)
            seal[nonce.size() + i] = std::uint8_t(hash[i] ^ pad[i]);
        return seal;
    }

  private:
    static base::Block128 hash_key(std::string_view digest_hex, std::string_view key) {
        const std::string_view pieces[] = {"cwasm hash key ", digest_hex};
        return first_half(base::hmac_sha256(key, pieces));
    }

    std::string_view m_digest_hex, m_key;
    base::Ghash m_hash;
};

// Whether a regular file is at `path`, as the cache writes them. Anything
// else at the name is removed so that the fresh compile can take it.
bool cache_file_there(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        base::log::warn(kLog, "kestrin: a cached module couldn't be opened ({}); removing {}", ec.message(),
                        path.string());
        remove_quietly(path);
        return false;
    }
    if (!fs::exists(status)) return false;
    // A link, folder or device under our name was not written by this cache.
    if (status.type() != fs::file_type::regular) {
        base::log::warn(kLog, "kestrin: {} isn't a cache file this user wrote; removing it", path.string());
        remove_quietly(path);
        return false;
    }
    return true;
}

// A cache file's bytes, its long machine code apart (see kOwnPagesFrom).
struct CacheFile {
    std::unique_ptr<std::uint8_t[]> bytes; // all but the code
    std::size_t size = 0;
    wasm::vmem::CodeBuffer code;
    std::size_t code_at = 0, code_size = 0;
};

// Warns of a cache file that can't be read and removes it.
void refuse_unreadable(const fs::path& path, const base::Error& error) {
    if (error.code == base::kNotFound) return;
    if (error.code == base::kNotRegular) {
        base::log::warn(kLog, "kestrin: {} isn't a cache file this user wrote; removing it", path.string());
    } else {
        base::log::warn(kLog, "kestrin: a cached module couldn't be opened ({}); removing {}", error.message,
                        path.string());
    }
    remove_quietly(path);
}

// Reads `into` from `at` on, sealing the bytes before the seal in parts
// small enough to be hashed while the caches still hold them.
bool read_sealing(const base::ReadableFile& file, std::size_t at, std::span<std::uint8_t> into, std::size_t body,
                  Sealer& sealer) {
    constexpr std::size_t kPart = std::size_t(128) << 10;
    for (std::size_t done = 0; done < into.size();) {
        const auto part = into.subspan(done, std::min(kPart, into.size() - done));
        if (!file.read_at(at + done, part)) return false;
        const std::size_t from = at + done;
        if (from < body) sealer.update(part.first(std::min(part.size(), body - from)));
        done += part.size();
    }
    return true;
}

// Reads the cache file at `path` into `file`, handing its bytes to `sealer`;
// false when it can't. One that can't be opened is removed, one whose read
// fails stays. `with_code`: its machine code goes into pages of its own.
bool read_cache_file(const fs::path& path, bool with_code, CacheFile& file, Sealer& sealer) {
    auto opened = base::ReadableFile::open(path);
    if (!opened) {
        refuse_unreadable(path, opened.error());
        return false;
    }
    if (opened->size() > SIZE_MAX / 2) return false;
    file.size = std::size_t(opened->size());
    file.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(file.size);
    const std::size_t body = file.size - std::min(file.size, ModuleCache::kTagBytes);
    const std::size_t head = std::min(file.size, wasm::Module::kSerializedHeader);
    if (!read_sealing(*opened, 0, {file.bytes.get(), head}, body, sealer)) return false;
    const auto range = wasm::Module::saved_code_range({file.bytes.get(), head});
    if (with_code && range && range->second >= ModuleCache::kOwnPagesFrom && range->second <= body &&
        range->first >= head && range->first <= body - range->second)
        std::tie(file.code_at, file.code_size) = *range;
    else
        file.code_at = file.size;
    const std::size_t code_end = file.code_at + file.code_size;
    if (!read_sealing(*opened, head, {file.bytes.get() + head, file.code_at - head}, body, sealer)) return false;
    if (file.code_size > 0) {
        int os_error = 0;
        // Every page is about to be written: made at once, not one fault at a time.
        file.code = wasm::vmem::CodeBuffer::make(file.code_size, os_error, true);
        if (!file.code || !read_sealing(*opened, file.code_at, {file.code.base(), file.code_size}, body, sealer))
            return false;
    }
    return read_sealing(*opened, code_end, {file.bytes.get() + code_end, file.size - code_end}, body, sealer);
}

// The module a cache file holds, when it holds one this engine and key accept.
// A file that doesn't is removed so that the fresh compile can take its name.
std::optional<wasm::Module> read_sealed(const wasm::Engine& engine, const fs::path& path, std::string_view hex,
                                        std::string_view key) {
    if (!cache_file_there(path)) return {};
    CacheFile file;
    Sealer sealer(hex, key);
    // No key seals nothing that anyone couldn't: then it is all checked, and its machine code never runs.
    if (!read_cache_file(path, !key.empty(), file, sealer)) return {};
    if (file.size < ModuleCache::kTagBytes) {
        remove_quietly(path);
        return {};
    }
    const std::size_t body_size = file.size - ModuleCache::kTagBytes;
    const std::span<const std::uint8_t> tail(file.bytes.get() + body_size, ModuleCache::kTagBytes);
    ModuleCache::Nonce nonce{};
    std::copy_n(tail.begin(), nonce.size(), nonce.begin());
    const bool seal_holds = same_seal(tail, sealer.finish(nonce));
    const std::span<const std::uint8_t> body(file.bytes.get(), body_size);
    // An earlier build's file carries that build's seal: it is old, not damaged.
    if (const auto old = wasm::Module::other_format(body); old && !seal_holds) {
        base::log::warn(kLog, "kestrin: a cached module didn't load ({}); recompiling", *old);
        remove_quietly(path);
        return {};
    }
    if (!seal_holds) {
        base::log::warn(kLog, "kestrin: a cached module failed its checksum; recompiling ({})", path.string());
        remove_quietly(path);
        return {};
    }
    // The seal under the user's secret key says this program wrote the file,
    // so the machine code in it runs without being compiled or checked again.
    auto module = key.empty()  ? wasm::Module::deserialize(engine, body)
                  : file.code ? wasm::Module::deserialize_vouched(engine, body, file.code)
                              : wasm::Module::deserialize_vouched(engine, body);
    if (!module) {
        base::log::warn(kLog, "kestrin: a cached module didn't load ({}); recompiling", describe_error(module.error()));
        remove_quietly(path);
        return {};
    }
    return std::move(*module);
}

void write_sealed(const wasm::Module& module, const fs::path& dir, const fs::path& path, std::string_view hex,
                  std::string_view key) {
    auto serialized = module.serialize();
    if (!serialized) {
        base::log::warn(kLog, "kestrin: couldn't serialize a compiled module: {}", describe_error(serialized.error()));
        return;
    }
    const auto seal = ModuleCache::seal(hex, *serialized, key);
    if (!seal) {
        base::log::warn(kLog, "kestrin: couldn't cache a compiled module in {}: {}", dir.string(), seal.error().message);
        return;
    }
    serialized->insert(serialized->end(), seal->begin(), seal->end());
    if (auto written = base::write_file_atomic(path, std::as_bytes(std::span(*serialized))); !written)
        base::log::warn(kLog, "kestrin: couldn't cache a compiled module in {}: {}", dir.string(),
                        written.error().message);
}

} // namespace

base::Result<wasm::Module> ModuleCache::load_or_compile(const wasm::Engine& engine, EngineKind kind,
                                                        std::string_view cache_key,
                                                        const std::optional<fs::path>& cache_dir,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view digest_hex) {
    std::string hex = digest_hex.size() == 64 ? std::string(digest_hex) : base::hex(base::sha256(bytes));
    {
        std::lock_guard lock(m_lock);
        if (auto it = m_modules.find(std::pair(kind, hex)); it != m_modules.end()) return it->second;
    }
    std::optional<fs::path> path;
    if (cache_dir && base::create_private_folders(*cache_dir)) path = *cache_dir / file_name(engine.config(), hex);
    if (path) {
        if (auto cached = read_sealed(engine, *path, hex, cache_key)) {
            remember(kind, std::move(hex), *cached);
            return std::move(*cached);
        }
    }
    auto compiled = wasm::Module::compile(engine, bytes);
    if (!compiled) return base::fail(fmt::format("the module doesn't compile: {}", describe_error(compiled.error())));
    if (path) write_sealed(*compiled, *cache_dir, *path, hex, cache_key);
    remember(kind, std::move(hex), *compiled);
    return std::move(*compiled);
}

void ModuleCache::remember(EngineKind kind, std::string digest_hex, const wasm::Module& module) {
    std::lock_guard lock(m_lock);
    if (m_modules.size() >= kMaxInMemory) m_modules.clear();
    m_modules.insert_or_assign(std::pair(kind, std::move(digest_hex)), module);
}

std::size_t ModuleCache::in_memory() const {
    std::lock_guard lock(m_lock);
    return m_modules.size();
}

bool ModuleCache::holds(EngineKind kind, std::string_view digest_hex) const {
    std::lock_guard lock(m_lock);
    return m_modules.contains(std::pair(kind, std::string(digest_hex)));
}

std::string ModuleCache::file_name(const wasm::Config& config, std::string_view digest_hex) {
    return fmt::format("{}-{:016x}.cwasm", digest_hex, engine_fingerprint(config));
}

ModuleCache::Seal ModuleCache::seal(std::string_view digest_hex, std::span<const std::uint8_t> serialized,
                                    std::string_view key, const Nonce& nonce) {
    Sealer sealer(digest_hex, key);
    sealer.update(serialized);
    return sealer.finish(nonce);
}

base::Result<ModuleCache::Seal> ModuleCache::seal(std::string_view digest_hex, std::span<const std::uint8_t> serialized,
                                                  std::string_view key) {
    Nonce nonce{};
    TALLOWIN_TRY(base::fill_random(nonce));
    return seal(digest_hex, serialized, key, nonce);
}

std::vector<std::string> ModuleCache::kept_file_names(std::span<const std::string> digests,
                                                      std::span<const wasm::Config> configs) {
    std::vector<std::string> names;
    names.reserve(digests.size() * configs.size());
    for (const std::string& digest : digests)
        for (const wasm::Config& config : configs)
            names.push_back(file_name(config, bundle::digest_hex(digest)));
    return names;
}

std::size_t ModuleCache::prune(const fs::path& dir, std::span<const std::string> digests) {
    const wasm::Config config = kestrin_engine_config();
    std::vector<std::string> keep = kept_file_names(digests, std::span(&config, 1));
    std::sort(keep.begin(), keep.end());
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 6 || !name.ends_with(".cwasm") || std::binary_search(keep.begin(), keep.end(), name))
            continue;
        std::error_code type_error;
        if (entry.symlink_status(type_error).type() == fs::file_type::directory) continue;
        std::error_code ignored;
        if (fs::remove(entry.path(), ignored)) ++removed;
    }
    return removed;
}

} // namespace kestrin_runtime
