#pragma once
// A kestrin that stores two keys as it starts, for the tests that follow its
// writes to disk.

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/instance/instance.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

namespace tallowin::kestrin::store_test {

// A module from its text, in a bundle whose manifest adds `capabilities`.
inline std::shared_ptr<const kestrin_runtime::Bundle> bundle_of(std::string_view slug, std::string_view capabilities,
                                                                std::string_view text) {
    kestrin_runtime::Bundle b;
    auto manifest = kestrin_runtime::Manifest::from_json(std::string(R"({"slug":")") + std::string(slug) +
                                                         R"(","version":"1.0.0","title":"Test","capabilities":)" +
                                                         std::string(capabilities) + "}");
    EXPECT_TRUE(manifest) << manifest.error().message;
    if (manifest) b.manifest = *manifest;
    auto bytes = wasm::test::wat(std::string(text));
    b.module_digest = kestrin_runtime::bundle::sha256_digest(bytes);
    b.module = std::make_shared<const kestrin_runtime::Bytes>(std::move(bytes));
    return std::make_shared<const kestrin_runtime::Bundle>(std::move(b));
}

// oa_init writes greeting=hello and n=1, then logs what kv_get reads back.
constexpr std::string_view kWriter = R"((module
  (import "host" "kv_set" (func $kv_set (param i32 i32 i32 i32)))
  (import "host" "kv_get" (func $kv_get (param i32 i32 i32 i32) (result i32)))
  (import "host" "log" (func $log (param i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "greetinghello")
  (data (i32.const 16) "n1")
  (func (export "oa_init") (param i32 i32 f32 i32)
    (call $kv_set (i32.const 0) (i32.const 8) (i32.const 8) (i32.const 5))
    (call $kv_set (i32.const 16) (i32.const 1) (i32.const 17) (i32.const 1))
    (call $log (i32.const 64) (call $kv_get (i32.const 0) (i32.const 8) (i32.const 64) (i32.const 16))))
  (func (export "oa_frame") (param f64))))";

inline std::shared_ptr<const kestrin_runtime::Bundle> writer_bundle() {
    return bundle_of("notes", R"(["STORAGE_KV"])", kWriter);
}

// Drains the kestrin until one of its events meets `wanted`; false after 30 seconds.
template <class Wanted> bool until_event(kestrin_runtime::KestrinRunner& runner, Wanted wanted) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        for (const auto& e : runner.drain())
            if (wanted(e)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

inline bool until_logged(kestrin_runtime::KestrinRunner& runner, std::string_view line) {
    return until_event(runner, [&](const kestrin_runtime::HostEvent& e) {
        const auto* log = std::get_if<kestrin_runtime::host_event::Log>(&e);
        return log && log->line == line;
    });
}

inline bool until_running(kestrin_runtime::KestrinRunner& runner) {
    return until_event(runner, [](const kestrin_runtime::HostEvent& e) {
        const auto* s = std::get_if<kestrin_runtime::host_event::Status>(&e);
        return s && std::holds_alternative<kestrin_runtime::instance_status::Running>(s->status);
    });
}

} // namespace tallowin::kestrin::store_test
