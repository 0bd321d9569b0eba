#pragma once
// Kestrin folders in a temporary folder, for the bundle and folder-list tests.

#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin_test {

// The smallest core module: magic and version 1.
inline constexpr std::string_view kCoreModule{"\0asm\x01\0\0\0", 8};
inline constexpr std::string_view kComponent{"\0asm\x0d\0\x01\0", 8};

inline std::string manifest_json(std::string_view slug, std::string_view extra = {}) {
    return fmt::format(R"({{"slug":"{}","version":"1.0.0","title":"A kestrin"{}{}}})", slug, extra.empty() ? "" : ",",
                       extra);
}

class KestrinFolder : public testing_support::TempDir {
  public:
    KestrinFolder() : TempDir("kestrin") {}

    // A kestrin folder `name` holding a manifest for `slug` and, unless empty,
    // the module at `module` (relative to the kestrin folder).
    std::filesystem::path kestrin(std::string_view name, std::string_view slug, std::string_view module) const {
        write(fmt::format("{}/kestrin.json", name), manifest_json(slug));
        if (!module.empty()) write(fmt::format("{}/{}", name, module), kCoreModule);
        return path() / name;
    }
};

} // namespace kestrin_test
