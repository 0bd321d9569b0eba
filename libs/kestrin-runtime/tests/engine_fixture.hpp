#pragma once
// Kestrin modules from WebAssembly text, a clock the test moves, a store with
// a HostState, and the engine's warnings as they are logged.

#include "base/log.hpp"
#include "fixture.hpp"
#include "kestrin-runtime/build.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/engine/settings.hpp"
#include "kestrin-runtime/host_state.hpp"
#include "kestrin-runtime/imports/bridge.hpp"
#include "kestrin-runtime/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_test {

using wasm::test::wat;

// The engine the product runs kestrins in.
inline wasm::Engine product_engine() { return wasm::Engine(kestrin_runtime::kestrin_engine_config()); }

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

// The host's side as the imports see it: a store to copy from, and every message sent.
class RecordingBridge final : public kestrin_runtime::HostBridge {
  public:
    kestrin_runtime::KvEntries shared;
    std::vector<kestrin_runtime::BridgeMessage> sent;
    kestrin_runtime::KvEntries kv_snapshot(kestrin_runtime::StorageScope) override { return shared; }
    void send(kestrin_runtime::BridgeMessage message, const kestrin_runtime::ServiceChannel&) override {
        sent.push_back(std::move(message));
    }
};

// A bundle of slug "demo" whose manifest adds `extra` and whose module is `text`.
inline kestrin_runtime::Bundle bundle_of(std::string_view extra, const std::string& text) {
    kestrin_runtime::Bundle b;
    auto manifest = kestrin_runtime::Manifest::from_json(manifest_json("demo", extra));
    EXPECT_TRUE(manifest) << manifest.error().message;
    if (manifest) b.manifest = *manifest;
    auto bytes = wat(text);
    b.module_digest = kestrin_runtime::bundle::sha256_digest(bytes);
    b.module = std::make_shared<const kestrin_runtime::Bytes>(std::move(bytes));
    return b;
}

inline kestrin_runtime::InstanceInputs inputs_on(std::shared_ptr<const kestrin_runtime::Clock> clock) {
    kestrin_runtime::InstanceInputs in;
    in.clock = std::move(clock);
    return in;
}

// The bundle built and started the way the kestrin thread does it.
inline std::expected<kestrin_runtime::LiveInstance, kestrin_runtime::StartFailure>
start(kestrin_runtime::Runtime& rt, const kestrin_runtime::Bundle& bundle, const kestrin_runtime::InstanceInputs& in) {
    auto build = kestrin_runtime::build_module(rt, false, bundle);
    if (!build) return std::unexpected(kestrin_runtime::StartFailure{{build.error().message, std::nullopt}, {}});
    return kestrin_runtime::instantiate(rt, in, *build, bundle);
}

// The log lines of `events`, in order.
inline std::vector<std::string> log_lines(const std::vector<kestrin_runtime::HostEvent>& events) {
    std::vector<std::string> lines;
    for (const auto& e : events)
        lines.push_back(std::get<kestrin_runtime::host_event::Log>(e).line);
    return lines;
}

// One call a recorder guest saw: the export's number + 100, then its first five arguments.
struct Seen {
    std::uint32_t tag = 0;
    std::array<std::uint32_t, 5> args{};
    friend bool operator==(const Seen&, const Seen&) = default;
};

// A guest with the named exports, each of which notes its call as a `Seen`
// of six i32s from byte 256 on; oa_init notes its scale times 100.
// oa_alloc hands out bytes from 64 KiB up (0 for 0 bytes). Its memory is 2 MiB.
inline std::string recorder(std::initializer_list<std::string_view> exports, std::string_view extra = {}) {
    std::string text = R"((module (memory (export "memory") 32)
      (global $at (mut i32) (i32.const 256))
      (global $heap (mut i32) (i32.const 65536))
      (func $rec (param i32 i32 i32 i32 i32 i32)
        (i32.store (global.get $at) (local.get 0))
        (i32.store offset=4 (global.get $at) (local.get 1))
        (i32.store offset=8 (global.get $at) (local.get 2))
        (i32.store offset=12 (global.get $at) (local.get 3))
        (i32.store offset=16 (global.get $at) (local.get 4))
        (i32.store offset=20 (global.get $at) (local.get 5))
        (global.set $at (i32.add (global.get $at) (i32.const 24)))))";
    for (std::string_view e : exports) {
        if (e == "oa_alloc")
            text += R"((func (export "oa_alloc") (param $n i32) (result i32) (local $p i32)
              (call $rec (i32.const 100) (local.get $n) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0))
              (if (i32.eqz (local.get $n)) (then (return (i32.const 0))))
              (local.set $p (global.get $heap))
              (global.set $heap (i32.add (global.get $heap) (local.get $n)))
              (local.get $p)))";
        else if (e == "oa_init")
            text += R"((func (export "oa_init") (param i32 i32 f32 i32)
              (call $rec (i32.const 101) (local.get 0) (local.get 1)
                (i32.trunc_f32_s (f32.mul (local.get 2) (f32.const 100))) (local.get 3) (i32.const 0))))";
        else if (e == "oa_frame")
            text += R"((func (export "oa_frame") (param i32)
              (call $rec (i32.const 102) (local.get 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0))))";
        else if (e == "oa_event")
            text += R"((func (export "oa_event") (param i32 i32 i32 i32 i32)
              (call $rec (i32.const 107) (local.get 0) (local.get 1) (local.get 2) (local.get 3) (local.get 4))))";
        else if (e == "oa_restore")
            text += R"((func (export "oa_restore") (param i32 i32)
              (call $rec (i32.const 109) (local.get 0) (local.get 1) (i32.const 0) (i32.const 0) (i32.const 0))))";
        else
            ADD_FAILURE() << "the recorder has no " << e;
    }
    text += extra;
    text += ")";
    return text;
}

// What a recorder guest noted, oldest first.
inline std::vector<Seen> seen(const kestrin_runtime::HostState& state) {
    std::vector<Seen> out;
    const std::span<const std::uint8_t> mem = state.memory_bytes();
    auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, mem.data() + at, 4);
        return v;
    };
    for (std::size_t at = 256; at + 24 <= 65536 && word(at) != 0; at += 24)
        out.push_back({word(at), {word(at + 4), word(at + 8), word(at + 12), word(at + 16), word(at + 20)}});
    return out;
}

// Every record logged under one target (the engine's unless told) while the capture lives, "LEVEL message".
class LogCapture {
  public:
    explicit LogCapture(std::string wanted = "kestrin_runtime::engine") : m_shared(std::make_shared<Shared>()) {
        m_id = base::log::add_listener(
            [shared = m_shared, wanted](base::log::Level level, std::string_view target, std::string_view message) {
                if (target != wanted) return;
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
