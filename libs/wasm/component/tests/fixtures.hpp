#pragma once
// Paths of the committed component fixtures and of the jco tools folder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace wasm::component::testing {

inline std::filesystem::path source_dir() {
    const char* s = std::getenv("TALLOWIN_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(TALLOWIN_SOURCE_DIR_FALLBACK);
}

inline std::filesystem::path fixture(const std::string& name) {
    return source_dir() / "libs/wasm/component/tests/fixtures" / name;
}

// A fixture that is missing fails the test that needs it.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("the fixture " + p.string() + " is missing");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("the fixture " + p.string() + " is missing");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace wasm::component::testing
