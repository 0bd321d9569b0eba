/*
 * Checks the module search and the channels that come out of it, using real files and the built
 * library. The first tests call open_module with chosen paths, so they do not touch the result
 * load_module keeps; the last goes through make_channel and so through that kept result.
 */
#include "grpc-channel/module.hpp"
#include "grpc-channel/unary.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GrpcModule, NoModuleInAnyFolderSaysWhereItLooked) {
    const testing_support::TempDir root("grpc-module");
    // Neither subfolder is created, so both places are skipped and the message lists folders, not
    // file names.
    const auto opened = rpc_channel::open_module({root / "a/tallowin-grpc.so", root / "b/tallowin-grpc.so"});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "gRPC calls cannot be made: tallowin-grpc.so is in none of " + (root / "a").string() +
                                  " " + (root / "b").string() + ".");
}

TEST(GrpcModule, AFileThatIsNoLibrarySaysWhyAndTheNextPlaceIsTried) {
    const testing_support::TempDir root("grpc-module");
    const auto broken = root.write("tallowin-grpc.so", "not a library");
    const auto alone = rpc_channel::open_module({broken});
    ASSERT_FALSE(alone);
    EXPECT_TRUE(alone.error().starts_with("gRPC calls cannot be made: The library `" + broken.string() +
                                          "` could not be loaded: "))
        << alone.error();

    // The same broken file comes first again, so success shows that a load failure does not stop
    // the search.
    EXPECT_TRUE(rpc_channel::open_module({broken, TALLOWIN_GRPC_MODULE_PATH}));
}

TEST(GrpcModule, TheBuiltModuleMakesChannels) {
    const auto module = rpc_channel::open_module({TALLOWIN_GRPC_MODULE_PATH});
    ASSERT_TRUE(module) << module.error();
    const auto channel = (*module)->channel({.target = "127.0.0.1:1", .tls = false}, {});
    // Holds with no server there, because making a channel does not connect.
    ASSERT_TRUE(channel);
    // Nothing listens there: the call fails as unavailable, within its deadline.
    const auto reply =
        rpc_channel::unary_call(*channel, {.method = "/a.B/C", .message = "", .deadline = std::chrono::seconds(30)});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, rpc_channel::status_unavailable) << reply.error().message;
}

TEST(GrpcModule, ChannelsComeFromTheModuleTheProgramFinds) {
    const auto channel = rpc_channel::make_channel("http://127.0.0.1:1");
    ASSERT_TRUE(channel) << channel.error().reason;
    // The scheme is refused before the module is asked for, hence kind Address.
    const auto wrong = rpc_channel::make_channel("ftp://127.0.0.1:1");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, rpc_channel::ChannelError::Kind::Address);
}

} // namespace
