#pragma once
// A release host on the loopback address serving the pinned vortel release
// (the echo machine) for the local machine's tests, and the images folder it fills.

#include "machines/leaving_drivers.hpp"
#include "machines/releases.hpp"
#include "machines/tests/console_machine.hpp"

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tallowin::machines::release_host_testing {

inline RuntimeVersion release_v(std::string_view text) { return *releases::parse_version(text); }

class ReleaseHostFixture : public ::testing::Test {
  protected:
    testing_support::HttpServer host{testing_support::HttpServer::Options{true, "127.0.0.1", {}}};
    testing_support::TempDir dir{"releases"};
    std::vector<std::uint8_t> module = console_machine::echo_machine();
    std::string served = std::string(module.begin(), module.end());
    VortelLock lock;

    void SetUp() override {
        lock.pinned_version = release_v("0.6.47");
        lock.accepts = {release_v("0.6.47"), false};
        lock.pinned_digest = base::hex(base::sha256(served));
        lock.release_base = host.base_url();
        host.set_handler([this](const testing_support::RecordedRequest& r) {
            if (r.target == "/vortel/0.6.47/module.wasm")
                return testing_support::Response::text(200, served, "application/wasm");
            return testing_support::Response::text(404, "no such release");
        });
    }
    // A machine's driver reads the folders and the fixture's records until it has ended.
    void TearDown() override { EXPECT_TRUE(wait_for_drivers(std::chrono::seconds(30))); }
    std::filesystem::path images() const { return dir / "images"; }
    std::filesystem::path pinned_file() const { return images() / "vortel-0.6.47.wasm"; }
};

} // namespace tallowin::machines::release_host_testing
