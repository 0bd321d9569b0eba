// A kestrin on its own thread writes keys through the host's tile services;
// the exit save puts them in the store file where the host keeps it.

#include "kestrin/host/host.hpp"
#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/tests/writer_kestrin.hpp"
#include "kestrin/tile_services.hpp"

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "kestrin-runtime/instance/instance.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tallowin::kestrin {
namespace {

TEST(KestrinStoreInstance, KeysAKestrinWritesAreOnDiskAfterTheExitSave) {
    testing_support::TempDir dir("kestrin-kv-run");
    KestrinHost host = KestrinHost::start(
        {.config_dir = std::nullopt, .data_dir = dir.path(), .runtime = nullptr, .repaint = {}, .catalog_access = {}});
    const std::filesystem::path folder = dir / "src" / "notes";
    auto services = host.tile_services(folder, "notes", "tile-1");

    kestrin_runtime::InstanceConfig config;
    config.runtime = host.runtime();
    config.bundle = store_test::writer_bundle();
    config.services = services;
    config.room = "tile-1";
    config.capabilities = {kestrin_runtime::Capability::StorageKv};
    auto instance = kestrin_runtime::Instance::spawn(std::move(config));

    ASSERT_TRUE(store_test::until_logged(*instance, "hello")) << "the kestrin reads its own write back";

    host.save_stores();
    const auto file = host.root() / "state" / ("notes-" + base::hex(base::sha256(folder.string()), 16)) / "kv.json";
    EXPECT_EQ(store::state_folder(host.root(), "notes", folder) / "kv.json", file);
    auto written = base::read_file(file);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, R"({"v":1,"kv":{"greeting":"hello","n":"1"}})");
}

// Any key writes k=v, then spins for ever.
constexpr std::string_view kSpinner = R"((module
  (import "host" "kv_set" (func $kv_set (param i32 i32 i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "kv")
  (func (export "oa_init") (param i32 i32 f32 i32))
  (func (export "oa_frame") (param f64))
  (func (export "oa_key") (param i32 i32)
    (call $kv_set (i32.const 0) (i32.const 1) (i32.const 1) (i32.const 1))
    (loop $spin (br $spin)))))";

// As at quit: the tile's handle goes while its guest is stuck in a loop.
TEST(KestrinStoreInstance, DroppingASpinningKestrinEndsItAndSavesWhatItWrote) {
    testing_support::TempDir dir("kestrin-kv-spin");
    KestrinHost host = KestrinHost::start(
        {.config_dir = std::nullopt, .data_dir = dir.path(), .runtime = nullptr, .repaint = {}, .catalog_access = {}});
    const std::filesystem::path folder = dir / "src" / "spinner";
    auto services = host.tile_services(folder, "spinner", "tile-1");
    const std::weak_ptr<TileServices> held = services;

    kestrin_runtime::InstanceConfig config;
    config.runtime = host.runtime();
    config.bundle = store_test::bundle_of("spinner", R"(["STORAGE_KV","INPUT_KEYBOARD"])", kSpinner);
    config.services = services;
    config.capabilities = {kestrin_runtime::Capability::StorageKv, kestrin_runtime::Capability::InputKeyboard};
    auto instance = kestrin_runtime::Instance::spawn(std::move(config));
    ASSERT_TRUE(store_test::until_running(*instance));
    ASSERT_TRUE(instance->send(kestrin_runtime::tile_input::Key{1, 1}));
    ASSERT_TRUE(testing_support::eventually([&] {
        return services->kv_snapshot(kestrin_runtime::StorageScope::Install).contains("k");
    })) << "the guest wrote, and is spinning now";
    services.reset();

    auto dropped = std::async(std::launch::async, [&] { instance.reset(); });
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    dropped.get();
    EXPECT_TRUE(held.expired()) << "nothing of the kestrin outlives its handle";
    const auto written = base::read_file(store::state_folder(host.root(), "spinner", folder) / "kv.json");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, R"({"v":1,"kv":{"k":"v"}})");
}

// oa_init listens to "t"; key 1 publishes "hi" on it, key 3 "yo"; a realtime message is logged.
constexpr std::string_view kChat = R"((module
  (import "host" "realtime_subscribe" (func $subscribe (param i32 i32) (result i32)))
  (import "host" "realtime_publish" (func $publish (param i32 i32 i32 i32)))
  (import "host" "log" (func $log (param i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "thiyo")
  (func (export "oa_init") (param i32 i32 f32 i32) (drop (call $subscribe (i32.const 0) (i32.const 1))))
  (func (export "oa_frame") (param f64))
  (func (export "oa_key") (param i32) (param $code i32)
    (call $publish (i32.const 0) (i32.const 1) (local.get $code) (i32.const 2)))
  (func (export "oa_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "oa_event") (param $code i32) (param i32 i32) (param $p i32) (param $n i32)
    (if (i32.eq (local.get $code) (i32.const 3)) (then (call $log (local.get $p) (local.get $n)))))))";

TEST(KestrinStoreInstance, CopiesInOneRoomHearEachOther) {
    testing_support::TempDir dir("kestrin-room-run");
    KestrinHost host = KestrinHost::start(
        {.config_dir = std::nullopt, .data_dir = dir.path(), .runtime = nullptr, .repaint = {}, .catalog_access = {}});
    const auto bundle = store_test::bundle_of("chat", R"(["INPUT_KEYBOARD","REALTIME"])", kChat);
    const auto start = [&](const std::string& room) {
        kestrin_runtime::InstanceConfig config;
        config.runtime = host.runtime();
        config.bundle = bundle;
        config.services = host.tile_services(dir / "src" / "chat", "chat", room);
        config.room = room;
        config.capabilities = {kestrin_runtime::Capability::InputKeyboard, kestrin_runtime::Capability::Realtime};
        return kestrin_runtime::Instance::spawn(std::move(config));
    };
    auto a = start("team-7");
    auto b = start("team-7");
    auto apart = start("team-8");
    for (auto* k : {a.get(), b.get(), apart.get()})
        ASSERT_TRUE(store_test::until_running(*k));
    ASSERT_TRUE(a->send(kestrin_runtime::tile_input::Key{1, 1}));
    EXPECT_TRUE(store_test::until_logged(*b, "hi")) << "the other copy in the room hears it";
    EXPECT_TRUE(store_test::until_logged(*a, "hi")) << "and so does the one that said it";
    // Another room's message would wait in b's inbox ahead of b's own.
    ASSERT_TRUE(apart->send(kestrin_runtime::tile_input::Key{1, 3}));
    EXPECT_TRUE(store_test::until_logged(*apart, "yo"));
    ASSERT_TRUE(b->send(kestrin_runtime::tile_input::Key{1, 1}));
    bool heard_apart = false;
    EXPECT_TRUE(store_test::until_event(*b, [&](const kestrin_runtime::HostEvent& e) {
        const auto* log = std::get_if<kestrin_runtime::host_event::Log>(&e);
        if (log && log->line == "yo") heard_apart = true;
        return log && log->line == "hi";
    }));
    EXPECT_FALSE(heard_apart) << "a copy in another room is not heard";
}

} // namespace
} // namespace tallowin::kestrin
