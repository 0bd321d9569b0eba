/*
 * Checks that a default WasiCtx grants no input, files or network, how command_status maps a run's
 * outcome to an exit status, and that ResourceTable enforces types.
 */
#include "wasm/wasi/context.hpp"

#include <gtest/gtest.h>

using namespace wasm::wasi;

TEST(WasiCtx, DefaultsGiveNothing) {
    WasiCtx ctx;
    EXPECT_TRUE(ctx.config().args.empty());
    EXPECT_TRUE(ctx.config().env.empty());
    EXPECT_FALSE(ctx.config().initial_cwd);
    EXPECT_TRUE(ctx.config().preopens.empty());
    auto in = ctx.config().stdin_stream->read(10);
    // The default input must fail as closed; an empty success would tell the guest to wait for
    // more.
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().kind, StreamError::Kind::Closed);
    EXPECT_EQ(*ctx.config().stdout_stream->check_write(), 65'536u);
    IpSocketAddress loopback{.address = {.v4 = {127, 0, 0, 1}}, .port = 80};
    EXPECT_FALSE(ctx.socket_policy().allow_connect(loopback, SocketProtocol::Tcp));
    EXPECT_FALSE(ctx.socket_policy().allow_lookup("localhost"));
}

TEST(WasiCtx, CommandStatus) {
    struct Case {
        const char* name;
        std::optional<uint32_t> exit;
        bool trapped;
        bool ok;
        // Empty when a trap came without an exit call, so there is no status to report.
        std::optional<uint8_t> status;
    };
    // The status has 8 bits. Exit 300 must become 1, not the 44 that truncation would leave.
    const Case cases[] = {
        {"ok", {}, false, true, 0},
        {"err", {}, false, false, 1},
        {"exit 0", 0, true, false, 0},
        {"exit 3", 3, true, false, 3},
        {"exit 255", 255, true, false, 255},
        {"exit 300", 300, true, false, 1},
        {"plain trap", {}, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        WasiCtx ctx;
        wasm::Result<bool> result = c.ok;
        if (c.exit)
            result = std::unexpected(ctx.exit(*c.exit));
        else if (c.trapped)
            result = std::unexpected(wasm::Error::trap(wasm::TrapKind::Unreachable));
        EXPECT_EQ(command_status(result, ctx), c.status) << c.name;
    }
}

TEST(ResourceTable, TypedEntries) {
    ResourceTable t;
    uint32_t a = t.push(std::make_shared<int>(7));
    uint32_t b = t.push(std::make_shared<std::string>("x"));
    // 0 is push's answer for a full table, so it can't be a handle.
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(*t.get<int>(a), 7);
    EXPECT_EQ(t.get<std::string>(a), nullptr); // wrong type
    // A removal under the wrong type must leave the entry in place, which the next line relies on.
    EXPECT_FALSE(t.remove<std::string>(a));
    EXPECT_TRUE(t.remove<int>(a));
    EXPECT_EQ(t.get<int>(a), nullptr);
    EXPECT_EQ(t.size(), 1u);
}
