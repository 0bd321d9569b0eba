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

#include <gtest/gtest.h>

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

} // namespace
} // namespace tallowin::kestrin
