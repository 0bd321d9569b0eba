/*
 * Makes a uniquely named folder, and removes the whole tree when the object goes. Files below it
 * are written and read in binary, so bytes come back unchanged.
 */
#include "testing/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testing_support {

TempDir::TempDir(std::string_view label) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tallowin-" +
                          std::string(label) + "-XXXXXX";
    // mkdtemp() replaces the X's inside the string itself, so afterwards the pattern holds the
    // real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("testing_support::TempDir: mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string TempDir::read(std::string_view relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace testing_support
