// Pages for machine code: written, then made executable in place, with
// nothing but zeros readable past the code, whether small pages or huge.

#include "wasm/vmem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

using namespace wasm;

namespace {

TEST(CodeBuffer, FilledCodeOfEverySizeRunsWhereItWasWritten) {
    const size_t sizes[] = {1, 4096, vmem::CodeBuffer::kHugeFrom - 1, vmem::CodeBuffer::kHugeFrom,
                            (size_t(5) << 20) + 3};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        int os_error = 0;
        vmem::CodeBuffer buffer = vmem::CodeBuffer::make(size, os_error, true);
        ASSERT_TRUE(buffer) << os_error;
        ASSERT_GE(buffer.size(), size);
        EXPECT_TRUE(std::all_of(buffer.base(), buffer.base() + buffer.size(), [](uint8_t b) { return b == 0; }))
            << "fresh pages read zero";
        // No-ops that end in a return.
        std::fill_n(buffer.base(), size - 1, uint8_t(0x90));
        buffer.base()[size - 1] = 0xC3;
        const vmem::CodeRegion region = vmem::CodeRegion::seal(std::move(buffer), size, os_error);
        ASSERT_TRUE(region) << os_error;
        ASSERT_GE(region.size(), size);
        EXPECT_TRUE(std::all_of(region.base() + size, region.base() + region.size(), [](uint8_t b) { return b == 0; }));
        reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(region.base()))();
    }
}

} // namespace
