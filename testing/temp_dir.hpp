#pragma once
// A folder of its own for one test, removed with everything in it at the end.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
public:
    // Made under $TMPDIR (else /tmp) as "tallowin-<label>-XXXXXX".
    explicit TempDir(std::string_view label = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Writes `bytes` to a file below the folder, making parent folders; returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    // The whole file, or "" when it cannot be read.
    [[nodiscard]] std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

} // namespace testing_support
