#include "kestrin-runtime/engine/module_cache.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "kestrin-runtime/bundle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <system_error>

namespace kestrin_runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kestrin_runtime::engine";

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool same_tag(std::span<const std::uint8_t> a, const base::Sha256& b) {
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        diff |= std::uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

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

// The bytes of the cache file at `path`; one that can't be read is removed.
std::optional<std::string> read_cache_file(const fs::path& path) {
    auto file = base::read_file(path);
    if (!file) {
        if (file.error().code == base::kNotFound) return {};
        if (file.error().code == base::kNotRegular) {
            base::log::warn(kLog, "kestrin: {} isn't a cache file this user wrote; removing it", path.string());
        } else {
            base::log::warn(kLog, "kestrin: a cached module couldn't be opened ({}); removing {}", file.error().message,
                            path.string());
        }
        remove_quietly(path);
        return {};
    }
    return std::move(*file);
}

// A cache file's bytes before their tag, and the tag.
struct SealedBytes {
    std::span<const std::uint8_t> body, tag;
};

// The module a cache file holds, when it holds one this engine and key accept.
// A file that doesn't is removed so that the fresh compile can take its name.
std::optional<wasm::Module> read_sealed(const wasm::Engine& engine, const fs::path& path, std::string_view hex,
                                        std::string_view key) {
    if (!cache_file_there(path)) return {};
    const auto sealed = [&](const SealedBytes& b) { return same_tag(b.tag, ModuleCache::seal(hex, b.body, key)); };
    // The seal is checked on a second thread while this one loads, which
    // runs none of the file's code: a module whose seal fails is dropped
    // unrun. The thread starts before the read, which hides its start.
    std::future<bool> checked;
    std::promise<std::optional<SealedBytes>> read;
    try {
        checked = std::async(std::launch::async, [&sealed, bytes = read.get_future()]() mutable {
            const std::optional<SealedBytes> b = bytes.get();
            return b && sealed(*b);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the seal is checked here, after the load.
    }
    const std::optional<std::string> file = read_cache_file(path);
    if (!file || file->size() < ModuleCache::kTagBytes) {
        read.set_value(std::nullopt);
        if (file) remove_quietly(path);
        return {};
    }
    const std::span body(reinterpret_cast<const std::uint8_t*>(file->data()), file->size() - ModuleCache::kTagBytes);
    const SealedBytes bytes{body, {body.data() + body.size(), ModuleCache::kTagBytes}};
    read.set_value(bytes);
    // The seal under the user's secret key says this program wrote the file,
    // so the machine code in it runs without being compiled or checked again.
    // No key seals nothing that anyone couldn't: then it is all checked.
    auto module =
        key.empty() ? wasm::Module::deserialize(engine, body) : wasm::Module::deserialize_vouched(engine, body);
    if (!(checked.valid() ? checked.get() : sealed(bytes))) {
        base::log::warn(kLog, "kestrin: a cached module failed its checksum; recompiling ({})", path.string());
        remove_quietly(path);
        return {};
    }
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
    const base::Sha256 tag = ModuleCache::seal(hex, *serialized, key);
    serialized->insert(serialized->end(), tag.begin(), tag.end());
    if (auto written = base::write_file_atomic(path, std::as_bytes(std::span(*serialized))); !written)
        base::log::warn(kLog, "kestrin: couldn't cache a compiled module in {}: {}", dir.string(),
                        written.error().message);
}

} // namespace

base::Result<wasm::Module> ModuleCache::load_or_compile(const wasm::Engine& engine, EngineKind kind,
                                                        std::string_view cache_key,
                                                        const std::optional<fs::path>& cache_dir,
                                                        std::span<const std::uint8_t> bytes) {
    std::string hex = base::hex(base::sha256(bytes));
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

base::Sha256 ModuleCache::seal(std::string_view digest_hex, std::span<const std::uint8_t> serialized,
                               std::string_view key) {
    const std::string_view pieces[] = {digest_hex,
                                       {reinterpret_cast<const char*>(serialized.data()), serialized.size()}};
    return base::hmac_sha256(key, pieces);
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
