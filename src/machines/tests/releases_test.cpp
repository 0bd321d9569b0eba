/*
 * Checks how a vortel release is chosen, loaded and booted, against a release host on the loopback
 * address. The first test works on plain values. The others build on the fixture, whose handler
 * reads `served` at each request while the digest in `lock` was taken once in SetUp, so a test can
 * spoil the download by changing `served` before it loads. The number of requests the host has
 * recorded tells a kept module from a fetched one, and the last test takes the same path through a
 * whole machine.
 */
#include "machines/local_machine.hpp"
#include "machines/releases.hpp"
#include "machines/tests/release_host.hpp"

#include "rest/rest.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include "base/log.hpp"
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tallowin::machines {
namespace {

using namespace std::chrono_literals;

using release_host_testing::release_v;

TEST(MachineReleases, TheChoiceFollowsAutomaticUpdatesTheDiskAndTheRange) {
    VortelLock lock;
    lock.pinned_version = release_v("0.6.47");
    lock.accepts = {release_v("0.6.47"), false};
    // Every text goes through `release_v`, which dereferences the parse result unchecked, so the
    // rejected versions given here must parse.
    const auto disk = [](std::optional<std::string> booted, std::vector<std::string> rejected = {}) {
        DiskRecord d;
        d.booted = std::move(booted);
        for (const auto& r : rejected) d.rejected.push_back(release_v(r));
        return d;
    };
    const std::vector<RuntimeVersion> usable{release_v("0.6.48"), release_v("0.6.50")};
    struct Case {
        bool auto_update;
        std::vector<RuntimeVersion> usable;
        DiskRecord disk;
        std::string expected;
    };
    // With automatic updates on, the highest usable release wins: 0.6.50 over 0.6.48, or 0.6.48
    // once this disk has rejected 0.6.50. With them off, the disk stays on the release it booted
    // if that is usable, and otherwise gets the pinned 0.6.47. Being listed as usable is not
    // enough: 0.7.0 is outside the lock's range and gives 0.6.47 in both modes.
    const std::vector<Case> cases = {
        {true, usable, disk(std::nullopt), "0.6.50"},
        {true, usable, disk(std::nullopt, {"0.6.50"}), "0.6.48"},
        {false, {release_v("0.6.49")}, disk("0.6.49"), "0.6.49"},
        {false, usable, disk("0.6.49"), "0.6.47"}, // 0.6.49 is not usable here
        {true, {release_v("0.7.0")}, disk(std::nullopt), "0.6.47"},
        {false, {release_v("0.7.0")}, disk("0.7.0"), "0.6.47"},
        {true, {}, disk("0.6.46"), "0.6.47"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(releases::version_text(releases::choose(lock, c.auto_update, c.usable, c.disk)), c.expected)
            << c.expected;
    // With the flag false, the leading nonzero number must stay the same and the version may not
    // be lower: 0.6.47 turns down 0.7.0 and 0.6.46, while 1.2.0 takes 1.3.1. With the flag true,
    // 1.2.0 turns down even 1.2.1.
    EXPECT_FALSE(lock.accepts.satisfied_by(release_v("0.7.0")));
    EXPECT_FALSE(lock.accepts.satisfied_by(release_v("0.6.46")));
    EXPECT_TRUE((VersionRequirement{release_v("1.2.0"), false}.satisfied_by(release_v("1.3.1"))));
    EXPECT_FALSE((VersionRequirement{release_v("1.2.0"), true}.satisfied_by(release_v("1.2.1"))));
    for (const char* bad : {"", "1.2", "1.2.3.4", "1.x.3", "-1.2.3", "1.2.3x"})
        EXPECT_FALSE(releases::parse_version(bad)) << bad;
}

// The release host, and what it serves loaded as the driver loads it.
class ReleaseHostLoads : public release_host_testing::ReleaseHostFixture {
  protected:
    // `lock` is passed as it stands at the call, so a test may edit it between loads. Without
    // `accepted`, a version that the lock does not name has no digest to be checked against.
    std::expected<std::vector<std::uint8_t>, std::string> load(std::string_view version,
                                                               const AcceptedReleases& accepted = {}) {
        return RuntimeModule::load(images(), lock, accepted, release_v(version), host.ca_file());
    }
};

TEST_F(ReleaseHostLoads, ThePinnedReleaseIsFetchedOnceCheckedAndKept) {
    auto first = load("0.6.47");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, module);
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].header("user-agent"), std::optional<std::string>("tallowin/0.15.0"));
    EXPECT_TRUE(std::filesystem::exists(pinned_file()));
    EXPECT_FALSE(std::filesystem::exists(images() / "vortel-0.6.47.wasm.part"));

    // Kept and still right: no network.
    std::mutex m;
    std::vector<std::string> debug;
    // The message looked for below is logged at debug level, so the filter is widened before the
    // load and put back after it.
    base::log::set_filter("debug");
    const int listener = base::log::add_listener([&](base::log::Level, std::string_view, std::string_view text) {
        std::lock_guard lock(m);
        debug.emplace_back(text);
    });
    // The listener holds references to `m` and `debug`, so it is removed before the first ASSERT
    // that could leave the test early.
    auto again = load("0.6.47");
    base::log::remove_listener(listener);
    base::log::set_filter("info");
    ASSERT_TRUE(again);
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_NE(std::ranges::find(debug, "machine :: vortel 0.6.47 is already here (" + pinned_file().string() + ")"),
              debug.end());

    // Kept but changed: fetched again and replaced.
    dir.write("images/vortel-0.6.47.wasm", "not the module");
    auto fixed = load("0.6.47");
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(host.requests().size(), 2u);
    EXPECT_EQ(dir.read("images/vortel-0.6.47.wasm"), served);
}

TEST_F(ReleaseHostLoads, AReleaseThatCannotBeHadSaysWhyAndKeepsNothing) {
    // The lock still holds the digest of the echo machine, so these bytes arrive with status 200
    // and fail the check.
    served = "other bytes";
    auto damaged = load("0.6.47");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "vortel 0.6.47 did not arrive intact — expected " + lock.pinned_digest + ", got " +
                                   base::hex(base::sha256(std::string_view("other bytes"))));
    EXPECT_FALSE(std::filesystem::exists(pinned_file()));

    // A previous release named by the lock is asked for from the host, which answers 404 for it.
    // The error is therefore a failed fetch and not "never accepted".
    lock.previous.emplace(release_v("0.6.46"), lock.pinned_digest);
    auto missing = load("0.6.46");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("vortel 0.6.46 could not be fetched: ")) << missing.error();

    auto never = load("0.6.49");
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), "vortel 0.6.49 was never accepted on this computer");

    // Accepted here, but its file is gone: no download is tried.
    const std::size_t asked = host.requests().size();
    auto gone = load("0.6.48", {{"0.6.48", lock.pinned_digest}});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with((images() / "vortel-0.6.48.wasm").string() + " could not be read: "))
        << gone.error();
    EXPECT_EQ(host.requests().size(), asked);
    // The file is back, but its bytes do not hash to the accepted digest, so the load fails and
    // deletes it.
    dir.write("images/vortel-0.6.48.wasm", "changed");
    auto changed = load("0.6.48", {{"0.6.48", lock.pinned_digest}});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "the copy of vortel 0.6.48 on this computer changed after it was checked, so it was "
                               "deleted");
    EXPECT_FALSE(std::filesystem::exists(images() / "vortel-0.6.48.wasm"));
}

// A body that stops early says why in the reader's words, and against the
// caller's own cap.
TEST_F(ReleaseHostLoads, ABodyThatStopsEarlyNamesItsCause) {
    using testing_support::Response;
    const std::string cut = "network: the reply was cut short: the connection ended before all of it came";
    struct Case {
        const char* name;
        Response reply;
        std::size_t cap;
        std::string expected; // the body, or the failure shown
    };
    const Case cases[] = {
        {"whole", Response::text(200, "module"), 1024, "module"},
        {"cut short", Response::text(200, "mod").cut_short(), 1024, cut},
        {"cut short, chunked", Response::text(200, "mod").with_framing(Response::Framing::Chunked).cut_short(), 1024,
         cut},
        {"longer than the cap", Response::text(200, std::string(2048, 'm')), 1024,
         "the response was larger than the 1 KiB cap (1024 bytes) — ask for less"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's handler, so the row's reply is given whatever path is asked for.
        host.set_handler([&c](const testing_support::RecordedRequest&) { return c.reply; });
        const auto got = fetch_bytes(host.base_url() + "/m", c.cap, 30s, host.ca_file());
        // Body and failure are compared as one text, so a fetch that succeeds where it should fail
        // shows up as a mismatch too.
        EXPECT_EQ(got ? *got : got.error().display(), c.expected);
    }
}

TEST_F(ReleaseHostLoads, AMachineWithoutAChosenImageBootsThePinnedRelease) {
    DriverConfig c;
    c.name = "v";
    c.machines_dir = dir / "machines";
    c.source = VortelSource{images(), std::make_shared<VortelLock>(lock), host.ca_file()};
    // A local, so the machine is destroyed before TearDown waits for its driver to end.
    auto machine = LocalMachine::open(c, [] {});
    std::string console;
    ASSERT_TRUE(testing_support::eventually([&] {
        while (auto chunk = machine->try_output()) console.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        return console.find("date -s ") != std::string::npos;
    })) << console << machine->status().detail.value_or("");
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(pinned_file()));
}

} // namespace
} // namespace tallowin::machines
