#include "kestrin-runtime/engine/module_cache.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "kestrin-runtime/bundle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <future>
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

// A cache file's bytes, its long machine code apart (see kOwnPagesFrom).
struct CacheFile {
    std::unique_ptr<std::uint8_t[]> bytes; // all but the code
    std::size_t size = 0;
    wasm::vmem::CodeBuffer code;
    std::size_t code_at = 0, code_size = 0;

    // The bytes from `at` on, `n` of them, where they are: up to three pieces.
    [[nodiscard]] std::vector<std::span<const std::uint8_t>> pieces(std::size_t at, std::size_t n) const {
        std::vector<std::span<const std::uint8_t>> out;
        const std::size_t end = at + n, code_end = code_at + code_size;
        if (at < std::min(end, code_at)) out.emplace_back(bytes.get() + at, std::min(end, code_at) - at);
        if (std::max(at, code_at) < std::min(end, code_end))
            out.emplace_back(code.base() + (std::max(at, code_at) - code_at),
                             std::min(end, code_end) - std::max(at, code_at));
        if (std::max(at, code_end) < end)
            out.emplace_back(bytes.get() + std::max(at, code_end), end - std::max(at, code_end));
        return out;
    }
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

// The seal of a cache file, its parts hashed as soon as their bytes are
// read: on a thread of its own while the caller reads on and loads, which
// runs none of the file's code, and by the caller too once it waits for the
// outcome. A module whose seal fails is dropped unrun. The thread starts
// before the file is opened, which hides its start.
class SealCheck {
  public:
    SealCheck() {
        try {
            m_hasher = std::async(std::launch::async, [this] {
                std::unique_lock lock(m_lock);
                while (hash_next(lock, false)) {
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: the caller hashes every part.
        }
    }
    SealCheck(const SealCheck&) = delete;
    SealCheck& operator=(const SealCheck&) = delete;
    // The thread must not wait for bytes that never come.
    ~SealCheck() {
        update([&] { m_gone = true; });
        if (m_hasher.valid()) m_hasher.wait();
    }

    // The file whose bytes are being read, and how many come before its tag.
    void start(const CacheFile& file, std::size_t body) {
        update([&] {
            m_file = &file;
            m_body = body;
            m_digests.resize(ModuleCache::seal_parts(body));
        });
    }
    // Its bytes before `up_to` are read.
    void ready(std::size_t up_to) {
        update([&] { m_ready = up_to; });
    }

    // Whether the tag seals the bytes under `key`; all of them are read.
    [[nodiscard]] bool holds(std::string_view hex, std::string_view key) {
        {
            std::unique_lock lock(m_lock);
            while (hash_next(lock, true)) {
            }
            m_wake.wait(lock, [&] { return m_hashed == m_digests.size(); });
        }
        const auto tag = m_file->pieces(m_body, ModuleCache::kTagBytes);
        return tag.size() == 1 && same_tag(tag[0], ModuleCache::seal(hex, m_digests, key));
    }

  private:
    template <class F> void update(F change) {
        {
            std::lock_guard lock(m_lock);
            change();
        }
        m_wake.notify_all();
    }

    // Hashes the next part nobody took, once its bytes are read (`now`: they
    // are); false when none is left.
    bool hash_next(std::unique_lock<std::mutex>& lock, bool now) {
        const auto part_end = [&] { return std::min(m_body, (m_taken + 1) * ModuleCache::kSealPartBytes); };
        if (!now)
            m_wake.wait(lock,
                        [&] { return m_gone || (m_file && (m_taken == m_digests.size() || m_ready >= part_end())); });
        if (m_gone || !m_file || m_taken == m_digests.size()) return false;
        const std::size_t part = m_taken++;
        lock.unlock();
        const std::size_t at = part * ModuleCache::kSealPartBytes;
        const base::Sha256 digest =
            base::sha256(m_file->pieces(at, std::min(ModuleCache::kSealPartBytes, m_body - at)));
        lock.lock();
        m_digests[part] = digest;
        if (++m_hashed == m_digests.size()) m_wake.notify_all();
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    const CacheFile* m_file = nullptr;
    std::size_t m_body = 0, m_ready = 0, m_taken = 0, m_hashed = 0;
    std::vector<base::Sha256> m_digests;
    bool m_gone = false;
    std::future<void> m_hasher;
};

// Reads the cache file at `path` into `file`, handing it to `check` as it
// goes; false when it can't. One that can't be opened is removed, one whose
// read fails stays. `with_code`: its machine code goes into pages of its own.
bool read_cache_file(const fs::path& path, bool with_code, CacheFile& file, SealCheck& check) {
    auto opened = base::ReadableFile::open(path);
    if (!opened) {
        refuse_unreadable(path, opened.error());
        return false;
    }
    if (opened->size() > SIZE_MAX / 2) return false;
    file.size = std::size_t(opened->size());
    file.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(file.size);
    const std::size_t head = std::min(file.size, wasm::Module::kSerializedHeader);
    if (!opened->read_at(0, {file.bytes.get(), head})) return false;
    const auto range = wasm::Module::saved_code_range({file.bytes.get(), head});
    if (with_code && range && range->second >= ModuleCache::kOwnPagesFrom &&
        range->second <= file.size - ModuleCache::kTagBytes &&
        range->first <= file.size - ModuleCache::kTagBytes - range->second)
        std::tie(file.code_at, file.code_size) = *range;
    else
        file.code_at = file.size;
    const std::size_t code_end = file.code_at + file.code_size;
    if (file.size >= ModuleCache::kTagBytes) check.start(file, file.size - ModuleCache::kTagBytes);
    // The bytes before the code hash while the code's pages are made.
    if (!opened->read_at(head, {file.bytes.get() + head, file.code_at - head})) return false;
    check.ready(file.code_at);
    if (file.code_size > 0) {
        int os_error = 0;
        // Every page is about to be written: made at once, not one fault at a time.
        file.code = wasm::vmem::CodeBuffer::make(file.code_size, os_error, true);
        if (!file.code || !opened->read_at(file.code_at, {file.code.base(), file.code_size})) return false;
        check.ready(code_end);
    }
    if (!opened->read_at(code_end, {file.bytes.get() + code_end, file.size - code_end})) return false;
    check.ready(file.size);
    return true;
}

// The module a cache file holds, when it holds one this engine and key accept.
// A file that doesn't is removed so that the fresh compile can take its name.
std::optional<wasm::Module> read_sealed(const wasm::Engine& engine, const fs::path& path, std::string_view hex,
                                        std::string_view key) {
    if (!cache_file_there(path)) return {};
    const auto file = std::make_unique<CacheFile>(); // outlives the threads hashing it
    SealCheck check;
    // No key seals nothing that anyone couldn't: then it is all checked, and its machine code never runs.
    if (!read_cache_file(path, !key.empty(), *file, check)) return {};
    if (file->size < ModuleCache::kTagBytes) {
        remove_quietly(path);
        return {};
    }
    // Asked at most once, before the load takes the code's pages.
    std::optional<bool> held;
    const auto sealed = [&] {
        if (!held) held = check.holds(hex, key);
        return *held;
    };
    // The seal under the user's secret key says this program wrote the file,
    // so the machine code in it runs without being compiled or checked again.
    const std::span<const std::uint8_t> body(file->bytes.get(), file->size - ModuleCache::kTagBytes);
    auto module = key.empty()  ? wasm::Module::deserialize(engine, body)
                  : file->code ? wasm::Module::deserialize_vouched(engine, body, file->code, sealed)
                               : wasm::Module::deserialize_vouched(engine, body);
    const bool seal_holds = sealed();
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

std::size_t ModuleCache::seal_parts(std::size_t serialized_bytes) {
    return std::max<std::size_t>(1, (serialized_bytes + kSealPartBytes - 1) / kSealPartBytes);
}

base::Sha256 ModuleCache::seal(std::string_view digest_hex, std::span<const base::Sha256> part_digests,
                               std::string_view key) {
    const std::string_view pieces[] = {digest_hex,
                                       {reinterpret_cast<const char*>(part_digests.data()), part_digests.size_bytes()}};
    return base::hmac_sha256(key, pieces);
}

base::Sha256 ModuleCache::seal(std::string_view digest_hex, std::span<const std::uint8_t> serialized,
                               std::string_view key) {
    std::vector<base::Sha256> digests(seal_parts(serialized.size()));
    for (std::size_t i = 0; i < digests.size(); ++i) {
        const std::size_t at = i * kSealPartBytes;
        digests[i] = base::sha256(serialized.subspan(at, std::min(kSealPartBytes, serialized.size() - at)));
    }
    return seal(digest_hex, digests, key);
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
