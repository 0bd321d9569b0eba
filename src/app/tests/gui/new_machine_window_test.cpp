// The real program signed in to a loopback hub (through a private credential
// store): "New machine…" from the palette asks the hub for devices, the label
// typed into the dialog and Enter create the machine on the device chosen,
// and the dialog closes and hands the machine to the console opener.

#include "live_window.hpp"
#include "app/tests/gui/machine_rows.hpp"

#include "base/base64.hpp"
#include "base/json.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace tallowin::gui_test;
using testing_support::Response;

namespace {

// The hub and the Meridel's machine service on one loopback server; the
// creation waits until the test lets it answer.
class LoopbackHub {
public:
    LoopbackHub() {
        server_.set_handler([this](const testing_support::RecordedRequest& r) {
            if (r.target == "/api/user/me") return Response::json(200, R"({"id":"u1","username":"ada"})");
            if (r.target == "/api/meridels/mine")
                return Response::json(200, R"([{"id":"m-1","slug":"acme","name":"Acme","origin":")" + url() + "\"}]");
            if (r.target == "/api/user/tokens")
                return Response::json(200, R"({"id":"pat-1","plainTextToken":"scoped-SECRET"})");
            if (r.target == "/gantrel/api/devices/eligible")
                return Response::json(200, R"([{"id":"d2","name":"lab","platform":"Windows","online":false},)"
                                           R"({"id":"d1","name":"box","platform":"Linux","online":true}])");
            if (r.target == "/gantrel/api/machines" && r.method == "GET")
                return Response::json(200, R"([{"label":"web-1","status":"RUNNING","device":{"name":"box","online":true}},)"
                                           R"({"label":"lab-2","status":"","device":{"name":"desk","online":false}}])");
            if (r.target == "/gantrel/api/machines" && r.method == "POST") {
                std::unique_lock lock(mutex_);
                creating_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return let_go_; });
                return Response::json(201, R"({"label":"web-1","status":"starting","device":{"name":"box","online":true}})");
            }
            // The new machine's console: a stream that prints a prompt and stays open.
            if (r.target.starts_with("/gantrel/api/machines/web-1/console/stream?"))
                return Response::sse({testing_support::sse_event(
                                         R"({"output":"d2ViLTEkIA==","cursor":7,"state":"ok"})", "frame")})
                    .with_chunk(": still here\n", 60s);
            if (r.target == "/gantrel/api/machines/web-1/console" && r.method == "POST")
                return Response::json(200, R"({"state":"ok"})");
            return Response::text(404, "no route");
        });
    }
    ~LoopbackHub() { let_go(); }
    [[nodiscard]] std::string url() const { return server_.base_url(); }
    [[nodiscard]] bool creating() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return creating_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }
    // What reached the machine's console as typed input, in order.
    [[nodiscard]] std::string typed_into_console() const {
        std::string typed;
        for (const auto& r : requests("/gantrel/api/machines/web-1/console")) {
            auto body = base::json::parse(r.body);
            const base::json::Value* input = body ? body->find("input") : nullptr;
            if (input && input->as_string()) typed += base::decode_base64(*input->as_string()).value_or("<bad>");
        }
        return typed;
    }
    [[nodiscard]] std::vector<testing_support::RecordedRequest> requests(const std::string& target) const {
        std::vector<testing_support::RecordedRequest> out;
        for (auto& r : server_.requests())
            if (r.target == target) out.push_back(r);
        return out;
    }

    [[nodiscard]] std::vector<testing_support::RecordedRequest> requests_starting(const std::string& start) const {
        std::vector<testing_support::RecordedRequest> out;
        for (auto& r : server_.requests())
            if (r.target.starts_with(start)) out.push_back(r);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool creating_ = false;
    bool let_go_ = false;
    testing_support::HttpServer server_;
};

class NewMachineWindowTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
    void TearDown() override {
        hub.let_go();
        // The program runs inside the credential store's wrapper: end it by its own pid.
        if (!window.empty())
            if (const std::string pid = run_out("xdotool getwindowpid " + window); !pid.empty())
                ::kill(std::stoi(pid), SIGTERM);
        WindowTest::TearDown();
    }
    void start_signed_in() {
        ASSERT_EQ(run("command -v xdotool"), 0) << "xdotool is not installed (scripts/setup installs it)";
        shot = home / "shot.png";
        const std::string wrapper = std::string(TALLOWIN_GUI_DATA) + "/../../../../hub/tests/keyring/with_keyring.sh";
        ASSERT_TRUE(fs::exists(wrapper)) << wrapper;
        app = Child({"sh", wrapper, binary},
                    {"DISPLAY=" + Display::name, "TALLOWIN_HOME=" + home.string(), "TALLOWIN_SNAPSHOT=" + shot.string(),
                     "SHELL=/bin/sh", "PS1=ready$ ", "TALLOWIN_LOG=info", "TALLOWIN_HUB_URL=" + hub.url(),
                     "TALLOWIN_HUB_PAT=hub-SECRET"},
                    home / "log");
        ASSERT_TRUE(wait_for([&] { return !(window = run_out("xdotool search --name '^tallowin$' | head -1")).empty(); }))
            << read_text(home / "log");
        ASSERT_TRUE(log_has("hub :: session on " + hub.url() + " as ada")) << read_text(home / "log");
        // Keys go in once the window draws frames: a loaded machine can still be warming it up here.
        ASSERT_TRUE(picture("new_machine_signed_in.png"));
    }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    LoopbackHub hub;
};

TEST_F(NewMachineWindowTest, TheDialogCreatesAMachineAndHandsItToTheConsole) {
    start_signed_in();
    key("ctrl+shift+k");
    type("New machine");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return !hub.requests("/gantrel/api/devices/eligible").empty(); }))
        << read_text(home / "log");
    EXPECT_EQ(hub.requests("/gantrel/api/devices/eligible").at(0).header("authorization"),
              std::optional<std::string>("Bearer scoped-SECRET"));
    // The caret waits in the empty label field: the label goes straight in.
    std::this_thread::sleep_for(300ms);
    (void)picture("new-machine-devices.png");
    type("web-1");
    (void)picture("new-machine-label.png");
    key("Return");
    ASSERT_TRUE(hub.creating()) << read_text(home / "log");
    const auto shown = picture("new-machine-creating.png");
    ASSERT_TRUE(shown);
    hub.let_go();
    EXPECT_TRUE(log_has("machines :: machine `web-1` created on box")) << read_text(home / "log");
    // The new machine's console tile follows it through the hub: the stream
    // opens, the machine's clock is set on attach, and what the user types
    // into the tile reaches the machine.
    EXPECT_TRUE(log_has("machines :: opened the console of `web-1`")) << read_text(home / "log");
    ASSERT_TRUE(wait_for([&] { return hub.typed_into_console().starts_with("date -s "); })) << read_text(home / "log");
    EXPECT_FALSE(hub.requests_starting("/gantrel/api/machines/web-1/console/stream?since=0&").empty());
    type("uname");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return hub.typed_into_console().find("uname\r") != std::string::npos; }))
        << hub.typed_into_console() << read_text(home / "log");
    (void)picture("new-machine-console.png");
    const auto posts = hub.requests("/gantrel/api/machines");
    ASSERT_EQ(posts.size(), 1u);
    // Only the online device was chosen for the user.
    EXPECT_EQ(posts[0].body, R"({"deviceId":"d1","label":"web-1"})");
    EXPECT_EQ(posts[0].header("authorization"), std::optional<std::string>("Bearer scoped-SECRET"));
    EXPECT_EQ(read_text(home / "log").find("scoped-SECRET"), std::string::npos);
}

// "Attach to machine…" by its chord lists the machines the hub knows, and a
// click on one attaches its console in a tile.
TEST_F(NewMachineWindowTest, YourMachinesListsTheHubsMachinesAndAttachesTheOneClicked) {
    start_signed_in();
    key("alt+shift+m");
    ASSERT_TRUE(wait_for([&] { return !hub.requests_starting("/gantrel/api/machines").empty(); }))
        << read_text(home / "log");
    std::vector<MachineRowBand> rows;
    ASSERT_TRUE(wait_for([&] {
        const auto seen = picture("your-machines.png");
        rows = seen ? machine_row_bands(*seen) : std::vector<MachineRowBand>{};
        return rows.size() == 2;
    })) << rows.size() << " rows\n" << read_text(home / "log");
    EXPECT_EQ(read_text(home / "log").find("opened the console of"), std::string::npos);
    click_window_at(window, rows[0].x0 + 30, (rows[0].y0 + rows[0].y1) / 2);
    EXPECT_TRUE(log_has("machines :: opened the console of `web-1`")) << read_text(home / "log");
    ASSERT_TRUE(wait_for([&] { return hub.typed_into_console().starts_with("date -s "); })) << read_text(home / "log");
    (void)picture("your-machines-attached.png");
}

} // namespace
