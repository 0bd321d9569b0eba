#pragma once
// Kestrin modules from WebAssembly text, a clock the test moves, a store with
// a HostState, and the engine's warnings as they are logged.

#include "base/log.hpp"
#include "kestrin-runtime/engine/settings.hpp"
#include "kestrin-runtime/host_state.hpp"
#include "kestrin-runtime/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin_test {

using wasm::test::wat;

class ManualClock final : public kestrin_runtime::Clock {
  public:
    double epoch = 1'700'000'000'000.0;
    double now = 0;
    [[nodiscard]] double epoch_ms() const override { return epoch; }
    [[nodiscard]] double monotonic_ms() const override { return now; }
};

inline kestrin_runtime::HostState make_state(std::shared_ptr<const kestrin_runtime::Clock> clock) {
    return kestrin_runtime::HostState({}, std::move(clock), "tallowin");
}

// A module compiled for `engine`, linked through the kestrin linker and
// instantiated in a store whose data is a HostState on `clock`.
struct Guest {
    wasm::Store store;
    wasm::Instance instance;

    Guest(const wasm::Engine& engine, const std::string& text, std::shared_ptr<const kestrin_runtime::Clock> clock,
          const kestrin_runtime::HostBodies& bodies = kestrin_runtime::default_host_bodies())
        : store(engine, std::any(make_state(std::move(clock)))) {
        auto module = wasm::Module::compile(engine, wat(text));
        if (!module) {
            ADD_FAILURE() << module.error().text();
            return;
        }
        auto linker = kestrin_runtime::Linker::link(engine, *module, "tallowin", bodies);
        if (!linker) {
            ADD_FAILURE() << linker.error().message;
            return;
        }
        if (engine.config().consume_fuel) {
            EXPECT_TRUE(store.set_fuel(1'000'000'000));
        }
        auto made = linker->instantiate(store, *module);
        if (!made) {
            ADD_FAILURE() << made.error().text();
            return;
        }
        instance = *made;
        state().memory = instance.get_memory("memory");
    }
    kestrin_runtime::HostState& state() { return *kestrin_runtime::host_state(store); }
    wasm::Result<std::vector<wasm::Value>> call(std::string_view name, std::initializer_list<wasm::Value> args = {}) {
        auto f = instance.get_func(name);
        if (!f) return wasm::err("no export " + std::string(name));
        return f->call(store, args);
    }
    void write(std::uint64_t at, std::span<const std::uint8_t> bytes) { ASSERT_TRUE(state().memory->write(at, bytes)); }
};

// Every record logged under the engine's target while the capture lives, "LEVEL message".
class LogCapture {
  public:
    LogCapture() : m_shared(std::make_shared<Shared>()) {
        m_id = base::log::add_listener(
            [shared = m_shared](base::log::Level level, std::string_view target, std::string_view message) {
                if (target != "kestrin_runtime::engine") return;
                std::lock_guard lock(shared->mutex);
                shared->lines.push_back(std::string(base::log::level_name(level)) + " " + std::string(message));
            });
    }
    ~LogCapture() { base::log::remove_listener(m_id); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->lines;
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Shared> m_shared;
    int m_id = 0;
};

} // namespace kestrin_test
