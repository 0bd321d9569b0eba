#pragma once
// What the host application hands the kestrin runtime once at start-up, and
// the settings of the engine every kestrin runs on.

#include "wasm/config.hpp"
#include "wasm/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrin_runtime {

class FallbackFaces;

struct RuntimeSettings {
    std::string cache_key;                          // seals cache files: the bytes of the host's cache.key
    std::string host_name = "this app";             // the application's name in sentences for the user
    std::optional<std::filesystem::path> cache_dir; // none: compiled modules stay in memory only
    unsigned max_running = 8;                       // kestrins running at once; the gate takes at least 1
    unsigned max_memory_mb = 1024;                  // the most memory any kestrin may ask for
    bool interpreter = false;                       // this build has no interpreter engine
    std::shared_ptr<FallbackFaces> installed_faces; // none: canvases draw with their built-in faces alone
};

enum class EngineKind : std::uint8_t { Compiled = 0, Interpreter = 1 };

inline constexpr std::size_t kKestrinStackBytes = 512 * 1024;

// Fuel and epochs metered, NaNs canonical, no threads, no 64-bit memories.
[[nodiscard]] wasm::Config kestrin_engine_config();

// SipHash-1-3 (keys 0) of the runtime's compatibility text, then the number 3
// as four little-endian bytes: any change of runtime or settings changes it.
[[nodiscard]] std::uint64_t engine_fingerprint(const wasm::Config& config);

// The error's own message, then ": " and its innermost cause when that says
// something else.
[[nodiscard]] std::string describe_error(const wasm::Error& error);

} // namespace kestrin_runtime
