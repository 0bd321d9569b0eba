#pragma once
// The committed workload guests (tests/guests, rebuilt by its build.sh).

#include "wasm/canon/linker.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemlar_workload::testing {

inline std::filesystem::path source_dir() {
    const char* s = std::getenv("TALLOWIN_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(TALLOWIN_SOURCE_DIR_FALLBACK);
}

// A guest that is missing fails the test that needs it.
inline wasm::canon::Component guest(const wasm::Engine& engine, const std::string& name) {
    auto path = source_dir() / "libs/zemlar-workload/tests/guests" / (name + ".wasm");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("the guest " + path.string() + " is missing");
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    auto c = wasm::canon::Component::compile(engine, bytes);
    if (!c) throw std::runtime_error(name + ": " + c.error().text());
    return *c;
}

} // namespace zemlar_workload::testing
