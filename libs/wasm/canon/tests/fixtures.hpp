#pragma once
// Fixture paths and small helpers shared by the component runtime tests.

#include "wasm/canon/linker.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace wasm::canon::testing {

inline std::filesystem::path source_dir() {
    const char* s = std::getenv("TALLOWIN_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(TALLOWIN_SOURCE_DIR_FALLBACK);
}

// Our own fixtures, or with `shared` those of the component format layer.
inline std::filesystem::path fixture(const std::string& name, bool shared = false) {
    return source_dir() / (shared ? "libs/wasm/component/tests/fixtures" : "libs/wasm/canon/tests/fixtures") / name;
}

// A fixture that is missing fails the test that needs it.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("the fixture " + p.string() + " is missing");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline Component load(const Engine& engine, const std::string& name, bool shared = false) {
    auto c = Component::compile(engine, read_bytes(fixture(name, shared)));
    if (!c) throw std::runtime_error(name + ": " + c.error().text());
    return *c;
}

} // namespace wasm::canon::testing
