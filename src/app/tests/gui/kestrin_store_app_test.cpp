// The application's exit writes what a running kestrin stored a moment
// before, into the store file under the data folder's kestrins.

#include "app_fixture.hpp"

#include "base/files.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/tests/writer_kestrin.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

using testing::Headless;

TEST(KestrinStoreApp, TheExitSaveWritesWhatAKestrinJustStored) {
    Headless h;
    App& app = h.make_with_kestrin_host();
    // The host starts once the first frame is out.
    h.frame();
    h.frame();
    ASSERT_TRUE(app.workers.services.kestrins->in_this_build());

    const std::filesystem::path folder = h.dir / "src" / "notes";
    auto runtime = std::make_shared<kestrin_runtime::Runtime>();
    runtime->configure({.host_name = "tallowin", .max_running = 8, .max_memory_mb = 64});
    kestrin_runtime::InstanceConfig config;
    config.runtime = runtime;
    config.bundle = kestrin::store_test::writer_bundle();
    config.services = app.workers.services.kestrins->tile_services(folder, "notes", "tile-1");
    config.room = "tile-1";
    config.capabilities = {kestrin_runtime::Capability::StorageKv};
    ASSERT_TRUE(config.services);
    auto instance = kestrin_runtime::Instance::spawn(std::move(config));
    ASSERT_TRUE(kestrin::store_test::until_logged(*instance, "hello"));

    app.on_exit();
    const auto file = kestrin::store::state_folder(h.dir / "data" / "kestrins", "notes", folder) / "kv.json";
    auto written = base::read_file(file);
    ASSERT_TRUE(written) << file << ": " << written.error().message;
    EXPECT_EQ(*written, R"({"v":1,"kv":{"greeting":"hello","n":"1"}})");
}

} // namespace
} // namespace tallowin::app
