#pragma once
// Prompt texts compared byte for byte with files under tests/golden. A
// mismatch writes the actual text beside the test binary to diff against.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace llm_test {

inline std::filesystem::path golden_dir() {
    const char* root = std::getenv("TALLOWIN_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "foundation/mosaikon/llm/tests/golden";
}

inline void expect_golden(const std::string& name, const std::string& actual) {
    std::ifstream in(golden_dir() / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing golden file " << (golden_dir() / name);
    std::stringstream expected;
    if (in.good()) expected << in.rdbuf();
    if (!in.good() || expected.str() != actual) {
        std::ofstream(std::filesystem::path(name + ".actual"), std::ios::binary) << actual;
        ADD_FAILURE() << "prompt differs from golden file " << name << "; actual text in " << name << ".actual";
    }
}

} // namespace llm_test
