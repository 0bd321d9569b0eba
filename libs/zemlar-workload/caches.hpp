#pragma once
// The engine's small most-recently-used lists, keyed by the SHA-256 of a
// component's bytes, the statistics counters they feed, and the compile step
// that fills the compiled-component list.

#include "base/error.hpp"
#include "base/sha256.hpp"
#include "wasm/canon/linker.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zemlar_workload {

class WorkloadEngine;

using Digest = base::Sha256;

// A bounded list of (digest, value), most recently used first; a digest
// occurs at most once. Values are shared handles, so an evicted value lives
// on with whoever still holds it. A linear scan is the lookup: the lists
// hold a handful of entries.
template <class V> class DigestList {
  public:
    // A limit of 0 keeps one entry.
    explicit DigestList(size_t limit) : m_limit(std::max<size_t>(limit, 1)) {}

    // The value under `d`, which becomes the most recently used; the order
    // is unchanged on a miss.
    [[nodiscard]] std::optional<V> get(const Digest& d) {
        auto it = find(d);
        if (it == m_entries.end()) return std::nullopt;
        std::rotate(m_entries.begin(), it, it + 1);
        return m_entries.front().second;
    }

    // Stores `v` as the most recently used entry, replacing an entry of the
    // same digest and dropping the least recently used past the limit.
    void insert(const Digest& d, V v) {
        if (auto it = find(d); it != m_entries.end()) m_entries.erase(it);
        m_entries.insert(m_entries.begin(), {d, std::move(v)});
        if (m_entries.size() > m_limit) m_entries.erase(m_entries.begin() + std::ptrdiff_t(m_limit), m_entries.end());
    }

    [[nodiscard]] size_t limit() const { return m_limit; }
    [[nodiscard]] size_t size() const { return m_entries.size(); }
    // The digests, most recently used first.
    [[nodiscard]] std::vector<Digest> order() const {
        std::vector<Digest> out;
        for (const auto& e : m_entries)
            out.push_back(e.first);
        return out;
    }

  private:
    auto find(const Digest& d) {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == d; });
    }

    std::vector<std::pair<Digest, V>> m_entries;
    size_t m_limit;
};

// A DigestList behind its own lock, held for one lookup or one insert only:
// hashing, compiling and linking happen outside it.
template <class V> class SharedDigestList {
  public:
    explicit SharedDigestList(size_t limit) : m_list(limit) {}
    [[nodiscard]] std::optional<V> get(const Digest& d) {
        std::lock_guard lock(m_lock);
        return m_list.get(d);
    }
    void insert(const Digest& d, V v) {
        std::lock_guard lock(m_lock);
        m_list.insert(d, std::move(v));
    }
    [[nodiscard]] size_t limit() const { return m_list.limit(); }
    [[nodiscard]] size_t size() const {
        std::lock_guard lock(m_lock);
        return m_list.size();
    }
    [[nodiscard]] std::vector<Digest> order() const {
        std::lock_guard lock(m_lock);
        return m_list.order();
    }

  private:
    mutable std::mutex m_lock;
    DigestList<V> m_list;
};

using ComponentCache = SharedDigestList<wasm::canon::Component>;

// The engine's totals, only ever increased, atomically. The numbered ones
// are those the caches feed; the rest are free for the runners.
class EngineStats {
  public:
    static constexpr size_t kCounters = 28;
    enum Counter : size_t {
        ComponentsCompiled = 0,
        CompileMillis = 1,
        ComponentHits = 2,
        ComponentMisses = 3,
        ServiceProbeHits = 6,
        ServiceProbeMisses = 7,
        MachineImageHits = 10,
        MachineImageMisses = 11,
        ProgramPreHits = 14,
        ProgramPreMisses = 15,
    };
    void add(size_t counter, uint64_t n = 1) { m_counters.at(counter).fetch_add(n, std::memory_order_relaxed); }
    [[nodiscard]] uint64_t get(size_t counter) const { return m_counters.at(counter).load(std::memory_order_relaxed); }
    [[nodiscard]] std::array<uint64_t, kCounters> snapshot() const {
        std::array<uint64_t, kCounters> out{};
        for (size_t i = 0; i < kCounters; ++i)
            out[i] = get(i);
        return out;
    }

  private:
    std::array<std::atomic<uint64_t>, kCounters> m_counters{};
};

// A compile's answer: the digest of the bytes and the compiled component,
// or the compile error with its causes (never cached).
struct Compiled {
    Digest digest{};
    wasm::Result<wasm::canon::Component> component;
};

// Compiles `bytes` on the calling thread, counts the compile and its time,
// and keeps the component under `digest`; a failure is kept nowhere.
[[nodiscard]] wasm::Result<wasm::canon::Component> compile_counted(const wasm::Engine& engine, ComponentCache& cache,
                                                                   std::atomic<uint64_t>& compile_count,
                                                                   EngineStats& stats, const Digest& digest,
                                                                   std::span<const uint8_t> bytes);

// Bytes up to this size are hashed and looked up on the calling thread.
inline constexpr size_t kHashedByCallerBytes = 262'144;

// The component for `bytes`, from the engine's component cache or compiled
// by a compile task of its own thread, which the caller waits for: hashing
// larger bytes, the second lookup and compiling run there. A task that fails
// (it threw, or its thread could not start) is an error "component compile
// task: <why>". Waiting blocks, so a call from an obrix-rt worker is refused
// with a sentence instead.
[[nodiscard]] base::Result<Compiled> compile_component(const WorkloadEngine& engine, std::span<const uint8_t> bytes);

// Every cause of `e` after its message, joined by ": ": the form a failure
// takes when it is shown whole.
[[nodiscard]] std::string chain_text(const wasm::Error& e);

} // namespace zemlar_workload
