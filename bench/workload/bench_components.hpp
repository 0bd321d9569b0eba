#pragma once
// Components the workload benchmarks build: core modules from WAT through
// the system's wat2wasm, grown to a size of choice.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench_workload {

// The module for `text`; empty when wat2wasm is missing or refuses it.
inline std::vector<uint8_t> wat2wasm(const std::string& text) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("workload-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "core.wat") << text;
    std::string cmd = "wat2wasm '" + (dir / "core.wat").string() + "' -o '" + (dir / "core.wasm").string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream f(dir / "core.wasm", std::ios::binary);
    std::vector<uint8_t> out{std::istreambuf_iterator<char>(f), {}};
    fs::remove_all(dir);
    return out;
}

// `bytes` grown to `size` by a custom section (itself 2 bytes of name and a
// 3-byte size) whose contents tell images apart.
inline std::vector<uint8_t> padded(std::vector<uint8_t> bytes, size_t size, uint8_t tag) {
    size_t payload = size - bytes.size() - 1 - 3;
    bytes.push_back(0x00);
    bytes.push_back(uint8_t(0x80 | (payload & 0x7f)));
    bytes.push_back(uint8_t(0x80 | ((payload >> 7) & 0x7f)));
    bytes.push_back(uint8_t((payload >> 14) & 0x7f));
    bytes.push_back(0x01);
    bytes.push_back('p');
    bytes.resize(size, tag);
    return bytes;
}

} // namespace bench_workload
