// Linear memory growth: in place with zeroed pages up to the maximum, and by
// moving when the address space for the maximum can't be reserved.

#include "wasm/store.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace wasm;

namespace {

// Writes a mark in every page, grows one page at a time up to `upto` pages,
// and checks the marks survive and new pages read zero; at the maximum, one
// more page must fail. Returns the number of times the base moved.
int grow_to(Store& store, Memory mem, uint64_t upto) {
    int moves = 0;
    for (uint64_t p = mem.pages(); p < upto; ++p) {
        uint8_t* base = mem.raw()->data();
        for (uint64_t q = 0; q < p; ++q) {
            uint8_t mark = uint8_t(q + 1);
            EXPECT_TRUE(mem.write(q * kPageSize + 7, std::span(&mark, 1)));
        }
        auto old = mem.grow(store, 1);
        EXPECT_TRUE(old) << (old ? "" : old.error().text());
        EXPECT_EQ(old.value_or(0), p);
        if (mem.raw()->data() != base) ++moves;
        auto bytes = mem.data();
        for (uint64_t q = 0; q < p; ++q) EXPECT_EQ(bytes[q * kPageSize + 7], uint8_t(q + 1));
        for (size_t i = p * kPageSize; i < bytes.size(); ++i)
            if (bytes[i] != 0) {
                ADD_FAILURE() << "byte " << i << " of a fresh page is " << int(bytes[i]);
                break;
            }
    }
    if (upto == mem.raw()->max_pages()) {
        EXPECT_FALSE(mem.grow(store, 1));
        EXPECT_EQ(mem.pages(), upto);
    }
    return moves;
}

TEST(LinearMemory, GrowsInPlaceWithZeroedPagesUpToItsMaximum) {
    struct Case {
        const char* name;
        MemoryType type;
    } cases[] = {
        {"empty at first", {{0, 3}}},
        {"one page at first", {{1, 4}}},
        {"64-bit", {{1, 3}, false, true}},
        {"no room to grow", {{2, 2}}},
    };
    Engine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store(engine);
        auto mem = store.create_memory(c.type);
        ASSERT_TRUE(mem);
        EXPECT_EQ(grow_to(store, *mem, *c.type.limits.max), 0);
    }
}

TEST(LinearMemory, WithoutAStatedMaximumGrowsInPlaceAndReadsZero) {
    Engine engine;
    Store store(engine);
    auto mem = store.create_memory(MemoryType{{1, std::nullopt}});
    ASSERT_TRUE(mem);
    uint8_t* base = mem->raw()->data();
    ASSERT_EQ(mem->grow(store, 255).value_or(0), 1u);
    EXPECT_EQ(mem->raw()->data(), base);
    uint8_t last = 1;
    ASSERT_TRUE(mem->read(256 * kPageSize - 1, std::span(&last, 1)));
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(mem->read(256 * kPageSize, std::span(&last, 1)));
}

// A later store of the same engine gets the mapping of a memory that is gone;
// none of the old bytes may show through, at first or after growing.
TEST(LinearMemory, AMappingReusedByALaterStoreReadsZero) {
    Engine engine;
    uint8_t* old_base = nullptr;
    {
        Store store(engine);
        auto mem = store.create_memory(MemoryType{{3, 6}});
        ASSERT_TRUE(mem);
        std::vector<uint8_t> junk(3 * kPageSize, 0xab);
        ASSERT_TRUE(mem->write(0, junk));
        old_base = mem->raw()->data();
    }
    Store store(engine);
    auto mem = store.create_memory(MemoryType{{1, 6}});
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->raw()->data(), old_base);
    ASSERT_TRUE(mem->grow(store, 4));
    auto bytes = mem->data();
    ASSERT_EQ(bytes.size(), 5 * kPageSize);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
}

// Runs in a child: grows a memory declared up to 4 GiB under an address-space
// limit far below that; exits 0 when it worked and moved on every grow.
[[noreturn]] void grow_under_an_address_space_limit() {
    // Leave 256 MiB of address space above what the process holds now.
    unsigned long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%lu", &pages) != 1) std::_Exit(2);
    std::fclose(f);
    rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (256u << 20);
    rlimit lim{room, room};
    if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
    Engine engine;
    Store store(engine);
    auto mem = store.create_memory(MemoryType{{1, kMaxPages}});
    if (!mem) std::_Exit(4);
    int moves = grow_to(store, *mem, 8);
    std::_Exit(::testing::Test::HasFailure() ? 5 : moves == 7 ? 0 : 6);
}

// With too little address space for the maximum, the memory takes only what it
// needs and moves, keeping its bytes, each time it grows.
TEST(LinearMemory, MovesWhenTheAddressSpaceForItsMaximumIsShort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings don't fit under an address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(grow_under_an_address_space_limit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
