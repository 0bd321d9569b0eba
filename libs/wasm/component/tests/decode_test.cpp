#include "wasm/component/decode.hpp"
#include "wasm/component/validate.hpp"
#include "wasm/component/write.hpp"

#include "fixtures.hpp"

#include <gtest/gtest.h>

namespace wasm::component {
namespace {

using testing::fixture;
using testing::read_bytes;

TEST(ComponentDecode, FixturesDecodeValidateAndWriteBackByteForByte) {
    for (const char* name : {"reactor.wasm", "resources.wasm", "command.wasm"}) {
        SCOPED_TRACE(name);
        auto bytes = read_bytes(fixture(name));
        ASSERT_FALSE(bytes.empty());
        auto c = decode(bytes);
        ASSERT_TRUE(c) << c.error().text();
        EXPECT_EQ(write(*c), bytes);
        auto info = validate(*c);
        ASSERT_TRUE(info) << info.error().text();
        for (const auto& e : info->imports) std::printf("import %s: %s\n", e.name.c_str(), info->types.render(e.type).c_str());
        for (const auto& e : info->exports) std::printf("export %s: %s\n", e.name.c_str(), info->types.render(e.type).c_str());
    }
}

} // namespace
} // namespace wasm::component
