#pragma once
// A machine disk file with a bad block in its middle: an empty snapshot (52
// bytes with the magic line), a block whose digest fails, then a sound one.

#include "testing/disk_file.hpp"

#include <string>

namespace tallowin::gui_test {

inline std::string disk_damaged_after_52_bytes() {
    using namespace testing_support::disk_file;
    return kMagic + block("", false) + block(kRecord, true) + block(kRecord, false);
}

} // namespace tallowin::gui_test
