// Linked into a test program, this gives every test of the program one
// TALLOWIN_HOME in a temporary folder, set before any folder is asked for (the
// program's folders are read once per process), so no test reads or writes
// the real home. Removed with everything in it when the program ends.

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

struct SharedHome : testing::Environment {
    std::unique_ptr<testing_support::TempDir> home;
    void SetUp() override {
        home = std::make_unique<testing_support::TempDir>("home");
        ::setenv("TALLOWIN_HOME", home->path().c_str(), 1);
    }
    void TearDown() override { home.reset(); }
};

// gtest owns and deletes the environment.
[[maybe_unused]] testing::Environment* const shared_home = testing::AddGlobalTestEnvironment(new SharedHome);

} // namespace
