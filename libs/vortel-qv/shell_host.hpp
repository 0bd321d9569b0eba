#pragma once
// Compiled modules and shells of one engine, shared by every run on it, in
// caches that compile each entry once however many runs ask at the same time.

#include "vortel-qv/stored.hpp"

#include "obrixnet-wire/exec_error.hpp"
#include "wasm/canon/linker.hpp"
#include "wasm/engine.hpp"

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

using SectionDigest = std::array<std::uint8_t, 32>;

// A bounded map of once-filled cells, least recently used out first. A failed
// job leaves the map at once, so the next lookup runs it again.
template <class Key, class Value> class CompileCache {
  public:
    using Outcome = std::expected<Value, obrixnet::ExecError>;

    explicit CompileCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    Outcome get(const Key& key, const std::function<Outcome()>& job) {
        std::shared_ptr<Cell> cell;
        {
            const std::lock_guard lock(mutex_);
            const std::uint64_t tick = ++tick_;
            if (auto found = entries_.find(key); found != entries_.end()) {
                found->second.first = tick;
                cell = found->second.second;
            } else {
                if (entries_.size() >= capacity_) {
                    auto oldest = entries_.begin();
                    for (auto it = entries_.begin(); it != entries_.end(); ++it)
                        if (it->second.first < oldest->second.first) oldest = it;
                    entries_.erase(oldest);
                }
                cell = std::make_shared<Cell>();
                entries_.emplace(key, std::pair{tick, cell});
            }
        }
        std::call_once(cell->once, [&] { cell->outcome.emplace(job()); });
        if (cell->outcome->has_value()) return *cell->outcome;
        {
            const std::lock_guard lock(mutex_);
            if (auto found = entries_.find(key); found != entries_.end() && found->second.second == cell)
                entries_.erase(found);
        }
        return *cell->outcome;
    }

    [[nodiscard]] std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return entries_.size();
    }

  private:
    struct Cell {
        std::once_flag once;
        std::optional<Outcome> outcome;
    };
    mutable std::mutex mutex_;
    std::map<Key, std::pair<std::uint64_t, std::shared_ptr<Cell>>> entries_;
    std::uint64_t tick_ = 0;
    std::size_t capacity_;
};

struct ShellKey {
    std::string world;
    SectionDigest main_digest{};
    std::optional<SectionDigest> import_digest; // a program over a runtime
    bool network = false;
    friend auto operator<=>(const ShellKey&, const ShellKey&) = default;
};

struct ShellCapacities {
    std::size_t runtime_modules = 8;
    std::size_t program_modules = 32;
    std::size_t shells = 16;
};

// One per engine, made beside its program linkers.
class ShellHost {
  public:
    // `explain` turns a link or encode failure into the sentence a user reads.
    ShellHost(wasm::Engine engine, ShellCapacities capacities, std::function<std::string(std::string_view)> explain);

    using ModuleCache = CompileCache<SectionDigest, wasm::Module>;
    using ShellCache = CompileCache<ShellKey, wasm::canon::Component>;

    [[nodiscard]] std::expected<wasm::Module, obrixnet::ExecError>
    module_for(ModuleCache& cache, const SectionDigest& digest,
               const std::function<std::expected<wasm::Module, obrixnet::ExecError>()>& job);
    [[nodiscard]] std::expected<wasm::canon::Component, obrixnet::ExecError>
    shell_for(const ShellKey& key,
              const std::function<std::expected<wasm::canon::Component, obrixnet::ExecError>()>& job);

    // "this image does not fit its world: " and `detail`, explained.
    [[nodiscard]] obrixnet::ExecError fit_error(std::string_view detail) const;

    [[nodiscard]] const wasm::Engine& engine() const { return engine_; }
    [[nodiscard]] ModuleCache& runtime_modules() { return runtime_modules_; }
    [[nodiscard]] ModuleCache& program_modules() { return program_modules_; }
    [[nodiscard]] ShellCache& shells() { return shells_; }
    [[nodiscard]] VerifiedStoredSections& verified() { return verified_; }
    // Section reads made by this host's checks, and compiles of modules and shells.
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& section_reads() const { return reads_; }
    [[nodiscard]] std::uint64_t compiles() const { return compiles_.load(); }
    void count_compile() { compiles_.fetch_add(1); }

  private:
    wasm::Engine engine_;
    std::function<std::string(std::string_view)> explain_;
    ModuleCache runtime_modules_;
    ModuleCache program_modules_;
    ShellCache shells_;
    VerifiedStoredSections verified_;
    std::shared_ptr<std::atomic<std::uint64_t>> reads_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::uint64_t> compiles_{0};
};

} // namespace qv
