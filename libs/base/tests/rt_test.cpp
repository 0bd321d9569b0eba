#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <thread>

namespace {

int threads_named(const std::string& name) {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (auto* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    ::closedir(dir);
    return count;
}

TEST(Runtime, RacingBuildersGetOneRuntimeWithTwoNamedWorkers) {
    std::set<base::rt::Runtime*> seen;
    std::mutex m;
    {
        std::vector<std::jthread> racers;
        for (int i = 0; i < 8; ++i)
            racers.emplace_back([&] {
                auto* rt = &base::rt::runtime();
                std::lock_guard lock(m);
                seen.insert(rt);
            });
    }
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(threads_named("obrix-rt"), 2);
}

TEST(Runtime, BlockOnReturnsTheJobsValue) {
    auto r = base::rt::block_on([] { return 41 + 1; });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
}

TEST(Runtime, NestedBlockOnFromAWorkerIsRefused) {
    auto outer = base::rt::block_on([] {
        auto inner = base::rt::block_on([] { return 1; });
        return inner ? std::string("accepted") : inner.error().message;
    });
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, "block_on was called from an obrix-rt worker; a worker must not wait on its own runtime");
}

} // namespace
