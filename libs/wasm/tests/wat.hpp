/*
 * Passes the text through numbered files in a per-process temporary directory to a shell command,
 * then returns the bytes read back, or none after recording a test failure.
 */
#pragma once
// Test helper: WebAssembly text to binary through wabt's wat2wasm.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace wasm::test {

// `flags` go to wat2wasm as they stand ("--enable-memory64").
inline std::vector<uint8_t> wat(const std::string& text, const std::string& flags = {}) {
    namespace fs = std::filesystem;
    static int counter = 0;
    fs::path dir = fs::temp_directory_path() / ("wasm-wat-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path in = dir / ("m" + std::to_string(counter) + ".wat");
    // Steps the counter only after both names have used it: m0.wat pairs with m0.wasm, then m1.
    fs::path out = dir / ("m" + std::to_string(counter++) + ".wasm");
    // The unnamed stream closes as this statement ends, so the text is on file before the command
    // reads it.
    std::ofstream(in) << text;
    std::string cmd = "wat2wasm --debug-names " + flags + " '" + in.string() + "' -o '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "wat2wasm failed on:\n" << text;
        return {};
    }
    std::ifstream f(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

} // namespace wasm::test
