// The real program built as a build that pins a vortel release is (its pin
// given by the environment, the one thing that differs): a machine made from
// the palette boots on the pinned release, fetched over HTTPS from a release
// host on the loopback address whose certificate only this program trusts;
// its start looks for a newer release, which is fetched, tried, kept and
// trusted, and the machine runs on it from its next start.

#include "app/tests/gui/live_window.hpp"

#include "machines/tests/console_machine.hpp"
#include "testing/http_server.hpp"

#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>

#include <sys/wait.h>

using namespace tallowin::gui_test;
namespace ts = testing_support;

namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::string digest_of(const std::string& bytes) { return base::hex(base::sha256(bytes)); }

class PinnedReleaseWindowTest : public LiveShellTest {
  protected:
    // The maker's release host stands on the loopback address, at the path releases live under.
    static constexpr std::string_view kReleases = "/kilnor/zemlar/apps";
    // The pinned 0.6.47 and the newer 0.6.48: two machines whose bytes differ.
    const std::string pinned = text_of(tallowin::machines::console_machine::echo_machine());
    const std::string newer = text_of(tallowin::machines::console_machine::paced_machine());
    // The list of releases waits for this: a start goes on without a look that
    // takes long, and the test holds the look until the machine has started.
    std::promise<void> list_opened;
    std::shared_future<void> list_open = list_opened.get_future().share();
    bool list_is_open = false;
    ts::HttpServer host{ts::HttpServer::Options{true, "127.0.0.1", {}}};

    void open_the_list() {
        if (!std::exchange(list_is_open, true)) list_opened.set_value();
    }

    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const char* pinning = std::getenv("TALLOWIN_PINNED_BINARY");
        ASSERT_NE(pinning, nullptr) << "TALLOWIN_PINNED_BINARY names the program built with a pinned release";
        binary = pinning;
        ASSERT_NE(pinned, newer);
        host.set_handler([this](const ts::RecordedRequest& r) {
            const std::string releases(kReleases);
            if (r.target == releases + "/vortel/versions") {
                const std::shared_future<void> gate = list_open;
                (void)gate.wait_for(kPatience);
                return ts::Response::json(200, R"({"versions": ["0.6.46", "0.6.47", "0.6.48", "0.7.0"]})");
            }
            if (r.target == releases + "/vortel/0.6.47/module.wasm")
                return ts::Response::text(200, pinned, "application/wasm");
            if (r.target == releases + "/vortel/0.6.48/module.wasm")
                return ts::Response::text(200, newer, "application/wasm");
            return ts::Response::text(404, "no such release");
        });
        start_pinned();
    }
    void start_pinned() {
        start_shell({"TALLOWIN_TEST_VORTEL_DIGEST=" + digest_of(pinned),
                     "TALLOWIN_TEST_VORTEL_RELEASES=" + host.base_url() + std::string(kReleases),
                     "TALLOWIN_TEST_VORTEL_CA_FILE=" + host.ca_file()});
    }
    void TearDown() override {
        open_the_list();
        LiveShellTest::TearDown();
    }
    // Ended as a user ends it, given the time a machine takes to flush its disk.
    void quit() {
        ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
        int status = -1;
        ASSERT_TRUE(wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; }))
            << read_text(home / "log");
        app.pid = -1;
    }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    std::size_t asked(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : host.requests())
            n += r.target == std::string(kReleases) + path ? 1 : 0;
        return n;
    }
    fs::path images() const { return home / "data" / "tallowin" / "images"; }
};

TEST_F(PinnedReleaseWindowTest, AMachineStartsOnTheNewerReleaseItsFirstStartMadeReady) {
    open_new_local_machine("lab");
    ASSERT_TRUE(log_has("machine lab :: running vortel 0.6.47")) << read_text(home / "log");
    (void)picture("machine-updates-first-start.png");
    open_the_list();
    ASSERT_TRUE(log_has("vortel updates :: vortel 0.6.48 is ready (sha256 " + digest_of(newer) +
                        "); machines start on it from their next start"))
        << read_text(home / "log");
    EXPECT_NE(read_text(home / "log")
                  .find("vortel updates :: fetching vortel 0.6.48 (this build pins 0.6.47, its "
                        "executor boots ^0.6.47)"),
              std::string::npos);
    EXPECT_EQ(read_text(images() / "vortel-0.6.48.wasm"), newer);
    const std::string trust = read_text(images() / "vortel-trust.toml");
    EXPECT_NE(trust.find("\"0.6.48\" = \"" + digest_of(newer) + "\""), std::string::npos) << trust;
    // The check's outcome is recorded once the look that logged "ready" has returned.
    EXPECT_TRUE(wait_for([&] {
        return read_text(images() / "vortel-updates.toml").find("ok = true") != std::string::npos;
    })) << read_text(images() / "vortel-updates.toml");

    quit();
    fs::rename(home / "log", home / "first-log");
    start_pinned();
    ASSERT_TRUE(log_has("machine lab :: running vortel 0.6.48")) << read_text(home / "log");
    (void)picture("machine-updates-next-start.png");
    EXPECT_NE(read_text(home / "data" / "tallowin" / "machines" / "lab.vortel.toml").find("booted = \"0.6.48\""),
              std::string::npos);
    // Each release came down once; the look a day does not come again at once.
    EXPECT_EQ(asked("/vortel/0.6.47/module.wasm"), 1u);
    EXPECT_EQ(asked("/vortel/0.6.48/module.wasm"), 1u);
    EXPECT_EQ(asked("/vortel/versions"), 1u);
}

} // namespace
